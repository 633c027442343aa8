/*
 * Serves HTTP from a background thread between construction and destruction, on a port the system
 * picks; tests register handlers through server().
 */
#pragma once
// A real HTTP server (cpp-httplib) on 127.0.0.1 for the life of one test.
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace orvane::testing {

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Binding came first, so port_ is already set when this thread starts accepting.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackHttpServer() {
    // Ends listen_after_bind(), without which join() would wait forever.
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  // `path` must bring its own leading slash.
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace orvane::testing
