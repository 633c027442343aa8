#include "config/settings_file.h"

#include "app/utf8_text.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/settings_json.h"
#include "config/settings_validation.h"
#include "platform/atomic_file.h"
#include "platform/local_time.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::string os_text(int error) { return std::system_category().message(error); }

// Local time for the name of a kept file, e.g. 20261216-093012.
std::string local_time_stamp() { return format_local_time(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S"); }

}  // namespace

std::expected<std::string, FileReadError> read_utf8_file(const fs::path& path) {
  auto read = read_file_contents(path);
  if (!read) return std::unexpected(FileReadError{read.error() == ENOENT, os_text(read.error())});
  std::string bytes = std::move(*read);
  if (!is_valid_utf8(bytes)) return std::unexpected(FileReadError{false, "stream did not contain valid UTF-8"});
  return bytes;
}

std::expected<void, std::string> write_file_atomically(const fs::path& target, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  // The replaced file's permission bits carry over; a new one gets the umask's.
  mode_t mode = kDefaultFileMode;
  struct stat old{};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;
  for (int attempt = 0;; ++attempt) {
    fs::path temp = target;
    temp += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
    auto written = replace_file_contents(target, temp, bytes, mode, /*exclusive=*/true);
    if (written) return {};
    const FileWriteFailure failure = written.error();
    if (failure.stage == FileWriteFailure::Stage::Write && failure.code == EEXIST && attempt <= 100) continue;
    if (failure.stage == FileWriteFailure::Stage::Replace) ::unlink(temp.c_str());
    return std::unexpected(os_text(failure.code));
  }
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
