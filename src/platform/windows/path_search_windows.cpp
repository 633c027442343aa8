// Program look-up over PATH by the Windows rules. As on Linux, only absolute
// entries are tried: an empty or relative entry would run a program from
// whatever folder is current.
#include <windows.h>

#include <cstdlib>

#include "platform/folder_opener.h"
#include "platform/windows/path_list_windows.h"
#include "platform/windows/windows_text.h"

namespace orvane {

std::vector<std::string> split_windows_path_list(std::string_view path_list) {
  std::vector<std::string> entries;
  std::string entry;
  bool quoted = false;
  for (char c : path_list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry += c;
    }
  }
  entries.push_back(std::move(entry));
  return entries;
}

std::expected<std::filesystem::path, std::string> find_executable_in_path(const std::string& name) {
  const wchar_t* path = _wgetenv(L"PATH");
  return find_executable_in_path(name, path ? wide_to_utf8(path) : std::string());
}

std::expected<std::filesystem::path, std::string> find_executable_in_path(const std::string& name,
                                                                          std::string_view path_list) {
  for (const auto& entry : split_windows_path_list(path_list)) {
    std::filesystem::path folder(utf8_to_wide(entry));
    if (entry.empty() || !folder.is_absolute()) continue;
    auto candidate = folder / utf8_to_wide(name);
    DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
  }
  return std::unexpected(name + " was not found in PATH");
}

}  // namespace orvane
