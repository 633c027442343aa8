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
#include <thread>

#include <fmt/format.h>

namespace orvane {
namespace {

constexpr std::string_view kShowRequest = "show\n";

std::string errno_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
  return true;
}

class PrimaryInstance : public SingleInstance {
 public:
  PrimaryInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path, std::function<void()> on_launch)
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
    ::close(lock_fd_);  // releases the lock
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
      if (same_user && n == static_cast<ssize_t>(kShowRequest.size()) &&
          std::string_view(buffer, static_cast<std::size_t>(n)) == kShowRequest) {
        (void)!write(client, "ok\n", 3);
        if (on_launch_) on_launch_();
      }
      ::close(client);
    }
  }

  int lock_fd_;
  int listen_fd_;
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::function<void()> on_launch_;
  std::thread thread_;
};

bool ask_primary_to_show(const std::filesystem::path& socket_path) {
  sockaddr_un address;
  if (!fill_address(socket_path, address)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      write(fd, kShowRequest.data(), kShowRequest.size()) == static_cast<ssize_t>(kShowRequest.size())) {
    char reply[4] = {};
    pollfd in{fd, POLLIN, 0};
    ok = poll(&in, 1, 5000) > 0 && read(fd, reply, 3) == 3 && std::string_view(reply, 3) == "ok\n";
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::filesystem::path user_runtime_dir(const std::string& fallback_name) {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir && std::filesystem::path(dir).is_absolute()) {
    return dir;
  }
  return std::filesystem::path("/tmp") / fmt::format("{}-{}", fallback_name, getuid());
}

std::expected<SingleInstanceClaim, std::string> claim_single_instance(const std::filesystem::path& runtime_dir,
                                                                      const std::string& name,
                                                                      std::function<void()> on_second_launch) {
  if (mkdir(runtime_dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("runtime folder"));
  struct stat st{};
  if (lstat(runtime_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    return std::unexpected(fmt::format("runtime folder {} does not belong to this user", runtime_dir.string()));
  }
  const auto lock_path = runtime_dir / (name + ".lock");
  const auto socket_path = runtime_dir / (name + ".sock");
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return std::unexpected(errno_text("lock file"));

  for (int attempt = 0; attempt < 50; ++attempt) {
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
    if (ask_primary_to_show(socket_path)) {
      ::close(lock_fd);
      return SingleInstanceClaim{nullptr, true};
    }
    // The first copy is still starting (or just ending): try again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::close(lock_fd);
  return std::unexpected(std::string("another copy of Orvane runs but does not answer"));
}

}  // namespace orvane
