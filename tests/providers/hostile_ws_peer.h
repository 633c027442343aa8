#pragma once
// A WebSocket peer on loopback that ends its connections the ways a network
// or a failing service does: a close frame followed by silence, a reset, a
// text frame that is not UTF-8, no opening handshake at all, or a reader
// that stops reading. Each
// connection runs `script` on a thread of its own; what the script leaves
// open stays open until the peer is destroyed.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace orvane::testing {

class HostileWsPeer {
 public:
  class Connection {
   public:
    explicit Connection(HostileWsPeer& peer, boost::asio::ip::tcp::socket& socket)
        : peer_(peer), socket_(socket), ws_(socket) {}

    void accept() { ws_.accept(); }
    // The next data frame from the client.
    std::string read_frame() {
      boost::beast::flat_buffer buffer;
      ws_.read(buffer);
      return boost::beast::buffers_to_string(buffer.data());
    }
    void send_text(const std::string& text) {
      ws_.text(true);
      ws_.write(boost::asio::buffer(text));
    }
    // A close frame written as it is, without waiting for the client's answer.
    void send_close(std::uint16_t code) {
      const unsigned char frame[] = {0x88, 0x02, static_cast<unsigned char>(code >> 8),
                                     static_cast<unsigned char>(code & 0xFF)};
      boost::asio::write(socket_, boost::asio::buffer(frame, sizeof frame));
    }
    // A text frame whose bytes are not UTF-8, unmasked as a server sends it.
    void send_bad_text() {
      const unsigned char frame[] = {0x81, 0x02, 0xC3, 0x28};
      boost::asio::write(socket_, boost::asio::buffer(frame, sizeof frame));
    }
    // Ends the connection with a TCP reset.
    void reset() {
      ::linger hard{1, 0};
      ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      boost::system::error_code ignored;
      socket_.close(ignored);
    }
    // Reads and drops whatever comes until the client ends its side, then
    // keeps the connection open and silent until the peer goes away.
    void hold() {
      char sink[4096];
      boost::system::error_code ec;
      while (!ec) socket_.read_some(boost::asio::buffer(sink), ec);
      peer_.note_client_gone();
      peer_.wait_for_stop();
    }

    // Reads nothing more: what the client sends fills the socket buffers
    // until its writes wait. The connection stays open until the peer goes.
    void stop_reading() {
      int small = 4096;
      ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      peer_.wait_for_stop();
    }

   private:
    HostileWsPeer& peer_;
    boost::asio::ip::tcp::socket& socket_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket&> ws_;
  };

  using Script = std::function<void(Connection&)>;

  explicit HostileWsPeer(Script script)
      : script_(std::move(script)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    accept_thread_ = std::thread([this] {
      while (true) {
        auto socket = std::make_unique<boost::asio::ip::tcp::socket>(io_);
        boost::system::error_code ec;
        acceptor_.accept(*socket, ec);
        if (ec || stopping_) break;
        std::lock_guard lock(mutex_);
        auto* raw = socket.get();
        sockets_.push_back(std::move(socket));
        threads_.emplace_back([this, raw] {
          try {
            Connection connection(*this, *raw);
            script_(connection);
          } catch (const std::exception&) {
            note_client_gone();  // the client went away mid-script
          }
          wait_for_stop();
        });
      }
    });
  }

  ~HostileWsPeer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_cv_.notify_all();
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    accept_thread_.join();
    std::list<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      // Wakes a script blocked in a read; the sockets close after the joins.
      for (auto& s : sockets_) ::shutdown(s->native_handle(), SHUT_RDWR);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  HostileWsPeer(const HostileWsPeer&) = delete;
  HostileWsPeer& operator=(const HostileWsPeer&) = delete;

  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/transcribe-websocket";
  }

  // Waits, bounded, until a client has closed or reset its side.
  bool wait_client_gone(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return stop_cv_.wait_for(lock, limit, [this] { return client_gone_ > 0; });
  }

 private:
  void note_client_gone() {
    {
      std::lock_guard lock(mutex_);
      ++client_gone_;
    }
    stop_cv_.notify_all();
  }
  void wait_for_stop() {
    std::unique_lock lock(mutex_);
    stop_cv_.wait(lock, [this] { return stopping_; });
  }

  Script script_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread accept_thread_;
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  int client_gone_ = 0;
  std::list<std::unique_ptr<boost::asio::ip::tcp::socket>> sockets_;
  std::list<std::thread> threads_;
};

}  // namespace orvane::testing
