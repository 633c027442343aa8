#pragma once
// A WebSocket client connection (Boost.Beast): wss with certificate and host
// name checks and SNI, or plain ws for loopback test peers. One read and one
// write may be outstanding at a time, from the connection's strand.
#include <expected>
#include <filesystem>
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

class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;

  // Connects and completes the opening handshake. `url` is wss://host[:port]/path
  // (or ws:// for a loopback peer). The error is the client's own text.
  static Task<std::expected<std::shared_ptr<WebSocketConnection>, std::string>> connect(
      boost::asio::any_io_executor executor, std::string url, std::optional<std::filesystem::path> ca_file,
      WebSocketBounds bounds = {});

  // Writes one whole frame and flushes it.
  virtual Task<std::expected<void, std::string>> send(bool binary, std::string data) = 0;
  // The next data frame; none once the peer's close frame came (the only
  // normal end). A reset, a stream cut off without a close frame or a frame
  // the protocol refuses is an error. Pings are answered by the connection.
  virtual Task<std::expected<std::optional<WebSocketFrame>, std::string>> receive() = 0;
  // Drops the transport without a close frame; outstanding operations end.
  virtual void drop() = 0;
};

}  // namespace orvane
