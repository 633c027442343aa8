/*
 * Ends a running copy of the earlier product together with the processes it started. A snapshot of
 * /proc is taken first, the matching entries and their descendants are picked from it, and each
 * one is sent SIGKILL. The picking works on plain data, so it needs no live processes.
 */
#include "platform/earlier_product.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace orvane {

std::vector<pid_t> processes_to_end(const std::vector<ProcessEntry>& processes, uid_t uid, const std::string& name) {
  std::set<pid_t> chosen;
  for (const auto& p : processes) {
    if (p.uid == uid && (p.name == name || p.executable == name)) chosen.insert(p.pid);
  }
  // Descendants, like a tree kill; only this user's own.
  bool grew = true;
  // Repeats until a pass adds nothing, because a child may be listed before its parent. With 30
  // (parent 20), 20 (parent 10) and a chosen 10, the first pass adds 20 and the second adds 30.
  while (grew) {
    grew = false;
    for (const auto& p : processes) {
      if (p.uid == uid && !chosen.contains(p.pid) && chosen.contains(p.parent)) {
        chosen.insert(p.pid);
        grew = true;
      }
    }
  }
  return {chosen.begin(), chosen.end()};
}

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid_text = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, err] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    // Only wholly numeric names are processes; entries such as "self" or "meminfo" are skipped.
    if (err != std::errc{} || end != pid_text.data() + pid_text.size()) continue;
    ProcessEntry p;
    p.pid = pid;
    std::ifstream status(entry.path() / "status");
    std::string line;
    bool have_uid = false;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) {
        p.name = line.substr(5);
        p.name.erase(0, p.name.find_first_not_of(" \t"));
      } else if (line.starts_with("PPid:")) {
        p.parent = std::stoi(line.substr(5));
      } else if (line.starts_with("Uid:")) {
        std::istringstream fields(line.substr(4));
        unsigned real = 0;
        if (fields >> real) {
          p.uid = real;
          have_uid = true;
        }
      }
    }
    // A process can end between the listing and this read; without a uid its owner is unknown, so
    // it is left out.
    if (!have_uid) continue;
    std::error_code link_ec;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_ec);
    // An unreadable link leaves this empty, and the process can then match by name only.
    if (!link_ec) p.executable = exe.filename().string();
    out.push_back(std::move(p));
  }
  return out;
}

void kill_earlier_product_process() {
  const pid_t self = getpid();
  for (pid_t pid : processes_to_end(list_processes(), getuid(), "tarnwick")) {
    if (pid != self && pid > 1) kill(pid, SIGKILL);
  }
}

}  // namespace orvane
