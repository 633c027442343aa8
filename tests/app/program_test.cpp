// The built program under the X server: windows hidden or shown at start,
// a second launch handing over to the first, and a clean end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings_json.h"
#include "support/child_process.h"
#include "support/connect_proxy.h"
#include "support/polling.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

using testing::eventually;
using testing::lines;
using testing::run_capture;

// A user of its own: home, XDG folders and runtime folder in a temporary folder.
struct Session {
  TempDir dir;
  std::vector<std::string> env;
  Session() {
    for (const char* sub : {"run", "data", "config", "cache"}) std::filesystem::create_directories(dir / sub);
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    // Nor the user's proxy: the update check at start goes to the test's.
    env = testing::environment_without(
        {"HOME=", "XDG_", "PULSE_", "DBUS_SESSION_BUS_ADDRESS=", "AT_SPI_BUS_ADDRESS=", "http_proxy=", "https_proxy=",
         "all_proxy=", "no_proxy=", "HTTP_PROXY=", "HTTPS_PROXY=", "ALL_PROXY=", "NO_PROXY="});
    env.push_back("HOME=" + dir.path().string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir / "run").string());
    env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (dir / "cache").string());
  }
  // Settings whose shortcuts this desktop can register, so setup succeeds.
  void write_plain_settings() {
    AppSettings s = default_app_settings();
    s.shortcut = "Control+Alt+F9";
    s.pasteShortcut = "Control+Alt+F10";
    std::filesystem::create_directories(dir / "data/app.orvane.desktop");
    testing::write_file(dir / "data/app.orvane.desktop/settings.json", settings_to_json(s).dump(2));
  }
  pid_t start(std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {ORVANE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = testing::spawn_child(argv, env, {.err = dir / "stderr.log"});
    EXPECT_GT(pid, 0);
    if (pid > 0) started.push_back(pid);
    return pid;
  }
  // A failed check leaves no copy running.
  ~Session() {
    for (pid_t pid : started) {
      if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  }
  std::vector<pid_t> started;
};

std::vector<std::string> windows_of(pid_t pid, bool visible_only) {
  return lines(run_capture(std::string("xdotool search --all ") + (visible_only ? "--onlyvisible " : "") + "--pid " +
                           std::to_string(pid) + " --name '^Orvane$' 2>/dev/null"));
}

std::string geometry(const std::string& window) {
  return run_capture("xdotool getwindowgeometry " + window + " 2>/dev/null | sed -n 's/.*Geometry: //p'");
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("PPid:") && std::stoi(line.substr(5)) == parent) out.push_back(std::stoi(name));
    }
  }
  return out;
}

bool alive(pid_t pid) { return kill(pid, 0) == 0; }

