#pragma once
// Serving and saving the settings: the get_settings and save_settings
// commands, and the setup step that puts the loaded record in place.
#include <expected>
#include <string>

#include "config/app_settings.h"
#include "platform/app_paths.h"
#include "platform/event_emitter.h"
#include "state/app_state.h"

namespace orvane {

// What a save applies besides the file and the state; the wiring code fills
// these in with the shortcut registration, the login-autostart service, the
// speech engine and the tray.
class SettingsSaveHooks {
 public:
  virtual ~SettingsSaveHooks() = default;
  // Re-registers every global shortcut from the record; its text on failure.
  virtual std::expected<void, std::string> register_shortcuts(const AppSettings& settings) = 0;
  // The login-autostart service; errors are the service's own text.
  virtual std::expected<bool, std::string> autostart_enabled() = 0;
  virtual std::expected<void, std::string> enable_autostart() = 0;
  virtual std::expected<void, std::string> disable_autostart() = 0;
  // Called with the state lock held: takes the running speech server out of
  // `data` and ends its process tree. Cannot fail.
  virtual void stop_whisper_server(AppStateData& data) = 0;
  // Called after the state lock is released; rebuilds the tray menu from the
  // current record and drops its own errors.
  virtual void refresh_tray_menu() = 0;
};

struct SettingsServices {
  const AppPaths& paths;
  EventEmitter& events;
  SettingsSaveHooks& hooks;
};

// True when transcriptionProvider, whisperModel, whisperCppBinary or
// whisperCppModel differ, byte for byte.
bool speech_engine_settings_changed(const AppSettings& old_settings, const AppSettings& new_settings);

// Validation, shortcuts, login autostart, settings.json, then under the state
// lock: stopping the speech server when its settings changed, the new record,
// "settings-updated" to the capture window and "activity" (phase "saved") to
// the settings window; after the lock the tray menu. The first failure ends
// the save; earlier steps stay in effect. Event-loop thread.
std::expected<void, std::string> save_settings(const SettingsServices& services, AppState& state,
                                               const AppSettings& settings);

// Waits until start-up has stored the loaded record, then copies it. The
// reply is settings_to_json (compact) of the copy. Any thread.
std::expected<AppSettings, std::string> get_settings(AppState& state);

// Setup's storing step: a fresh AppStateData made from the loaded record, then
// settings_ready. The flag is set on every outcome (a poisoned lock, an
// exception), so get_settings never waits for a start-up that failed; it
// then answers with the poison text or the record the state holds.
std::expected<void, std::string> store_loaded_settings(AppState& state, AppSettings loaded);

// load_settings followed by store_loaded_settings; the flag is set even when
// loading itself throws. Returns the loaded record for the later setup steps.
std::expected<AppSettings, std::string> load_and_store_settings(AppState& state, const AppPaths& paths);

}  // namespace orvane
