/*
 * Runs settings saves and loads against a real AppState and a temporary directory, with the
 * desktop side replaced by recording doubles. Hooks and emitter append to one shared Log, so a
 * test can compare the whole sequence of side effects as a list of strings. SaveFixture wires
 * these parts together for the save tests, while the serving tests build a bare AppState because
 * they need one whose settings are not yet marked ready. Failures are injected by setting fields
 * on the doubles before the save.
 */
#include "state/settings_save.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <fmt/format.h>

#include "config/settings_file.h"
#include "config/settings_json.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// One log for the hooks and the events, so their order can be checked.
struct Log {
  // Guards add(); the tests read and clear lines directly, after save_settings has returned.
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
};

class LoggingEmitter : public EventEmitter {
 public:
  explicit LoggingEmitter(Log& log) : log_(log) {}
  // The line and the payload are recorded before the failure is returned, so a failed emit still
  // shows up in both.
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const Json& payload) override {
    log_.add(fmt::format("emit {} {}", label, event));
    payloads.push_back(payload);
    if (failing) return std::unexpected(std::string("window gone"));
    return {};
  }
  // Broadcasts share the path above and appear in the log with the label "*", which tells them
  // apart from emits to a named window.
  std::expected<void, std::string> emit_all(std::string_view event, const Json& payload) override {
    return emit_to("*", event, payload);
  }
  std::vector<Json> payloads;
  bool failing = false;

 private:
  Log& log_;
};

class RecordingHooks : public SettingsSaveHooks {
 public:
  RecordingHooks(Log& log, AppState& state) : log_(log), state_(state) {}
  // Like the other fallible hooks, this logs before it fails, so the log of a failed save ends
  // with the step that failed.
  std::expected<void, std::string> register_shortcuts(const AppSettings& s) override {
    log_.add("register_shortcuts " + s.shortcut);
    if (register_error) return std::unexpected(*register_error);
    return {};
  }
  std::expected<bool, std::string> autostart_enabled() override {
    log_.add("autostart_enabled");
    if (query_error) return std::unexpected(*query_error);
    return autostart;
  }
  std::expected<void, std::string> enable_autostart() override {
    log_.add("enable_autostart");
    if (change_error) return std::unexpected(*change_error);
    autostart = true;
    return {};
  }
  std::expected<void, std::string> disable_autostart() override {
    log_.add("disable_autostart");
    if (change_error) return std::unexpected(*change_error);
    autostart = false;
    return {};
  }
  // Works on the data passed in and does not lock state_, since a caller holding the guard for
  // that data would block itself. Clearing the optional lets tests see the stop in the state as
  // well as in the log.
  void stop_whisper_server(AppStateData& data) override {
    log_.add("stop_whisper_server");
    data.whisper_server.reset();
  }
  void refresh_tray_menu() override {
    // The real menu copies the settings under the lock: it must be free here.
    auto guard = state_.lock();
    // The shortcut is read from the state, not from an argument, so this line shows whether the
    // new record was stored before the menu was refreshed.
    log_.add("refresh_tray_menu " + guard->current_settings.shortcut);
  }

  // Plays the part of the system's autostart entry: the query returns it, and a successful enable
  // or disable changes it.
  bool autostart = false;
  // Unset means success. change_error serves both enabling and disabling.
  std::optional<std::string> register_error, query_error, change_error;

 private:
  Log& log_;
  AppState& state_;
};

// Member order matters: members are initialised in declaration order, and paths, events, hooks and
// services each use members declared above them.
struct SaveFixture {
  TempDir dir;
  AppPaths paths{dir / "share", dir / "cache", dir / "res"};
  Log log;
  AppState state{default_app_settings()};
  LoggingEmitter events{log};
  RecordingHooks hooks{log, state};
  SettingsServices services{paths, events, hooks};

  SaveFixture() {
    // A server is present from the start, so a test can tell whether a save stopped it or left it
    // running.
    state.lock()->whisper_server = WhisperServerProcess{4242, 8178};
    state.mark_settings_ready();
  }
  // The fixture creates neither this file nor its folder, so the file's existence shows that a
  // save got as far as writing.
  fs::path file() const { return dir / "share" / "app.orvane.desktop" / "settings.json"; }
  // Returns a copy; the lock is released when the call returns, so the result can be compared
  // without holding it.
  AppSettings current() { return state.lock()->current_settings; }
};

// Differs from the defaults in the shortcut alone, so saving it neither turns autostart on nor
// stops the speech server.
AppSettings changed_record() {
  auto s = default_app_settings();
  s.shortcut = "Ctrl+Alt+N";
  return s;
}

