// A stand-in for whisper-server: parses -m, --host and --port, answers the
// readiness probe and /inference. The file given with -m is its script:
//   {"mode": "ok" | "exit" | "never-listen" | "404-root", "exit_code": 3,
//    "text": "...", "status": 200, "body": "...", "log": "/path/events.jsonl",
//    "inference": "silent" (takes the request, then never answers),
//    "sigterm": "log" (logs {"event":"term"} and goes on: a server slow to end)}
// Each start and each inference is appended to the log as one JSON line.
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/fake_provider_server.h"

namespace {

// Stays -1 until main opens the log for the handler. It is a global because a signal handler
// receives nothing but the signal number.
int g_term_log = -1;

// Runs in signal context, so it is limited to write(), which is async-signal-safe; building JSON
// or using a stream could allocate or lock while the interrupted code does the same. The length is
// sizeof line - 1 to leave the terminating NUL out of the log.
void log_term(int) {
  static const char line[] = "{\"event\":\"term\"}\n";
  (void)!write(g_term_log, line, sizeof line - 1);
}

// Opens and closes the file on each call, so the line has left the stream's buffer on return and
// another process can read it. An empty path turns logging off. The replace handler matters
// because dump() throws on invalid UTF-8 by default, and form fields come from the client.
void append_log(const std::string& path, const nlohmann::json& event) {
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app);
  out << event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string model, host, port;
  nlohmann::json args = nlohmann::json::array();
  // Arguments that are not recognised are still recorded, so the log shows the full command line.
  // A flag in last place has no value to take; its variable stays empty, and an empty host or port
  // ends in the usage error below.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    args.push_back(a);
    if (i + 1 < argc && a == "-m") model = argv[++i], args.push_back(model);
    else if (i + 1 < argc && a == "--host") host = argv[++i], args.push_back(host);
    else if (i + 1 < argc && a == "--port") port = argv[++i], args.push_back(port);
  }
  std::ifstream in(model);
  // With exceptions off, a missing file or malformed JSON gives a discarded value, which the next
  // check turns into exit code 2.
  nlohmann::json script = nlohmann::json::parse(in, nullptr, false);
  if (script.is_discarded() || host.empty() || port.empty()) {
    std::cerr << "fake whisper-server: usage -m SCRIPT --host H --port P\n";
    return 2;
  }
  std::string log = script.value("log", "");
  std::error_code ec;
  // Logged before the mode is acted on, so "exit" and "never-listen" leave a start line too. It
  // also creates the log file, which the open() below relies on, as it passes no O_CREAT.
  append_log(log, {{"event", "start"},
                   {"pid", getpid()},
                   {"argv", args},
                   {"cwd", std::filesystem::current_path(ec).string()}});

  if (script.value("sigterm", "") == "log" && !log.empty()) {
    // O_APPEND makes the handler's line land at the end of the file even though append_log writes
    // through descriptors of its own.
    g_term_log = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    struct sigaction action{};
    action.sa_handler = log_term;
    // Lets restartable system calls resume after the handler returns. pause() is not one of them:
    // it returns after a handled signal, which is why the waits on it sit in loops.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
  }

  std::string mode = script.value("mode", "ok");
  if (mode == "exit") return script.value("exit_code", 1);
  if (mode == "never-listen") {
    while (true) pause();
  }

  httplib::Server server;
  server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    // The process listens and answers, but the probe of the root gets an error status; /inference
    // works as usual.
    if (mode == "404-root") {
      res.status = 404;
      res.set_content("not here", "text/plain");
    } else {
      res.set_content("<html>whisper</html>", "text/html");
    }
  });
  server.Post("/inference", [&](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
    orvane::fakes::RecordedRequest r = orvane::fakes::record_request(req, &reader);
    nlohmann::json parts = nlohmann::json::array();
    for (const auto& f : orvane::fakes::parse_multipart(r)) {
      nlohmann::json p = {{"name", f.name}, {"size", f.data.size()}};
      if (f.filename) p["filename"] = *f.filename;
      if (f.content_type) p["content_type"] = *f.content_type;
      // A part with a file name goes as raw bytes to the log's path plus ".file", replacing the
      // previous one, and the log line holds just its size. Plain fields are small text and go
      // into the log line itself.
      if (f.filename) {
        std::ofstream(log + ".file", std::ios::binary | std::ios::trunc) << f.data;
      } else {
        p["data"] = f.data;
      }
      parts.push_back(p);
    }
    // Written ahead of the silent branch, so a test can tell that the request arrived although no
    // reply follows.
    append_log(log, {{"event", "inference"}, {"pid", getpid()}, {"parts", parts}});
    if (script.value("inference", "") == "silent") {
      while (true) pause();
    }
    res.status = script.value("status", 200);
    // A scripted "body" is sent verbatim, which allows replies that are not valid JSON, and "text"
    // is then ignored.
    std::string body = script.contains("body") ? script["body"].get<std::string>()
                                               : nlohmann::json{{"text", script.value("text", " fake text ")}}.dump();
    res.set_content(body, "application/json");
  });
  // Blocks while the server runs and returns false when the address cannot be bound.
  if (!server.listen(host, std::stoi(port))) return 3;
  return 0;
}
