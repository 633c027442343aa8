#include "platform/process_environment.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace orvane {
namespace {

// Written only before other threads exist, read-only afterwards.
std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_own_environment_variable(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;
  if (::setenv(name, value, 0) == 0) own_names().emplace_back(name);
}

std::vector<std::string> environment_for_user_programs() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool ours = false;
    for (const std::string& own : own_names()) ours = ours || name == own;
    if (!ours) out.emplace_back(text);
  }
  return out;
}

UserProgramEnvironment::UserProgramEnvironment() : entries_(environment_for_user_programs()) {
  pointers_.reserve(entries_.size() + 1);
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

std::expected<void, std::string> start_user_program(const std::filesystem::path& program, const std::string& argument) {
  std::string path = program.string();
  std::string arg = argument;
  char* argv[] = {path.data(), arg.data(), nullptr};
  const UserProgramEnvironment env;
  pid_t pid = 0;
  if (int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, env.envp()); rc != 0) {
    return std::unexpected(std::string(std::strerror(rc)));
  }
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace orvane
