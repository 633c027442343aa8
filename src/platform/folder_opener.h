#pragma once
// Opens a folder in the desktop's file manager (xdg-open on Linux), started
// by absolute path without a shell and without waiting for it.
#include <expected>
#include <filesystem>
#include <string>

namespace orvane {

// The error is the system's text for why the opener could not start.
std::expected<void, std::string> open_folder_in_file_manager(const std::filesystem::path& folder);

// Looks a program name up in PATH, absolute entries only, so nothing is run
// from the current folder by accident.
std::expected<std::filesystem::path, std::string> find_executable_in_path(const std::string& name);

}  // namespace orvane
