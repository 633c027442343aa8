#pragma once
// Private PulseAudio daemons for tests, which never meet the user's own.
// Clients reach one through PULSE_SERVER (and PULSE_SOURCE).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/polling.h"

namespace orvane::testing {

// A PulseAudio daemon of the test's own, beside whatever daemon the user
// runs: its own HOME and runtime folder, no pid file, no shared memory, and
// one socket at a path of the test's choosing, loaded after `modules` so that
// its presence means every module is up. Clients reach it only by server().
class PrivatePulseDaemon {
 public:
  // `dir` must exist and stay until the daemon is gone.
  PrivatePulseDaemon(const std::filesystem::path& dir, const std::vector<std::string>& modules)
      : dir_(dir), socket_(dir / "pulse.sock") {
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    // Nor the user's session bus, where a daemon announces itself, nor a
    // display to start one on.
    std::vector<std::string> env =
        environment_without({"HOME=", "XDG_RUNTIME_DIR=", "PULSE_", "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY="});
    env.push_back("HOME=" + dir.string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir / "run").string());
    env.push_back("PULSE_RUNTIME_PATH=" + (dir / "run/pulse").string());
    std::vector<std::string> args = {"pulseaudio",         "-n",
                                     "--daemonize=no",     "--exit-idle-time=120",
                                     "--use-pid-file=no",  "--disable-shm=yes",
                                     "--log-target=stderr"};
    for (const auto& module : modules) {
      args.push_back("-L");
      args.push_back(module);
    }
    args.push_back("-L");
    args.push_back("module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string());
    pid_ = spawn_child(std::move(args), env, {.err = log()}, /*search_path=*/true);
  }
  ~PrivatePulseDaemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PrivatePulseDaemon(const PrivatePulseDaemon&) = delete;
  PrivatePulseDaemon& operator=(const PrivatePulseDaemon&) = delete;

  // False once the daemon has ended (it failed to start, or died).
  bool running() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  bool listening() const { return std::filesystem::exists(socket_); }
  // Waits until the daemon listens; false when it ends or `limit` passes.
  bool wait_listening(std::chrono::seconds limit = std::chrono::seconds(30)) {
    return eventually([&] { return !running() || listening(); }, limit) && running();
  }

  std::string server() const { return "unix:" + socket_.string(); }
  pid_t pid() const { return pid_; }
  std::filesystem::path log() const { return dir_ / "pulse.log"; }

 private:
  std::filesystem::path dir_, socket_;
  pid_t pid_ = -1;
};

// The private daemon with a null sink and a pipe source that the test writes
// raw 16 kHz mono s16le samples into.
class PulsePipeServer {
 public:
  static constexpr unsigned kRate = 16000;
  static constexpr const char* kSourceName = "test_pipe_mic";

  // `dir` must exist and stay until the server is gone.
  explicit PulsePipeServer(const std::filesystem::path& dir)
      : fifo_(dir / "mic.fifo"),
        daemon_(dir, {"module-null-sink sink_name=test_null_sink",
                      std::string("module-pipe-source source_name=") + kSourceName + " file=" + fifo_.string() +
                          " format=s16le rate=" + std::to_string(kRate) + " channels=1"}) {
    // A daemon that dies must fail the write, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
  }
  ~PulsePipeServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  PulsePipeServer(const PulsePipeServer&) = delete;
  PulsePipeServer& operator=(const PulsePipeServer&) = delete;

  // Waits up to `limit` for the socket and the pipe; opens the pipe for writing.
  bool wait_ready(std::chrono::seconds limit = std::chrono::seconds(30)) {
    if (!daemon_.wait_listening(limit)) return false;
    // The pipe opens for writing once the daemon reads it.
    eventually(
        [&] {
          if (!daemon_.running()) return true;
          fd_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return fd_ >= 0;
        },
        limit);
    if (fd_ < 0) return false;
    // The daemon reads only while a client records: a one-page pipe keeps
    // what waits in it (and so the delay of what is written) short.
    ::fcntl(fd_, F_SETPIPE_SZ, 4096);
    return true;
  }

  // Writes a block of at most 4096 bytes whole, or nothing when the pipe is
  // full (the daemon is not reading) or gone.
  bool write_samples(const void* data, std::size_t bytes) {
    ssize_t n;
    do {
      n = ::write(fd_, data, bytes);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(bytes);
  }

  std::string server() const { return daemon_.server(); }
  std::string source() const { return kSourceName; }
  // Whether a client records from the daemon now: a record stream is open.
  bool recording() const { return !run_capture(client_command("list short source-outputs")).empty(); }
  pid_t pid() const { return daemon_.pid(); }
  std::filesystem::path log() const { return daemon_.log(); }

 private:
  // pactl asking this daemon, with none of the user's client settings.
  std::string client_command(const std::string& what) const {
    const auto home = fifo_.parent_path();
    return "env -u PULSE_SERVER -u PULSE_SOURCE -u PULSE_SINK -u PULSE_COOKIE HOME='" + home.string() +
           "' XDG_CONFIG_HOME='" + home.string() + "' PULSE_RUNTIME_PATH='" + (home / "run/pulse").string() +
           "' pactl --server='" + server() + "' " + what + " 2>/dev/null";
  }

  std::filesystem::path fifo_;
  PrivatePulseDaemon daemon_;
  int fd_ = -1;
};

}  // namespace orvane::testing
