/*
 * Plays a provider over HTTP and WebSocket on two ports, with or without TLS, and records what
 * clients send. HTTP requests pass through record_request and then answer, which stores them and
 * picks the reply from the routes. A thread accepts WebSocket connections and gives each a thread
 * of its own, where the script decides what is sent at the start and after each frame. One mutex
 * guards the recordings, routes, script and connection lists, as tests read and change them while
 * these threads run. The destructor stops both sides and joins the threads.
 */
#include "fakes/fake_provider_server.h"

#include <httplib.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <list>
#include <stdexcept>

namespace orvane::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
std::string lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for a negative char other than
  // EOF.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

// Names are stored in lower case by record_request, so lowering the one asked for makes the lookup
// ignore case. A missing header gives nullopt, which differs from a header with an empty value.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// A null reader means the body is already in req.body. With a reader the body has not been read
// yet and must be pulled through it, part by part for a multipart form and as raw bytes otherwise.
RecordedRequest record_request(const httplib::Request& req, const httplib::ContentReader* reader) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  for (const auto& [k, v] : req.headers) r.headers.emplace(lower(k), v);
  if (!reader) {
    r.body = req.body;
  } else if (req.is_multipart_form_data()) {
    (*reader)(
        [&](const httplib::MultipartFormData& part) {
          MultipartField field;
          field.name = part.name;
          // An absent file name or content type stays unset instead of becoming an empty string.
          if (!part.filename.empty()) field.filename = part.filename;
          if (!part.content_type.empty()) field.content_type = part.content_type;
          r.parts.push_back(std::move(field));
          return true;
        },
        [&](const char* data, std::size_t n) {
          // The part's header callback has run before its data arrives, so back() is the part
          // being read. Data may come in several pieces, hence the append.
          r.parts.back().data.append(data, n);
          return true;
        });
  } else {
    (*reader)([&](const char* data, std::size_t n) {
      r.body.append(data, n);
      return true;
    });
  }
  return r;
}

struct FakeProviderServer::Impl {
  std::unique_ptr<httplib::Server> http;
  std::thread http_thread;

  mutable std::mutex mutex;
  // Mutable, like the mutex, so that the const wait_for_frames can wait on it.
  mutable std::condition_variable frames_changed;
  std::vector<RecordedRequest> requests;
  // A handler, if set, wins over the list of replies; next counts the replies already given.
  struct Route {
    std::vector<FakeReply> replies;
    std::size_t next = 0;
    std::function<FakeReply(const RecordedRequest&)> handler;
  };
  std::map<std::pair<std::string, std::string>, Route> routes;
  WsScript ws_script;
  std::vector<WsFrameRecord> frames;
  std::size_t ws_connections = 0;

  // Only blocking calls are made on its sockets, so no thread ever runs this context.
  asio::io_context io;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::ssl::context> tls;
  std::thread ws_accept_thread;
  std::list<std::thread> ws_threads;
  // A list, because each Registered keeps an iterator that must stay valid while other connections
  // come and go.
  std::list<std::function<void()>> closers;
  std::atomic<bool> stopping{false};

  // Records the request before looking for a route, so requests answered with 404 are in the
  // recording too.
  FakeReply answer(const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    requests.push_back(r);
    auto it = routes.find({r.method, r.path});
    if (it == routes.end()) return FakeReply{404, R"({"error":"no route"})"};
    Route& route = it->second;
    // Runs with the mutex held. A handler must not call back into methods that lock it, such as
    // requests(), or it would deadlock.
    if (route.handler) return route.handler(r);
    if (route.replies.empty()) return FakeReply{};
    // The last reply repeats. With two replies, next is 0, 1, 2 for three requests and min(next,
    // 1) picks 0, 1 and 1.
    FakeReply reply = route.replies[std::min(route.next, route.replies.size() - 1)];
    ++route.next;
    return reply;
  }

