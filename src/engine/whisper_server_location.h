#pragma once
// Where the plain (CPU) speech server executable is taken from: beside the
// configured binary, the resource folder, the program's own folder, PATH.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_settings.h"
#include "platform/app_paths.h"

namespace orvane {

// What the search reads of the process: its own executable and PATH.
struct ExecutableSearch {
  std::optional<std::filesystem::path> own_executable;
  std::optional<std::string> path_variable;  // none when PATH is unset

  static ExecutableSearch from_process();
};

// Stands for the resource and program-folder candidates in the message.
inline constexpr std::string_view kResourceFolderLabel = "the application's resource folder";

// Only absolute places are tried: a relative `whisperCppBinary` and relative
// or empty PATH entries are skipped, so nothing runs from the current folder.
std::expected<std::filesystem::path, std::string> locate_whisper_server(const AppPaths& paths,
                                                                        const AppSettings& settings,
                                                                        const ExecutableSearch& search);

}  // namespace orvane
