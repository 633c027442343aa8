#include "platform/process_groups.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvane {
namespace {

// A killed process that has not ended by then is stuck in the kernel; the
// program's exit does not wait for it any longer.
constexpr std::chrono::milliseconds kKilledWait{2000};

struct Leader {
  bool ended = false;
  int wait_status = 0;
};

struct Groups {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<pid_t, Leader> leaders;  // a reaped leader's entry stays until its pid is handed out again
  bool closed = false;
  bool any_running() const {
    for (const auto& [pid, leader] : leaders)
      if (!leader.ended) return true;
    return false;
  }
};

// Never destroyed: a watcher may still run while the process exits.
Groups& groups() {
  static Groups* g = new Groups;
  return *g;
}

// The leader's end is waited for without reaping it: until it is reaped its
// pid, and so its group's number, cannot pass to another process, so the rest
// of the group is killed first and no stranger is reached.
void watch(pid_t leader) {
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOWAIT);
  } while (r != 0 && errno == EINTR);
  Groups& g = groups();
  std::lock_guard lock(g.mutex);
  if (r == 0) ::kill(-leader, SIGKILL);
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(leader, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  Leader& entry = g.leaders[leader];
  entry.ended = true;
  entry.wait_status = reaped == leader ? status : 0;
  g.changed.notify_all();
}

}  // namespace

bool watch_process_group(pid_t leader) {
  Groups& g = groups();
  std::lock_guard lock(g.mutex);
  g.leaders[leader] = Leader{};
  try {
    std::thread(watch, leader).detach();
  } catch (const std::system_error&) {
    ::kill(-leader, SIGKILL);
    int status = 0;
    while (::waitpid(leader, &status, 0) < 0 && errno == EINTR) {
    }
    g.leaders[leader] = Leader{true, status};
    return false;
  }
  // Under the lock, so the exit's sweep and this start cannot miss each other.
  if (g.closed) {
    ::kill(-leader, SIGKILL);
    return false;
  }
  return true;
}

GroupLeaderState process_group_state(pid_t leader) {
  Groups& g = groups();
  std::lock_guard lock(g.mutex);
  auto it = g.leaders.find(leader);
  if (it == g.leaders.end()) return {};
  if (!it->second.ended) return {GroupLeaderState::Running, 0};
  return {GroupLeaderState::Ended, it->second.wait_status};
}

bool signal_process_group(pid_t leader, int sig) {
  Groups& g = groups();
  std::lock_guard lock(g.mutex);
  auto it = g.leaders.find(leader);
  if (it == g.leaders.end() || it->second.ended) return false;
  return ::kill(-leader, sig) == 0;
}

GroupLeaderState wait_process_group(pid_t leader, std::chrono::milliseconds limit) {
  Groups& g = groups();
  std::unique_lock lock(g.mutex);
  auto it = g.leaders.find(leader);
  if (it == g.leaders.end()) return {};
  // The entry stays in the map (only its own pid's next watch replaces it), so
  // the reference holds across the waits.
  const Leader& entry = it->second;
  g.changed.wait_for(lock, limit, [&] { return entry.ended; });
  if (!entry.ended) return {GroupLeaderState::Running, 0};
  return {GroupLeaderState::Ended, entry.wait_status};
}

void end_every_process_group(std::chrono::milliseconds grace) {
  Groups& g = groups();
  std::unique_lock lock(g.mutex);
  g.closed = true;
  const auto signal_running = [&](int sig) {
    for (const auto& [pid, leader] : g.leaders)
      if (!leader.ended) ::kill(-pid, sig);
  };
  signal_running(SIGTERM);
  if (g.changed.wait_for(lock, grace, [&] { return !g.any_running(); })) return;
  signal_running(SIGKILL);
  g.changed.wait_for(lock, kKilledWait, [&] { return !g.any_running(); });
}

}  // namespace orvane
