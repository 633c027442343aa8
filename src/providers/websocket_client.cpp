#include "providers/websocket_client.h"

#include <openssl/ssl.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace orvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

struct ParsedUrl {
  bool secure = true;
  std::string host;
  std::string port;
  std::string target;
};

std::expected<ParsedUrl, std::string> parse_ws_url(std::string_view url) {
  ParsedUrl out;
  if (url.starts_with("wss://")) {
    url.remove_prefix(6);
    out.port = "443";
  } else if (url.starts_with("ws://")) {
    out.secure = false;
    url.remove_prefix(5);
    out.port = "80";
  } else {
    return std::unexpected(std::string("unsupported URL scheme"));
  }
  auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  out.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("invalid URL host"));
    out.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') out.port = std::string(authority.substr(close + 2));
  } else {
    auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) out.port = std::string(authority.substr(colon + 1));
  }
  if (out.host.empty() || out.port.empty()) return std::unexpected(std::string("invalid URL host"));
  return out;
}

template <class Stream>
class BeastConnection : public WebSocketConnection {
 public:
  template <class... Args>
  explicit BeastConnection(Args&&... args) : ws_(std::forward<Args>(args)...) {
    ws_.auto_fragment(false);
    ws_.control_callback([this](ws::frame_type kind, beast::string_view) {
      if (kind == ws::frame_type::close) close_received_ = true;
    });
  }

  ws::stream<Stream>& stream() { return ws_; }

  void bound_closing(std::chrono::milliseconds closing) { closing_ = closing; }

