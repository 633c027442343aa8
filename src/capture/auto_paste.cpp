#include <algorithm>
#include <thread>

#include "base/unicode_text.h"
#include "capture/capture_pipeline.h"

namespace orvane {

namespace {

std::vector<NativeWindowHandle> collect_app_window_handles(const CaptureHandle& app) {
  std::vector<NativeWindowHandle> out;
  for (auto label : {kCaptureWindow, kSettingsWindow, kDragTokenWindow})
    if (auto h = app->services.windows->native_window_handle(label)) out.push_back(*h);
  return out;
}

bool is_own(const std::vector<NativeWindowHandle>& own, NativeWindowHandle h) {
  return std::find(own.begin(), own.end(), h) != own.end();
}

// The paste may still go ahead: no drag, the setting on, this paste pending
// and claimed, and the focus still in an editable control of the target.
bool paste_focus_still_valid(const CaptureHandle& app, std::uint64_t generation, NativeWindowHandle target) {
  if (app->drag_state.load() != 0) return false;
  {
    auto guard = app->services.state->lock();
    if (guard.poisoned()) return false;
    const auto& st = *guard;
    if (!st.current_settings.pasteAutoPasteOnFocus || !st.pending_paste ||
        st.pending_paste->overlay_generation != generation || !st.pending_paste->in_use)
      return false;
  }
  const NativeWindowHandle foreground = app->services.delivery->foreground_window();
  return foreground != 0 && foreground == target &&
         app->services.delivery->probe_focused_control_editability(target) == Editability::Editable;
}

}  // namespace

void spawn_auto_paste_watcher(const CaptureHandle& app, std::uint64_t generation) {
  app->services.runtime->spawn_blocking([app, generation] { watch_focus_for_auto_paste(app, generation); });
}

DeliveryOutcome paste_into_foreground(const CaptureHandle& app, const std::string& text,
                                      const std::vector<NativeWindowHandle>& own, std::uint64_t generation) {
  if (is_blank(text)) return DeliveryOutcome::PasteFailed;
  NativeWindowHandle foreground = app->services.delivery->foreground_window();
  if (foreground == 0 || is_own(own, foreground)) return DeliveryOutcome::NoTarget;
  if (app->drag_state.load() != 0) return DeliveryOutcome::NoTarget;
  {
    auto guard = app->services.state->lock();
    if (guard.poisoned()) return DeliveryOutcome::NoTarget;
    const auto& st = *guard;
    if (!st.current_settings.pasteAutoPasteOnFocus || !st.pending_paste ||
        st.pending_paste->overlay_generation != generation || !st.pending_paste->in_use)
      return DeliveryOutcome::NoTarget;
  }
  if (app->services.delivery->probe_focused_control_editability(foreground) != Editability::Editable)
    return DeliveryOutcome::NoTarget;
  auto pasted = app->services.delivery->paste_text(text, true, foreground, [app, generation, foreground] {
    return paste_focus_still_valid(app, generation, foreground);
  });
  return pasted ? DeliveryOutcome::Delivered : DeliveryOutcome::PasteFailed;
}

void watch_focus_for_auto_paste(const CaptureHandle& app, std::uint64_t generation) {
  // A window that was sent the keys and did not take the text is tried
  // again only once the focus has been elsewhere: it is not sent them again
  // and again while the user stays there.
  NativeWindowHandle refused = 0;
  while (true) {
    std::this_thread::sleep_for(app->services.timings.auto_paste_period);
    // Each watcher holds a blocking-pool thread: one whose paste is gone or
    // whose setting was turned off ends at once, not at the next focus.
    {
      auto guard = app->services.state->lock();
      if (guard.poisoned()) return;
      const auto& st = *guard;
      if (!st.current_settings.pasteAutoPasteOnFocus || !st.pending_paste ||
          st.pending_paste->overlay_generation != generation)
        return;
    }
    if (app->drag_state.load() != 0) continue;
    auto own = collect_app_window_handles(app);
    auto [editable, foreground] = app->services.delivery->foreground_is_foreign_editable(own);
    if (foreground != refused) refused = 0;
    if (!editable || foreground == 0 || is_own(own, foreground) || foreground == refused) continue;
    std::string text;
    {
      auto guard = app->services.state->lock();
      if (guard.poisoned()) return;
      auto& st = *guard;
      if (!st.current_settings.pasteAutoPasteOnFocus || !st.pending_paste ||
          st.pending_paste->overlay_generation != generation)
        return;
      if (st.pending_paste->in_use) continue;
      st.pending_paste->in_use = true;
      text = st.pending_paste->text;
    }
    const DeliveryOutcome outcome = paste_into_foreground(app, text, own, generation);
    if (outcome == DeliveryOutcome::Delivered) {
      (void)complete_pending_paste_delivery(app, generation);
      return;
    }
    if (outcome == DeliveryOutcome::PasteFailed) refused = foreground;
    auto guard = app->services.state->lock();
    if (guard.poisoned() || !guard->pending_paste || guard->pending_paste->overlay_generation != generation) return;
    guard->pending_paste->in_use = false;
  }
}

}  // namespace orvane
