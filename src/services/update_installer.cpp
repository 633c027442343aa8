#include "services/update_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <cerrno>
#include <optional>
#include <mutex>
#include <cstdio>

#include "platform/atomic_file.h"
#include "services/system_error_text.h"

namespace orvane {
namespace {

constexpr const char* kInvalidFormat = "invalid updater binary format";
constexpr std::size_t kMaxUnpackedBytes = 2ull * 1024 * 1024 * 1024;
constexpr const char* kProgramFolder = "lib/orvane";

// The paths a release lays out below the prefix, and their parent folders.
bool in_install_layout(const PackageEntry& entry) {
  const std::string& p = entry.path;
  if (p == "lib/orvane" || p.starts_with("lib/orvane/")) return true;
  if (entry.directory) {
    for (const char* folder : {"lib", "share", "share/applications", "share/icons", "share/icons/hicolor"}) {
      if (p == folder) return true;
    }
    // share/icons/hicolor/<size> and share/icons/hicolor/<size>/apps
    if (p.starts_with("share/icons/hicolor/")) {
      auto rest = std::string_view(p).substr(std::strlen("share/icons/hicolor/"));
      auto slash = rest.find('/');
      return slash == std::string_view::npos || rest.substr(slash) == "/apps";
    }
    return false;
  }
  if (p == "share/applications/app.orvane.desktop.desktop") return true;
  if (p.starts_with("share/icons/hicolor/") && p.ends_with("/apps/app.orvane.desktop.png")) {
    auto size = std::string_view(p).substr(std::strlen("share/icons/hicolor/"));
    size.remove_suffix(std::strlen("/apps/app.orvane.desktop.png"));
    return !size.empty() && size.find('/') == std::string_view::npos;
  }
  return false;
}

std::expected<std::string, std::string> gunzip(const std::string& data) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(std::string(kInvalidFormat));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - z.avail_out);
    if (out.size() > kMaxUnpackedBytes) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::unexpected(std::string(kInvalidFormat));
  return out;
}

std::optional<std::uint64_t> octal(const char* field, std::size_t width) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < width; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  if (!any) return std::nullopt;
  return value;
}

std::string field_text(const char* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n]) ++n;
  return std::string(field, n);
}

// Relative, no empty, "." or ".." parts: nothing can land outside the folder.
bool safe_relative_path(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.starts_with("./")) path.erase(0, 2);
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return path.find('\0') == std::string::npos;
}

std::expected<void, int> write_new_file(const std::filesystem::path& path, const std::string& bytes, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
  if (fd < 0) return std::unexpected(errno);
  if (int error = write_all(fd, bytes)) {
    ::close(fd);
    return std::unexpected(error);
  }
  ::fchmod(fd, mode & 0777);
  if (::fsync(fd) != 0 || ::close(fd) != 0) return std::unexpected(errno);
  return {};
}

// Where staging folders and files are made; what a crashed install leaves.
constexpr const char* kStagingName = ".orvane-update";
constexpr std::string_view kStaleNames[] = {".orvane-update.tmp-", ".orvane-previous.tmp-"};
// The program's folders that hold a speech server; see locate_whisper_server.
constexpr const char* kSpeechServerFolders[] = {"whisper", "resources/whisper"};

bool is_stale_name(const std::string& name) {
  return std::any_of(std::begin(kStaleNames), std::end(kStaleNames),
                     [&](std::string_view stale) { return name.starts_with(stale); });
}

void remove_stale_in(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_stale_name(it->path().filename().string())) continue;
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);
  }
}

// What an install cut short (a crash, a power cut) left below the prefix.
void clear_stale_staging(const std::filesystem::path& prefix) {
  remove_stale_in(prefix / "lib");
  remove_stale_in(prefix / "share" / "applications");
  std::error_code ec;
  const auto icons = prefix / "share" / "icons" / "hicolor";
  for (std::filesystem::directory_iterator it(icons, ec), end; !ec && it != end; it.increment(ec)) {
    remove_stale_in(it->path() / "apps");
  }
}

// `from` copied to `to` as hard links (the same files, no space taken), or
// byte for byte where links are refused; 0 when `from` does not exist.
int carry_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(from, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return 0;
  if (auto made = create_folders(to.parent_path(), 0755); !made) return made.error();
  using std::filesystem::copy_options;
  std::filesystem::copy(from, to,
                        copy_options::recursive | copy_options::copy_symlinks | copy_options::create_hard_links, ec);
  if (!ec) return 0;
  std::error_code ignored;
  std::filesystem::remove_all(to, ignored);
  ec.clear();
  std::filesystem::copy(from, to, copy_options::recursive | copy_options::copy_symlinks, ec);
  return ec ? (ec.value() ? ec.value() : EIO) : 0;
}

// Exchanges the two folders in one step. Where the file system cannot
// (RENAME_EXCHANGE is refused), two renames with the old folder put back
// should the second fail; on success `staging` names the old folder either way.
std::expected<void, int> swap_folders(const std::filesystem::path& staging, const std::filesystem::path& installed) {
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) {
    sync_folder(installed.parent_path());
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(errno);
  const auto previous = random_temp_path(installed.parent_path() / ".orvane-previous");
  if (::rename(installed.c_str(), previous.c_str()) != 0) return std::unexpected(errno);
  if (::rename(staging.c_str(), installed.c_str()) != 0) {
    const int error = errno;
    ::rename(previous.c_str(), installed.c_str());
    return std::unexpected(error);
  }
  ::rename(previous.c_str(), staging.c_str());
  sync_folder(installed.parent_path());
  return {};
}

}  // namespace

