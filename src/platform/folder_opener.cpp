/*
 * Searches PATH for the desktop's opener and starts it with the folder as its single argument. A
 * failed lookup returns its own error and nothing is started.
 */
#include "platform/folder_opener.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/process_environment.h"

namespace orvane {

std::expected<std::filesystem::path, std::string> find_executable_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH becomes an empty list and ends in the same "not found" error.
  return find_executable_in_path(name, path ? std::string_view(path) : std::string_view());
}

std::expected<std::filesystem::path, std::string> find_executable_in_path(const std::string& name,
                                                                          std::string_view path_list) {
  std::string_view rest = path_list;
  while (true) {
    auto colon = rest.find(':');
    // Without a colon, substr takes all that remains, so the last entry is tried before the break:
    // "/a::b" gives "/a", "" and "b", and only "/a" is searched.
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(entry) / name;
      // Directories can pass X_OK too, hence the regular-file test.
      if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::unexpected(name + " was not found in PATH");
}

std::expected<void, std::string> open_folder_in_file_manager(const std::filesystem::path& folder) {
  auto opener = find_executable_in_path("xdg-open");
  if (!opener) return std::unexpected(opener.error());
  return start_user_program(*opener, folder.string());
}

}  // namespace orvane