  template <class Stream>
  void serve_ws(Stream& stream, websocket::stream<Stream&>& ws) {
    (void)stream;
    WsScript script;
    {
      std::lock_guard lock(mutex);
      // Copied under the lock, so a later set_ws_script affects new connections only and the
      // script can run without the lock.
      script = ws_script;
      ++ws_connections;
    }
    // Returns false once an action has ended the connection; the actions after it are skipped and
    // the caller stops serving.
    auto perform = [&](const std::vector<WsAction>& actions) {
      for (const auto& a : actions) {
        switch (a.kind) {
          case WsAction::Kind::Text:
            ws.text(true);
            ws.write(asio::buffer(a.data));
            break;
          case WsAction::Kind::Binary:
            ws.binary(true);
            ws.write(asio::buffer(a.data));
            break;
          case WsAction::Kind::Ping: ws.ping({}); break;
          case WsAction::Kind::Close: {
            ws.close(websocket::close_reason(static_cast<websocket::close_code>(a.close_code), a.data));
            return false;
          }
          // Closes the socket with no WebSocket closing handshake, so the client sees the
          // connection break off.
          case WsAction::Kind::Drop: beast::get_lowest_layer(ws).close(); return false;
        }
      }
      return true;
    };
    // The opening call has no frame, so the script gets a null pointer. Index 0 is used again for
    // the first frame, so the pointer is what tells the two apart.
    if (script && !perform(script(nullptr, 0))) return;
    std::size_t index = 0;
    while (true) {
      beast::flat_buffer buffer;
      // Throws when the client closes or the connection fails, which is how this endless loop
      // ends; serve_connection catches it.
      ws.read(buffer);
      WsFrameRecord frame{ws.got_binary(), beast::buffers_to_string(buffer.data()), std::chrono::steady_clock::now()};
      {
        std::lock_guard lock(mutex);
        // Stored before the script answers, so a client that has received the answer to a frame
        // can rely on finding that frame in the recording.
        frames.push_back(frame);
      }
      frames_changed.notify_all();
      if (script && !perform(script(&frame, index))) return;
      ++index;
    }
  }

  // A live connection's closer, listed while the connection is served.
  struct Registered {
    Registered(Impl& impl, std::function<void()> close) : impl(impl) {
      std::lock_guard lock(impl.mutex);
      it = impl.closers.insert(impl.closers.end(), std::move(close));
    }
    // Takes the same mutex that the server's destructor holds while it calls the closers, so a
    // closer cannot run once its connection is unlisted.
    ~Registered() {
      std::lock_guard lock(impl.mutex);
      impl.closers.erase(it);
    }
    Impl& impl;
    std::list<std::function<void()>>::iterator it;
  };

  void serve_connection(tcp::socket socket) {
    try {
      if (tls) {
        beast::ssl_stream<tcp::socket> stream(std::move(socket), *tls);
        // Declared after the stream and so destroyed before it: the pointer in the closer never
        // outlives what it points to. It is also listed before the handshake, so a client that
        // stalls there can be closed too.
        Registered reg(*this, [s = &stream] {
          beast::error_code ec;
          beast::get_lowest_layer(*s).close(ec);
        });
        stream.handshake(asio::ssl::stream_base::server);
        websocket::stream<beast::ssl_stream<tcp::socket>&> ws(stream);
        ws.accept();
        serve_ws(stream, ws);
      } else {
        tcp::socket s = std::move(socket);
        Registered reg(*this, [p = &s] {
          beast::error_code ec;
          p->close(ec);
        });
        websocket::stream<tcp::socket&> ws(s);
        ws.accept();
        serve_ws(s, ws);
      }
    } catch (const std::exception&) {
      // The client went away or the test ended: the recording keeps what came.
    }
  }
};