std::expected<std::vector<PackageEntry>, std::string> read_update_package(const std::string& package) {
  std::string unpacked;
  const std::string* data = &package;
  if (package.size() >= 2 && static_cast<unsigned char>(package[0]) == 0x1F &&
      static_cast<unsigned char>(package[1]) == 0x8B) {
    auto inflated = gunzip(package);
    if (!inflated) return std::unexpected(inflated.error());
    unpacked = std::move(*inflated);
    data = &unpacked;
  }
  std::vector<PackageEntry> entries;
  std::size_t offset = 0;
  bool ended = false;
  while (offset + 512 <= data->size()) {
    const char* h = data->data() + offset;
    if (std::all_of(h, h + 512, [](char c) { return c == '\0'; })) {
      ended = true;
      break;
    }
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    auto stored = octal(h + 148, 8);
    auto size = octal(h + 124, 12);
    auto mode = octal(h + 100, 8);
    if (!stored || *stored != sum || !size || !mode) return std::unexpected(std::string(kInvalidFormat));
    std::string name = field_text(h, 100);
    if (std::string_view(h + 257, 5) == "ustar") {
      std::string prefix = field_text(h + 345, 155);
      if (!prefix.empty()) name.insert(0, prefix + '/');
    }
    char type = h[156];
    if ((type != '0' && type != '\0' && type != '5') || !safe_relative_path(name)) {
      return std::unexpected(std::string(kInvalidFormat));
    }
    std::size_t body = offset + 512;
    if (*size > data->size() - body) return std::unexpected(std::string(kInvalidFormat));
    PackageEntry entry{name, type == '5', static_cast<unsigned>(*mode & 0777), {}};
    if (!entry.directory) entry.contents = data->substr(body, static_cast<std::size_t>(*size));
    entries.push_back(std::move(entry));
    offset = body + (static_cast<std::size_t>(*size) + 511) / 512 * 512;
  }
  if (!ended || entries.empty()) return std::unexpected(std::string(kInvalidFormat));
  return entries;
}

std::expected<void, std::string> install_update_package(const std::string& package,
                                                        const std::filesystem::path& program_dir) {
  auto entries = read_update_package(package);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    if (!in_install_layout(entry)) return std::unexpected(std::string(kInvalidFormat));
  }
  bool has_program = std::any_of(entries->begin(), entries->end(), [](const PackageEntry& e) {
    return e.path == std::string(kProgramFolder) + "/orvane" && !e.directory && (e.mode & 0100);
  });
  if (!has_program) return std::unexpected(std::string("binary for the current target not found in the archive"));
  if (program_dir.filename() != "orvane" || program_dir.parent_path().filename() != "lib") {
    return std::unexpected("the program is not installed in its release layout (<prefix>/lib/orvane): " +
                           program_dir.string());
  }
  const auto prefix = program_dir.parent_path().parent_path();
  const auto lib = program_dir.parent_path();

  // One install at a time: the clearing below would take another's staging.
  static std::mutex installing;
  std::lock_guard one_at_a_time(installing);
  clear_stale_staging(prefix);

  auto staging = random_temp_path(lib / kStagingName);
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> files;  // temporary, final
  auto clean = [&] {
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    for (const auto& [temporary, final_path] : files) std::filesystem::remove(temporary, ignored);
  };
  auto fail = [&](const std::string& what, int error) -> std::expected<void, std::string> {
    clean();
    return std::unexpected(what + system_error_text(error));
  };
  if (::mkdir(staging.c_str(), 0755) != 0) return fail("could not unpack the update: ", errno);
  const std::string folder_prefix = std::string(kProgramFolder) + "/";
  for (const auto& entry : *entries) {
    if (!entry.path.starts_with(folder_prefix)) {
      if (entry.directory) continue;
      auto final_path = prefix / entry.path;
      if (auto made = create_folders(final_path.parent_path(), 0755); !made) {
        return fail("could not unpack the update: ", made.error());
      }
      auto temporary = random_temp_path(final_path.parent_path() / kStagingName);
      files.emplace_back(temporary, final_path);
      if (auto written = write_new_file(temporary, entry.contents, entry.mode); !written) {
        return fail("could not unpack the update: ", written.error());
      }
      continue;
    }
    auto target = staging / entry.path.substr(folder_prefix.size());
    if (auto made = create_folders(entry.directory ? target : target.parent_path(), 0755); !made) {
      return fail("could not unpack the update: ", made.error());
    }
    if (entry.directory) continue;
    if (auto written = write_new_file(target, entry.contents, entry.mode); !written) {
      return fail("could not unpack the update: ", written.error());
    }
  }
  // A package made without a speech server must not take away the one the
  // user has: it comes along into the new folder.
  for (const char* folder : kSpeechServerFolders) {
    const std::string carried = folder_prefix + folder;
    const bool in_package = std::any_of(entries->begin(), entries->end(), [&](const PackageEntry& e) {
      return e.path == carried || e.path.starts_with(carried + "/");
    });
    if (in_package) continue;
    if (int error = carry_over(program_dir / folder, staging / folder)) {
      return fail("could not keep the installed speech server: ", error);
    }
  }
  sync_folder(lib);

  // The folder is swapped whole and at once, so a version never runs with
  // another's files and no moment is without a program.
  if (auto swapped = swap_folders(staging, program_dir); !swapped) {
    return fail("could not replace the program: ", swapped.error());
  }
  // `staging` now names the previous version's folder.
  for (const auto& [temporary, final_path] : files) ::rename(temporary.c_str(), final_path.c_str());
  files.clear();
  clean();
  return {};
}

}  // namespace orvane
