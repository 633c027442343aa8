#pragma once
// What a settings save applies besides the file and the state, over the
// program's own services: the shortcuts, the login entry, the speech server
// and the tray.
#include <expected>
#include <functional>
#include <string>

#include "engine/whisper_server_control.h"
#include "platform/login_autostart.h"
#include "state/settings_save.h"

namespace orvane {

class SaveHooks : public SettingsSaveHooks {
 public:
  using ShortcutRegistration = std::function<std::expected<void, std::string>(const AppSettings&)>;

  SaveHooks(LoginAutostart& autostart, ShortcutRegistration shortcuts, std::function<void()> refresh_tray)
      : autostart_(autostart), shortcuts_(std::move(shortcuts)), refresh_tray_(std::move(refresh_tray)) {}
  std::expected<void, std::string> register_shortcuts(const AppSettings& settings) override {
    return shortcuts_ ? shortcuts_(settings) : std::expected<void, std::string>{};
  }
  std::expected<bool, std::string> autostart_enabled() override { return autostart_.is_enabled(); }
  std::expected<void, std::string> enable_autostart() override { return autostart_.enable(); }
  std::expected<void, std::string> disable_autostart() override { return autostart_.disable(); }
  void stop_whisper_server(AppStateData& data) override { orvane::stop_whisper_server(data); }
  void refresh_tray_menu() override { refresh_tray_(); }

 private:
  LoginAutostart& autostart_;
  ShortcutRegistration shortcuts_;
  std::function<void()> refresh_tray_;
};

}  // namespace orvane
