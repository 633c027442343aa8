#pragma once
// One HTTP(S) client over libcurl for every request the program makes:
// JSON bodies, multipart forms, caller-built headers and streamed bodies.
// Certificates are always verified. Requests to this machine never go through
// a proxy; others follow the user's proxy settings.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct MultipartPart {
  std::string name;
  std::string data;                           // used when `file` is empty
  std::optional<std::filesystem::path> file;  // streamed from disk
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  std::vector<MultipartPart> multipart;  // a form in place of `body` when not empty
  // Provider requests follow none, so authorisation never reaches another host.
  bool follow_redirects = false;
  long max_redirects = 10;
  // With follow_redirects: refuse any hop that is not HTTPS.
  bool https_only = false;
  // Streamed replies: called once with the final hop's status and declared
  // length, before its first body byte; then with each chunk. Returning false
  // from on_body aborts the transfer. Without on_body the body is collected.
  std::function<void(long status, std::optional<std::uint64_t> content_length)> on_response;
  std::function<bool(std::string_view chunk)> on_body;
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // of the final hop
  std::string body;                 // empty when streamed
  std::optional<std::uint64_t> content_length;
  std::uint64_t received_bytes = 0;

  // First header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind {
    Connect,    // no reply came: name look-up, connection, TLS hand-shake
    Transfer,   // the reply began and was cut off
    Aborted,    // on_body asked to stop
    Cancelled,  // the owner's cancel flag was raised
    Request,    // the request itself could not be made (bad URL, header bytes)
  };
  Kind kind;
  std::string message;
  long status = 0;  // the reply's status when its head had arrived before the failure
  // The stall bound ended it after the connection was made: the peer went
  // quiet, which is not a failure to reach it.
  bool stalled = false;
  // With https_only: the address, or a hop it was sent on to, was not HTTPS.
  bool not_https = false;
};

class HttpClient {
 public:
  struct Options {
    std::optional<std::filesystem::path> ca_file;  // trust this CA bundle instead of the system's
    // Bounds on a silent peer; zero leaves that phase unbounded. The connect
    // bound covers name look-up, TCP and TLS. A transfer in which no byte
    // moves either way for `stall_limit` fails, so a long upload or a slow
    // answer still works while a peer that went quiet does not hold on.
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds stall_limit{0};
    // A peer on this machine is more often busy than gone (a local model on
    // a long recording): its own, usually longer, bound when set.
    std::optional<std::chrono::milliseconds> loopback_stall_limit;
    // Raised from any thread, it ends a running transfer within about a second.
    std::shared_ptr<const std::atomic<bool>> cancel;
  };
  HttpClient();
  explicit HttpClient(Options options);

  // Blocks the calling thread until the exchange is over.
  std::expected<HttpResponse, HttpError> perform(const HttpRequest& request) const;

 private:
  Options options_;
};

// True when the URL's host is 127.0.0.0/8, ::1 or localhost.
bool is_loopback_url(std::string_view url);

// True when the text holds no CR, LF, NUL or other control byte (tab allowed
// in values), so it can stand in a header line.
bool is_safe_header_name(std::string_view name);
bool is_safe_header_value(std::string_view value);

}  // namespace orvane
