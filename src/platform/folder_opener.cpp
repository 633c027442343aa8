#include "platform/folder_opener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace orvane {

std::expected<std::filesystem::path, std::string> find_executable_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  return find_executable_in_path(name, path ? std::string_view(path) : std::string_view());
}

std::expected<std::filesystem::path, std::string> find_executable_in_path(const std::string& name,
                                                                          std::string_view path_list) {
  std::string_view rest = path_list;
  while (true) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(entry) / name;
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
  std::string program = opener->string();
  std::string argument = folder.string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  // Not waited for by the caller; reaped here so no zombie stays behind.
  std::thread([pid] { int status = 0; while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {} }).detach();
  return {};
}

}  // namespace orvane