// The program's main thread waits in its event loop's poll, so whatever
// the loop asked of the X server has been sent.
bool main_loop_waiting(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;  // "running"
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

int wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(Program, StartsWithTheSettingsWindowAndHandsOverASecondLaunch) {
  ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "xdotool is needed";
  Session session;
  const pid_t first = session.start();
  // Three windows; only the settings window is shown, at its size.
  // Each look is a fresh xdotool search, which can miss a window for a moment:
  // the shown window and its size are read in the same look.
  std::string shown_geometry;
  ASSERT_TRUE(eventually([&] {
    // GTK may add a helper window of its own with the same title: at least our three.
    if (windows_of(first, false).size() < 3) return false;
    const auto shown = windows_of(first, true);
    if (shown.size() != 1) return false;
    shown_geometry = geometry(shown[0]);
    return !shown_geometry.empty();
  }));
  EXPECT_EQ(shown_geometry, "980x760\n");
  // The setup step wrote nothing it did not need: settings are read, not saved.
  EXPECT_FALSE(std::filesystem::exists(session.dir / "data/app.orvane.desktop/settings.json"));

  // A second launch, with any arguments, ends at once and leaves one copy.
  const pid_t second = session.start({"--autostart"});
  EXPECT_EQ(wait_exit(second), 0);
  EXPECT_TRUE(alive(first));
  // Showing it again may remap it for a moment.
  EXPECT_TRUE(eventually([&] { return windows_of(first, true).size() == 1; }, 20s));

  // Ending the loop runs the exit step; no child process stays behind.
  const auto children = children_of(first);
  EXPECT_FALSE(children.empty());  // the web content processes
  ASSERT_EQ(kill(first, SIGTERM), 0);
  EXPECT_EQ(wait_exit(first), 128 + SIGTERM);
  EXPECT_TRUE(eventually(
      [&] {
        for (pid_t c : children) {
          if (alive(c)) return false;
        }
        return true;
      },
      20s));
}

TEST(Program, AutostartKeepsEveryWindowHiddenUntilASecondLaunch) {
  Session session;
  session.write_plain_settings();
  // Refuses every name; the update check, setup's last step, asks it first.
  testing::ConnectProxy proxy;
  session.env.push_back("https_proxy=" + proxy.url());
  const pid_t first = session.start({"--autostart"});
  ASSERT_TRUE(eventually([&] { return windows_of(first, false).size() >= 3; }));
  // Setup has shown whatever it shows once it asked for the update, and the
  // loop has passed that on once it waits again.
  ASSERT_TRUE(eventually([&] { return !proxy.requests().empty(); })) << testing::read_file(session.dir / "stderr.log");
  ASSERT_TRUE(eventually([&] { return main_loop_waiting(first); }));
  EXPECT_TRUE(windows_of(first, true).empty());
  // "--autostart" only counts as a whole argument.
  Session other;
  const pid_t near_miss = other.start({"--autostart=1"});
  EXPECT_TRUE(eventually([&] { return windows_of(near_miss, true).size() == 1; }));
  kill(near_miss, SIGTERM);
  wait_exit(near_miss);

  const pid_t second = session.start();
  EXPECT_EQ(wait_exit(second), 0);
  EXPECT_TRUE(eventually([&] { return windows_of(first, true).size() == 1; }));
  kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first), 128 + SIGTERM);
}

// A run killed while it transcribed leaves its recording behind; the next run
// removes it, and nothing else.
TEST(Program, RecordingsLeftByAnEarlierRunAreRemovedAtStart) {
  Session session;
  session.write_plain_settings();
  const auto folder = session.dir / "cache/app.orvane.desktop";
  std::filesystem::create_directories(folder / "voice-0b7e2d6c-51c4-4a8e-9f3a-2c1d0e9b8a76.wav");
  const std::string leftover = "voice-3f2a9c1e-7b4d-4e8a-a1c2-9d0e6f5b4a3c.wav";
  const std::vector<std::string> kept = {
      "voice-0b7e2d6c-51c4-4a8e-9f3a-2c1d0e9b8a76.wav/inside.txt",  // a folder of that name
      "voice-3F2A9C1E-7B4D-4E8A-A1C2-9D0E6F5B4A3C.wav",             // not our spelling
      "voice-3f2a9c1e-7b4d-4e8a-a1c2-9d0e6f5b4a3c.wav.bak",
      "voice-memo.wav",
      "notes.wav",
  };
  testing::write_file(folder / leftover, "RIFF");
  for (const auto& name : kept) testing::write_file(folder / name, "keep");

  const pid_t first = session.start({"--autostart"});
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(folder / leftover); })) << "the leftover stayed";
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;

  // A later launch hands over and leaves the running copy's recording alone.
  ASSERT_TRUE(eventually([&] { return windows_of(first, false).size() >= 3; }));
  const std::string in_use = "voice-6d5c4b3a-2f1e-4d0c-8b9a-7e6f5d4c3b2a.wav";
  testing::write_file(folder / in_use, "RIFF");
  const pid_t second = session.start();
  EXPECT_EQ(wait_exit(second), 0);
  EXPECT_TRUE(std::filesystem::exists(folder / in_use));
  kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first), 128 + SIGTERM);
}

