#include "services/update_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "platform/atomic_file.h"
#include "services/system_error_text.h"

namespace orvane {
namespace {

constexpr const char* kInvalidFormat = "invalid updater binary format";
constexpr std::size_t kMaxUnpackedBytes = 2ull * 1024 * 1024 * 1024;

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
      if (!prefix.empty()) name = prefix + "/" + name;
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
                                                        const std::filesystem::path& install_dir) {
  auto entries = read_update_package(package);
  if (!entries) return std::unexpected(entries.error());
  bool has_program = std::any_of(entries->begin(), entries->end(), [](const PackageEntry& e) {
    return e.path == "orvane" && !e.directory && (e.mode & 0100);
  });
  if (!has_program) return std::unexpected(std::string("binary for the current target not found in the archive"));

  auto staging = random_temp_path(install_dir / ".orvane-update");
  auto previous = random_temp_path(install_dir / ".orvane-previous");
  auto fail = [&](const std::string& what, int error) -> std::expected<void, std::string> {
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    return std::unexpected(what + system_error_text(error));
  };
  if (::mkdir(staging.c_str(), 0700) != 0) return fail("could not unpack the update: ", errno);
  std::set<std::string> tops;
  for (const auto& entry : *entries) {
    tops.insert(entry.path.substr(0, entry.path.find('/')));
    auto target = staging / entry.path;
    if (auto made = create_folders(entry.directory ? target : target.parent_path(), 0755); !made) {
      return fail("could not unpack the update: ", made.error());
    }
    if (entry.directory) continue;
    if (auto written = write_new_file(target, entry.contents, entry.mode); !written) {
      return fail("could not unpack the update: ", written.error());
    }
  }
  if (::mkdir(previous.c_str(), 0700) != 0) return fail("could not unpack the update: ", errno);

  // Move the old entries aside and the new ones in; undo on the first failure.
  std::vector<std::pair<std::string, bool>> done;  // name, had an old entry
  for (const auto& top : tops) {
    auto current = install_dir / top;
    struct stat st{};
    bool had_old = ::lstat(current.c_str(), &st) == 0;
    int error = 0;
    if (had_old && ::rename(current.c_str(), (previous / top).c_str()) != 0) error = errno;
    if (!error && ::rename((staging / top).c_str(), current.c_str()) != 0) {
      error = errno;
      if (had_old) ::rename((previous / top).c_str(), current.c_str());
    }
    if (error) {
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        auto path = install_dir / it->first;
        ::rename(path.c_str(), (staging / it->first).c_str());
        if (it->second) ::rename((previous / it->first).c_str(), path.c_str());
      }
      std::error_code ignored;
      std::filesystem::remove_all(previous, ignored);
      return fail("could not replace " + top + ": ", error);
    }
    done.emplace_back(top, had_old);
  }
  std::error_code ignored;
  std::filesystem::remove_all(staging, ignored);
  std::filesystem::remove_all(previous, ignored);
  return {};
}

}  // namespace orvane
