#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace orvane {
namespace {

constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShownReply = "ok\n";
constexpr std::string_view kEndingReply = "ending\n";

std::string errno_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
  return true;
}

// A later launch waiting for its answer, which it gets once, from whichever
// comes first: the show done, or this copy ending. Told of the end, it is
// kept open until the end is over, which is the launch's sign to start.
class WaitingLaunch {
 public:
  explicit WaitingLaunch(int fd) : fd_(fd) {}
  ~WaitingLaunch() {
    if (fd_ >= 0) ::close(fd_);
  }
  WaitingLaunch(const WaitingLaunch&) = delete;
  WaitingLaunch& operator=(const WaitingLaunch&) = delete;

  void shown() {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    answered_ = true;
    (void)!send(fd_, kShownReply.data(), kShownReply.size(), MSG_NOSIGNAL);
    ::close(fd_);
    fd_ = -1;
  }
  void ending() {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    answered_ = true;
    (void)!send(fd_, kEndingReply.data(), kEndingReply.size(), MSG_NOSIGNAL);
  }
  bool answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }

 private:
  std::mutex mutex_;
  int fd_;
  bool answered_ = false;
};

class PrimaryInstance : public SingleInstance {
 public:
  PrimaryInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path,
                  std::function<void(LaunchServed)> on_launch)
      : lock_fd_(lock_fd),
        listen_fd_(listen_fd),
        socket_path_(std::move(socket_path)),
        on_launch_(std::move(on_launch)) {
    if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }
  ~PrimaryInstance() override {
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    std::error_code ec;
    std::filesystem::remove(socket_path_, ec);
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
    end_serving();
    ::close(lock_fd_);     // releases the lock
    told_ending_.clear();  // and then tells the launches waiting for it
  }

  void end_serving() override {
    std::lock_guard lock(mutex_);
    ending_ = true;
    for (auto& launch : waiting_) {
      if (launch->answered()) continue;
      launch->ending();
      told_ending_.push_back(launch);
    }
    waiting_.clear();
  }

 private:
  // The listener's own thread ("orvane-single-instance").
  void serve() {
    while (true) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Only this user's own launches may bring the window up.
      ucred peer{};
      socklen_t len = sizeof peer;
      const bool same_user = getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == getuid();
      char buffer[16] = {};
      pollfd in{client, POLLIN, 0};
      ssize_t n = poll(&in, 1, 2000) > 0 ? read(client, buffer, sizeof buffer - 1) : -1;
      auto launch = std::make_shared<WaitingLaunch>(client);
      if (!same_user || n != static_cast<ssize_t>(kShowRequest.size()) ||
          std::string_view(buffer, static_cast<std::size_t>(n)) != kShowRequest)
        continue;
      {
        std::lock_guard lock(mutex_);
        if (ending_) {
          launch->ending();
          told_ending_.push_back(launch);
          continue;
        }
        std::erase_if(waiting_, [](const auto& w) { return w->answered(); });
        waiting_.push_back(launch);
      }
      if (on_launch_) {
        // Only the lists above keep it: once this copy has ended, a late
        // answer goes nowhere, and no answer keeps the connection open.
        on_launch_([weak = std::weak_ptr(launch)] {
          if (auto waiting = weak.lock()) waiting->shown();
        });
      } else {
        launch->shown();
      }
    }
  }

  int lock_fd_;
  int listen_fd_;
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::function<void(LaunchServed)> on_launch_;
  std::mutex mutex_;
  bool ending_ = false;                                      // under mutex_
  std::vector<std::shared_ptr<WaitingLaunch>> waiting_;      // under mutex_
  std::vector<std::shared_ptr<WaitingLaunch>> told_ending_;  // under mutex_
  std::thread thread_;
};

enum class Answer { Shown, Ended, None, Silent };

// A last resort for a copy that hangs: far above what showing a window or
// ending takes on a loaded desktop.
constexpr auto kAnswerBound = std::chrono::seconds(120);

