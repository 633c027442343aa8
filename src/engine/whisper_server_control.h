#pragma once
// Stopping the local speech server and asking whether it has ended. The
// server runs in its own process group (pgid = pid), so the group stands for
// the server and every process it started.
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

// Without waiting: ended (the process reaped, its status remembered in the
// record) or still running; a failing query gives the user's text.
std::expected<ServerExitCheck, std::string> check_server_exit(WhisperServerProcess& server);

// SIGTERM to the group, up to `grace` for it to empty, then SIGKILL to the
// group, and the leader reaped. Never fails; a reaped record is left alone.
// Blocks the calling thread for at most about `grace`.
void kill_server_process_tree(WhisperServerProcess& server, std::chrono::milliseconds grace = kServerStopGrace);

// Takes the server out of the state (the caller holds the state lock) and stops it.
void stop_whisper_server(AppStateData& state);

}  // namespace orvane
