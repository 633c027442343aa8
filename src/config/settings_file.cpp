#include "config/settings_file.h"

#include "app/utf8_text.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/settings_json.h"
#include "config/settings_validation.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::string os_text(int error) { return std::system_category().message(error); }

// Local time for the name of a kept file, e.g. 20261216-093012.
std::string local_time_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
  return buffer;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}


}  // namespace

std::expected<std::string, FileReadError> read_utf8_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    return std::unexpected(FileReadError{error == ENOENT, os_text(error)});
  }
  std::string bytes;
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return std::unexpected(FileReadError{false, os_text(error)});
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(bytes)) return std::unexpected(FileReadError{false, "stream did not contain valid UTF-8"});
  return bytes;
}

std::expected<void, std::string> write_file_atomically(const fs::path& target, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = target;
    temp += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt > 100)) return std::unexpected(os_text(errno));
  }
  auto give_up = [&](int error) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(os_text(error));
  };
  struct stat old{};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    ::fchmod(fd, old.st_mode & 07777);
  }
  if (!write_all(fd, bytes)) return give_up(errno);
  if (::fsync(fd) != 0) return give_up(errno);
  int closing = ::close(fd);
  fd = -1;
  if (closing != 0) return give_up(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return give_up(errno);
  // Make the rename itself durable; the content is already on disk.
  auto folder = target.parent_path();
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<void, std::string> keep_unusable_settings_file(const fs::path& file) {
  std::error_code ec;
  auto status = fs::symlink_status(file, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return {};
  auto text = read_utf8_file(file);
  if (!text && text.error().not_found) return {};
  if (text && parse_app_settings_text(*text)) return {};
  fs::path kept = file;
  kept += ".invalid-" + local_time_stamp();
  for (int n = 1; fs::exists(fs::symlink_status(kept, ec)); ++n) {
    kept = file;
    kept += fmt::format(".invalid-{}-{}", local_time_stamp(), n);
  }
  // A second name for the same file: the replacement then only drops the
  // first name. Copy where the file system has no hard links.
  fs::create_hard_link(file, kept, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(file, kept, ec);
    if (ec) return std::unexpected(ec.message());
  }
  return {};
}

std::expected<void, std::string> write_settings_file(const AppPaths& paths, const AppSettings& settings) {
  if (auto valid = validate_settings(settings); !valid) return valid;
  auto folder = paths.app_data_dir();
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected(ec.message());
  auto file = *folder / kSettingsFileName;
  auto text = serialize_app_settings_pretty(settings);
  if (auto kept = keep_unusable_settings_file(file); !kept) return kept;
  return write_file_atomically(file, text);
}

}  // namespace orvane
