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
#include "platform/process_groups.h"
#include "support/temp_dir.h"

extern char** environ;

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Started as the server is: in a process group of its own, watched.
WhisperServerProcess start_group(const std::string& script, bool* watched = nullptr) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string sh = "/bin/sh", c = "-c", body = script;
  char* argv[] = {sh.data(), c.data(), body.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ), 0);
  posix_spawnattr_destroy(&attr);
  const bool ok = watch_process_group(pid);
  if (watched) *watched = ok;
  return WhisperServerProcess(pid, 1234);
}

// A shell body that starts `child` in the background and writes its pid to
// `file` once, whole.
std::string starting(const std::string& child, const std::filesystem::path& file) {
  return child + " & echo $! > '" + file.string() + ".tmp'; mv '" + file.string() + ".tmp' '" + file.string() + "'; ";
}

std::string describe_wait(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

// Not even a zombie: reaped by its parent.
bool reaped(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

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
    auto server = start_group(c.prelude + starting("sleep 60", pid_file) + "wait");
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

// Nobody asks: the server is reaped the moment it ends, and what it started
// ends with it, whether it ended on its own or was killed from outside.
TEST(WhisperServerControl, AServerThatEndsIsReapedAtOnceWithWhatItStarted) {
  struct Case {
    const char* name;
    const char* rest;  // after the child has started
    bool killed;       // from outside, with SIGKILL
    int status;        // its exit code, or the signal that ended it
  };
  for (const auto& c : std::vector<Case>{{"exits with 5", "sleep 0.2; exit 5", false, 5},
                                         {"killed", "trap '' TERM; wait", true, SIGKILL}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto pid_file = dir / "child";
    // The child ignores SIGTERM: only the group's kill reaches it.
    auto server = start_group(starting("sh -c \"trap '' TERM; sleep 60\"", pid_file) + c.rest);
    const pid_t leader = server.pid;
    const pid_t child = wait_for_pid_file(pid_file);
    ASSERT_GT(child, 0);
    if (c.killed) {
      ASSERT_EQ(::kill(leader, SIGKILL), 0);
    }

    bool gone = false;
    for (int i = 0; i < 2000 && !(gone = reaped(leader)); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone) << "a zombie until someone asks";
    for (int i = 0; i < 2000 && !process_gone(child); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_gone(child)) << "the child outlived the server";

    auto check = check_server_exit(server);
    ASSERT_TRUE(check) << check.error();
    ASSERT_TRUE(check->ended);
    const int status = c.killed ? WTERMSIG(check->wait_status) : WEXITSTATUS(check->wait_status);
    EXPECT_EQ(status, c.status) << describe_wait(check->wait_status);
    EXPECT_EQ(server.pid, -1);
    kill_server_process_tree(server);  // reaped: nothing is sent to the old number
  }
}

// The exit ends every server still running, stored or not, and one whose
// start is still under way when it runs. It closes the watch for the rest of
// the process, so it runs in a process of its own.
TEST(WhisperServerControlDeathTest, TheExitEndsEveryServerAndAnyStartedAfter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto the_exit = [] {
    testing::TempDir dir;
    std::vector<std::pair<WhisperServerProcess, pid_t>> servers;  // with the child each started
    int n = 0;
    for (const char* prelude : {"", "trap '' TERM; "}) {
      auto pid_file = dir / std::to_string(n++);
      auto server = start_group(prelude + starting("sleep 60", pid_file) + "wait");
      servers.emplace_back(server, wait_for_pid_file(pid_file));
    }
    end_remaining_servers();
    int faults = 0;
    for (auto& [server, child] : servers) {
      auto check = check_server_exit(server);
      if (!check || !check->ended) std::fprintf(stderr, "server %d runs on\n", server.pid), ++faults;
      for (int i = 0; i < 2000 && !process_gone(child); ++i) std::this_thread::sleep_for(10ms);
      if (!process_gone(child)) std::fprintf(stderr, "child %d runs on\n", child), ++faults;
    }
    bool watched = true;
    auto late = start_group("sleep 60", &watched);
    if (watched) std::fprintf(stderr, "a start after the exit was watched as usual\n"), ++faults;
    for (int i = 0; i < 2000 && !reaped(late.pid); ++i) std::this_thread::sleep_for(10ms);
    if (!reaped(late.pid)) std::fprintf(stderr, "a start after the exit runs on\n"), ++faults;
    std::exit(faults == 0 ? 0 : 1);
  };
  EXPECT_EXIT(the_exit(), ::testing::ExitedWithCode(0), "");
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
