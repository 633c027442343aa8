#pragma once
// settings.json on disk: reading it whole as UTF-8, and replacing it so that
// a crash leaves either the old or the new content, never a mix.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/app_settings.h"
#include "platform/app_paths.h"

namespace orvane {

inline constexpr const char* kSettingsFileName = "settings.json";
// No settings record comes near this (the defaults take a few KiB): a larger
// file is not read and counts as damaged, and no record that would make one
// is written.
inline constexpr std::size_t kSettingsFileByteLimit = std::size_t{4} << 20;

struct FileReadError {
  bool not_found = false;  // the file does not exist (as opposed to unreadable or not UTF-8)
  std::string text;
};

// The whole file; fails when it is missing, unreadable, not a regular file,
// larger than kSettingsFileByteLimit or not valid UTF-8.
std::expected<std::string, FileReadError> read_utf8_file(const std::filesystem::path& path);

// Writes `bytes` to a new file beside the file `target` names, flushes it to
// disk and renames it over that file: through a symbolic link the file it
// points at is replaced and the link stays. The file is the user's alone
// (0600): extra request headers in it may carry credentials. Errors are the
// operating system's text.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// When `file` exists but could not be read or parsed as settings, it gets a
// second name "settings.json.invalid-<local time>" so that replacing the file
// loses nothing. Nothing happens for a missing or usable file.
std::expected<void, std::string> keep_unusable_settings_file(const std::filesystem::path& file);

// Validates, then writes the indented record as the whole settings.json in the
// application-data folder. Error texts: the rule's message, or the path
// service's / operating system's own text. Takes no lock; callers serialise.
std::expected<void, std::string> write_settings_file(const AppPaths& paths, const AppSettings& settings);

}  // namespace orvane
