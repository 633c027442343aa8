#pragma once
// Unpacking the CUDA back-end archive: only the server, the command-line
// tool and the shared libraries, flattened into one folder. The archive is
// unpacked beside the destination and moved into place only when every
// entry name was acceptable and the required files are there, so a refused
// archive installs nothing.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The components of an entry name as a path inside the destination ("/" and
// "\" both separate), or none when the name is refused: empty, absolute, a
// drive or other ":", a NUL or a ".." component.
std::optional<std::vector<std::string>> enclosed_entry_components(std::string_view name);

// Kept: the server and command-line executables and shared libraries, by
// ASCII-case-insensitive name.
bool is_kept_backend_file(std::string_view file_name);

// True when every required file is an existing regular file in `folder`.
bool backend_files_present(const std::filesystem::path& folder);

std::expected<void, std::string> extract_backend_archive(const std::filesystem::path& archive,
                                                         const std::filesystem::path& destination);

// Runs extract_backend_archive to its end on the calling thread (a worker of
// the blocking pool) and hands back its result; the outer error is the text
// of an unpacking that could not run to its end.
std::expected<std::expected<void, std::string>, std::string> run_backend_extraction(
    const std::filesystem::path& archive, const std::filesystem::path& destination);

// Lower-case hex SHA-256 of a file's content, or the system's text.
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& file);

}  // namespace orvane
