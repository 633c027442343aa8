/*
 * Accepts connections on one thread and gives each client a thread of its own, which reads the
 * request head, records it, decides on a reply and then copies bytes both ways until a side
 * closes. The test sets names and credentials and reads the recorded requests from its own thread,
 * so that data is shared under one mutex. Names and credentials must be set before the client
 * connects, because they are looked up once per request.
 */
#pragma once
// An HTTP CONNECT proxy of the test's own on 127.0.0.1. It resolves names
// itself, from its own table only: a name it knows leads to a port on this
// machine, any other is refused, so nothing it tunnels leaves loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

class ConnectProxy {
 public:
  struct Request {
    std::string request_line;                  // "CONNECT host:port HTTP/1.1"
    std::optional<std::string> authorization;  // the Proxy-Authorization value
  };

  ConnectProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    // The port was left at zero, so the system picked a free one; it is read back here for url().
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // The acceptor is joined first, so no tunnel can be added after the swap. The tunnels are joined
  // without the mutex because serve() takes it, and holding it here could dead-lock.
  ~ConnectProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::vector<std::thread> tunnels;
    {
      std::lock_guard lock(mutex_);
      tunnels.swap(tunnels_);
    }
    for (auto& t : tunnels) t.join();
  }

  // `name` (as the client asks for it, without the port) reaches 127.0.0.1.
  void map(const std::string& name) {
    std::lock_guard lock(mutex_);
    names_.push_back(name);
  }
  // Only requests with this Proxy-Authorization value are tunnelled.
  void require(const std::string& authorization) {
    std::lock_guard lock(mutex_);
    required_ = authorization;
  }

  std::string url(const std::string& userinfo = "") const {
    return "http://" + (userinfo.empty() ? "" : userinfo + "@") + "127.0.0.1:" + std::to_string(port_);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) break;
      std::lock_guard lock(mutex_);
      tunnels_.emplace_back([this, client] { serve(client); });
    }
  }

  static bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into an error return instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve(int client) {
    std::string head;
    char c = 0;
    // Byte by byte, so nothing after the request's head is taken from the tunnel.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384 && ::recv(client, &c, 1, 0) == 1)
      head += c;
    Request request;
    request.request_line = head.substr(0, head.find("\r\n"));
    // The leading line break ties the match to the start of a header line. Lowercasing keeps the
    // length, so an offset found in lower is valid in head, where the value keeps its case.
    const std::string field = "\r\nproxy-authorization: ";
    std::string lower = head;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (auto at = lower.find(field); at != std::string::npos) {
      auto start = at + field.size();
      request.authorization = head.substr(start, head.find("\r\n", start) - start);
    }
    std::optional<int> port;
    bool allowed = false;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the decision, so refused requests are listed too.
      requests_.push_back(request);
      // Both sides are optionals: once a value is required, a request without the header compares
      // unequal and is refused.
      allowed = !required_ || request.authorization == required_;
      // "CONNECT name:port HTTP/1.1"
      const auto& line = request.request_line;
      // For "CONNECT example.test:443 HTTP/1.1" space is 7, colon 20 and end 24, giving the name
      // "example.test" and port 443.
      auto space = line.find(' '), colon = line.rfind(':'), end = line.rfind(' ');
      if (line.starts_with("CONNECT ") && colon != std::string::npos && end > colon) {
        const std::string name = line.substr(space + 1, colon - space - 1);
        for (const auto& known : names_) {
          if (known == name) port = std::stoi(line.substr(colon + 1, end - colon - 1));
        }
      }
    }
    int upstream = -1;
    if (allowed && port) {
      upstream = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(*port));
      if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(upstream);
        // Marks the connection as absent, which selects the 502 reply below and avoids closing the
        // descriptor twice.
        upstream = -1;
      }
    }
    // Missing credentials win over an unknown name; 502 covers both an unknown name and a port
    // that refused the connection.
    const std::string reply = !allowed       ? "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"
                              : upstream < 0 ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"
                                             : "HTTP/1.1 200 Connection established\r\n\r\n";
    if (send_all(client, reply.data(), reply.size()) && upstream >= 0) pipe(client, upstream);
    if (upstream >= 0) ::close(upstream);
    ::close(client);
  }

  void pipe(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    while (!stopping_) {
      // The 100 ms timeout lets an idle tunnel notice stopping_, which the destructor relies on
      // when it joins.
      if (::poll(fds, 2, 100) < 0) return;
      for (int i = 0; i < 2; ++i) {
        // Hang-ups and errors are read as well, so that recv() reports the end and the tunnel
        // closes.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0 || !send_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(n))) return;
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  // Guards the four members below; mutable so that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::thread> tunnels_;
  std::vector<std::string> names_;
  std::optional<std::string> required_;
  std::vector<Request> requests_;
};

}  // namespace orvane::testing
