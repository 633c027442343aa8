/*
 * Carries a settings record from start-up to the readers and from a save to the file, the hooks
 * and the shared state. Start-up stores the loaded record and then raises the ready flag, which
 * get_settings waits for before it copies the record under the lock. A save does its fallible
 * outside work first and takes the state lock only once the file is written, so a failure before
 * that leaves the record in memory unchanged.
 */
#include "state/settings_save.h"

#include "config/settings_file.h"
#include "config/settings_json.h"
#include "config/settings_load.h"
#include "config/settings_validation.h"

namespace orvane {
namespace {

// Marks the settings ready when it goes out of scope, whatever the path.
class SettingsReadyOnExit {
 public:
  explicit SettingsReadyOnExit(AppState& state) : state_(state) {}
  ~SettingsReadyOnExit() { state_.mark_settings_ready(); }
  SettingsReadyOnExit(const SettingsReadyOnExit&) = delete;
  SettingsReadyOnExit& operator=(const SettingsReadyOnExit&) = delete;

 private:
  AppState& state_;
};

}  // namespace

bool speech_engine_settings_changed(const AppSettings& a, const AppSettings& b) {
  return a.transcriptionProvider != b.transcriptionProvider || a.whisperModel != b.whisperModel ||
         a.whisperCppBinary != b.whisperCppBinary || a.whisperCppModel != b.whisperCppModel;
}

std::expected<void, std::string> save_settings(const SettingsServices& services, AppState& state,
                                               const AppSettings& settings) {
  if (auto valid = validate_settings(settings); !valid) return valid;
  // Comes before the file and the record, so a refused shortcut leaves both as they were.
  if (auto registered = services.hooks.register_shortcuts(settings); !registered) return registered;

  auto enabled = services.hooks.autostart_enabled();
  if (!enabled) return std::unexpected(enabled.error());
  // Only a difference touches the service: already on and wanted on calls neither hook.
  if (*enabled != settings.autostart) {
    auto changed = settings.autostart ? services.hooks.enable_autostart() : services.hooks.disable_autostart();
    if (!changed) return changed;
  }

  if (auto written = write_settings_file(services.paths, settings); !written) return written;

  {
    auto guard = state.lock();
    if (guard.poisoned()) return std::unexpected(poisoned_state_error(guard));
    // Must precede the assignment below, which overwrites the old record compared here.
    if (speech_engine_settings_changed(guard->current_settings, settings)) services.hooks.stop_whisper_server(*guard);
    guard->current_settings = settings;
    // Failed emits are dropped: the save has already taken effect.
    (void)services.events.emit_to(kCaptureWindow, "settings-updated", settings_to_json(guard->current_settings));
    (void)services.events.emit_to(kSettingsWindow, "activity", nlohmann::ordered_json{{"phase", "saved"}});
  }

  // The hook reads the current record itself, so it runs once the guard's block has ended.
  services.hooks.refresh_tray_menu();
  return {};
}

std::expected<AppSettings, std::string> get_settings(AppState& state) {
  state.wait_settings_ready();
  auto guard = state.lock();
  if (guard.poisoned()) return std::unexpected(poisoned_state_error(guard));
  return guard->current_settings;
}

// Replaces the whole AppStateData, so the capture, server and update parts return to their
// defaults along with the new settings.
std::expected<void, std::string> store_loaded_settings(AppState& state, AppSettings loaded) {
  SettingsReadyOnExit ready(state);
  // Declared after `ready`, so the lock is released before the flag is set.
  auto guard = state.lock();
  if (guard.poisoned()) return std::unexpected(poisoned_state_error(guard));
  *guard = AppStateData(std::move(loaded));
  return {};
}

std::expected<AppSettings, std::string> load_and_store_settings(AppState& state, const AppPaths& paths) {
  // Covers a throw from load_settings; on the normal path the flag is set twice, which changes
  // nothing.
  SettingsReadyOnExit ready(state);
  AppSettings loaded = load_settings(paths);
  if (auto stored = store_loaded_settings(state, loaded); !stored) return std::unexpected(stored.error());
  return loaded;
}

}  // namespace orvane
