#include "engine/whisper_server_control.h"

#include <signal.h>

#include <cerrno>
#include <cstring>

#include "platform/process_groups.h"

namespace orvane {
namespace {

// A killed leader that has not ended by then is stuck in the kernel; the
// stop, which holds the state lock, does not wait for it any longer.
constexpr std::chrono::milliseconds kKilledWait{2000};

void remember_exit(WhisperServerProcess& server, int status) {
  server.wait_status = status;
  server.pid = -1;
}

}  // namespace

std::expected<ServerExitCheck, std::string> check_server_exit(WhisperServerProcess& server) {
  if (server.wait_status) return ServerExitCheck{true, *server.wait_status};
  if (server.pid <= 0)
    return std::unexpected(std::string("whisper.cppサーバーの状態を確認できませんでした: ") + "no process");
  const GroupLeaderState state = process_group_state(server.pid);
  switch (state.kind) {
    case GroupLeaderState::Unknown:
      return std::unexpected(std::string("whisper.cppサーバーの状態を確認できませんでした: ") + std::strerror(ECHILD));
    case GroupLeaderState::Running: return ServerExitCheck{false, 0};
    case GroupLeaderState::Ended: break;
  }
  remember_exit(server, state.wait_status);
  return ServerExitCheck{true, state.wait_status};
}

void kill_server_process_tree(WhisperServerProcess& server, std::chrono::milliseconds grace) {
  // Reaped earlier: its pid may belong to someone else by now.
  if (server.pid <= 0) return;
  signal_process_group(server.pid, SIGTERM);
  GroupLeaderState state = wait_process_group(server.pid, grace);
  if (state.kind == GroupLeaderState::Running) {
    signal_process_group(server.pid, SIGKILL);
    state = wait_process_group(server.pid, kKilledWait);
  }
  if (state.kind == GroupLeaderState::Ended) remember_exit(server, state.wait_status);
}

void stop_whisper_server(AppStateData& state) {
  std::optional<WhisperServerProcess> server = state.whisper_server;
  state.whisper_server.reset();
  if (server) kill_server_process_tree(*server);
}

void end_remaining_servers() { end_every_process_group(kServerStopGrace); }

}  // namespace orvane
