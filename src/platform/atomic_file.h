#pragma once
// Whole-file replacement that never leaves a half-written file under the
// final name: write a temporary file beside it, flush it to disk, rename it
// over the old one, flush the folder. And the read and write loops every
// file user needs.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

// Writes every byte to `fd`, past interrupted and partial writes. 0 when all
// went out; else the errno of the failed write, or `no_progress` when a write
// accepted nothing.
int write_all(int fd, std::string_view bytes, int no_progress = EIO);

inline constexpr std::size_t kNoReadLimit = SIZE_MAX;

// The whole of a regular file (a symbolic link to one is followed), or the
// errno of the failure. Nothing else is waited on or read: a folder gives
// EISDIR, a FIFO, device or socket EINVAL. A file of more than `max_bytes`
// gives EFBIG and is not taken in, even one that grows while it is read.
std::expected<std::string, int> read_file_contents(const std::filesystem::path& path,
                                                   std::size_t max_bytes = kNoReadLimit);

// Takes group and other access from an existing folder or regular file
// (0755 -> 0700, 0644 -> 0600), for files copied in without their modes. A
// symbolic link is not followed: neither it nor what it names changes. Best
// effort: a missing path or a refusal leaves things as they are.
void restrict_to_owner(const std::filesystem::path& path);

// Flushes a folder so that a rename in it survives a crash; best effort.
void sync_folder(const std::filesystem::path& folder);

struct FileWriteFailure {
  enum class Stage { Write, Replace };
  Stage stage;
  int code;  // errno
};

// As the user's umask has it (0666 less the umask). Outside every permission
// value, so that 0 still means no access at all.
inline constexpr mode_t kDefaultFileMode = static_cast<mode_t>(-1);

// `temp` must lie in the same folder as `target`. With `exclusive` the
// temporary file must not exist yet (O_EXCL), for names drawn at random.
// A failed write removes the temporary file; a failed rename leaves it.
// Any other `mode` is the file's exact bits, past the umask.
std::expected<void, FileWriteFailure> replace_file_contents(const std::filesystem::path& target,
                                                            const std::filesystem::path& temp, std::string_view bytes,
                                                            mode_t mode, bool exclusive = false);

// Like replace_file_contents, but only when `target` does not exist yet: an
// existing file always wins. Returns false (no error) when it existed.
std::expected<bool, FileWriteFailure> create_file_contents_if_absent(const std::filesystem::path& target,
                                                                     std::string_view bytes, mode_t mode);

// A fresh name beside `target`: target name + ".tmp-" + random hex.
std::filesystem::path random_temp_path(const std::filesystem::path& target);

// Creates missing folders with `mode` (existing ones are left as they are).
std::expected<void, int> create_folders(const std::filesystem::path& folder, mode_t mode);

// A folder for the user's private data: missing folders made 0700, an
// existing last one restricted to its owner as restrict_to_owner does.
std::expected<void, int> create_private_folders(const std::filesystem::path& folder);

}  // namespace orvane
