#pragma once
// The tray icon "main-tray": its menu built from the settings, the routing of
// menu clicks, and the correction-mode choice that writes settings.json.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/event_emitter.h"
#include "platform/tray.h"
#include "state/app_state.h"

namespace orvane {

inline constexpr const char* kTrayIconId = "main-tray";
inline constexpr const char* kTrayTooltip = "Orvane";
inline constexpr std::string_view kModeItemPrefix = "proofreading-mode:";
inline constexpr const char* kModeSubmenuId = "text-correction-modes";
inline constexpr const char* kShowItemId = "show";
inline constexpr const char* kQuitItemId = "quit";
inline constexpr const char* kModeNotFoundText = "テキスト補正モードが見つかりません。";

std::expected<TrayMenu, std::string> build_tray_menu(const AppSettings& settings);

// Writes settings.json after validating the record (the settings writer).
using SettingsFileWriter = std::function<std::expected<void, std::string>(const AppSettings&)>;

struct TrayContext {
  AppState& state;
  EventEmitter& events;
  Tray& tray;
  SettingsFileWriter write_settings_file;
  std::function<std::expected<void, std::string>()> show_settings_window;
  std::function<void(int)> request_exit;
  // The compact JSON form of the whole record, as "settings-updated" carries it.
  std::function<nlohmann::ordered_json(const AppSettings&)> settings_json;
};

// The menu's event handler, on the event-loop thread; every error is dropped.
void on_tray_menu_event(TrayContext& ctx, std::string_view id);

std::expected<void, std::string> select_tray_proofreading_mode(TrayContext& ctx, std::string_view mode_id);

// Rebuilds the menu from the current settings; reports nothing.
void refresh_tray_menu(AppState& state, Tray& tray);

}  // namespace orvane
