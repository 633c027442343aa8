/*
 * Turns the shortcut settings into live key registrations and routes key events to the capture
 * pipeline. register_shortcuts checks and parses the settings first, building a table from
 * shortcut id to capture target and mode, then replaces the old registrations with that table. The
 * registered callback looks events up through on_global_shortcut. A paste shortcut made of
 * modifiers alone bypasses the table and arrives through the modifier hook instead.
 */
#include <fmt/format.h>

#include "base/unicode_text.h"
#include "capture/capture_pipeline.h"
#include "capture/capture_texts.h"

#include "config/shortcut_parts.h"

namespace orvane {

bool capture_is_modifier_only_shortcut(std::string_view text) { return is_modifier_only_shortcut(text); }

std::string format_shortcut_registration_error(const std::string& service_error) {
  return fmt::format(fmt::runtime(kRegisterShortcutText), service_error);
}

void on_global_shortcut(const std::vector<ShortcutBinding>& table, const CaptureHandle& app,
                        const ShortcutValue& shortcut, ShortcutState state) {
  for (const auto& binding : table) {
    // The first entry with the id wins, and an event whose id is not in the table is dropped
    // silently.
    if (binding.shortcut_id != shortcut.id) continue;
    handle_capture_shortcut(app, binding.target, state == ShortcutState::Released, binding.mode_id);
    return;
  }
}

std::expected<void, std::string> register_shortcuts(const CaptureHandle& app, const AppSettings& settings) {
  // Compared after trimming, so "F9" and "F9 " count as the same shortcut.
  if (trim(settings.shortcut) == trim(settings.pasteShortcut)) return std::unexpected(std::string(kSameShortcutText));
  if (capture_is_modifier_only_shortcut(settings.shortcut)) return std::unexpected(std::string(kMainModifierOnlyText));
  auto main = parse_shortcut(settings.shortcut);
  if (!main) return std::unexpected(fmt::format(fmt::runtime(kMainShortcutInvalidText), main.error()));
  std::optional<ShortcutValue> paste;
  const bool hook_needed = capture_is_modifier_only_shortcut(settings.pasteShortcut);
  if (!hook_needed) {
    auto parsed = parse_shortcut(settings.pasteShortcut);
    if (!parsed) return std::unexpected(fmt::format(fmt::runtime(kPasteShortcutInvalidText), parsed.error()));
    paste = *parsed;
  }

  std::vector<ShortcutBinding> table{{main->id, CaptureTarget::Review, std::nullopt}};
  std::vector<ShortcutValue> values{*main};
  if (paste) {
    table.push_back({paste->id, CaptureTarget::Paste, std::nullopt});
    values.push_back(*paste);
  }
  for (const auto& mode : settings.proofreadingModes) {
    if (is_blank(mode.shortcut)) continue;
    auto parsed = parse_shortcut(mode.shortcut);
    if (!parsed) return std::unexpected(fmt::format(fmt::runtime(kModeShortcutInvalidText), mode.name, parsed.error()));
    // The table already holds main, a parsed paste shortcut and the earlier modes. A second entry
    // with the same id would never be reached, because the lookup stops at the first match.
    for (const auto& b : table)
      if (b.shortcut_id == parsed->id)
        return std::unexpected(fmt::format(fmt::runtime(kModeShortcutDuplicateText), mode.name));
    // An output mode other than "display" and "obsidian" falls through to Paste.
    CaptureTarget target = mode.outputMode == "display"    ? CaptureTarget::Display
                           : mode.outputMode == "obsidian" ? CaptureTarget::Review
                                                           : CaptureTarget::Paste;
    table.push_back({parsed->id, target, mode.id});
    values.push_back(*parsed);
  }

  // Every settings check lies above this line, so refused settings leave the previous shortcuts
  // working. From here on the old ones are gone, even if a later step fails.
  app->services.modifier_hook->stop();
  if (auto r = app->services.shortcuts->unregister_all(); !r) return std::unexpected(r.error());
  {
    // A failed Escape release is moot once every shortcut is gone.
    auto escape = app->escape_lock.lock();
    if (!escape.poisoned()) escape->release_failed = false;
  }
  auto shared_table = std::make_shared<const std::vector<ShortcutBinding>>(std::move(table));
  // The callbacks hold the app weakly, so a registration does not keep it alive; an event arriving
  // after its end does nothing.
  std::weak_ptr<CaptureApp> weak = app;
  auto registered =
      app->services.shortcuts->register_all(values, [shared_table, weak](const ShortcutValue& v, ShortcutState st) {
        if (auto strong = weak.lock()) on_global_shortcut(*shared_table, strong, v, st);
      });
  if (!registered) return std::unexpected(format_shortcut_registration_error(registered.error()));
  if (hook_needed) {
    auto started = app->services.modifier_hook->start([weak](bool released) {
      if (auto strong = weak.lock()) handle_capture_shortcut(strong, CaptureTarget::Paste, released, std::nullopt);
    });
    if (!started) return std::unexpected(started.error());
  }
  // unregister_all dropped Escape too, so a paste still waiting needs it taken again. The state
  // guard ends with the condition and is not held during the registration.
  if (pending_paste_exists(app->services.state->lock())) {
    if (auto r = register_escape_key(app); !r) return r;
  }
  return {};
}

}  // namespace orvane
