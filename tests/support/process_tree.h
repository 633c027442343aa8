#pragma once
// The processes below one of ours, as /proc lists them (the benchmarks find
// the web process and weigh the whole tree with them).
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace orvane::testing {

// Every process's parent.
inline std::map<pid_t, pid_t> process_parents() {
  std::map<pid_t, pid_t> out;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(e.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("PPid:")) out[std::stoi(name)] = std::stoi(line.substr(5));
    }
  }
  return out;
}

// The process tree below `root`, the root included.
inline std::set<pid_t> process_tree(pid_t root) {
  const auto parent = process_parents();
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, ppid] : parent) {
      if (tree.contains(ppid) && tree.insert(pid).second) grew = true;
    }
  }
  return tree;
}

// The process's short name ("comm"), empty once it is gone.
inline std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace orvane::testing
