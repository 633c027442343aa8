#include "engine/whisper_server_control.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace orvane {
namespace {

// The group number stays reserved while any member lives, so signalling
// -pid after the leader is reaped cannot reach a stranger; a bare pid can,
// so a server that is not a group leader is only signalled until reaped.
struct StopTarget {
  pid_t pid;
  bool group;
  bool alive(const WhisperServerProcess& server) const {
    if (group) return ::kill(-pid, 0) == 0;
    return server.pid > 0 && ::kill(pid, 0) == 0;
  }
  void signal(const WhisperServerProcess& server, int sig) const {
    if (group) ::kill(-pid, sig);
    else if (server.pid > 0) ::kill(pid, sig);
  }
};

void remember_exit(WhisperServerProcess& server, int status) {
  server.wait_status = status;
  server.pid = -1;
}

// Reaps the leader when it has ended; true when it is gone (or not ours).
bool reap_if_ended(WhisperServerProcess& server) {
  if (server.pid <= 0) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(server.pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == server.pid) {
    remember_exit(server, status);
    return true;
  }
  return r < 0;  // ECHILD: not our child, nothing to reap
}

}  // namespace

std::expected<ServerExitCheck, std::string> check_server_exit(WhisperServerProcess& server) {
  if (server.wait_status) return ServerExitCheck{true, *server.wait_status};
  if (server.pid <= 0)
    return std::unexpected(std::string("whisper.cppサーバーの状態を確認できませんでした: ") + "no process");
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(server.pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    return std::unexpected(std::string("whisper.cppサーバーの状態を確認できませんでした: ") + std::strerror(errno));
  }
  if (r == 0) return ServerExitCheck{false, 0};
  remember_exit(server, status);
  return ServerExitCheck{true, status};
}

void kill_server_process_tree(WhisperServerProcess& server, std::chrono::milliseconds grace) {
  // Reaped earlier: its pid may belong to someone else by now.
  if (server.pid <= 0) return;
  const StopTarget target{server.pid, ::getpgid(server.pid) == server.pid};
  target.signal(server, SIGTERM);

  auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    reap_if_ended(server);
    if (!target.alive(server)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (target.alive(server)) target.signal(server, SIGKILL);

  if (server.pid > 0) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(server.pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == server.pid) remember_exit(server, status);
  }
}

void stop_whisper_server(AppStateData& state) {
  std::optional<WhisperServerProcess> server = state.whisper_server;
  state.whisper_server.reset();
  if (server) kill_server_process_tree(*server);
}

}  // namespace orvane