// Three fields change so that the optional steps run too: autostart differs from the hook's false,
// which calls for enabling, and the new model calls for stopping the server.
TEST(SettingsSave, StepsInOrder) {
  SaveFixture f;
  auto s = changed_record();
  s.autostart = true;
  s.whisperModel = "base";
  ASSERT_TRUE(save_settings(f.services, f.state, s));
  EXPECT_EQ(f.log.lines, (std::vector<std::string>{
                             "register_shortcuts Ctrl+Alt+N",
                             "autostart_enabled",
                             "enable_autostart",
                             "stop_whisper_server",
                             "emit capture settings-updated",
                             "emit settings activity",
                             "refresh_tray_menu Ctrl+Alt+N",
                         }));
  EXPECT_EQ(f.current(), s);
  EXPECT_FALSE(f.state.lock()->whisper_server);
  EXPECT_EQ(read_file(f.file()), serialize_app_settings_pretty(s));
  // Checked with ASSERT because the next lines index into the vector. Payloads follow emit order:
  // the full record for capture, then the phase for settings.
  ASSERT_EQ(f.events.payloads.size(), 2u);
  EXPECT_EQ(f.events.payloads[0].dump(), serialize_app_settings(s));
  EXPECT_EQ(f.events.payloads[1].dump(), R"({"phase":"saved"})");
}

// An unchanged record still registers the shortcuts, queries autostart and emits both events. What
// drops out is the autostart change and the server stop.
TEST(SettingsSave, SameRecordAgain) {
  SaveFixture f;
  auto s = default_app_settings();
  ASSERT_TRUE(save_settings(f.services, f.state, s));
  auto first = read_file(f.file());
  // Drops the lines of the first save so that the comparison below sees the second one alone.
  f.log.lines.clear();
  ASSERT_TRUE(save_settings(f.services, f.state, s));
  EXPECT_EQ(f.log.lines, (std::vector<std::string>{
                             "register_shortcuts Control+Shift+M",
                             "autostart_enabled",
                             "emit capture settings-updated",
                             "emit settings activity",
                             "refresh_tray_menu Control+Shift+M",
                         }));
  EXPECT_EQ(read_file(f.file()), first);
  EXPECT_TRUE(f.state.lock()->whisper_server);
}

