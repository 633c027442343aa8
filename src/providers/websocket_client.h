#pragma once
// A WebSocket client connection (Boost.Beast): wss with certificate and host
// name checks and SNI, or plain ws for loopback test peers. One read and one
// write may be outstanding at a time, from the connection's strand.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "providers/provider_context.h"

namespace orvane {

struct WebSocketFrame {
  bool binary = false;
  std::string data;
};

// An HTTP proxy that a connection is tunnelled through (CONNECT).
struct WebSocketProxy {
  std::string host;
  std::string port;
  std::string authorization;  // "Basic …" from the proxy URL's user and password, or empty
  bool operator==(const WebSocketProxy&) const = default;
};

// Reads one environment variable; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_environment_variable(const char* name);

// The proxy the user's environment names for a connection to `url`, picked
// as the HTTPS requests pick theirs: https_proxy or HTTPS_PROXY (http_proxy
// for ws://), else all_proxy or ALL_PROXY; none for this machine or for a
// host that no_proxy or NO_PROXY lists. A proxy URL this client cannot use is
// an error rather than a silent way around the proxy.
std::expected<std::optional<WebSocketProxy>, std::string> websocket_proxy_for(
    std::string_view url, const EnvironmentLookup& env = process_environment_variable);

class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;

  // Connects and completes the opening handshake. `url` is wss://host[:port]/path
  // (or ws:// for a loopback peer), reached through the user's proxy as
  // websocket_proxy_for picks it. The error is the client's own text.
  static Task<std::expected<std::shared_ptr<WebSocketConnection>, std::string>> connect(
      boost::asio::any_io_executor executor, std::string url, std::optional<std::filesystem::path> ca_file,
      WebSocketBounds bounds = {});

  // Writes one whole frame and flushes it.
  virtual Task<std::expected<void, std::string>> send(bool binary, std::string data) = 0;
  // The next data frame; none once the peer's close frame came with a
  // normal closure (1000), the only normal end. A close frame with any other
  // code (or none) is an error naming its code and reason, as are a reset, a
  // stream cut off without a close frame and a frame the protocol refuses.
  // Pings are answered by the connection.
  virtual Task<std::expected<std::optional<WebSocketFrame>, std::string>> receive() = 0;
  // Drops the transport without a close frame; outstanding operations end.
  virtual void drop() = 0;
};

}  // namespace orvane
