// The Windows form of whole-file replacement: the new bytes go to a file
// beside the target, are flushed, and replace the target in one
// MoveFileEx (replace, write-through). Codes are Win32 error codes; a missing
// folder reads like a missing file, so both mean "not there".
#include <windows.h>
#include <bcrypt.h>
#include <io.h>

#include <cstdio>

#include "platform/atomic_file.h"

namespace orvane {
namespace {

// Owns one Win32 handle and closes it once. Copying is deleted because two owners would close the
// same handle twice, the second time perhaps one already reused elsewhere.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, other calls with null; both count as no
  // handle.
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  void close() {
    if (valid()) CloseHandle(h_);
    // Leaves the destructor nothing to close a second time.
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

// Call it straight after the failed call, since a later API call may overwrite the thread's error
// code.
int last_error() {
  DWORD code = GetLastError();
  if (code == ERROR_PATH_NOT_FOUND) code = ERROR_FILE_NOT_FOUND;
  return static_cast<int>(code);
}

int write_handle(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so the bytes go in chunks of at most 1 GiB: 2.5 GiB needs at
    // least three calls.
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return last_error();
    // A success that wrote nothing would otherwise repeat forever.
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return 0;
}

// Writes and flushes `temp`; on failure it is removed again.
int write_temp(const std::filesystem::path& temp, std::string_view bytes, bool exclusive) {
  Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, exclusive ? CREATE_NEW : CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  // Returns ahead of the delete below, so a file that made CREATE_NEW fail is left alone.
  if (!file.valid()) return last_error();
  int failed = write_handle(file.get(), bytes);
  if (!failed && !FlushFileBuffers(file.get())) failed = last_error();
  // Opened without sharing, the file could be neither deleted here nor moved by the caller while
  // this handle is open.
  file.close();
  if (failed) DeleteFileW(temp.c_str());
  return failed;
}

}  // namespace

// Failures give errno values here, not Win32 codes; `no_progress` is what the caller wants back
// when a write accepts no bytes.
int write_all(int fd, std::string_view bytes, int no_progress) {
  while (!bytes.empty()) {
    int n = _write(fd, bytes.data(), bytes.size() > 0x40000000 ? 0x40000000u : static_cast<unsigned>(bytes.size()));
    if (n < 0) return errno;
    if (n == 0) return no_progress;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::expected<std::string, int> read_file_contents(const std::filesystem::path& path, std::size_t max_bytes) {
  // Sharing delete access too lets another process rename or replace the file during the read.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(last_error());
  // Only a file on disk: a pipe or a device would be waited on.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::unexpected(static_cast<int>(ERROR_INVALID_PARAMETER));
  LARGE_INTEGER size{};
  // Refuses early when the size is already known to be too large; the file may still grow, so the
  // loop checks the limit again.
  if (GetFileSizeEx(file.get(), &size) && static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    return std::unexpected(static_cast<int>(ERROR_FILE_TOO_LARGE));
  }
  std::string out;
  char buffer[65536];
  while (true) {
    std::size_t left = max_bytes - out.size();
    // Asks for one byte past the limit: with max_bytes 10 the first read wants 11. Getting 11
    // means too large; after 10, a read for 1 more finds the end.
    DWORD want = left >= sizeof buffer ? sizeof buffer : static_cast<DWORD>(left + 1);
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, want, &got, nullptr)) return std::unexpected(last_error());
    if (got == 0) break;
    out.append(buffer, got);
    if (out.size() > max_bytes) return std::unexpected(static_cast<int>(ERROR_FILE_TOO_LARGE));
  }
  return out;
}

void restrict_to_owner(const std::filesystem::path&) {
  // The user's profile folders already keep other users out by their
  // access lists; there are no mode bits to take away.
}

void sync_folder(const std::filesystem::path&) {
  // MOVEFILE_WRITE_THROUGH already waits until the rename is on disk.
}

std::expected<void, FileWriteFailure> replace_file_contents(const std::filesystem::path& target,
                                                            const std::filesystem::path& temp, std::string_view bytes,
                                                            mode_t, bool exclusive) {
  // A failure in the Write stage comes before the move, so the target still has its old contents.
  if (int failed = write_temp(temp, bytes, exclusive)) {
    return std::unexpected(FileWriteFailure{FileWriteFailure::Stage::Write, failed});
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(FileWriteFailure{FileWriteFailure::Stage::Replace, last_error()});
  }
  return {};
}

std::expected<bool, FileWriteFailure> create_file_contents_if_absent(const std::filesystem::path& target,
                                                                     std::string_view bytes, mode_t) {
  // The bytes are complete in a file of their own before the move, so the target never appears
  // half-written. False means it already existed.
  auto temp = random_temp_path(target);
  if (int failed = write_temp(temp, bytes, true)) {
    return std::unexpected(FileWriteFailure{FileWriteFailure::Stage::Write, failed});
  }
  // Without MOVEFILE_REPLACE_EXISTING an existing target stays and wins.
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    // Saved first, because DeleteFileW may overwrite it.
    DWORD code = GetLastError();
    DeleteFileW(temp.c_str());
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
    return std::unexpected(FileWriteFailure{FileWriteFailure::Stage::Replace, static_cast<int>(code)});
  }
  return true;
}

// Appends to the whole name, so the temporary file lies in the target's folder and the move stays
// on one volume. The suffix is 21 characters, within the 32 of the buffer.
std::filesystem::path random_temp_path(const std::filesystem::path& target) {
  unsigned char random[8] = {};
  BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  wchar_t suffix[32];
  std::swprintf(suffix, 32, L".tmp-%02x%02x%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3],
                random[4], random[5], random[6], random[7]);
  auto temp = target;
  temp += suffix;
  return temp;
}

// Tries the folder itself first and climbs to the parents only when one is missing, then creates
// the folders on the way back down.
std::expected<void, int> create_folders(const std::filesystem::path& folder, mode_t mode) {
  if (folder.empty() || folder == folder.root_path()) return {};
  if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) {
    DWORD attributes = GetFileAttributesW(folder.c_str());
    // A plain file of that name gives the same error, so only a real folder counts as success.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return std::unexpected(static_cast<int>(code));
  }
  // A path that is its own parent would recurse without end.
  if (code != ERROR_PATH_NOT_FOUND || folder.parent_path() == folder) return std::unexpected(static_cast<int>(code));
  if (auto parent = create_folders(folder.parent_path(), mode); !parent) return parent;
  // Another process may have created the folder since the first try, which is just as good.
  if (CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return {};
  return std::unexpected(static_cast<int>(GetLastError()));
}

std::expected<void, int> create_private_folders(const std::filesystem::path& folder) {
  return create_folders(folder, 0700);
}

}  // namespace orvane
