/*
 * Builds the tray menu from the settings and acts on its clicks. A click's id is routed by prefix
 * or exact match; choosing a mode changes the settings under the state lock, writes the file,
 * tells the capture window and then rebuilds the menu, so the check mark follows the new default.
 */
#include "app/tray_menu.h"

namespace orvane {
std::expected<TrayMenu, std::string> build_tray_menu(const AppSettings& settings) {
  TrayMenuItem modes{TrayMenuItem::Kind::Submenu, kModeSubmenuId, "テキスト補正", true, false, {}};
  for (const ProofreadingMode& mode : settings.proofreadingModes) {
    // Only modes with this flag are listed, so when the default mode lacks it no item is checked.
    if (!mode.useForObsidian) continue;
    modes.children.push_back({TrayMenuItem::Kind::Check,
                              std::string(kModeItemPrefix) + mode.id,
                              mode.name,
                              true,
                              mode.id == settings.defaultProofreadingMode,
                              {}});
  }
  TrayMenu menu;
  menu.items.push_back(std::move(modes));
  menu.items.push_back({TrayMenuItem::Kind::Separator, "", "", true, false, {}});
  menu.items.push_back({TrayMenuItem::Kind::Item, kShowItemId, "設定を開く", true, false, {}});
  menu.items.push_back({TrayMenuItem::Kind::Item, kQuitItemId, "終了", true, false, {}});
  return menu;
}

void on_tray_menu_event(TrayContext& ctx, std::string_view id) {
  // The prefix is tested first and stripped: proofreading-mode:abc selects mode abc, and a mode
  // whose id is show is not taken for the settings item.
  if (id.size() >= kModeItemPrefix.size() && id.starts_with(kModeItemPrefix)) {
    (void)select_tray_proofreading_mode(ctx, id.substr(kModeItemPrefix.size()));
  } else if (id == kShowItemId) {
    if (ctx.show_settings_window) (void)ctx.show_settings_window();
  } else if (id == kQuitItemId) {
    if (ctx.request_exit) ctx.request_exit(0);
  }
}

std::expected<void, std::string> select_tray_proofreading_mode(TrayContext& ctx, std::string_view mode_id) {
  {
    auto guard = ctx.state.lock();
    if (guard.poisoned()) return std::unexpected(poisoned_state_error(guard));
    AppSettings& settings = guard->current_settings;
    const ProofreadingMode* chosen = nullptr;
    for (const ProofreadingMode& mode : settings.proofreadingModes) {
      if (mode.id == mode_id) {
        chosen = &mode;
        break;
      }
    }
    if (!chosen) return std::unexpected(std::string(kModeNotFoundText));
    // Copy before assigning: the mode lives inside the record being changed.
    std::string id = chosen->id;
    std::string prompt = chosen->prompt;
    settings.defaultProofreadingMode = std::move(id);
    settings.proofreadingPrompt = std::move(prompt);
    if (!ctx.write_settings_file) return std::unexpected(std::string("settings writer is not available"));
    // The state lock is still held for the write and the event, so no other change made under it
    // falls between them. A failed write returns before the event and the menu rebuild.
    if (auto written = ctx.write_settings_file(settings); !written) return std::unexpected(written.error());
    (void)ctx.events.emit_to(kCaptureWindow, "settings-updated",
                             ctx.settings_json ? ctx.settings_json(settings) : nlohmann::ordered_json::object());
  }
  // This call takes the state lock itself, so the guard's scope has to end before it.
  refresh_tray_menu(ctx.state, ctx.tray);
  return {};
}

void refresh_tray_menu(AppState& state, Tray& tray) {
  std::optional<AppSettings> copy;
  {
    auto guard = state.lock();
    if (guard.poisoned()) {
      guard.unlock();
      return;
    }
    // Working from a copy lets the menu be built and handed to the tray with the lock released.
    copy = guard->current_settings;
  }
  auto menu = build_tray_menu(*copy);
  if (!menu) return;
  if (!tray.has_icon(kTrayIconId)) return;
  (void)tray.set_menu(kTrayIconId, *menu);
}

}  // namespace orvane
