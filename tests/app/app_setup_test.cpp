/*
 * Checks the start-up, settings window and exit steps by having recorded services write each call
 * into a log, which is then compared as a whole list, so a missing, extra or misplaced step fails.
 * SetupHarness supplies those services for run_setup and breaks one chosen step at a time, which
 * shows both where setup stops and what recovery does next. The permissions test works on real
 * files in a temporary folder instead.
 */
#include "app/app_setup.h"

#include <gtest/gtest.h>

#include "app/tray_menu.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using testing::RecordingShell;

// The argument counts at either position tried after the program name, but only as an exact match:
// a value, a prefix, other case, a trailing space or a single dash all rule it out.
TEST(AppSetup, AutostartArgumentIsAWholeArgument) {
  EXPECT_TRUE(has_autostart_argument({"orvane", "--autostart"}));
  EXPECT_TRUE(has_autostart_argument({"orvane", "-x", "--autostart", "y"}));
  for (const std::string& other :
       std::vector<std::string>{"--autostart=1", "x--autostart", "--AUTOSTART", "--autostart ", "-autostart", ""}) {
    EXPECT_FALSE(has_autostart_argument({"orvane", other})) << other;
  }
}

TEST(AppSetup, SettingsWindowShowAndClose) {
  RecordingShell shell;
  ASSERT_TRUE(show_settings_window(shell));
  EXPECT_EQ(shell.requests(), (std::vector<std::string>{"show settings", "focus settings"}));
  shell.clear_requests();
  // The shell does not record the failed show either, so the empty list below means that neither
  // request went through.
  shell.fail_requests("show");
  EXPECT_EQ(show_settings_window(shell).error(), "show settings failed");
  EXPECT_TRUE(shell.requests().empty());  // no focus after a failed show
  shell.clear_failures();
  // False goes with a hide request, so the settings window is hidden in place of being closed;
  // another window's label gives true.
  EXPECT_FALSE(hide_settings_on_close(shell, "settings"));
  EXPECT_EQ(shell.requests(), (std::vector<std::string>{"hide settings"}));
  EXPECT_TRUE(hide_settings_on_close(shell, "capture"));
  // A missing window has its own message, distinct from that of a show request that failed.
  shell.remove_window("settings");
  EXPECT_EQ(show_settings_window(shell).error(), "設定ウィンドウが見つかりません。");
}

// The step a harness run breaks. Poison differs from the others: the load service still returns
// its settings, but leaves the state's lock poisoned for whoever takes it next.
enum class Fail { None, Poison, Shortcuts, Menu, Icon, Tray, Show, Focus };

// The service lambdas capture `this`, so a harness must stay where it was built; a copy or a move
// would leave them writing into the old object.
struct SetupHarness {
  AppState state{default_app_settings()};
  std::vector<std::string> log;
  Fail fail = Fail::None;
  // The answer to whether a settings window exists. False makes setup skip show and focus without
  // failing.
  bool settings_window = true;
  std::vector<std::string> errors_shown;
  // Filled by position, so the lambdas must keep the member order of SetupServices. The two null
  // services at the end are optional: most tests run without them, and StepsRunInOrder assigns two
  // by name.
  SetupServices services{[this] { log.push_back("kill"); },
                         [this] {
                           log.push_back("load");
                           AppSettings s = default_app_settings();
                           // Later checks look for this shortcut, in the log and in the stored
                           // settings, to see that the loaded settings were passed on.
                           s.shortcut = "Alt+L";
                           if (fail == Fail::Poison) {
                             try {
                               // The exception unwinds through the live guard, and that is what
                               // poisons the lock. It is caught right here, so setup meets the
                               // trouble only at its own next lock.
                               auto guard = state.lock();
                               throw std::runtime_error("poison");
                             } catch (const std::runtime_error&) {
                             }
                           }
                           return s;
                         },
                         [this](const AppSettings& s) -> std::expected<void, std::string> {
                           // Logged before the failure is decided, here and in the menu, tray,
                           // show and focus services, so a failed step still appears in the log.
                           // The icon service logs nothing.
                           log.push_back("shortcuts " + s.shortcut);
                           if (fail == Fail::Shortcuts)
                             return std::unexpected(std::string("ショートカットを登録できませんでした: taken"));
                           return {};
                         },
                         [this](const AppSettings& s) -> std::expected<TrayMenu, std::string> {
                           log.push_back("menu");
                           if (fail == Fail::Menu) return std::unexpected(std::string("menu failed"));
                           return build_tray_menu(s);
                         },
                         [this] { return fail != Fail::Icon; },
                         [this](const TrayMenu&) -> std::expected<void, std::string> {
                           log.push_back("tray");
                           if (fail == Fail::Tray) return std::unexpected(std::string("tray failed"));
                           return {};
                         },
                         [this] { return settings_window; },
                         [this]() -> std::expected<void, std::string> {
                           log.push_back("show");
                           if (fail == Fail::Show) return std::unexpected(std::string("show failed"));
                           return {};
                         },
                         [this]() -> std::expected<void, std::string> {
                           log.push_back("focus");
                           if (fail == Fail::Focus) return std::unexpected(std::string("focus failed"));
                           return {};
                         },
                         [this] { log.push_back("update"); },
                         nullptr,
                         nullptr};

