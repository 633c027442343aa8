#include "platform/url_opener.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "platform/folder_opener.h"

extern char** environ;

namespace orvane {

std::expected<void, std::string> open_uri_in_browser(const std::string& uri) {
  if (!(uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:"))) {
    return std::unexpected(std::string("only web and mail addresses are opened"));
  }
  auto opener = find_executable_in_path("xdg-open");
  if (!opener) return std::unexpected(opener.error());
  const std::string program = opener->string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(uri.c_str()), nullptr};
  pid_t pid = 0;
  if (int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ); rc != 0) {
    return std::unexpected(std::string(std::strerror(rc)));
  }
  // Reaped in the background so it leaves no zombie.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace orvane