// read(), but -2 once DEADLINE has passed with nothing to read.
ssize_t read_before(int fd, char* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -2;
    pollfd in{fd, POLLIN, 0};
    const int ready = poll(&in, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready == 0 ? -2 : -1;
    const ssize_t n = read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// The running copy answers once it has shown itself, or once it ends; it
// may be busy for a while first, and the answer is what counts, not the time.
// Told that it ends, the launch waits for the connection's end, which comes
// once the copy has let go of the lock.
Answer ask_primary_to_show(const std::filesystem::path& socket_path) {
  sockaddr_un address;
  if (!fill_address(socket_path, address)) return Answer::None;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Answer::None;
  std::string reply;
  bool silent = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      write(fd, kShowRequest.data(), kShowRequest.size()) == static_cast<ssize_t>(kShowRequest.size())) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
    char chunk[16];
    while (reply.size() < 16 && !reply.ends_with('\n')) {
      const ssize_t n = read_before(fd, chunk, sizeof chunk, deadline);
      silent = n == -2;
      if (n <= 0) break;
      reply.append(chunk, static_cast<std::size_t>(n));
    }
  }
  Answer answer = reply == kShownReply ? Answer::Shown : silent ? Answer::Silent : Answer::None;
  if (reply == kEndingReply) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
    char rest[16];
    ssize_t n;
    while ((n = read_before(fd, rest, sizeof rest, deadline)) > 0) {
    }
    answer = n == -2 ? Answer::Silent : Answer::Ended;
  }
  ::close(fd);
  return answer;
}

}  // namespace

std::filesystem::path user_runtime_dir(const std::string& fallback_name) {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir && std::filesystem::path(dir).is_absolute()) {
    return dir;
  }
  return std::filesystem::path("/tmp") / fmt::format("{}-{}", fallback_name, getuid());
}

std::expected<SingleInstanceClaim, std::string> claim_single_instance(
    const std::filesystem::path& runtime_dir, const std::string& name,
    std::function<void(LaunchServed)> on_second_launch) {
  if (mkdir(runtime_dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("runtime folder"));
  struct stat st{};
  if (lstat(runtime_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    return std::unexpected(fmt::format("runtime folder {} does not belong to this user", runtime_dir.string()));
  }
  const auto lock_path = runtime_dir / (name + ".lock");
  const auto socket_path = runtime_dir / (name + ".sock");
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return std::unexpected(errno_text("lock file"));

  constexpr int kAttempts = 50;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // We are the first: take over a socket a crashed run may have left.
      std::error_code ec;
      std::filesystem::remove(socket_path, ec);
      sockaddr_un address;
      if (!fill_address(socket_path, address)) {
        ::close(lock_fd);
        return std::unexpected(std::string("socket path too long"));
      }
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
        auto error = errno_text("single-instance socket");
        if (fd >= 0) ::close(fd);
        ::close(lock_fd);
        return std::unexpected(error);
      }
      chmod(socket_path.c_str(), 0600);
      SingleInstanceClaim claim;
      claim.primary = std::make_unique<PrimaryInstance>(lock_fd, fd, socket_path, std::move(on_second_launch));
      return claim;
    }
    switch (ask_primary_to_show(socket_path)) {
      case Answer::Shown: ::close(lock_fd); return SingleInstanceClaim{nullptr, true};
      case Answer::Ended:
        // It gave up what a new copy needs (its shortcuts first) before it
        // let go of the lock: the next try takes the lock, or asks the
        // launch that took it first.
        break;
      case Answer::None:
        // The first copy is between taking the lock and listening, or
        // between the two on its way out: try again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        break;
      case Answer::Silent: attempt = kAttempts; break;
    }
  }
  ::close(lock_fd);
  return std::unexpected(std::string("another copy of Orvane runs but does not answer"));
}

}  // namespace orvane
