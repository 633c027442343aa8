/*
 * Opens WebSocket connections over plain TCP or TLS, directly or through an HTTP proxy, and
 * carries messages over them. WebSocketConnection::connect parses the URL, asks
 * websocket_proxy_for which way to go, then resolves, dials, tunnels if needed, does the TLS
 * handshake for wss and last the WebSocket handshake, all under one deadline. The result is a
 * BeastConnection, whose send and receive are coroutines and whose watchdog ends a closing
 * handshake the peer does not finish. The deadline and the watchdog both work by closing the
 * resolver or socket under a pending step, so their handlers must run on the same strand as the
 * connection.
 */
#include "providers/websocket_client.h"

#include <openssl/ssl.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <system_error>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "base/base64.h"

namespace orvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

// Pieces of a ws or wss URL. `host` holds no brackets even for an IPv6 literal; `target` is path
// and query, at least "/".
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
  // An IPv6 literal has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:9000" gives "::1" and "9000".
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("invalid URL host"));
    out.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      out.port = std::string(authority.substr(close + 2));
  } else {
    auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) out.port = std::string(authority.substr(colon + 1));
  }
  if (out.host.empty() || out.port.empty()) return std::unexpected(std::string("invalid URL host"));
  return out;
}

// Touches A to Z only, so the result does not depend on the locale and bytes of multi-byte
// characters stay as they are.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// A host as compared: lower case, without the brackets of an IPv6 literal
// and without the dot that ends a fully qualified name.
std::string normalised_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return lowered(host);
}

// Expects a normalised host. Names are not resolved: apart from "localhost", only a literal
// loopback address counts.
bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

// The address in `token` (an address or address/prefix) covers `host`.
bool address_matches(const asio::ip::address& host, std::string_view token) {
  std::string_view bits_text;
  if (auto slash = token.find('/'); slash != std::string_view::npos) {
    bits_text = token.substr(slash + 1);
    token = token.substr(0, slash);
  }
  boost::system::error_code ec;
  auto net = asio::ip::make_address(normalised_host(token), ec);
  // An IPv4 entry does not cover an IPv6 host or the reverse. Past this line both byte arrays have
  // the same length, which the bit loop relies on.
  if (ec || net.is_v4() != host.is_v4()) return false;
  const int width = host.is_v4() ? 32 : 128;
  int bits = width;
  // Without prefix digits the full width stays, so the entry covers just that one address.
  if (!bits_text.empty()) {
    bits = 0;
    for (char c : bits_text) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + (c - '0');
      // Tested after each digit, so a long run of digits is refused before `bits` could overflow;
      // it also keeps the bit loop inside the arrays.
      if (bits > width) return false;
    }
  }
  auto bytes_of = [](const asio::ip::address& a) {
    std::vector<unsigned char> out;
    if (a.is_v4()) {
      auto b = a.to_v4().to_bytes();
      out.assign(b.begin(), b.end());
    } else {
      auto b = a.to_v6().to_bytes();
      out.assign(b.begin(), b.end());
    }
    return out;
  };
  auto a = bytes_of(host), b = bytes_of(net);
  // Compares from the highest bit down. A /12 takes all of byte 0 and masks 0x80 to 0x10 of byte
  // 1, so a second byte of 15 still matches 0 but 16 does not. A /0 compares nothing and covers
  // the whole family.
  for (int i = 0; i < bits; ++i) {
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (i % 8));
    if ((a[i / 8] & mask) != (b[i / 8] & mask)) return false;
  }
  return true;
}

