#pragma once
// Opens a folder in the desktop's file manager (xdg-open on Linux), started
// by absolute path without a shell and without waiting for it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

// The error is the system's text for why the opener could not start.
std::expected<void, std::string> open_folder_in_file_manager(const std::filesystem::path& folder);

// Looks a program name up in PATH, absolute entries only, so nothing is run
// from the current folder by accident.
std::expected<std::filesystem::path, std::string> find_executable_in_path(const std::string& name);
// The same over a given PATH text (entries split at ":"; empty and relative
// entries skipped).
std::expected<std::filesystem::path, std::string> find_executable_in_path(const std::string& name,
                                                                          std::string_view path_list);

}  // namespace orvane
