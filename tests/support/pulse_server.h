#pragma once
// A private PulseAudio daemon for tests: its own runtime folder and socket,
// a null sink, and a pipe source that the test writes raw 16 kHz mono s16le
// samples into. Clients reach it through PULSE_SERVER / PULSE_SOURCE.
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

namespace orvane::testing {

class PulsePipeServer {
 public:
  static constexpr unsigned kRate = 16000;
  static constexpr const char* kSourceName = "test_pipe_mic";

  // `dir` must exist and stay until the server is gone.
  explicit PulsePipeServer(const std::filesystem::path& dir)
      : dir_(dir), socket_(dir / "pulse.sock"), fifo_(dir / "mic.fifo") {
    // A daemon that dies must fail the write, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    std::vector<std::string> env = environment_without({"HOME=", "XDG_RUNTIME_DIR=", "PULSE_"});
    env.push_back("HOME=" + dir.string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir / "run").string());
    env.push_back("PULSE_RUNTIME_PATH=" + (dir / "run/pulse").string());
    // The socket module is loaded last, so its socket means every module is up.
    std::vector<std::string> args = {
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=120", "--use-pid-file=no", "--disable-shm=yes",
        "--log-target=stderr", "-L", "module-null-sink sink_name=test_null_sink",
        "-L", std::string("module-pipe-source source_name=") + kSourceName + " file=" + fifo_.string() +
                  " format=s16le rate=" + std::to_string(kRate) + " channels=1",
        "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string()};
    pid_ = spawn_child(std::move(args), env, {.err = dir / "pulse.log"}, /*search_path=*/true);
  }
  ~PulsePipeServer() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PulsePipeServer(const PulsePipeServer&) = delete;
  PulsePipeServer& operator=(const PulsePipeServer&) = delete;

  // Waits up to `limit` for the socket and the pipe; opens the pipe for writing.
  bool wait_ready(std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (std::filesystem::exists(socket_) && std::filesystem::exists(fifo_)) {
        fd_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // The daemon reads only while a client records: a one-page pipe
        // keeps what waits in it (and so the delay of what is written) short.
        if (fd_ >= 0) {
          ::fcntl(fd_, F_SETPIPE_SZ, 4096);
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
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

  std::string server() const { return "unix:" + socket_.string(); }
  std::string source() const { return kSourceName; }
  pid_t pid() const { return pid_; }
  std::filesystem::path log() const { return dir_ / "pulse.log"; }

 private:
  std::filesystem::path dir_, socket_, fifo_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

}  // namespace orvane::testing