// no_proxy as curl reads it: "*" for every host; otherwise names separated by
// commas or blanks, each matching that host and the hosts below it (a leading
// dot changes nothing), and addresses, with or without a prefix length.
bool bypasses_proxy(const std::string& host, std::string_view list) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  const bool is_address = !ec;
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = list.find_first_of(", \t", at);
    std::string_view token = list.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? list.size() : end + 1;
    // Separators in a row, as in "a, b", leave empty entries between them.
    if (token.empty()) continue;
    if (token == "*") return true;
    // An address is compared with address entries only, so the end of a dotted number cannot match
    // as if it were a domain.
    if (is_address) {
      if (address_matches(address, token)) return true;
      continue;
    }
    while (!token.empty() && token.front() == '.') token.remove_prefix(1);
    const std::string name = normalised_host(token);
    if (name.empty()) continue;
    // The character before the suffix must be a dot: for the entry "b.test", "a.b.test" has one at
    // 8-6-1 = 1 and matches, while "ab.test" has "a" at 0 and does not.
    if (host == name ||
        (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

// Undoes %XX escapes and leaves an incomplete or malformed one as text: "p%40x" becomes "p@x",
// while "%4" and "%zz" stay.
std::string percent_decoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so the bound is tested before they are read.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "[http://][user[:password]@]host[:port][/]", the forms curl takes; its
// port is 1080 when none is given, as curl's is.
std::expected<WebSocketProxy, std::string> parse_proxy_url(std::string_view url) {
  // The scheme may be left out. Any scheme but http is refused, since open_tunnel speaks plain
  // HTTP to the proxy.
  if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    const std::string scheme = lowered(url.substr(0, scheme_end));
    if (scheme != "http") return std::unexpected(fmt::format("unsupported proxy scheme {}", scheme));
    url.remove_prefix(scheme_end + 3);
  }
  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  WebSocketProxy proxy;
  // Splits at the last "@", so one left unescaped in the password stays part of it.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const auto colon = userinfo.find(':');
    // Split first, at the first colon, and decoded afterwards: a colon written as %3A in the user
    // name is then not taken for the separator. Without a colon the password is empty, but the
    // colon is still sent, as Basic authentication requires.
    const std::string user = percent_decoded(userinfo.substr(0, colon));
    const std::string password = colon == std::string_view::npos ? "" : percent_decoded(userinfo.substr(colon + 1));
    proxy.authorization = "Basic " + base64_encode(user + ":" + password);
  }
  proxy.port = "1080";
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("invalid proxy host"));
    proxy.host = std::string(authority.substr(1, close - 1));
    // After the bracket only a port may follow; other text is an error.
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::unexpected(std::string("invalid proxy host"));
      proxy.port = std::string(authority.substr(close + 2));
    }
  } else {
    const auto colon = authority.rfind(':');
    proxy.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) proxy.port = std::string(authority.substr(colon + 1));
  }
  // An empty port, as in "proxy:", is refused and not read as 1080.
  if (proxy.host.empty() || proxy.port.empty() || proxy.port.find_first_not_of("0123456789") != std::string::npos) {
    return std::unexpected(std::string("invalid proxy host"));
  }
  return proxy;
}

// Asks the proxy for a tunnel to `authority` over the connected stream.
Task<std::expected<void, std::string>> open_tunnel(beast::tcp_stream& stream, const std::string& authority,
                                                   const std::string& authorization) {
  namespace http = beast::http;
  // 11 is Beast's form of HTTP/1.1. The target of CONNECT is host and port, not a path.
  http::request<http::empty_body> request{http::verb::connect, authority, 11};
  request.set(http::field::host, authority);
  if (!authorization.empty()) request.set(http::field::proxy_authorization, authorization);
  beast::error_code ec;
  co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(ec.message());
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // a reply to CONNECT has no body
  // Reads the header alone. What follows it on the stream belongs to the tunnel and must be left
  // for the next handshake.
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(fmt::format("no answer from the proxy: {}", ec.message()));
  const auto& reply = parser.get();
  const unsigned status = reply.result_int();
  // Any 2xx status opens the tunnel; others, such as 407 for missing credentials, come back with
  // their reason text.
  if (status < 200 || status > 299) {
    co_return std::unexpected(fmt::format("the proxy refused the tunnel: {} {}", status, std::string(reply.reason())));
  }
  // Bytes read past the header would be lost with this local buffer, and the handshake that
  // follows would start in the middle of the data. So they end the attempt.
  if (buffer.size() != 0) co_return std::unexpected(std::string("the proxy sent data before the tunnel opened"));
  co_return std::expected<void, std::string>();
}