  // Runs setup with the program name alone unless told otherwise, which means no autostart. Errors
  // meant for the user are collected in errors_shown rather than displayed.
  std::expected<void, std::string> run(std::vector<std::string> args = {"orvane"}) {
    return run_setup(state, services, args, [this](const std::string& e) { errors_shown.push_back(e); });
  }
};

TEST(AppSetup, StepsRunInOrder) {
  SetupHarness h;
  // Leftover recordings go before a shortcut can start a new one.
  h.services.remove_leftover_recordings = [&h] { h.log.push_back("leftovers"); };
  // Data left open by an earlier version is closed before anything reads it.
  h.services.restrict_private_data = [&h] { h.log.push_back("restrict"); };
  ASSERT_TRUE(h.run());
  // The shortcut inside the entry shows that registration used the loaded settings, not just that
  // it came after the load.
  EXPECT_EQ(h.log, (std::vector<std::string>{"restrict", "kill", "leftovers", "load", "shortcuts Alt+L", "menu", "tray",
                                             "show", "focus", "update"}));
  EXPECT_TRUE(h.state.settings_ready());
  EXPECT_EQ(h.state.lock()->current_settings.shortcut, "Alt+L");
  EXPECT_TRUE(h.errors_shown.empty());
}

TEST(AppSetup, PrivateDataLeftOpenIsClosedToOthers) {
  testing::TempDir dir;
  const AppPaths paths(dir / "roaming", dir / "local", dir / "resources");
  // These folder names must match what AppPaths derives from its roots, or the test would watch
  // folders that restrict_private_data does not touch.
  const auto data = dir / "roaming/app.orvane.desktop";
  const auto recordings = dir / "local/app.orvane.desktop";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(recordings);
  testing::write_file(data / "settings.json", "{}");
  testing::write_file(dir / "elsewhere.json", "[]");
  // A link in the history's place: neither it nor what it names changes.
  std::filesystem::create_symlink(dir / "elsewhere.json", data / "history.json");
  // elsewhere.json is listed so that a followed link would show: chmod acts on a link's target,
  // which would turn its 0644 into 0600.
  const std::pair<std::filesystem::path, unsigned> before[] = {{data, 0755},
                                                               {recordings, 0775},
                                                               {data / "settings.json", 0644},
                                                               {dir / "elsewhere.json", 0644}};
  // Set explicitly, because the modes of newly made files and folders depend on the umask of the
  // test run.
  for (const auto& [path, mode] : before) std::filesystem::permissions(path, std::filesystem::perms(mode));

  restrict_private_data(paths);
  // Folders lose group and other access but keep the owner's execute bit, needed to enter them;
  // files end at 0600.
  const std::pair<std::filesystem::path, unsigned> after[] = {{data, 0700},
                                                              {recordings, 0700},
                                                              {data / "settings.json", 0600},
                                                              {dir / "elsewhere.json", 0644}};
  for (const auto& [path, mode] : after) {
    EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(path).permissions()), mode) << path;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(data / "history.json"));

  // A regular history file is closed too; nothing missing is made.
  std::filesystem::remove(data / "history.json");
  testing::write_file(data / "history.json", "[]");
  std::filesystem::permissions(data / "history.json", std::filesystem::perms(0644));
  // Removes the settings file while its folder stays, so the second call meets one file present
  // and one missing.
  std::filesystem::remove(data / "settings.json");
  restrict_private_data(paths);
  EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(data / "history.json").permissions()), 0600u);
  EXPECT_FALSE(std::filesystem::exists(data / "settings.json"));
  // No data folder at all: nothing to do, nothing made.
  restrict_private_data(AppPaths(dir / "none", dir / "none-local", dir / "resources"));
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

TEST(AppSetup, AutostartKeepsTheWindowHidden) {
  SetupHarness h;
  ASSERT_TRUE(h.run({"orvane", "--autostart"}));
  // The same steps as a normal start without show and focus; the tray is still set up.
  EXPECT_EQ(h.log, (std::vector<std::string>{"kill", "load", "shortcuts Alt+L", "menu", "tray", "update"}));
  SetupHarness no_window;
  no_window.settings_window = false;
  ASSERT_TRUE(no_window.run());
  // With no window to show, setup still succeeds and reaches its last step.
  EXPECT_EQ(no_window.log.back(), "update");
}

// One broken step, the error it must report, and the log of the whole run: the steps up to the
// failure, followed by the recovery.
struct FailureCase {
  Fail fail;
  std::string error;
  // What runs after setup stopped: the recovery steps.
  std::vector<std::string> log;
};