// The user's own tools read /proc/<pid> as its owner: a process made
// undumpable has its files there given to root. (Seen only when the suite
// runs as an ordinary user; for root the owner is root either way.)
bool proc_files_belong_to_the_user(pid_t pid) {
  for (const char* file : {"", "/environ", "/maps"}) {
    struct stat st{};
    if (stat(("/proc/" + std::to_string(pid) + file).c_str(), &st) != 0 || st.st_uid != getuid()) return false;
  }
  return true;
}

// The soft limit on core files from /proc/<pid>/limits.
std::string core_limit_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Max core file size")) continue;
    std::istringstream fields(line.substr(std::string("Max core file size").size()));
    std::string soft;
    fields >> soft;
    return soft;
  }
  return "?";
}

TEST(Program, AtStartPrivateDataIsClosedAndACrashWritesNoCoreFile) {
  Session session;
  session.write_plain_settings();
  const auto data = session.dir / "data/app.orvane.desktop";
  const auto recordings = session.dir / "cache/app.orvane.desktop";
  testing::write_file(data / "history.json", "[]");
  std::filesystem::create_directories(recordings);
  const std::pair<std::filesystem::path, unsigned> open_modes[] = {{data, 0755},
                                                                   {data / "settings.json", 0644},
                                                                   {data / "history.json", 0644},
                                                                   {recordings, 0755}};
  for (const auto& [path, mode] : open_modes) std::filesystem::permissions(path, std::filesystem::perms(mode));
  // As a user who turned core files on: the program inherits the limit.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &before), 0);
  rlimit raised = before;
  raised.rlim_cur = before.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &raised), 0);
  const pid_t pid = session.start({"--autostart"});
  setrlimit(RLIMIT_CORE, &before);
  ASSERT_GT(pid, 0);

  auto mode_of = [](const std::filesystem::path& p) {
    return static_cast<unsigned>(std::filesystem::status(p).permissions());
  };
  const std::pair<std::filesystem::path, unsigned> closed[] = {{data, 0700},
                                                               {data / "settings.json", 0600},
                                                               {data / "history.json", 0600},
                                                               {recordings, 0700}};
  for (const auto& [path, mode] : closed) {
    EXPECT_TRUE(eventually([&] { return mode_of(path) == mode; })) << path << " stays " << std::oct << mode_of(path);
  }
  // No core file of the keys in memory, while /proc/<pid> still serves the user.
  ASSERT_TRUE(eventually([&] { return windows_of(pid, false).size() >= 3; }));
  EXPECT_EQ(core_limit_of(pid), "0");
  EXPECT_TRUE(proc_files_belong_to_the_user(pid));
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 128 + SIGTERM);
}

// A setup step that fails (here: a shortcut the desktop cannot serve) must
// not leave the program invisible: the settings window comes up to show it.
TEST(Program, FailedSetupShowsTheSettingsWindowEvenWhenAutostarted) {
  Session session;
  AppSettings s = default_app_settings();
  s.shortcut = "Control+Alt+F11";
  // Another client holds the review shortcut, so its registration fails.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_F11), AnyModifier, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);
  std::filesystem::create_directories(session.dir / "data/app.orvane.desktop");
  testing::write_file(session.dir / "data/app.orvane.desktop/settings.json", settings_to_json(s).dump(2));
  const pid_t first = session.start({"--autostart"});
  EXPECT_TRUE(eventually([&] { return windows_of(first, true).size() == 1; }));
  kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first), 128 + SIGTERM);
  XCloseDisplay(other);
}

// Without a display start-up ends before any window, with the shell's text
// and exit code 1, and leaves the instance free for the next launch.
TEST(Program, WithoutADisplayItEndsWithCodeOneAndTheShellsText) {
  Session session;
  std::vector<std::string> env;
  for (const std::string& e : session.env) {
    if (!e.starts_with("DISPLAY=") && !e.starts_with("WAYLAND_DISPLAY=")) env.push_back(e);
  }
  session.env = env;
  for (int launch = 0; launch < 2; ++launch) {
    const pid_t pid = session.start();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid), 1);
    session.started.clear();
    EXPECT_NE(
        testing::read_file(session.dir / "stderr.log").find("error while building Orvane: cannot open the display"),
        std::string::npos);
  }
}

}  // namespace
}  // namespace orvane
