#include "engine/whisper_server_control.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "config/app_settings.h"
#include "support/temp_dir.h"

extern char** environ;

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Started as the server is: in a process group of its own.
WhisperServerProcess start_group(const std::string& script) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string sh = "/bin/sh", c = "-c", body = script;
  char* argv[] = {sh.data(), c.data(), body.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ), 0);
  posix_spawnattr_destroy(&attr);
  return WhisperServerProcess(pid, 1234);
}

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  // Reparented zombies wait for whoever reaps orphans here; they have ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

pid_t wait_for_pid_file(const std::filesystem::path& file) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

TEST(WhisperServerControl, KillEndsTheServerAndWhatItStarted) {
  struct Case {
    const char* name;
    std::string prelude;
    std::chrono::milliseconds grace;
  };
  for (const auto& c :
       std::vector<Case>{{"polite", "", kServerStopGrace}, {"ignores SIGTERM", "trap '' TERM; ", 200ms}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto pid_file = dir / "grandchild";
    auto server = start_group(c.prelude + "sleep 60 & echo $! > '" + pid_file.string() + ".tmp'; mv '" +
                              pid_file.string() + ".tmp' '" + pid_file.string() + "'; wait");
    const pid_t leader = server.pid;
    pid_t grandchild = wait_for_pid_file(pid_file);
    ASSERT_GT(grandchild, 0);
    ASSERT_FALSE(process_gone(grandchild));

    kill_server_process_tree(server, c.grace);

    EXPECT_EQ(server.pid, -1);
    ASSERT_TRUE(server.wait_status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*server.wait_status));
    EXPECT_EQ(::waitpid(leader, nullptr, WNOHANG), -1);  // already reaped
    for (int i = 0; i < 500 && !process_gone(grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_gone(grandchild));
  }
}

TEST(WhisperServerControl, ExitCheckReapsOnceAndRemembers) {
  auto ended = start_group("exit 3");
  std::expected<ServerExitCheck, std::string> check;
  for (int i = 0; i < 1000; ++i) {
    check = check_server_exit(ended);
    ASSERT_TRUE(check) << check.error();
    if (check->ended) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(check->ended);
  EXPECT_EQ(WEXITSTATUS(check->wait_status), 3);
  EXPECT_EQ(ended.pid, -1);
  // Asked again, and stopped again: the remembered status, and no signal to a stale pid.
  auto again = check_server_exit(ended);
  ASSERT_TRUE(again && again->ended);
  EXPECT_EQ(WEXITSTATUS(again->wait_status), 3);
  kill_server_process_tree(ended);
  EXPECT_EQ(WEXITSTATUS(*ended.wait_status), 3);

  auto running = start_group("sleep 60");
  auto alive = check_server_exit(running);
  ASSERT_TRUE(alive);
  EXPECT_FALSE(alive->ended);
  kill_server_process_tree(running);
}

TEST(WhisperServerControl, ExitCheckOfAStrangerFails) {
  WhisperServerProcess stranger(1, 1);  // not our child
  auto check = check_server_exit(stranger);
  ASSERT_FALSE(check);
  EXPECT_TRUE(check.error().starts_with("whisper.cppサーバーの状態を確認できませんでした: ")) << check.error();
}

TEST(WhisperServerControl, StopTakesTheServerOutOfTheState) {
  AppState state(default_app_settings());
  stop_whisper_server(*state.lock());  // empty: nothing happens
  state.lock()->whisper_server = start_group("sleep 60");
  pid_t pid = state.lock()->whisper_server->pid;
  stop_whisper_server(*state.lock());
  EXPECT_FALSE(state.lock()->whisper_server.has_value());
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
}

}  // namespace
}  // namespace orvane