  Task<std::expected<void, std::string>> send(bool binary, std::string data) override {
    beast::error_code ec;
    ws_.binary(binary);
    co_await ws_.async_write(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>();
  }

  Task<std::expected<std::optional<WebSocketFrame>, std::string>> receive() override {
    beast::flat_buffer buffer;
    beast::error_code ec;
    reading_ = true;
    watch_closing();
    co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    reading_ = false;
    watchdog_.cancel();
    if (ec) {
      // The peer's close frame ends the stream normally, however the closing
      // handshake after it went.
      if (ec == ws::error::closed || close_received_) co_return std::optional<WebSocketFrame>();
      co_return std::unexpected(ec.message());
    }
    WebSocketFrame frame;
    frame.binary = ws_.got_binary();
    frame.data = beast::buffers_to_string(buffer.data());
    co_return std::optional<WebSocketFrame>(std::move(frame));
  }

  void drop() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  ~BeastConnection() override { drop(); }

 private:
  // A read turns into a closing handshake when the peer's close frame comes
  // or when the read fails the connection (a text frame that is not UTF-8,
  // a bad frame); it then waits for the peer to end the TCP connection. A
  // peer that never does is dropped once the stream has been closing for a
  // whole bound.
  void watch_closing() {
    closing_seen_ = false;
    arm_watchdog();
  }
  void arm_watchdog() {
    watchdog_.expires_after(closing_);
    watchdog_.async_wait([this, alive = std::weak_ptr<int>(alive_)](const beast::error_code& ec) {
      if (ec || alive.expired() || !reading_) return;
      if (!ws_.is_open()) {
        if (closing_seen_) return drop();
        closing_seen_ = true;
      }
      arm_watchdog();
    });
  }

  ws::stream<Stream> ws_;
  asio::steady_timer watchdog_{ws_.get_executor()};
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::chrono::milliseconds closing_{5000};
  bool reading_ = false;
  bool closing_seen_ = false;
  bool close_received_ = false;
};

using PlainConnection = BeastConnection<beast::tcp_stream>;
using SecureConnection = BeastConnection<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

namespace {

// Ends a connection attempt that outlives its bound: the step under way (the
// resolver or the socket) is closed, so it fails at once. The timer's handler
// runs on the connection's strand, like the attempt itself.
struct ConnectDeadline {
  bool expired = false;
  std::function<void()> abort_step;
};

struct DeadlineScope {
  std::shared_ptr<ConnectDeadline> state;
  std::shared_ptr<asio::steady_timer> timer;
  ~DeadlineScope() {
    timer->cancel();
    state->abort_step = nullptr;
  }
};

std::string connect_error(const ConnectDeadline& deadline, const beast::error_code& ec) {
  if (deadline.expired) return std::system_category().message(ETIMEDOUT);
  return ec.message();
}

}  // namespace

Task<std::expected<std::shared_ptr<WebSocketConnection>, std::string>> WebSocketConnection::connect(
    asio::any_io_executor executor, std::string url, std::optional<std::filesystem::path> ca_file,
    WebSocketBounds bounds) {
  auto parsed = parse_ws_url(url);
  if (!parsed) co_return std::unexpected(parsed.error());
  beast::error_code ec;
  DeadlineScope scope{std::make_shared<ConnectDeadline>(), std::make_shared<asio::steady_timer>(executor, bounds.connect)};
  scope.timer->async_wait([state = scope.state](const beast::error_code& waited) {
    if (waited) return;
    state->expired = true;
    if (state->abort_step) state->abort_step();
  });
  ConnectDeadline* deadline = scope.state.get();
  std::function<void()>& abort_step = deadline->abort_step;
  tcp::resolver resolver(executor);
  abort_step = [&resolver] { resolver.cancel(); };
  auto endpoints = co_await resolver.async_resolve(parsed->host, parsed->port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || deadline->expired) co_return std::unexpected(connect_error(*deadline, ec));
  std::string host_header = parsed->host + ":" + parsed->port;

  if (!parsed->secure) {
    auto conn = std::make_shared<PlainConnection>(executor);
    abort_step = [&conn] { conn->drop(); };
    co_await beast::get_lowest_layer(conn->stream()).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || deadline->expired) co_return std::unexpected(connect_error(*deadline, ec));
    co_await conn->stream().async_handshake(host_header, parsed->target, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || deadline->expired) co_return std::unexpected(connect_error(*deadline, ec));
    abort_step = nullptr;
    conn->bound_closing(bounds.closing);
    co_return std::shared_ptr<WebSocketConnection>(conn);
  }

  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  tls->set_verify_mode(asio::ssl::verify_peer);
  if (ca_file) {
    tls->load_verify_file(ca_file->string(), ec);
  } else {
    tls->set_default_verify_paths(ec);
  }
  if (ec) co_return std::unexpected(ec.message());
  tls->set_verify_callback(asio::ssl::host_name_verification(parsed->host));

  // The context is a base built before the stream and destroyed after it.
  struct ContextOwner {
    std::shared_ptr<asio::ssl::context> context;
  };
  struct Holder : ContextOwner, SecureConnection {
    Holder(asio::any_io_executor ex, std::shared_ptr<asio::ssl::context> ctx)
        : ContextOwner{std::move(ctx)}, SecureConnection(ex, *context) {}
  };
  auto conn = std::make_shared<Holder>(executor, tls);
  abort_step = [&conn] { conn->drop(); };
  auto& stream = conn->stream();
  // SNI names a host; an address literal is not sent as one.
  boost::system::error_code not_address;
  asio::ip::make_address(parsed->host, not_address);
  if (not_address && !SSL_set_tlsext_host_name(stream.next_layer().native_handle(), parsed->host.c_str())) {
    co_return std::unexpected(std::string("could not set the TLS server name"));
  }
  co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || deadline->expired) co_return std::unexpected(connect_error(*deadline, ec));
  co_await stream.next_layer().async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || deadline->expired) co_return std::unexpected(connect_error(*deadline, ec));
  co_await stream.async_handshake(host_header, parsed->target, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || deadline->expired) co_return std::unexpected(connect_error(*deadline, ec));
  abort_step = nullptr;
  conn->bound_closing(bounds.closing);
  co_return std::shared_ptr<WebSocketConnection>(conn);
}

}  // namespace orvane