// Brackets an IPv6 host so that its colons stay apart from the port: "::1" and "443" give
// "[::1]:443".
std::string authority_of(const std::string& host, const std::string& port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

// A close frame that ends the stream with anything but a normal closure.
std::string close_failure_text(const ws::close_reason& why) {
  // A close frame may carry no code at all; Beast reports that as `none`, which is worded
  // separately because there is no number to show.
  std::string text = why.code == ws::close_code::none
                         ? std::string("the peer closed the connection without a status code")
                         : fmt::format("the peer closed the connection with code {}", static_cast<unsigned>(why.code));
  if (!why.reason.empty()) text += fmt::format(": {}", std::string_view(why.reason.data(), why.reason.size()));
  return text;
}

// One open connection over the given stream type, so the plain and TLS variants share sending,
// receiving and closing. Incoming close frames are noted by the control callback, which runs while
// a read is under way; receive uses that note to tell a close by the peer from a broken
// connection.
template <class Stream>
class BeastConnection : public WebSocketConnection {
 public:
  template <class... Args>
  explicit BeastConnection(Args&&... args) : ws_(std::forward<Args>(args)...) {
    // Each message leaves as a single frame instead of being split at the write buffer's size.
    ws_.auto_fragment(false);
    ws_.control_callback([this](ws::frame_type kind, beast::string_view) {
      if (kind == ws::frame_type::close) close_received_ = true;
    });
  }

  ws::stream<Stream>& stream() { return ws_; }

  void bound_closing(std::chrono::milliseconds closing) { closing_ = closing; }

  // `data` is taken by value so that the bytes stay in the coroutine's frame until the write ends.
  // Beast allows one write at a time, so a caller must await one send before starting the next.
  Task<std::expected<void, std::string>> send(bool binary, std::string data) override {
    beast::error_code ec;
    ws_.binary(binary);
    co_await ws_.async_write(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>();
  }

  // Gives one whole message, an empty optional when the peer closed normally, or an error text.
  // Like writes, reads must not overlap; the flags and the watchdog serve a single read.
  Task<std::expected<std::optional<WebSocketFrame>, std::string>> receive() override {
    beast::flat_buffer buffer;
    beast::error_code ec;
    // Set before the watchdog is armed and cleared right after the read, so a timer handler that
    // comes late sees that there is nothing left to watch.
    reading_ = true;
    watch_closing();
    co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    reading_ = false;
    watchdog_.cancel();
    if (ec) {
      // The peer's close frame ends the stream, however the closing handshake
      // after it went; normally only when its code says so.
      if (ec == ws::error::closed || close_received_) {
        const ws::close_reason& why = ws_.reason();
        // Only the normal code ends the stream without an error. A close without a code, or with
        // another one, is a failure that carries the peer's reason.
        if (why.code == ws::close_code::normal) co_return std::optional<WebSocketFrame>();
        co_return std::unexpected(close_failure_text(why));
      }
      co_return std::unexpected(ec.message());
    }
    WebSocketFrame frame;
    frame.binary = ws_.got_binary();
    frame.data = beast::buffers_to_string(buffer.data());
    co_return std::optional<WebSocketFrame>(std::move(frame));
  }

  // Closes the TCP socket without a closing handshake, which makes pending operations fail. Errors
  // are ignored, so it may be called again on a closed socket, as the destructor does after an
  // earlier drop.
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
    // The weak pointer covers a handler already queued when the connection is destroyed: it must
    // be tested before `reading_`, since that member would be gone.
    watchdog_.async_wait([this, alive = std::weak_ptr<int>(alive_)](const beast::error_code& ec) {
      if (ec || alive.expired() || !reading_) return;
      if (!ws_.is_open()) {
        // The first tick that finds the stream closing only notes it and the next one drops. With
        // 5 s ticks and a closing that starts at 7 s, it is noted at 10 s and dropped at 15 s, so
        // the peer gets between one and two bounds.
        if (closing_seen_) return drop();
        closing_seen_ = true;
      }
      // Re-armed as long as a read is pending. An open stream may stay silent for any time without
      // being dropped.
      arm_watchdog();
    });
  }

  ws::stream<Stream> ws_;
  // Takes its executor from `ws_`, which must therefore be declared above it.
  asio::steady_timer watchdog_{ws_.get_executor()};
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // Holds until bound_closing replaces it, which connect does once the handshakes are through.
  std::chrono::milliseconds closing_{5000};
  bool reading_ = false;
  bool closing_seen_ = false;
  // Once set it stays set: no message can follow the peer's close frame.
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
  // Tells a timeout from an ordinary error, because an aborted step itself reports only that it
  // was cancelled.
  bool expired = false;
  // Closes whatever the attempt is waiting on at the moment; connect replaces it as it moves from
  // resolver to socket.
  std::function<void()> abort_step;
};

// Ends the deadline on every way out of connect. `abort_step` refers to locals of that coroutine,
// so it is emptied here; the state itself is shared, because the timer's handler may still run
// later.
struct DeadlineScope {
  std::shared_ptr<ConnectDeadline> state;
  std::shared_ptr<asio::steady_timer> timer;
  // NOLINTNEXTLINE(bugprone-exception-escape): the timer's cancel throws only when the process is already broken
  ~DeadlineScope() {
    timer->cancel();
    state->abort_step = nullptr;
  }
};

// The timeout text wins over the step's own error, which may be a mere cancellation or no error at
// all.
std::string connect_error(const ConnectDeadline& deadline, const beast::error_code& ec) {
  if (deadline.expired) return std::system_category().message(ETIMEDOUT);
  return ec.message();
}

}  // namespace

