#pragma once
// Starting helper programs and the built program from tests: an environment
// of their own, and their output in files rather than in the test's log.
#include <fcntl.h>
#include <spawn.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace orvane::testing {

// This process's environment without the variables whose "NAME=value" starts
// with one of `prefixes`.
inline std::vector<std::string> environment_without(std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v = *e;
    bool dropped = false;
    for (std::string_view prefix : prefixes) dropped = dropped || v.starts_with(prefix);
    if (!dropped) env.emplace_back(v);
  }
  return env;
}

struct ChildOutput {
  // Each is appended to (created 0600 when missing); "/dev/null" drops it.
  std::filesystem::path out = "/dev/null";
  std::filesystem::path err = "/dev/null";
};

// Starts `argv` with `env` (none: this process's own). argv[0] is a path, or
// with `search_path` a name looked up in PATH. -1 when it could not start.
inline pid_t spawn_child(std::vector<std::string> argv, const std::optional<std::vector<std::string>>& env,
                         const ChildOutput& output, bool search_path = false) {
  std::vector<std::string> envv = env.value_or(std::vector<std::string>{});
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envv) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, output.err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  char** environment = env ? cenv.data() : environ;
  pid_t pid = -1;
  const int rc = search_path ? posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environment)
                             : posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace orvane::testing
