#pragma once
// Ends a running copy of the earlier product that belongs to this user.
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvane {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  uid_t uid = 0;
  std::string name;        // the kernel's command name
  std::string executable;  // file name of the executable, when readable
};

// The processes to end: every process of `uid` whose command or executable
// name is `name`, and all of their descendants (of the same user).
std::vector<pid_t> processes_to_end(const std::vector<ProcessEntry>& processes, uid_t uid, const std::string& name);

// Every process that /proc lists.
std::vector<ProcessEntry> list_processes();

// Force-ends "tarnwick" processes of the current user and their children;
// every failure is ignored.
void kill_earlier_product_process();

}  // namespace orvane
