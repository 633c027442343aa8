#pragma once
// Children that lead a process group of their own (the speech server and
// whatever it starts: a wrapper script's real server, a version manager's
// shim's), watched from their start. A leader that ends is reaped at once and
// takes the rest of its group with it; and the program can end every group
// still running, stored somewhere or still starting, when it ends.
#include <sys/types.h>

#include <chrono>

namespace orvane {

struct GroupLeaderState {
  enum Kind { Unknown, Running, Ended };
  Kind kind = Unknown;  // Unknown: never watched
  int wait_status = 0;  // the raw waitpid status, once ended
};

// Starts watching `leader`, a child of this process already at the head of
// its own group. False when the watch could not be started or the program has
// ended its groups (end_every_process_group): the group is killed then.
bool watch_process_group(pid_t leader);

// Without waiting.
GroupLeaderState process_group_state(pid_t leader);

// Sends `sig` to the whole group while its leader is not reaped; false when
// nothing was sent. Once the leader is reaped the group's number may pass to
// another process's group, so nothing is sent then.
bool signal_process_group(pid_t leader, int sig);

// Waits at most `limit` for the leader to end.
GroupLeaderState wait_process_group(pid_t leader, std::chrono::milliseconds limit);

// Ends every watched group that still runs: SIGTERM, up to `grace` for their
// leaders to end, then SIGKILL. A group watched afterwards is killed at once.
void end_every_process_group(std::chrono::milliseconds grace);

}  // namespace orvane
