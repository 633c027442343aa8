/*
 * Turns raw HTTP exchanges into either a usable reply or one finished, user-readable message. The
 * success_body overload that takes a client streams the reply into its own capped buffer, then
 * hands the exchange to the other overload, which sorts it by status and words failures through
 * ProviderMessages. An error body reaches its message through reply_body_text, which decodes it,
 * and condense_error_body, which shortens it. The rest validates the user's extra headers and
 * reads JSON replies under a nesting limit. Failures of these checks come back as strings in
 * std::expected.
 */
#include "providers/provider_http.h"

#include <iconv.h>

#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "base/json_reading.h"
#include "base/unicode_text.h"
#include "net/http_status.h"

namespace orvane {
namespace {

// The cast to unsigned char keeps bytes above 0x7F from reaching std::tolower as negative values,
// which it does not accept.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns the charset in lower case, or none when it is absent or empty. For text/html;
// charset="Shift_JIS"; x=1 the value is cut at the semicolon, then loses its quotes and becomes
// shift_jis.
std::optional<std::string> charset_of(std::string_view content_type) {
  std::string lower = lower_ascii(content_type);
  auto pos = lower.find("charset=");
  if (pos == std::string::npos) return std::nullopt;
  std::string value = lower.substr(pos + 8);
  auto end = value.find_first_of("; \t");
  if (end != std::string::npos) value.resize(end);
  // The size test comes first because a lone quote is both front and back, and size() - 2 would
  // wrap around.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  if (value.empty()) return std::nullopt;
  return value;
}

// Gives none only when iconv does not know the charset, so the caller can fall back to reading the
// bytes as UTF-8. Bad input bytes do not fail the conversion.
std::optional<std::string> convert_to_utf8(std::string_view bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's error value
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::vector<char> buffer(4096);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  // Each round converts into the same 4096-byte buffer and appends what was written. 10000 ASCII
  // bytes in a single-byte charset take three rounds of 4096, 4096 and 1808 bytes.
  while (in_left > 0) {
    char* outp = buffer.data();
    std::size_t out_left = buffer.size();
    std::size_t r = iconv(cd, &in, &in_left, &outp, &out_left);
    // Appended before the result is checked, because iconv may have converted a good stretch
    // before it stopped with an error.
    out.append(buffer.data(), buffer.size() - out_left);
    if (r == static_cast<std::size_t>(-1)) {
      // A full buffer is no failure: iconv has already moved in and in_left past what it
      // converted, so the next round goes on from there.
      if (errno == E2BIG) continue;
      // An undecodable byte stands for one replacement character.
      out += "\xEF\xBF\xBD";
      // Skipping one byte guarantees progress; without it the same byte would fail forever.
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string status_text(long status) { return http_status_text(status); }

std::string condense_error_body(std::string_view body) {
  std::string collapsed = collapse_white_space(trim(body));
  // Keep 240 scalar values: count UTF-8 lead bytes.
  std::size_t chars = 0, i = 0;
  // Stops at the lead byte of the 241st character, so the cut never splits a sequence. For 300
  // three-byte characters i ends at 720; a shorter text runs to its end and the resize changes
  // nothing.
  for (; i < collapsed.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(collapsed[i]);
    if ((c & 0xC0) != 0x80) {
      if (chars == 240) break;
      ++chars;
    }
  }
  collapsed.resize(i);
  return collapsed;
}

bool is_http_token(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (std::isalnum(c)) continue;
    switch (c) {
      case '!':
      case '#':
      case '$':
      case '%':
      case '&':
      case '\'':
      case '*':
      case '+':
      case '-':
      case '.':
      case '^':
      case '_':
      case '`':
      case '|':
      case '~': continue;
      default: return false;
    }
  }
  return true;
}

// Blank text is not JSON and gets the same message as a non-object, so a caller that allows no
// headers has to handle that before calling. One bad entry refuses the whole text.
std::expected<HeaderMap, std::string> parse_extra_headers(std::string_view text) {
  static constexpr std::string_view kNotObject = "追加HTTPヘッダーはJSONオブジェクトで入力してください。";
  nlohmann::json parsed = nlohmann::json::parse(trim(text), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::unexpected(std::string(kNotObject));
  // All value types are checked before any name, so a non-string value is reported ahead of a
  // malformed name.
  for (const auto& [name, value] : parsed.items()) {
    if (!value.is_string()) return std::unexpected(std::string(kNotObject));
  }
  HeaderMap headers;
  for (const auto& [name, value] : parsed.items()) {
    if (!is_http_token(name)) return std::unexpected(fmt::format("HTTPヘッダー名が正しくありません: {}", name));
    const auto& v = value.get_ref<const std::string&>();
    if (!is_safe_header_value(v)) return std::unexpected(std::string("HTTPヘッダー値が正しくありません。"));
    // Names that differ only in case fall together here, and the last one visited wins. The JSON
    // object iterates in byte order, so with both X-Id and x-id the value of x-id stays.
    headers[lower_ascii(name)] = v;
  }
  return headers;
}

std::string reply_body_text(const HttpResponse& response) {
  if (auto type = response.header("Content-Type")) {
    // The charset is already lower case, so these two spellings cover UTF-8 in any case. They skip
    // iconv and take the lossy path below.
    if (auto charset = charset_of(*type); charset && *charset != "utf-8" && *charset != "utf8") {
      if (auto converted = convert_to_utf8(response.body, *charset)) return *converted;
    }
  }
  return to_lossy_utf8(response.body);
}

// The text is a run-time format string, so its placeholders are not checked at compile time: one
// here and in decode_failed, two in status_failed. A text asking for more arguments than it gets
// makes fmt throw.
std::string ProviderMessages::connect_failed(const HttpError& error) const {
  return fmt::format(fmt::runtime(connect), error.message);
}

std::string ProviderMessages::status_failed(const HttpResponse& response) const {
  return fmt::format(fmt::runtime(status), status_text(response.status),
                     condense_error_body(reply_body_text(response)));
}

std::string ProviderMessages::decode_failed(std::string_view cause) const {
  return fmt::format(fmt::runtime(decode), cause);
}

std::expected<std::string, std::string> success_body(std::expected<HttpResponse, HttpError> exchange,
                                                     const ProviderMessages& messages) {
  if (!exchange) {
    const HttpError& error = exchange.error();
    // Status 0 means no reply arrived. An error that carries a status broke off later, while the
    // body was being read.
    if (error.status == 0) {
      if (error.stalled && !messages.silent.empty())
        return std::unexpected(fmt::format(fmt::runtime(messages.silent), error.message));
      return std::unexpected(messages.connect_failed(error));
    }
    if (error.status < 200 || error.status > 299) {
      HttpResponse failed;
      failed.status = error.status;  // an unreadable error body counts as empty
      return std::unexpected(messages.status_failed(failed));
    }
    return std::unexpected(messages.decode_failed(error.message));
  }
  if (exchange->status < 200 || exchange->status > 299) return std::unexpected(messages.status_failed(*exchange));
  return std::move(exchange->body);
}

// Takes the request by value because it installs its own callbacks, which refer to locals of this
// call; callbacks set by the caller are replaced.
std::expected<std::string, std::string> success_body(const HttpClient& client, HttpRequest request,
                                                     const ProviderMessages& messages) {
  std::string body;
  long status = 0;
  bool too_large = false;
  request.on_response = [&](long s, std::optional<std::uint64_t>) { status = s; };
  request.on_body = [&](std::string_view chunk) {
    // body never exceeds the limit, so the subtraction cannot wrap. With 100 bytes of room left, a
    // chunk of 101 is refused whole and the earlier chunks stay.
    if (chunk.size() > kMaxReplyBody - body.size()) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  auto exchange = client.perform(request);
  // Decided before looking at the exchange, since the refused chunk is this function's own doing
  // and not a transport failure.
  if (too_large) {
    if (status >= 200 && status <= 299) {
      return std::unexpected(
          messages.decode_failed(fmt::format("response body larger than {} MiB", kMaxReplyBody >> 20)));
    }
    // Only the status and the start of the body are known here. Without a Content-Type header the
    // body is read as UTF-8.
    HttpResponse failed;
    failed.status = status;
    failed.body = std::move(body);
    return std::unexpected(messages.status_failed(failed));
  }
  // The chunks went to the local buffer, so they are put into the response for the other overload
  // to return or quote.
  if (exchange) exchange->body = std::move(body);
  return success_body(std::move(exchange), messages);
}

std::expected<nlohmann::json, std::string> parse_json_nesting_limited(std::string_view text) {
  return parse_json_within(text, {kReplyNestingLimit});
}

std::expected<nlohmann::json, std::string> parse_json_unique_keys(std::string_view text) {
  return parse_json_within(text, {kReplyNestingLimit, true});
}

// Errors name what was wrong with the shape and are not yet worded for the user. Both {"text":"a"}
// and ["a"] give a; an array of two strings is refused.
std::expected<std::string, std::string> read_transcription_response(std::string_view body) {
  auto parsed = parse_json_unique_keys(body);
  if (!parsed) return std::unexpected(parsed.error());
  const nlohmann::json& j = *parsed;
  if (j.is_object()) {
    auto it = j.find("text");
    if (it == j.end()) return std::unexpected(std::string("missing field `text`"));
    if (!it->is_string()) return std::unexpected(std::string("invalid type for `text`, expected a string"));
    return it->get<std::string>();
  }
  if (j.is_array() && j.size() == 1 && j[0].is_string()) return j[0].get<std::string>();
  return std::unexpected(std::string("invalid type, expected struct TranscriptionResponse"));
}

}  // namespace orvane