// Recovery repeats only what is not yet in place. After a tray failure it builds the menu and tray
// again; after a show failure the tray already stands, so only show is repeated, and focus is left
// out because show failed again. A menu that fails twice leads to no tray call. Settings are not
// loaded a second time in any case.
TEST(AppSetup, AFailingStepStillLeavesAVisibleProgram) {
  const std::vector<FailureCase> cases = {
      {Fail::Poison,
       "アプリケーションの状態を読み取れませんでした。",
       {"kill", "load", "menu", "tray", "show", "focus", "update"}},
      {Fail::Shortcuts,
       "ショートカットを登録できませんでした: taken",
       {"kill", "load", "shortcuts Alt+L", "menu", "tray", "show", "focus", "update"}},
      {Fail::Menu, "menu failed", {"kill", "load", "shortcuts Alt+L", "menu", "menu", "show", "focus", "update"}},
      {Fail::Icon,
       "Orvaneのアイコンを読み込めませんでした。",
       {"kill", "load", "shortcuts Alt+L", "menu", "show", "focus", "update"}},
      {Fail::Tray,
       "tray failed",
       {"kill", "load", "shortcuts Alt+L", "menu", "tray", "menu", "tray", "show", "focus", "update"}},
      {Fail::Show, "show failed", {"kill", "load", "shortcuts Alt+L", "menu", "tray", "show", "show", "update"}},
      {Fail::Focus,
       "focus failed",
       {"kill", "load", "shortcuts Alt+L", "menu", "tray", "show", "focus", "show", "focus", "update"}},
  };
  for (const auto& c : cases) {
    for (bool autostart : {false, true}) {
      // With --autostart setup never gets to the window, so those cannot fail.
      if (autostart && (c.fail == Fail::Show || c.fail == Fail::Focus)) continue;
      // A new harness for each run, since the log grows and a poisoned state stays poisoned.
      SetupHarness h;
      h.fail = c.fail;
      std::vector<std::string> args = {"orvane"};
      if (autostart) args.push_back("--autostart");
      auto r = h.run(args);
      // Stops the test here on an unexpected success, because reading error() from an expected
      // that holds a value is undefined.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      // Settings count as ready after a failure too, even when the lock was poisoned.
      EXPECT_TRUE(h.state.settings_ready()) << c.error;
      // The window is shown to carry the error, --autostart or not.
      EXPECT_EQ(h.log, c.log) << c.error << (autostart ? " (autostart)" : "");
      // Exactly one error is shown, although the broken step fails again during recovery in the
      // menu, tray, show and focus cases.
      EXPECT_EQ(h.errors_shown, std::vector<std::string>{c.error});
    }
  }
}

TEST(AppSetup, LoadedSettingsStayWhenALaterStepFails) {
  SetupHarness h;
  h.fail = Fail::Shortcuts;
  ASSERT_FALSE(h.run());
  // The loaded settings are stored before shortcuts are registered, so a shortcut that is already
  // taken does not throw them away.
  EXPECT_EQ(h.state.lock()->current_settings.shortcut, "Alt+L");
}

// The stored server under the lock; then every other one, also when the
// lock is poisoned: a server still getting ready is in no state yet.
TEST(AppSetup, ExitStepEndsTheSpeechServerUnderTheLock) {
  AppState state(default_app_settings());
  state.lock()->whisper_server = WhisperServerProcess{4242, 8080};
  std::vector<std::string> log;
  // Also filled by position. The third service receives the stored server; the fourth takes no
  // argument and runs whether or not one was stored.
  ExitServices services{[&] { log.push_back("drag"); }, [&] { log.push_back("hook"); },
                        [&](WhisperServerProcess& p) { log.push_back("kill " + std::to_string(p.pid)); },
                        [&] { log.push_back("rest"); }};
  on_exit_event(state, services);
  EXPECT_EQ(log, (std::vector<std::string>{"drag", "hook", "kill 4242", "rest"}));
  // The server is taken out of the state once ended, so the second exit event below does not kill
  // process id 4242 again.
  EXPECT_FALSE(state.lock()->whisper_server);
  log.clear();
  on_exit_event(state, services);
  EXPECT_EQ(log, (std::vector<std::string>{"drag", "hook", "rest"}));

  // Stored before the lock is poisoned, so there is a server that the last exit could have ended.
  state.lock()->whisper_server = WhisperServerProcess{7, 1};
  try {
    auto guard = state.lock();
    throw std::runtime_error("poison");
  } catch (const std::runtime_error&) {
  }
  log.clear();
  on_exit_event(state, services);
  // There is no "kill 7" entry: a poisoned state keeps the stored server from being handed over,
  // and the final service still runs.
  EXPECT_EQ(log, (std::vector<std::string>{"drag", "hook", "rest"}));
}

}  // namespace
}  // namespace orvane
