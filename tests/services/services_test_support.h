#pragma once
// Small helpers shared by the services tests.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "platform/app_paths.h"
#include "support/temp_dir.h"

namespace orvane::testing {

// Data folders under a temporary folder: roaming/app.orvane.desktop, ...
inline AppPaths paths_in(const TempDir& dir) {
  return AppPaths(dir.path() / "roaming", dir.path() / "local", dir.path() / "resources");
}
inline AppPaths paths_without_data_folder(const TempDir& dir) {
  return AppPaths(std::unexpected(std::string("HOME is not set to an absolute path")),
                  std::unexpected(std::string("HOME is not set to an absolute path")), dir.path() / "resources");
}

// Makes every file write beyond `bytes` fail with EFBIG for this process
// (root ignores file permissions, so this is how a full disk is staged).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace orvane::testing
