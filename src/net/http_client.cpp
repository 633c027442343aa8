/*
 * Carries out one blocking HTTP exchange on a fresh curl handle and turns the outcome into a
 * response or a classified error. `perform` checks the headers, sets the handle's options and runs
 * it; meanwhile curl calls `on_header`, `on_write` and `on_progress` on the same thread, and these
 * share a `Transfer` on `perform`'s stack. The callbacks can only stop curl with a generic code,
 * so they first leave a flag there saying why, which `perform` reads once curl has returned.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace orvane {
namespace {

// The size check comes first, so `b[i]` stays in range. Only A to Z are folded, whatever the
// locale: "ETag" equals "etag", while bytes above 0x7F must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Has to run before the first easy handle is made. Threads that arrive together wait in
// `call_once` until the set-up is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one transfer, handed to the callbacks as their `void*`. `perform` initialises the first
// seven fields by position, so a field moved or inserted among them changes what that initialiser
// sets.
struct Transfer {
  const HttpRequest* request;
  HttpResponse response;
  bool announced = false;
  bool aborted = false;
  bool body_started = false;
  CURL* curl;
  const std::atomic<bool>* cancel = nullptr;
  std::chrono::milliseconds stall_limit{0};
  // No byte count equals -1, so the first progress call always registers as movement and starts
  // the stall clock, even with 0 bytes moved.
  curl_off_t moved = -1;
  std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
  bool cancelled = false;
  bool stalled = false;

  // Runs from the first body chunk, and again from `perform` for replies that had no body; the
  // flag keeps `on_response` to one call.
  void announce() {
    if (announced) return;
    announced = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // curl leaves -1 here when the reply declared no length, and `content_length` then stays
    // empty; a declared 0 is kept as 0.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) response.content_length = static_cast<std::uint64_t>(length);
    if (request->on_response) request->on_response(response.status, response.content_length);
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new hop (redirect or 100-continue): only the last one's headers count.
    t->response.headers.clear();
    return line.size();
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  // Even a skipped line is reported as fully consumed; any other count makes curl fail the
  // transfer.
  return line.size();
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->body_started = true;
  t->announce();
  t->response.received_bytes += n;
  if (t->request->on_body) {
    if (!t->request->on_body(std::string_view(data, n))) {
      // curl reports this stop as an ordinary write error; the flag lets `perform` return
      // `Aborted` instead.
      t->aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    t->response.body.append(data, n);
  }
  return n;
}

// Called by curl at least about once a second, also while it waits on a
// silent peer; a non-zero return ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel && t->cancel->load()) {
    t->cancelled = true;
    return 1;
  }
  // The clock restarts whenever the byte total changes. With a limit of 30 s and the last change
  // seen at 5 s, the first call at or after 35 s ends the transfer. Look-up and connecting move no
  // bytes, so they count as silence too.
  if (t->stall_limit.count() > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (downloaded + uploaded != t->moved) {
      t->moved = downloaded + uploaded;
      t->last_moved = now;
    } else if (now - t->last_moved >= t->stall_limit) {
      t->stalled = true;
      return 1;
    }
  }
  return 0;
}

bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return true;
    default: return false;
  }
}

}  // namespace

// With duplicates the first one wins. The view points into this response, so it must not outlive
// it. A header present with no value gives an empty view, not `nullopt`.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (ascii_iequal(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

bool is_loopback_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return false;
  // curl needs a terminated string, which a view does not promise.
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || !raw) return false;
  std::string host(raw);
  curl_free(raw);
  for (auto& ch : host) ch = (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
  if (host == "localhost" || host == "localhost." || host == "[::1]") return true;
  // 127.0.0.0/8 in dotted decimal; curl has normalised other IPv4 spellings.
  if (!host.starts_with("127.")) return false;
  // Digits and exactly three dots are required, so a name that merely starts alike, such as
  // "127.0.0.1.example.com", is refused at its first letter.
  int dots = 0;
  for (char ch : host) {
    if (ch == '.') ++dots;
    else if (ch < '0' || ch > '9') return false;
  }
  return dots == 3;
}

bool is_safe_header_name(std::string_view name) {
  if (name.empty()) return false;
  // `unsigned char` matters: as a negative `char`, a byte from 0x80 up would fall below 0x20 and
  // UTF-8 text would be refused. A colon would end the name early.
  for (unsigned char c : name) {
    if (c <= 0x20 || c == 0x7F || c == ':') return false;
  }
  return true;
}

bool is_safe_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

HttpClient::HttpClient() : HttpClient(Options{}) {}
// libcurl is set up by the first transfer, not by the clients made at start,
// which would open the library before the first window.
HttpClient::HttpClient(Options options) : options_(std::move(options)) {}

std::expected<HttpResponse, HttpError> HttpClient::perform(const HttpRequest& request) const {
  global_init();
  // Checked before the lines are built, since a line break inside a value would start another
  // header line.
  for (const auto& h : request.headers) {
    if (!is_safe_header_name(h.name) || !is_safe_header_value(h.value)) {
      return std::unexpected(HttpError{HttpError::Kind::Request, "header contains a control character"});
    }
  }
  // The header list and the form are owned by locals declared after this one, so both outlive
  // `curl_easy_perform` and every early return frees them.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(HttpError{HttpError::Kind::Request, "could not start an HTTP transfer"});
  CURL* c = curl.get();

  Transfer t{&request, {}, false, false, false, c, options_.cancel.get()};
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps curl from using signals, which act on the whole process and do not suit transfers on
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options_.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  const bool loopback = is_loopback_url(request.url);
  // A proxy from the environment must never see what stays on this machine
  // (the local speech server's probe and upload).
  if (loopback) curl_easy_setopt(c, CURLOPT_PROXY, "");
  if (options_.connect_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  }
  // A loopback limit that is set wins even when it is zero, which turns the stall check off for
  // this machine only.
  t.stall_limit = loopback && options_.loopback_stall_limit ? *options_.loopback_stall_limit : options_.stall_limit;
  if (t.cancel || t.stall_limit.count() > 0) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // curl leaves progress calls off by default; without this line neither cancelling nor the
    // stall limit would work.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  if (request.follow_redirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  }
  // Replaces the wider list set above, so a plain http address fails before any connection is
  // made.
  if (request.https_only) curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");

  curl_slist* header_list = nullptr;
  // An empty Expect: keeps curl from waiting for 100-continue on large bodies.
  header_list = curl_slist_append(header_list, "Expect:");
  for (const auto& h : request.headers) {
    // In curl's list syntax "Name;" sends the header with an empty value, while "Name:" would
    // remove it.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    header_list = curl_slist_append(header_list, line.c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_owner(header_list, &curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list);

  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, &curl_mime_free);
  if (!request.multipart.empty()) {
    mime.reset(curl_mime_init(c));
    for (const auto& part : request.multipart) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      if (part.file) {
        if (curl_mime_filedata(p, part.file->c_str()) != CURLE_OK) {
          return std::unexpected(
              HttpError{HttpError::Kind::Request, fmt::format("cannot read {}", part.file->string())});
        }
      } else {
        // The size is passed explicitly, so data holding NUL bytes goes out whole.
        curl_mime_data(p, part.data.data(), part.data.size());
      }
      // curl_mime_filedata sets the file's own name; an explicit one (or none) wins.
      curl_mime_filename(p, part.filename ? part.filename->c_str() : nullptr);
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    // The form already makes this a POST; only the method word changes, and the body is still
    // sent.
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Without this curl would wait for the body that a HEAD reply declares but never sends.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.body.empty() && request.method != "POST") {
    // No body, so none announced: a posted empty body would carry curl's
    // form Content-Type.
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    // Set before the data, so that curl does not measure the body up to its first NUL. curl reads
    // the body in place, so `request` must stay unchanged until `perform` returns.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) {
    // A reply without a body, such as a 204, never reached `on_write`, so its status is filled in
    // here.
    t.announce();
    return std::move(t.response);
  }
  std::string message = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  if (t.aborted) return std::unexpected(HttpError{HttpError::Kind::Aborted, message});
  if (t.cancelled) return std::unexpected(HttpError{HttpError::Kind::Cancelled, "cancelled"});
  if (t.stalled) {
    // 30000 reads as "30 seconds", 1500 as "1500 ms".
    const auto ms = t.stall_limit.count();
    message = ms % 1000 == 0 ? fmt::format("no data moved for {} seconds", ms / 1000)
                             : fmt::format("no data moved for {} ms", ms);
    code = CURLE_OPERATION_TIMEDOUT;
  }
  long status = 0;
  // Asked again because the head may have arrived without any body, in which case `announce` never
  // ran.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t connected_after = 0;
  // Stays 0 when the silence fell before the connection was made; the error then does not count as
  // stalled.
  if (t.stalled) curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected_after);
  const bool stalled = connected_after > 0;
  const bool not_https = request.https_only && code == CURLE_UNSUPPORTED_PROTOCOL;
  // A peer that accepts the connection and never answers has status 0 and gives `Connect` with
  // `stalled` set; a 200 cut off halfway gives `Transfer` with status 200.
  if (status == 0 && (is_connect_failure(code) || !t.body_started)) {
    return std::unexpected(HttpError{HttpError::Kind::Connect, message, 0, stalled, not_https});
  }
  return std::unexpected(HttpError{HttpError::Kind::Transfer, message, status, stalled, not_https});
}

}  // namespace orvane
