/*
 * Starts the program step by step, recovers from a failed start and cleans up at the end.
 * setup_app notes in SetupProgress how far it came, and run_setup reads those notes after an error
 * to pick the steps still to do. The loaded settings travel in the same record to the shared
 * state, the shortcuts and the tray menu.
 */
#include "app/app_setup.h"

#include <algorithm>

#include "config/settings_file.h"
#include "platform/atomic_file.h"

namespace orvane {

bool has_autostart_argument(const std::vector<std::string>& args) {
  return std::ranges::find(args, std::string("--autostart")) != args.end();
}

std::expected<void, std::string> show_settings_window(WindowControl& windows) {
  if (!windows.has_window("settings")) return std::unexpected(std::string(kSettingsWindowMissingText));
  if (auto shown = windows.show_window("settings"); !shown) return shown;
  return windows.focus_window("settings");
}

bool hide_settings_on_close(WindowControl& windows, std::string_view label) {
  if (label != "settings") return true;
  (void)windows.hide_window(label);
  // Also returned when hiding failed, so the window is kept for show_settings_window to find
  // again.
  return false;
}

void restrict_private_data(const AppPaths& paths) {
  if (auto folder = paths.app_data_dir()) {
    restrict_to_owner(*folder);
    restrict_to_owner(*folder / "history.json");
    restrict_to_owner(*folder / kSettingsFileName);
  }
  if (auto recordings = paths.local_data_dir()) restrict_to_owner(*recordings);
}

std::expected<void, std::string> setup_app(AppState& state, SetupServices& s, const std::vector<std::string>& args,
                                           SetupProgress& progress) {
  if (s.restrict_private_data) s.restrict_private_data();
  if (s.kill_earlier_product_process) s.kill_earlier_product_process();
  if (s.remove_leftover_recordings) s.remove_leftover_recordings();
  // Kept in progress so that run_setup can build the tray menu from the same settings after a
  // later step fails.
  progress.loaded = s.load_settings ? s.load_settings() : default_app_settings();
  progress.settings_loaded = true;
  {
    // The guard's scope ends before the ready flag is set, so a woken waiter does not meet a lock
    // still held here.
    auto guard = state.lock();
    if (guard.poisoned()) return std::unexpected(poisoned_state_error(guard));
    *guard = AppStateData(progress.loaded);
  }
  state.mark_settings_ready();

  if (s.register_shortcuts) {
    if (auto r = s.register_shortcuts(progress.loaded); !r) return r;
  }
  auto menu = s.build_tray_menu(progress.loaded);
  if (!menu) return std::unexpected(menu.error());
  if (!s.has_default_icon || !s.has_default_icon()) return std::unexpected(std::string(kIconMissingText));
  if (auto r = s.create_tray_icon(*menu); !r) return r;
  progress.tray_created = true;

  // A missing settings window is no error at this point; setup goes on without showing one.
  if (!has_autostart_argument(args) && s.has_settings_window && s.has_settings_window()) {
    if (auto r = s.show_settings(); !r) return r;
    if (auto r = s.focus_settings(); !r) return r;
    // Reached after both calls succeed: when focusing fails, run_setup shows the window again.
    progress.settings_shown = true;
  }
  if (s.spawn_update_check) s.spawn_update_check();
  progress.update_check_started = true;
  return {};
}

std::expected<void, std::string> run_setup(AppState& state, SetupServices& s, const std::vector<std::string>& args,
                                           const std::function<void(const std::string&)>& show_setup_error) {
  SetupProgress progress;
  auto result = setup_app(state, s, args, progress);
  if (result) return result;

  // A poisoned lock at the storing step would leave get_settings waiting for
  // ever; it answers the poisoned-state text instead.
  state.mark_settings_ready();
  // If registering the shortcuts failed, for example, tray_created is still false and the icon is
  // made here. A second failure is dropped, and the caller still gets the shortcut error.
  if (!progress.tray_created && s.has_default_icon && s.has_default_icon()) {
    if (auto menu = s.build_tray_menu(progress.loaded)) {
      if (s.create_tray_icon(*menu)) progress.tray_created = true;
    }
  }
  if (s.has_settings_window && s.has_settings_window()) {
    if (!progress.settings_shown && s.show_settings()) (void)s.focus_settings();
    if (show_setup_error) show_setup_error(result.error());
  }
  if (!progress.update_check_started && s.spawn_update_check) s.spawn_update_check();
  return result;
}

void on_exit_event(AppState& state, ExitServices& s) {
  if (s.raise_drag_token_generation) s.raise_drag_token_generation();
  if (s.stop_modifier_hook) s.stop_modifier_hook();
  {
    auto guard = state.lock();
    if (!guard.poisoned()) {
      std::optional<WhisperServerProcess> server = guard->whisper_server;
      // The slot is emptied before the kill, so the state no longer names a server that is being
      // ended.
      guard->whisper_server.reset();
      if (server && s.kill_server_process_tree) s.kill_server_process_tree(*server);
    }
  }
  if (s.end_remaining_servers) s.end_remaining_servers();
}

}  // namespace orvane
