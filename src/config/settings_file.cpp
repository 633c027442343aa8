#include "config/settings_file.h"

#include "base/utf8_text.h"

#include <atomic>
#include <cerrno>
#include <system_error>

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

// The file a write through `path` lands in: symbolic links followed, as
// open() would, to a file that need not exist yet.
std::expected<fs::path, int> link_destination(const fs::path& path) {
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) return at;
    fs::path next = fs::read_symlink(at, ec);
    if (ec) return std::unexpected(ec.value());
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return std::unexpected(ELOOP);
}

}  // namespace

std::expected<std::string, FileReadError> read_utf8_file(const fs::path& path) {
  auto read = read_file_contents(path, kSettingsFileByteLimit);
  if (!read) return std::unexpected(FileReadError{read.error() == ENOENT, os_text(read.error())});
  std::string bytes = std::move(*read);
  if (!is_valid_utf8(bytes)) return std::unexpected(FileReadError{false, "stream did not contain valid UTF-8"});
  return bytes;
}

std::expected<void, std::string> write_file_atomically(const fs::path& target, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  auto destination = link_destination(target);
  if (!destination) return std::unexpected(os_text(destination.error()));
  for (int attempt = 0;; ++attempt) {
    fs::path temp = *destination;
    temp += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
    auto written = replace_file_contents(*destination, temp, bytes, 0600, /*exclusive=*/true);
    if (written) return {};
    const FileWriteFailure failure = written.error();
    if (failure.stage == FileWriteFailure::Stage::Write && failure.code == EEXIST && attempt <= 100) continue;
    if (failure.stage == FileWriteFailure::Stage::Replace) ::unlink(temp.c_str());
    return std::unexpected(os_text(failure.code));
  }
}

std::expected<void, std::string> keep_unusable_settings_file(const fs::path& file) {
  // Through a link the file it names is the one to be replaced.
  auto real = link_destination(file);
  if (!real) return {};
  std::error_code ec;
  auto status = fs::symlink_status(*real, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return {};
  auto text = read_utf8_file(*real);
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
  fs::create_hard_link(*real, kept, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(*real, kept, ec);
    if (ec) return std::unexpected(ec.message());
  }
  return {};
}

std::expected<void, std::string> write_settings_file(const AppPaths& paths, const AppSettings& settings) {
  if (auto valid = validate_settings(settings); !valid) return valid;
  auto folder = paths.app_data_dir();
  if (!folder) return std::unexpected(folder.error());
  auto text = serialize_app_settings_pretty(settings);
  // The next start would read such a file as damaged and lose every setting.
  if (text.size() > kSettingsFileByteLimit) return std::unexpected(os_text(EFBIG));
  if (auto made = create_private_folders(*folder); !made) return std::unexpected(os_text(made.error()));
  auto file = *folder / kSettingsFileName;
  if (auto kept = keep_unusable_settings_file(file); !kept) return kept;
  return write_file_atomically(file, text);
}

}  // namespace orvane