// Keeps an unset variable (none) apart from one set to an empty string; websocket_proxy_for skips
// both.
std::optional<std::string> process_environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Decides in order: loopback hosts go direct, then a proxy variable must be set, then the bypass
// list may overrule it. An empty optional means a direct connection, an error that the URL or the
// proxy setting cannot be used.
std::expected<std::optional<WebSocketProxy>, std::string> websocket_proxy_for(std::string_view url,
                                                                              const EnvironmentLookup& env) {
  auto parsed = parse_ws_url(url);
  if (!parsed) return std::unexpected(parsed.error());
  const std::string host = normalised_host(parsed->host);
  // What stays on this machine never goes through a proxy.
  if (is_loopback_host(host)) return std::optional<WebSocketProxy>();
  auto first_set = [&](std::initializer_list<const char*> names) -> std::optional<std::string> {
    for (const char* name : names) {
      // A variable set to nothing counts as unset, so the search goes on to the next name.
      if (auto value = env(name); value && !value->empty()) return value;
    }
    return std::nullopt;
  };
  // The more specific name comes before the general one, and lower case before upper case. For ws
  // the upper-case HTTP_PROXY is not consulted, as in curl.
  auto proxy_url = parsed->secure ? first_set({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                                  : first_set({"http_proxy", "all_proxy", "ALL_PROXY"});
  if (!proxy_url) return std::optional<WebSocketProxy>();
  if (auto list = first_set({"no_proxy", "NO_PROXY"}); list && bypasses_proxy(host, *list)) {
    return std::optional<WebSocketProxy>();
  }
  auto proxy = parse_proxy_url(*proxy_url);
  // A proxy setting that cannot be read is an error. Falling back to a direct connection would
  // silently go round the proxy the user asked for.
  if (!proxy) return std::unexpected(proxy.error());
  return std::optional<WebSocketProxy>(std::move(*proxy));
}

// The order of steps is fixed: TCP to the proxy or the service, the tunnel, TLS for wss, then the
// WebSocket upgrade. One timer bounds them all together, not each on its own. The connection is
// handed out only after the last handshake, and an early return destroys it and so closes its
// socket.
Task<std::expected<std::shared_ptr<WebSocketConnection>, std::string>> WebSocketConnection::connect(
    asio::any_io_executor executor, std::string url, std::optional<std::filesystem::path> ca_file,
    WebSocketBounds bounds) {
  auto parsed = parse_ws_url(url);
  if (!parsed) co_return std::unexpected(parsed.error());
  auto proxy = websocket_proxy_for(url);
  if (!proxy) co_return std::unexpected(proxy.error());
  beast::error_code ec;
  DeadlineScope scope{std::make_shared<ConnectDeadline>(),
                      std::make_shared<asio::steady_timer>(executor, bounds.connect)};
  // The handler owns a share of the state and no reference to the coroutine, so it can run after
  // connect has returned. A cancelled wait arrives with an error and does nothing.
  scope.timer->async_wait([state = scope.state](const beast::error_code& waited) {
    if (waited) return;
    state->expired = true;
    if (state->abort_step) state->abort_step();
  });
  ConnectDeadline* deadline = scope.state.get();
  std::function<void()>& abort_step = deadline->abort_step;
  tcp::resolver resolver(executor);
  abort_step = [&resolver] { resolver.cancel(); };
  // Through a proxy the proxy is dialled, and it resolves the service's name.
  const std::string& dial_host = *proxy ? (*proxy)->host : parsed->host;
  const std::string& dial_port = *proxy ? (*proxy)->port : parsed->port;
  auto endpoints = co_await resolver.async_resolve(dial_host, dial_port, asio::redirect_error(asio::use_awaitable, ec));
  // Both are tested after each step: a step can finish without an error just as the timer fires,
  // and the attempt is over even then.
  if (ec || deadline->expired) co_return std::unexpected(connect_error(*deadline, ec));
  std::string host_header = parsed->host + ":" + parsed->port;
  // Does nothing without a proxy, so both branches below can call it unconditionally. On a timeout
  // the deadline's text replaces the tunnel's, which would only tell of a closed socket.
  auto tunnel = [&](beast::tcp_stream& stream) -> Task<std::expected<void, std::string>> {
    if (!*proxy) co_return std::expected<void, std::string>();
    auto opened = co_await open_tunnel(stream, authority_of(parsed->host, parsed->port), (*proxy)->authorization);
    if (deadline->expired) co_return std::unexpected(connect_error(*deadline, ec));
    co_return opened;
  };

  if (!parsed->secure) {
    auto conn = std::make_shared<PlainConnection>(executor);
    // From here the socket is what has to be closed. The lambda refers to the local `conn`, so it
    // must be cleared before that goes out of scope.
    abort_step = [&conn] { conn->drop(); };
    co_await beast::get_lowest_layer(conn->stream())
        .async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || deadline->expired) co_return std::unexpected(connect_error(*deadline, ec));
    if (auto opened = co_await tunnel(beast::get_lowest_layer(conn->stream())); !opened) {
      co_return std::unexpected(opened.error());
    }
    co_await conn->stream().async_handshake(host_header, parsed->target, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || deadline->expired) co_return std::unexpected(connect_error(*deadline, ec));
    // The connection is open and about to leave this coroutine; the deadline must no longer be
    // able to close it.
    abort_step = nullptr;
    conn->bound_closing(bounds.closing);
    co_return std::shared_ptr<WebSocketConnection>(conn);
  }

  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  tls->set_verify_mode(asio::ssl::verify_peer);
  // A given file is loaded in place of the system's default certificates, not in addition to them.
  if (ca_file) {
    (void)tls->load_verify_file(ca_file->string(), ec);
  } else {
    (void)tls->set_default_verify_paths(ec);
  }
  if (ec) co_return std::unexpected(ec.message());
  // The certificate is checked against the service's host even when a proxy was dialled, since TLS
  // runs through the tunnel to the service.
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
  // Parsed only to learn whether the host is an address; the result itself is not used.
  asio::ip::make_address(parsed->host, not_address);
  if (not_address && !SSL_set_tlsext_host_name(stream.next_layer().native_handle(), parsed->host.c_str())) {
    co_return std::unexpected(std::string("could not set the TLS server name"));
  }
  co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || deadline->expired) co_return std::unexpected(connect_error(*deadline, ec));
  // Runs on the bare TCP layer before TLS starts, because CONNECT is spoken in clear text to the
  // proxy; what follows is encrypted for the service.
  if (auto opened = co_await tunnel(beast::get_lowest_layer(stream)); !opened)
    co_return std::unexpected(opened.error());
  co_await stream.next_layer().async_handshake(asio::ssl::stream_base::client,
                                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec || deadline->expired) co_return std::unexpected(connect_error(*deadline, ec));
  // The upgrade request goes out last, inside the TLS layer, so its path and headers are not
  // visible to the proxy.
  co_await stream.async_handshake(host_header, parsed->target, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || deadline->expired) co_return std::unexpected(connect_error(*deadline, ec));
  abort_step = nullptr;
  conn->bound_closing(bounds.closing);
  co_return std::shared_ptr<WebSocketConnection>(conn);
}

}  // namespace orvane
