#pragma once
// One HTTP(S) client over libcurl for every request the program makes:
// JSON bodies, multipart forms, caller-built headers and streamed bodies.
// No time-out of its own; certificates are always verified.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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
    Connect,   // no reply came: name look-up, connection, TLS hand-shake
    Transfer,  // the reply began and was cut off
    Aborted,   // on_body asked to stop
    Request,   // the request itself could not be made (bad URL, header bytes)
  };
  Kind kind;
  std::string message;
  long status = 0;  // the reply's status when its head had arrived before the failure
};

class HttpClient {
 public:
  struct Options {
    std::optional<std::filesystem::path> ca_file;  // trust this CA bundle instead of the system's
  };
  HttpClient();
  explicit HttpClient(Options options);

  // Blocks the calling thread until the exchange is over.
  std::expected<HttpResponse, HttpError> perform(const HttpRequest& request) const;

 private:
  Options options_;
};

// True when the text holds no CR, LF, NUL or other control byte (tab allowed
// in values), so it can stand in a header line.
bool is_safe_header_name(std::string_view name);
bool is_safe_header_value(std::string_view value);

}  // namespace orvane