// Both sides use the same certificate and key when TLS is on. A side that cannot listen makes the
// constructor throw.
FakeProviderServer::FakeProviderServer(std::optional<TlsFiles> tls, FakeListen listen)
    : impl_(std::make_unique<Impl>()), listen_(std::move(listen)), tls_(tls.has_value()) {
  if (tls) {
    impl_->http = std::make_unique<httplib::SSLServer>(tls->certificate.c_str(), tls->key.c_str());
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls->certificate.string());
    impl_->tls->use_private_key_file(tls->key.string(), asio::ssl::context::pem);
  } else {
    impl_->http = std::make_unique<httplib::Server>();
  }
  auto handler = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    RecordedRequest r = record_request(req, reader);
    FakeReply reply = impl_->answer(r);
    res.status = reply.status;
    if (reply.truncate) {
      // Shared, because the provider runs after this handler has returned and its reply is gone.
      auto body = std::make_shared<std::string>(reply.body);
      res.set_content_provider(body->size(), reply.content_type,
                               [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 // The full length is announced, but only half is sent before
                                 // false aborts the response: a body of 10 bytes breaks off after
                                 // 5.
                                 sink.write(body->data(), body->size() / 2);
                                 return false;
                               });
    } else {
      res.set_content(reply.body, reply.content_type.c_str());
    }
  };
  auto& http = *impl_->http;
  // The patterns match every path, so the choice of route is left to answer().
  http.Get(".*", [handler](const httplib::Request& q, httplib::Response& s) { handler(q, s, nullptr); });
  http.Delete(".*", [handler](const httplib::Request& q, httplib::Response& s) { handler(q, s, nullptr); });
  http.Post(".*", [handler](const httplib::Request& q, httplib::Response& s, const httplib::ContentReader& c) {
    handler(q, s, &c);
  });
  if (listen_.http_port == 0) {
    http_port_ = http.bind_to_any_port(listen_.http_address);
  } else if (http.bind_to_port(listen_.http_address, listen_.http_port)) {
    http_port_ = listen_.http_port;
  } else {
    http_port_ = -1;
  }
  if (http_port_ <= 0) {
    throw std::runtime_error("the fake's HTTP side cannot listen on " + listen_.http_address + ":" +
                             std::to_string(listen_.http_port));
  }
  // The port is already bound, and this call blocks, hence the thread. The loop below holds the
  // constructor back until the server is running.
  impl_->http_thread = std::thread([this] { impl_->http->listen_after_bind(); });
  while (!impl_->http->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  try {
    impl_->acceptor.emplace(impl_->io, tcp::endpoint(asio::ip::make_address(listen_.ws_address),
                                                     static_cast<unsigned short>(listen_.ws_port)));
  } catch (const std::exception& e) {
    // The destructor does not run for a constructor that throws, and destroying a thread that is
    // still joinable would end the process, so the HTTP side is wound up here.
    impl_->http->stop();
    impl_->http_thread.join();
    throw std::runtime_error("the fake's WebSocket side cannot listen on " + listen_.ws_address + ":" +
                             std::to_string(listen_.ws_port) + ": " + e.what());
  }
  // Read back from the socket, because a requested port of 0 lets the system choose one.
  ws_port_ = impl_->acceptor->local_endpoint().port();
  impl_->ws_accept_thread = std::thread([this] {
    while (!impl_->stopping) {
      beast::error_code ec;
      tcp::socket socket(impl_->io);
      impl_->acceptor->accept(socket, ec);
      // Checked again after the accept, so the destructor's wake-up connection is not served.
      if (ec || impl_->stopping) break;
      std::lock_guard lock(impl_->mutex);
      impl_->ws_threads.emplace_back(
          [this, s = std::move(socket)]() mutable { impl_->serve_connection(std::move(s)); });
    }
  });
}

FakeProviderServer::~FakeProviderServer() {
  impl_->http->stop();
  impl_->http_thread.join();
  // Set before the wake-up connection below; otherwise the accept loop could serve it and block
  // again. Once that thread is joined, no further entries are added to ws_threads.
  impl_->stopping = true;
  {
    beast::error_code ec;
    // Wake the blocking accept with one last connection.
    tcp::socket poke(impl_->io);
    poke.connect(impl_->acceptor->local_endpoint(), ec);
    impl_->ws_accept_thread.join();
    impl_->acceptor->close(ec);
  }
  std::list<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& close : impl_->closers) close();
    // The threads are moved out and joined after the lock is released. Each one needs the mutex to
    // unlist its closer, so joining under the lock would deadlock.
    threads.swap(impl_->ws_threads);
  }
  for (auto& t : threads) t.join();
}

void FakeProviderServer::on(const std::string& method, const std::string& path, std::vector<FakeReply> replies) {
  std::lock_guard lock(impl_->mutex);
  // Replaces the whole route, so a second call for the same method and path starts again at the
  // first reply and drops an earlier handler.
  impl_->routes[{method, path}] = Impl::Route{std::move(replies), 0, nullptr};
}

void FakeProviderServer::on(const std::string& method, const std::string& path,
                            std::function<FakeReply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{method, path}] = Impl::Route{{}, 0, std::move(handler)};
}

void FakeProviderServer::set_ws_script(WsScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->ws_script = std::move(script);
}

std::string FakeProviderServer::http_url(const std::string& path) const {
  return (tls_ ? "https://" : "http://") + listen_.http_address + ":" + std::to_string(http_port_) + path;
}

std::string FakeProviderServer::ws_url(const std::string& path) const {
  return (tls_ ? "wss://" : "ws://") + listen_.ws_address + ":" + std::to_string(ws_port_) + path;
}

std::vector<RecordedRequest> FakeProviderServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<RecordedRequest> FakeProviderServer::requests_to(const std::string& method, const std::string& path) const {
  std::vector<RecordedRequest> out;
  // Works on the copy from requests(), which locks for itself; taking the mutex here as well would
  // deadlock.
  for (auto& r : requests()) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

std::vector<WsFrameRecord> FakeProviderServer::frames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->frames;
}

std::size_t FakeProviderServer::ws_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ws_connections;
}

// Counts the frames of all connections since the start, not just new ones, so it returns at once
// if enough are already there. False means the limit passed first.
bool FakeProviderServer::wait_for_frames(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->frames_changed.wait_for(lock, limit, [&] { return impl_->frames.size() >= count; });
}

}  // namespace orvane::fakes
