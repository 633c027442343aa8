#include "capture/active_recording.h"
#include "capture/capture_pipeline.h"

namespace orvane {

namespace {

// Whether this event ends a recording of its target in the input mode the
// settings hold now.
bool ends_recording(const AppSettings& settings, CaptureTarget target, bool released) {
  const std::string& mode = target == CaptureTarget::Paste ? settings.pasteInputMode : settings.inputMode;
  return (mode == "hold" && released) || (mode == "toggle" && !released);
}

}  // namespace

void handle_capture_shortcut(const CaptureHandle& app, CaptureTarget target, bool released,
                             std::optional<std::string> mode_id) {
  if (app->drag_state.load() != 0) return;
  enum class Action { None, Approve, ReplacePaste, Start, Stop };
  Action action = Action::None;
  {
    auto guard = app->services.state->lock();
    if (guard.poisoned()) return;
    auto& st = *guard;
    // The approval acts only on the review the overlay shows: a later show
    // (another capture, an error) means the user no longer sees it.
    const bool approvable = st.pending_review && review_on_screen(*app, *st.pending_review);
    if (target == CaptureTarget::Review && approvable && !released && !mode_id) {
      action = Action::Approve;
    } else if (st.starting) {
      // The microphone is still opening: the stop is kept for when it runs,
      // so a tap shorter than the start cannot leave it on.
      if (st.starting->target == target && ends_recording(st.current_settings, target, released))
        st.starting->stop_requested = true;
      return;
    } else if (target == CaptureTarget::Paste && st.pending_paste && !released) {
      action = Action::ReplacePaste;
    } else if (st.busy) {
      return;
    } else if (st.active_recording) {
      if (st.capture_target.value_or(CaptureTarget::Review) != target) return;
      if (ends_recording(st.current_settings, target, released)) action = Action::Stop;
    } else if (!released) {
      action = Action::Start;
    }
    // Taken with the decision, so that no other event starts a second one.
    if (action == Action::Start || action == Action::ReplacePaste) st.starting = StartingCapture{target, false};
  }
  switch (action) {
    case Action::None: return;
    case Action::Approve: app->services.review->save_pending_to_daily_note(); return;
    case Action::ReplacePaste:
      (void)dismiss_pending_delivery(app);
      start_recording(app, CaptureTarget::Paste, std::move(mode_id));
      return;
    case Action::Start: start_recording(app, target, std::move(mode_id)); return;
    case Action::Stop: stop_recording(app); return;
  }
}

}  // namespace orvane
