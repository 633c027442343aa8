#pragma once
// FIFOs in the place of files the program reads, and a bounded wait for a
// call that must not block on them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>
#include <utility>
#include <vector>

namespace orvane::testing {

inline void make_fifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::system_error(errno, std::system_category(), path.string());
}

// Runs `call` on a thread of its own and waits, with a generous bound, for it
// to return. A call still stuck on one of `fifos` after that is let go (each
// is opened for writing and closed again, which ends a waiting reader with
// end of file), so that a failing test ends instead of hanging: false then.
template <class F>
bool returns_without_waiting_on(const std::vector<std::filesystem::path>& fifos, F&& call,
                                std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto done = std::async(std::launch::async, std::forward<F>(call));
  if (done.wait_for(limit) == std::future_status::ready) {
    done.get();
    return true;
  }
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    for (const auto& fifo : fifos) {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  done.get();
  return false;
}

inline bool is_fifo(const std::filesystem::path& path) {
  return std::filesystem::is_fifo(std::filesystem::symlink_status(path));
}

}  // namespace orvane::testing
