#pragma once
// A scriptable stand-in for the cloud providers on loopback: an HTTP side
// (OpenRouter, chat completions, the Soniox file API) and a WebSocket side
// (Soniox real time). It records every request and frame and answers from a
// script. Optionally over TLS with a certificate the test made.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace orvane::fakes {

struct MultipartField {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;                                 // empty for a multipart form
  std::vector<MultipartField> parts;                // a multipart form's parts, in order

  std::optional<std::string> header(const std::string& name) const;
};

// The parts of a multipart/form-data request, in order.
inline const std::vector<MultipartField>& parse_multipart(const RecordedRequest& request) { return request.parts; }

// Reads one request as it came, parts in order for a multipart form.
RecordedRequest record_request(const httplib::Request& request, const httplib::ContentReader* reader);

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Declares the full length, sends half the body and drops the connection.
  bool truncate = false;
};

struct WsFrameRecord {
  bool binary = false;
  std::string data;
  std::chrono::steady_clock::time_point at;
};

// What the WebSocket side does, one step at a time.
struct WsAction {
  enum class Kind { Text, Binary, Close, Drop, Ping };
  Kind kind = Kind::Text;
  std::string data;                 // a close frame's reason
  std::uint16_t close_code = 1000;  // 0 sends a close frame without a status code
  static WsAction text(std::string t) { return {Kind::Text, std::move(t)}; }
  static WsAction binary(std::string b) { return {Kind::Binary, std::move(b)}; }
  static WsAction close(std::uint16_t code = 1000, std::string reason = {}) {
    return {Kind::Close, std::move(reason), code};
  }
  static WsAction drop() { return {Kind::Drop, {}}; }
  static WsAction ping() { return {Kind::Ping, {}}; }
};

// Called once after the handshake (frame absent) and once for every frame
// the client sends, with the frame's index among all frames of that connection.
using WsScript = std::function<std::vector<WsAction>(const WsFrameRecord* frame, std::size_t index)>;

struct TlsFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// Where the two sides listen. Port 0 takes a free port; a fixed port (443
// for a provider's own host name mapped to a loopback address) must be free.
struct FakeListen {
  std::string http_address = "127.0.0.1";
  int http_port = 0;
  std::string ws_address = "127.0.0.1";
  int ws_port = 0;
};

class FakeProviderServer {
 public:
  explicit FakeProviderServer(std::optional<TlsFiles> tls = std::nullopt)
      : FakeProviderServer(std::move(tls), FakeListen{}) {}
  // Throws std::runtime_error when either side cannot listen.
  FakeProviderServer(std::optional<TlsFiles> tls, FakeListen listen);
  ~FakeProviderServer();
  FakeProviderServer(const FakeProviderServer&) = delete;
  FakeProviderServer& operator=(const FakeProviderServer&) = delete;

  // Replies for one method and exact path, used in turn; the last repeats.
  void on(const std::string& method, const std::string& path, std::vector<FakeReply> replies);
  void on(const std::string& method, const std::string& path, std::function<FakeReply(const RecordedRequest&)> handler);
  void set_ws_script(WsScript script);

  std::string http_url(const std::string& path = "") const;  // http(s)://address:port + path
  std::string ws_url(const std::string& path = "/transcribe-websocket") const;
  int http_port() const { return http_port_; }
  int ws_port() const { return ws_port_; }

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& path) const;
  // Frames of every WebSocket connection, in order of arrival.
  std::vector<WsFrameRecord> frames() const;
  std::size_t ws_connections() const;
  // Waits (bounded) until `count` frames have arrived; false on time-out.
  bool wait_for_frames(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  FakeListen listen_;
  int http_port_ = 0;
  int ws_port_ = 0;
  bool tls_ = false;
};

}  // namespace orvane::fakes