// Each case changes one field of the default record and checks the predicate and its effect
// together: a true result means exactly one stop and an empty whisper_server, a false one means no
// stop and a server left in place. The blank binary path counts as a change, so values are not
// trimmed before they are compared.
TEST(SettingsSave, SpeechEngineSettings) {
  struct Case {
    const char* what;
    std::function<void(AppSettings&)> change;
    bool stops;
  };
  const Case cases[] = {
      {"language only", [](AppSettings& s) { s.transcriptionLanguage = "en"; }, false},
      {"model", [](AppSettings& s) { s.whisperModel = "base"; }, true},
      {"binary with a trailing blank", [](AppSettings& s) { s.whisperCppBinary = " "; }, true},
      {"custom model file", [](AppSettings& s) { s.whisperCppModel = "/m.bin"; }, true},
      {"provider", [](AppSettings& s) { s.transcriptionProvider = "soniox"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SaveFixture f;
    auto s = default_app_settings();
    c.change(s);
    EXPECT_EQ(speech_engine_settings_changed(default_app_settings(), s), c.stops);
    ASSERT_TRUE(save_settings(f.services, f.state, s));
    EXPECT_EQ(std::ranges::count(f.log.lines, std::string("stop_whisper_server")), c.stops ? 1 : 0);
    EXPECT_EQ(f.state.lock()->whisper_server.has_value(), !c.stops);
  }
}

// The cases follow the order of the save: validation, shortcuts, autostart query, autostart
// change, file, state. Each expected log holds the steps reached up to the failure, so moving a
// step in save_settings shows up here.
TEST(SettingsSave, FailureTable) {
  struct Case {
    const char* what;
    std::function<void(SaveFixture&, AppSettings&)> arrange;
    std::string error;
    std::vector<std::string> log;
    // True for the poisoned state alone: the file is written before the state is locked, so that
    // failure leaves the new record on disk and the old one in memory.
    bool file_written;
  };
  const Case cases[] = {
      {"validation",
       [](SaveFixture&, AppSettings& s) { s.noteFormat = "x"; },
       "追記形式が正しくありません。",
       {},
       false},
      {"shortcuts",
       [](SaveFixture& f, AppSettings&) { f.hooks.register_error = "ショートカットを登録できませんでした: busy"; },
       "ショートカットを登録できませんでした: busy",
       {"register_shortcuts Ctrl+Alt+N"},
       false},
      {"autostart query",
       [](SaveFixture& f, AppSettings&) { f.hooks.query_error = "no autostart folder"; },
       "no autostart folder",
       {"register_shortcuts Ctrl+Alt+N", "autostart_enabled"},
       false},
      {"autostart change",
       [](SaveFixture& f, AppSettings& s) {
         // Without this the record would match the hook's false, no change would be attempted and
         // change_error would go unused.
         s.autostart = true;
         f.hooks.change_error = "read-only";
       },
       "read-only",
       {"register_shortcuts Ctrl+Alt+N", "autostart_enabled", "enable_autostart"},
       false},
      {"file",
       [](SaveFixture& f, AppSettings&) { write_file(f.dir / "share", "not a folder"); },
       std::error_code(ENOTDIR, std::system_category()).message(),
       {"register_shortcuts Ctrl+Alt+N", "autostart_enabled"},
       false},
      {"poisoned state",
       [](SaveFixture& f, AppSettings&) {
         // The guard dies during unwinding, which poisons the lock before the save begins.
         try {
           auto guard = f.state.lock();
           throw std::runtime_error("holder failed");
         } catch (const std::runtime_error&) {
         }
       },
       "アプリケーションの状態を読み取れませんでした。",
       {"register_shortcuts Ctrl+Alt+N", "autostart_enabled"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SaveFixture f;
    auto s = changed_record();
    // Runs after the fixture and the record exist, so a case can alter either one.
    c.arrange(f, s);
    auto saved = save_settings(f.services, f.state, s);
    // Has to stop the test on success, because error() may not be called on an expected that holds
    // a value.
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_EQ(f.log.lines, c.log);
    EXPECT_EQ(fs::exists(f.file()), c.file_written);
    // The running state keeps the old record; the server keeps running.
    auto guard = f.state.lock();
    // In the last case this guard is poisoned, yet the data can still be read through it.
    EXPECT_EQ(guard->current_settings, default_app_settings());
    EXPECT_TRUE(guard->whisper_server);
  }
}

// Both emits fail here. The record is stored all the same, and the tray refresh that follows them
// still runs.
TEST(SettingsSave, FailedEmitsDoNotFailTheSave) {
  SaveFixture f;
  f.events.failing = true;
  ASSERT_TRUE(save_settings(f.services, f.state, changed_record()));
  EXPECT_EQ(f.current(), changed_record());
  EXPECT_EQ(f.log.lines.back(), "refresh_tray_menu Ctrl+Alt+N");
}

TEST(SettingsSave, AutostartFollowsTheRecord) {
  SaveFixture f;
  f.hooks.autostart = true;
  ASSERT_TRUE(save_settings(f.services, f.state, changed_record()));
  // Index 2 is the step after register_shortcuts and autostart_enabled. The record has autostart
  // off while the hook reports it on, so the save disables it.
  EXPECT_EQ(f.log.lines[2], "disable_autostart");
  EXPECT_FALSE(f.hooks.autostart);
}

// ------------------------------------------------------------ serving

TEST(SettingsServe, GetWaitsForTheLoadedRecord) {
  AppState state(default_app_settings());
  auto answer = std::async(std::launch::async, [&] { return get_settings(state); });
  // A timeout is the expected result: the state is not marked ready, so get_settings must still be
  // blocked.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  auto loaded = changed_record();
  ASSERT_TRUE(store_loaded_settings(state, loaded));
  auto got = answer.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, loaded);
  EXPECT_EQ(settings_to_json(*got).dump(), serialize_app_settings(loaded));
}

// A store that fails must still mark the settings ready, or the waiting get_settings would block
// for good. The waiter wakes and receives the lock error itself.
TEST(SettingsServe, PoisonedStoreStillReleasesTheWaiters) {
  AppState state(default_app_settings());
  try {
    auto guard = state.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto answer = std::async(std::launch::async, [&] { return get_settings(state); });
  EXPECT_EQ(store_loaded_settings(state, changed_record()).error(), "アプリケーションの状態を読み取れませんでした。");
  EXPECT_TRUE(state.settings_ready());
  EXPECT_EQ(answer.get().error(), "アプリケーションの状態を読み取れませんでした。");
}

TEST(SettingsServe, LoadAndStore) {
  TempDir dir;
  AppPaths paths(dir / "share", dir / "cache", dir / "res");
  fs::create_directories(dir / "share" / "app.orvane.desktop");
  // Gives the shortcut alone, so the load has to accept a record in which the other fields are
  // absent.
  write_file(dir / "share" / "app.orvane.desktop" / "settings.json", R"({"shortcut":"Ctrl+Q"})");
  AppState state(default_app_settings());
  // Set so that the last check can show that loading replaces the whole state data, not just its
  // settings.
  state.lock()->busy = true;
  auto loaded = load_and_store_settings(state, paths);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->shortcut, "Ctrl+Q");
  EXPECT_TRUE(state.settings_ready());
  auto got = get_settings(state);
  // Compares an expected with a plain value, which is equal only if the call succeeded and the
  // records match.
  EXPECT_EQ(got, *loaded);
  EXPECT_FALSE(state.lock()->busy);  // a fresh AppStateData
}

}  // namespace
}  // namespace orvane
