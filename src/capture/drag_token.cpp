/*
 * Hides the drag token window and retries on failure, with a generation counter telling whether a
 * retry still concerns the hide that scheduled it.
 */
#include "capture/capture_pipeline.h"
#include "capture/capture_texts.h"

namespace orvane {

std::expected<void, std::string> hide_drag_token_window(const CaptureHandle& app,
                                                        std::optional<std::uint64_t> expected_generation) {
  std::uint64_t n;
  if (expected_generation) {
    std::uint64_t g = *expected_generation;
    // Expected 7 and found 7 moves the counter to 8 and goes on to hide; if it already stands at
    // 9, a newer show or hide has taken over and this ends as a success.
    if (!app->drag_token_generation.compare_exchange_strong(g, g + 1)) return {};
    n = *expected_generation + 1;
  } else {
    n = app->drag_token_generation.fetch_add(1) + 1;
  }
  if (!app->services.windows->window_exists(kDragTokenWindow))
    return std::unexpected(std::string(kNoDragTokenWindowText));
  auto hidden = app->services.windows->hide_window(kDragTokenWindow);
  if (hidden) return {};
  // The retries run later through run_after; the caller still gets the first error.
  repeat_hide_drag_token(app, app->services.timings.drag_token_hide_retry, n);
  return std::unexpected(hidden.error());
}

namespace {
void hide_drag_token_attempt(const CaptureHandle& app, std::uint64_t generation, int attempt) {
  if (app->drag_token_generation.load() != generation) return;
  if (app->services.windows->hide_window(kDragTokenWindow)) return;
  // Attempts 0, 1 and 2 may run, so up to three retries follow the first failed hide.
  if (attempt + 1 >= 3) return;
  app->run_after(app->services.timings.drag_token_hide_retry,
                 [app, generation, attempt] { hide_drag_token_attempt(app, generation, attempt + 1); });
}
}  // namespace

void repeat_hide_drag_token(const CaptureHandle& app, std::chrono::milliseconds first_delay, std::uint64_t generation) {
  app->run_after(first_delay, [app, generation] { hide_drag_token_attempt(app, generation, 0); });
}

}  // namespace orvane
