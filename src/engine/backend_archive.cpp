/*
 * Turns a backend zip into a ready folder and hashes files for comparison. extract_backend_archive
 * fills a staging folder beside the destination: an entry name goes through the path check first,
 * then the keep filter, and what remains is copied under its bare file name. The destination is
 * touched last, after the required files were found in staging, so an earlier failure leaves an
 * installed folder as it was. The staging path follows from the destination's name alone, so two
 * runs for one destination must not overlap.
 */
#include "engine/backend_archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/regular_file.h"
#include "engine/engine_names.h"
#include "platform/atomic_file.h"

namespace orvane {
namespace {

constexpr const char* kBadPathText = "GPUバックエンドのアーカイブに不正なパスが含まれています。";

std::string backend_save_error(std::string_view detail) {
  return "GPUバックエンドを保存できませんでした: " + std::string(detail);
}
std::string backend_extract_error(std::string_view detail) {
  return "GPUバックエンドを展開できませんでした: " + std::string(detail);
}

// Changes A to Z only, whatever the locale; bytes of non-ASCII names pass through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// Compares exactly, so the caller must pass a name already lowered.
bool is_executable_name(std::string_view lower) {
  return lower == kServerExecutableName || lower == kCliExecutableName;
}

// Removes the staging folder on every way out unless released.
struct StagingFolder {
  std::filesystem::path path;
  // Set once the folder has been renamed into place; until then an early return or an exception
  // removes the staging folder.
  bool keep = false;
  ~StagingFolder() {
    if (keep) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Streams one entry into `target`, cutting off what an earlier entry of that name wrote. A failure
// may leave a partial file behind; the caller's staging folder takes it away.
std::expected<void, std::string> copy_entry(zip_t* archive, zip_uint64_t index, const std::filesystem::path& target,
                                            bool executable) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0755 : 0644);
  if (fd < 0) return std::unexpected(backend_save_error(std::strerror(errno)));
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(archive, index, 0), &zip_fclose);
  if (!entry) {
    ::close(fd);
    return std::unexpected(backend_extract_error(zip_strerror(archive)));
  }
  // A fixed 256 KiB buffer keeps memory use independent of the entry's unpacked size, which can be
  // large for a GPU library.
  std::vector<char> buffer(std::size_t{256} * 1024);
  while (true) {
    zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) {
      ::close(fd);
      return std::unexpected(backend_extract_error(zip_file_strerror(entry.get())));
    }
    if (n == 0) break;
    if (int e = write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      ::close(fd);
      return std::unexpected(backend_extract_error(std::strerror(e)));
    }
  }
  // Some file systems report a failed write only at close, so its result decides whether the copy
  // counts.
  if (::close(fd) != 0) return std::unexpected(backend_extract_error(std::strerror(errno)));
  return {};
}

}  // namespace

