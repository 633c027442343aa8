#include "capture/capture_pipeline.h"

namespace orvane {

void report_capture_error(const CaptureHandle& app, std::string message) {
  {
    auto guard = app->services.state->lock();
    if (!guard.poisoned()) guard->busy = false;
  }
  show_capture_error(app, std::move(message));
}

void show_capture_error(const CaptureHandle& app, std::string message) {
  (void)app->services.overlay->show_compact();
  const std::uint64_t generation = app->services.overlay->overlay_generation();
  auto payload = CapturePayload::of(phase::kError);
  payload.message = std::move(message);
  app->emit_capture_state(payload);
  hide_overlay_after_delay(app, generation);
}

void hide_overlay_after_delay(const CaptureHandle& app, std::uint64_t generation) {
  // Counted from when the view has drawn the card, so it can be read however
  // late the page paints; tied to its own show, so a capture started
  // meanwhile keeps its overlay.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto hide = [app, generation, done] {
    if (!done->exchange(true)) (void)app->services.overlay->hide_overlay_if_current(generation);
  };
  app->services.overlay->when_card_drawn(generation,
                                         [app, hide] { app->run_after(app->services.timings.error_hide_delay, hide); });
  app->run_after(app->services.timings.card_drawn_bound, hide);
}

}  // namespace orvane
