#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace orvane {

int write_all(int fd, std::string_view bytes, int no_progress) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return no_progress;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::expected<std::string, int> read_file_contents(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking, so that a FIFO in the file's place cannot hold the caller
  // in open(); for a regular file the flag changes nothing.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  struct stat st{};
  int error = 0;
  if (::fstat(fd, &st) != 0) error = errno;
  else if (S_ISDIR(st.st_mode)) error = EISDIR;
  else if (!S_ISREG(st.st_mode)) error = EINVAL;
  else if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) error = EFBIG;
  // The size the file claims is read straight into the result (no copy of
  // a key left behind in a buffer); what follows it only when the file grew
  // or names no size, and never more than one byte past the limit.
  std::string bytes(error ? 0 : static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (!error && got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  char more[65536];
  while (!error) {
    std::size_t left = max_bytes - bytes.size();
    ssize_t n = ::read(fd, more, left >= sizeof more ? sizeof more : left + 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    bytes.append(more, static_cast<std::size_t>(n));
    if (bytes.size() > max_bytes) error = EFBIG;
  }
  ::close(fd);
  if (error) return std::unexpected(error);
  return bytes;
}

void restrict_to_owner(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) && (st.st_mode & 077) != 0) {
    (void)::fchmod(fd, st.st_mode & 0700);
  }
  ::close(fd);
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

namespace {

// Writes and flushes a new file; removes it again on failure.
int write_temp(const std::filesystem::path& temp, std::string_view bytes, mode_t mode, bool exclusive) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(temp.c_str(), flags, mode == kDefaultFileMode ? 0666 : mode);
  if (fd < 0) return errno;
  int error = 0;
  // The umask may have taken bits away, and a temporary file left by an
  // earlier run may carry other permissions. A fresh file has no more than
  // `mode` already, so a refusal (a file system without permission bits)
  // costs nothing there.
  if (mode != kDefaultFileMode && ::fchmod(fd, mode) != 0 && !exclusive) error = errno;
  if (!error) error = write_all(fd, bytes);
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (error) ::unlink(temp.c_str());
  return error;
}

}  // namespace

std::filesystem::path random_temp_path(const std::filesystem::path& target) {
  unsigned char random[8];
  std::size_t got = 0;
  while (got < sizeof random) {
    ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string suffix;
  for (unsigned char b : random) suffix += fmt::format("{:02x}", b);
  auto name = target.filename();
  name += ".tmp-" + suffix;
  return target.parent_path() / name;
}

std::expected<void, FileWriteFailure> replace_file_contents(const std::filesystem::path& target,
                                                            const std::filesystem::path& temp, std::string_view bytes,
                                                            mode_t mode, bool exclusive) {
  if (int error = write_temp(temp, bytes, mode, exclusive)) {
    return std::unexpected(FileWriteFailure{FileWriteFailure::Stage::Write, error});
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return std::unexpected(FileWriteFailure{FileWriteFailure::Stage::Replace, errno});
  }
  sync_folder(target.parent_path());
  return {};
}

std::expected<bool, FileWriteFailure> create_file_contents_if_absent(const std::filesystem::path& target,
                                                                     std::string_view bytes, mode_t mode) {
  auto temp = random_temp_path(target);
  if (int error = write_temp(temp, bytes, mode, true)) {
    return std::unexpected(FileWriteFailure{FileWriteFailure::Stage::Write, error});
  }
  // link() refuses an existing name, so a file that appeared meanwhile stays.
  int rc = ::link(temp.c_str(), target.c_str());
  int error = rc == 0 ? 0 : errno;
  ::unlink(temp.c_str());
  if (rc != 0) {
    if (error == EEXIST) return false;
    return std::unexpected(FileWriteFailure{FileWriteFailure::Stage::Replace, error});
  }
  sync_folder(target.parent_path());
  return true;
}

std::expected<void, int> create_folders(const std::filesystem::path& folder, mode_t mode) {
  if (folder.empty()) return {};
  struct stat st{};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(ENOTDIR);
  }
  if (errno != ENOENT) return std::unexpected(errno);
  auto parent = folder.parent_path();
  if (parent != folder) {
    if (auto made = create_folders(parent, mode); !made) return made;
  }
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(errno);
  return {};
}

std::expected<void, int> create_private_folders(const std::filesystem::path& folder) {
  if (auto made = create_folders(folder, 0700); !made) return made;
  restrict_to_owner(folder);
  return {};
}

}  // namespace orvane