// Splits at both separators and drops empty and "." parts: "bin/./x.so" gives {"bin", "x.so"}. A
// name such as "./" gives an empty list, which is not a refusal; callers must check for it before
// taking the last part.
std::optional<std::vector<std::string>> enclosed_entry_components(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // `start` may equal the size: for "a/" the second round starts at 2, finds an empty part and
  // ends the loop.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    // Compares the whole component, so a file called "a..b" is still accepted.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

bool is_kept_backend_file(std::string_view file_name) {
  std::string lower = ascii_lower(file_name);
  if (is_executable_name(lower)) return true;
  // libfoo.so, and versioned ones such as libfoo.so.12 or libfoo.so.12.4.5
  if (lower.size() > 3 && lower.ends_with(".so")) return true;
  // For "libfoo.so.12.4.5" the marker is found at 6 and the version is "12.4.5", from position 10.
  // A marker at 0 would leave no library name before it.
  std::size_t at = lower.rfind(".so.");
  if (at == std::string::npos || at == 0) return false;
  std::string_view version = std::string_view(lower).substr(at + 4);
  // Refuses an empty version, a trailing dot and doubled dots; the loop below then lets only
  // digits and single dots through.
  if (version.empty() || version.back() == '.' || version.find("..") != std::string_view::npos) return false;
  for (char c : version) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}

bool backend_files_present(const std::filesystem::path& folder) {
  for (auto name : kBackendRequiredFiles) {
    if (!is_existing_file(folder / std::string(name))) return false;
  }
  return true;
}

std::expected<void, std::string> extract_backend_archive(const std::filesystem::path& archive_path,
                                                         const std::filesystem::path& destination) {
  int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(std::string("GPUバックエンドのアーカイブを開けませんでした: ") + std::strerror(errno));
  int zip_error_code = 0;
  // On success libzip takes over the descriptor and closes it with the archive; on failure it
  // stays ours, hence the close in the error branch.
  zip_t* raw = zip_fdopen(fd, ZIP_RDONLY, &zip_error_code);
  if (!raw) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, zip_error_code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected("GPUバックエンドのアーカイブを読み取れませんでした: " + text);
  }
  // Discarding closes the archive without writing anything back, which is all a read needs.
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(raw, &zip_discard);

  // Sharing the destination's parent keeps both on one file system in the usual case, which the
  // rename at the end depends on.
  StagingFolder staging{destination.parent_path() / (destination.filename().string() + ".unpacking")};
  std::error_code ec;
  // Leftovers of an interrupted run go first: a library still lying there would count as present
  // in the check after the loop.
  std::filesystem::remove_all(staging.path, ec);
  std::filesystem::create_directories(staging.path, ec);
  if (ec) return std::unexpected(backend_save_error(ec.message()));

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
      return std::unexpected(std::string("GPUバックエンドのファイル一覧を読み取れませんでした: ") +
                             zip_strerror(archive.get()));
    }
    std::string_view name = stat.name;
    // Folder entries need no work, as the output is flat.
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    auto parts = enclosed_entry_components(name);
    // One refused name rejects the whole archive, even when the keep filter would have skipped
    // that entry, since the check comes first.
    if (!parts) return std::unexpected(kBadPathText);
    if (parts->empty()) continue;
    // Flattening happens here: "Release/bin/libx.so" is written as "libx.so".
    const std::string& file_name = parts->back();
    if (!is_kept_backend_file(file_name)) continue;
    // Later entries of the same name overwrite earlier ones.
    auto copied =
        copy_entry(archive.get(), index, staging.path / file_name, is_executable_name(ascii_lower(file_name)));
    if (!copied) return copied;
  }

  if (!backend_files_present(staging.path)) {
    return std::unexpected("CUDAバックエンドの必要ファイルが見つかりません。");
  }
  // A half-filled folder from an earlier attempt gives way to the complete one.
  std::filesystem::remove_all(destination, ec);
  if (ec) return std::unexpected(backend_save_error(ec.message()));
  // The rename makes the folder appear under its final name in one step, so a reader does not see
  // it half filled.
  std::filesystem::rename(staging.path, destination, ec);
  if (ec) return std::unexpected(backend_save_error(ec.message()));
  staging.keep = true;
  return {};
}

std::expected<std::expected<void, std::string>, std::string> run_backend_extraction(
    const std::filesystem::path& archive, const std::filesystem::path& destination) {
  // Allocation and path operations can throw. Such an exception becomes the outer error, while a
  // refused archive arrives as a value holding the inner error; ensure_gpu_backend treats the two
  // differently.
  try {
    return extract_backend_archive(archive, destination);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Reads in 1 MiB blocks, so a large archive is not held in memory. An empty file yields the hash
// of zero bytes, not an error.
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return std::unexpected(std::string("SHA-256 is not available"));
  }
  std::vector<unsigned char> buffer(std::size_t{1024} * 1024);
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal can interrupt the read before any data came; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before the close, which may change errno.
      int e = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(e)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex;
  // The padding matters: byte 0x0a must become "0a", so that 32 bytes give 64 characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace orvane
