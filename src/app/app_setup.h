#pragma once
// The setup step when the event loop starts, what happens after it fails,
// the exit step, and the settings window's show and close rules. The
// services are handed in as functions, so every step can be made to fail.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_paths.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "state/app_state.h"

namespace orvane {

inline constexpr const char* kSettingsWindowMissingText = "設定ウィンドウが見つかりません。";
inline constexpr const char* kIconMissingText = "Orvaneのアイコンを読み込めませんでした。";

// The whole argument, byte for byte; "--autostart=1" does not count.
bool has_autostart_argument(const std::vector<std::string>& args);

// Shows the window "settings", then focuses it.
std::expected<void, std::string> show_settings_window(WindowControl& windows);

// A close request of "settings" is refused and the window hidden; true when
// the shell may close the window.
bool hide_settings_on_close(WindowControl& windows, std::string_view label);

struct SetupServices {
  std::function<void()> kill_earlier_product_process;
  std::function<AppSettings()> load_settings;
  std::function<std::expected<void, std::string>(const AppSettings&)> register_shortcuts;
  std::function<std::expected<TrayMenu, std::string>(const AppSettings&)> build_tray_menu;
  std::function<bool()> has_default_icon;
  std::function<std::expected<void, std::string>(const TrayMenu&)> create_tray_icon;
  std::function<bool()> has_settings_window;
  std::function<std::expected<void, std::string>()> show_settings;
  std::function<std::expected<void, std::string>()> focus_settings;
  std::function<void()> spawn_update_check;
  // Before anything can record: what is there now belongs to an earlier run.
  std::function<void()> remove_leftover_recordings;
  // Before anything is read: data an earlier version left open is closed.
  std::function<void()> restrict_private_data;
};

// How far setup came; filled as the steps run.
struct SetupProgress {
  bool settings_loaded = false;
  AppSettings loaded = default_app_settings();
  bool tray_created = false;
  bool settings_shown = false;
  bool update_check_started = false;
};

// Takes group and other access from the data folder, history.json,
// settings.json and the recordings folder, as reading a key file does for
// the key: files of an earlier version, or copied in without their modes,
// would stay open to every account until their next write. Links are not
// followed; missing files are left missing.
void restrict_private_data(const AppPaths& paths);

// The steps in their order; stops at the first error and returns it.
std::expected<void, std::string> setup_app(AppState& state, SetupServices& services,
                                           const std::vector<std::string>& args, SetupProgress& progress);

// Setup, and when it fails, the steps that still can run: settings_ready is
// set in every case, the tray icon and the update check are started when
// setup did not get to them, and the settings window is shown (also with
// --autostart) and handed the error text, so the program never runs
// invisible and the user can correct the settings.
std::expected<void, std::string> run_setup(AppState& state, SetupServices& services,
                                           const std::vector<std::string>& args,
                                           const std::function<void(const std::string&)>& show_setup_error);

struct ExitServices {
  std::function<void()> raise_drag_token_generation;
  std::function<void()> stop_modifier_hook;
  std::function<void(WhisperServerProcess&)> kill_server_process_tree;
  // Every other server still running: one still getting ready is in no state yet.
  std::function<void()> end_remaining_servers;
};

// The exit step, on every end of the event loop. The servers that are not
// in the state are ended also when the state lock is poisoned.
void on_exit_event(AppState& state, ExitServices& services);

}  // namespace orvane
