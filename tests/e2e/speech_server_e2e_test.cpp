// The local speech server's processes under the built program, with a server
// that is a wrapper script, as a version manager's shim is: the server the
// program starts is a shell that starts the real one as its child. Quitting
// while the server is still getting ready leaves no process of it behind, and
// a server that dies is reaped at once, with what it started.
#include <gtest/gtest.h>

#include "e2e/dictation_session.h"

namespace orvane {
namespace {

using namespace e2e;
using testing::eventually;
using testing::run_capture;

// A process's state letter and process group, from /proc/<pid>/stat.
struct ProcessStat {
  char state = '?';
  pid_t group = -1;
};

std::optional<ProcessStat> stat_of(pid_t pid) {
  const std::string line = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  ProcessStat s;
  pid_t parent = 0;
  if (!(rest >> s.state >> parent >> s.group)) return std::nullopt;
  return s;
}

// Ended: gone, or a zombie left for whoever adopts orphans here.
bool ended(pid_t pid) {
  const auto s = stat_of(pid);
  return !s || s->state == 'Z';
}

// The processes of group `group` that still run.
std::vector<pid_t> running_in_group(pid_t group) {
  std::vector<pid_t> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string id = entry.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(id);
    const auto s = stat_of(pid);
    if (s && s->group == group && s->state != 'Z') out.push_back(pid);
  }
  return out;
}

pid_t read_pid(const std::filesystem::path& file) {
  try {
    return std::stoi(read_file(file));
  } catch (const std::exception&) {
    return -1;
  }
}

std::string joined(const std::vector<pid_t>& pids) {
  std::string out;
  for (pid_t pid : pids) {
    std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    out += " " + std::to_string(pid) + " (" + name + ")";
  }
  return out.empty() ? " none" : out;
}

class SpeechServer : public Dictation {
 protected:
  // A wrapper named as the server, in a folder of its own, whose shell body
  // `body` starts the real server; it writes its own pid to wrapper_pid().
  std::filesystem::path write_wrapper(DictationSession& session, const std::string& body) {
    const auto folder = session.dir() / "shim";
    std::filesystem::create_directories(folder);
    const auto wrapper = folder / "whisper-server";
    testing::write_file(wrapper, "#!/bin/sh\necho $$ > '" + wrapper_pid(session).string() + ".tmp'\nmv '" +
                                     wrapper_pid(session).string() + ".tmp' '" + wrapper_pid(session).string() + "'\n" +
                                     body + "\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    return wrapper;
  }
  std::filesystem::path wrapper_pid(DictationSession& session) const { return session.dir() / "wrapper.pid"; }

  // Records the spoken sentence and stops the recording with the shortcut,
  // which hands it to the speech server.
  bool dictate(DictationSession& session) {
    auto microphone = microphone_for(session);
    if (!microphone || !start_recording(session)) return false;
    microphone->speak();
    if (!eventually([&] { return microphone->spoken_with_silence(1s); })) return false;
    run_capture(std::string("xdotool key --clearmodifiers ") + kReviewKey);
    return true;
  }

  void TearDown() override {
    // Whatever a failed case left of the server's group.
    if (group_ > 0) ::kill(-group_, SIGKILL);
  }
  pid_t group_ = -1;
};

TEST_F(SpeechServer, QuittingWhileTheServerGetsReadyLeavesNoProcessOfItBehind) {
  DictationSession session;
  // The real server only after a long load, so the program is still waiting
  // for its answer when it quits.
  const auto wrapper =
      write_wrapper(session, "(sleep 600; exec '" + std::string(FAKE_WHISPER_SERVER) + "' \"$@\") &\necho $! > '" +
                                 (session.dir() / "child.pid").string() + "'\nwait");
  session.write_settings(session.stand_in_settings(wrapper, kSpokenAnswer));
  ASSERT_TRUE(dictate(session)) << session.log_tail();

  ASSERT_TRUE(eventually([&] { return read_pid(session.dir() / "child.pid") > 0; })) << session.log_tail();
  group_ = read_pid(wrapper_pid(session));
  ASSERT_GT(group_, 0);
  // The wrapper, the loading child and its sleep.
  ASSERT_TRUE(eventually([&] { return running_in_group(group_).size() >= 3; })) << joined(running_in_group(group_));
  const auto before = running_in_group(group_);
  EXPECT_TRUE(read_file(session.server_log()).empty()) << "the stand-in answered early";

  step("quitting during the readiness wait");
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
  EXPECT_TRUE(eventually([&] { return running_in_group(group_).empty(); }, 20s))
      << "left running:" << joined(running_in_group(group_)) << "\nof:" << joined(before);
  step("the server's group is gone");
}

TEST_F(SpeechServer, AServerThatDiesIsReapedAtOnceWithWhatItStarted) {
  DictationSession session;
  const auto wrapper = write_wrapper(session, "'" + std::string(FAKE_WHISPER_SERVER) + "' \"$@\" &\nwait");
  session.write_settings(session.stand_in_settings(wrapper, kSpokenAnswer));
  ASSERT_TRUE(dictate(session)) << session.log_tail();
  ASSERT_TRUE(stop_for_review(session));
  // The review shows the answer: the server runs, stored for the next dictation.
  ASSERT_EQ(session.server_pids().size(), 1u);
  const pid_t real = session.server_pids()[0];
  group_ = read_pid(wrapper_pid(session));
  ASSERT_GT(group_, 0);
  ASSERT_EQ(stat_of(group_).value_or(ProcessStat{}).group, group_);
  ASSERT_FALSE(ended(real));

  step("the wrapper dies");
  ASSERT_EQ(::kill(group_, SIGKILL), 0);
  // The program is its parent: once it has reaped it, it is gone from /proc,
  // not a zombie waiting for the next dictation.
  EXPECT_TRUE(eventually([&] { return !stat_of(group_); }, 20s))
      << "the wrapper's state: " << stat_of(group_).value_or(ProcessStat{}).state;
  step("the wrapper is reaped");
  EXPECT_TRUE(eventually([&] { return ended(real); }, 20s)) << "the real server outlived its wrapper";
  EXPECT_TRUE(running_in_group(group_).empty()) << joined(running_in_group(group_));
  EXPECT_FALSE(hidden(session.program())) << "the review went away with the server";
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

}  // namespace
}  // namespace orvane
