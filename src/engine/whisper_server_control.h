#pragma once
// Stopping the local speech server and asking whether it has ended. The
// server runs in its own process group (pgid = pid), watched from its start,
// so the group stands for the server and every process it started, and a
// server that ends is reaped at once, with the rest of its group ended.
#include <chrono>
#include <expected>
#include <string>

#include "state/app_state.h"
#include "state/whisper_server_process.h"

namespace orvane {

inline constexpr std::chrono::milliseconds kServerStopGrace{2000};

struct ServerExitCheck {
  bool ended = false;
  int wait_status = 0;  // raw waitpid status, when ended
};

// Without waiting: ended (its status remembered in the record) or still
// running; a process this program did not start as a server gives the user's
// failure text.
std::expected<ServerExitCheck, std::string> check_server_exit(WhisperServerProcess& server);

// SIGTERM to the group, up to `grace` for its leader to end, then SIGKILL to
// the group. Never fails; a reaped record is left alone. Blocks the calling
// thread for at most a few seconds beyond `grace`.
void kill_server_process_tree(WhisperServerProcess& server, std::chrono::milliseconds grace = kServerStopGrace);

// Takes the server out of the state (the caller holds the state lock) and stops it.
void stop_whisper_server(AppStateData& state);

// The exit: ends every server still running, stored or not (one still
// getting ready, one not yet stored), and any started from now on.
void end_remaining_servers();

}  // namespace orvane
