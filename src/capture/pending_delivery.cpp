/*
 * Settles a capture result that is still waiting for the user: a review is rejected, edited or
 * approved, a paste is completed, and either can be dismissed. The waiting items live in the
 * shared capture state, so functions change or take them out under its lock and do the overlay,
 * history and shortcut work once it is released. The second half keeps the Escape shortcut
 * registered while a paste waits. That part holds escape_lock first and takes the state lock
 * inside it, so code holding the state lock must not ask for escape_lock.
 */
#include <cstdio>

#include <fmt/format.h>

#include "capture/capture_pipeline.h"
#include "capture/capture_texts.h"

namespace orvane {

// The review is dropped before the overlay is touched, so an overlay that can't be shown returns
// its error with the review already gone and no rejected state emitted.
std::expected<void, std::string> reject_pending_review(const CaptureHandle& app) {
  {
    auto guard = app->services.state->lock();
    if (guard.poisoned()) return std::unexpected(poisoned_state_error(guard));
    guard->pending_review.reset();
  }
  if (auto shown = app->services.overlay->show_compact(); !shown) return shown;
  // Read after show_compact, so the delayed hide is given the generation in force once the compact
  // overlay is up.
  const std::uint64_t generation = app->services.overlay->overlay_generation();
  app->emit_capture_state(CapturePayload::of(phase::kRejected));
  hide_overlay_after_delay(app, generation);
  return {};
}

// Replaces the text alone; the other fields of the waiting review stay as they were. Without a
// waiting review nothing is stored and the caller gets an error text.
std::expected<void, std::string> update_pending_review_text(const CaptureHandle& app, std::string text) {
  auto guard = app->services.state->lock();
  if (guard.poisoned()) return std::unexpected(poisoned_state_error(guard));
  if (!guard->pending_review) return std::unexpected(std::string(kNoPendingReviewText));
  guard->pending_review->text = std::move(text);
  return {};
}

std::expected<void, std::string> approve_pending_review_with_text(const CaptureHandle& app, std::string text) {
  // The edited text has to be in the state first, because the save call below is given no text of
  // its own.
  if (auto r = update_pending_review_text(app, std::move(text)); !r) return r;
  app->services.review->save_pending_to_daily_note();
  return {};
}

// A review without a generation counts as on screen. With one, the numbers must match: a review
// from overlay 4 is no longer on screen once the overlay is at 5.
bool review_on_screen(CaptureApp& app, const PendingReview& review) {
  return !review.overlay_generation || *review.overlay_generation == app.services.overlay->overlay_generation();
}

void keep_unseen_review(CaptureApp& app, const AppSettings& settings, const PendingReview& review) {
  (void)app.services.history->record_history(settings, "display", review.text, review.proofreading_applied,
                                             std::nullopt);
}

// Clears a waiting review and paste alike. With a poisoned state that part is skipped, but Escape,
// the drag token window and the overlay are still put away.
std::expected<void, std::string> dismiss_pending_delivery(const CaptureHandle& app) {
  std::uint8_t running = static_cast<std::uint8_t>(DragState::Running);
  // Moves the drag to CancelRequested only from Running; in another state the exchange fails and
  // the drag is left as it is.
  app->drag_state.compare_exchange_strong(running, static_cast<std::uint8_t>(DragState::CancelRequested));
  // A job waiting on a stalled peer is let go, and with it the busy flag.
  const bool job_aborted = app->abort_running_job();
  std::optional<PendingReview> unseen;
  AppSettings settings;
  {
    auto guard = app->services.state->lock();
    if (!guard.poisoned()) {
      if (guard->pending_review && !review_on_screen(*app, *guard->pending_review)) {
        // Moving out of an optional leaves it engaged, so the reset below is still what empties
        // the slot.
        unseen = std::move(guard->pending_review);
        settings = guard->current_settings;
      }
      guard->pending_review.reset();
      // Must come before pending_paste is reset, as it asks whether one was there. With only a
      // review waiting and no job aborted, busy keeps its value.
      if (guard->pending_paste || job_aborted) guard->busy = false;
      guard->pending_paste.reset();
    }
  }
  if (unseen) keep_unseen_review(*app, settings, *unseen);
  app->post_to_main([app] { unregister_escape_key(app); });
  (void)hide_drag_token_window(app, std::nullopt);
  return app->services.overlay->hide_capture_overlay();
}

// With a generation, only the paste of that overlay is completed: asked for 7 while 8 waits, it
// returns an error and leaves 8 in place. Without one, whichever paste waits is taken.
std::expected<void, std::string> complete_pending_paste_delivery(const CaptureHandle& app,
                                                                 std::optional<std::uint64_t> generation) {
  PendingPaste paste;
  AppSettings settings;
  {
    auto guard = app->services.state->lock();
    if (guard.poisoned()) return std::unexpected(poisoned_state_error(guard));
    auto& st = *guard;
    if (generation) {
      if (!st.pending_paste || st.pending_paste->overlay_generation != *generation)
        return std::unexpected(std::string(kPendingPasteChangedText));
    } else if (!st.pending_paste) {
      return std::unexpected(std::string(kNoPendingPasteText));
    }
    // Taking the paste and clearing busy under one lock means a second call finds nothing and
    // can't record the same paste twice.
    paste = std::move(*st.pending_paste);
    st.pending_paste.reset();
    st.busy = false;
    settings = st.current_settings;
  }
  (void)app->services.history->record_history(settings, "paste", paste.text, paste.proofreading_applied, std::nullopt);
  app->post_to_main([app] { unregister_escape_key(app); });
  // If this generation isn't hidden now, one more try follows after paste_hide_retry, and its
  // result is ignored.
  if (!app->services.overlay->hide_overlay_if_current(paste.overlay_generation))
    hide_overlay_after_paste(app, paste.overlay_generation);
  return {};
}

void hide_overlay_after_paste(const CaptureHandle& app, std::uint64_t generation) {
  app->run_after(app->services.timings.paste_hide_retry,
                 [app, generation] { (void)app->services.overlay->hide_overlay_if_current(generation); });
}

namespace {

bool escape_wanted(const CaptureHandle& app) { return pending_paste_exists(app->services.state->lock()); }

// One of up to three tries, numbered 0 to 2. Tries 0 and 1 schedule the next one when the release
// fails; try 2 logs the error and sets release_failed.
void unregister_escape_attempt(const CaptureHandle& app, int attempt) {
  auto escape = app->escape_lock.lock();
  if (escape.poisoned()) return;
  // Asked again on each try, since a new paste may have arrived since the release was posted and
  // would need the key.
  if (escape_wanted(app)) return;
  if (!app->services.shortcuts->is_registered(kEscapeShortcut)) {
    escape->release_failed = false;
    return;
  }
  auto released = app->services.shortcuts->unregister_one(kEscapeShortcut);
  if (released) {
    escape->release_failed = false;
    return;
  }
  if (attempt >= 2) {
    std::string line = fmt::format(fmt::runtime(kReleaseEscapeText), released.error());
    std::fprintf(stderr, "%s\n", line.c_str());
    // Escape stays swallowed until a later release succeeds: the next
    // dismissal, completion or Escape press tries again.
    escape->release_failed = true;
    return;
  }
  // Let go before the retry is scheduled, as the next try takes escape_lock again.
  escape.unlock();
  // The wait runs on a timer, so the event-loop thread never sleeps.
  app->run_after(app->services.timings.escape_release_retry, [app, attempt] {
    app->post_to_main([app, attempt] { unregister_escape_attempt(app, attempt + 1); });
  });
}

}  // namespace

std::expected<void, std::string> register_escape_key(const CaptureHandle& app) {
  auto escape = app->escape_lock.lock();
  if (escape.poisoned()) return std::unexpected(poisoned_lock_error(escape));
  if (!escape_wanted(app)) {
    if (escape->release_failed) {
      // unregister_escape_key takes escape_lock itself, so it has to be free before the call.
      escape.unlock();
      unregister_escape_key(app);
    }
    return {};
  }
  if (app->services.shortcuts->is_registered(kEscapeShortcut)) return {};
  // The stored handler holds a weak pointer so that the registration alone doesn't keep the app
  // alive.
  std::weak_ptr<CaptureApp> weak = app;
  auto registered =
      app->services.shortcuts->register_one(kEscapeShortcut, [weak](const ShortcutValue&, ShortcutState st) {
        if (auto strong = weak.lock()) on_escape_shortcut(strong, st);
      });
  if (!registered) return std::unexpected(fmt::format(fmt::runtime(kRegisterEscapeText), registered.error()));
  escape->release_failed = false;
  return {};
}

void unregister_escape_key(const CaptureHandle& app) { unregister_escape_attempt(app, 0); }

void on_escape_shortcut(const CaptureHandle& app, ShortcutState state) {
  // Acts on the press alone; otherwise letting go of the key would count as a second Escape.
  if (state != ShortcutState::Pressed) return;
  bool paste_pending;
  {
    auto guard = app->services.state->lock();
    if (guard.poisoned()) return;
    paste_pending = guard->pending_paste.has_value();
  }
  if (paste_pending) {
    app->services.runtime->spawn([app] { (void)dismiss_pending_delivery(app); });
  } else {
    // Nothing waits, yet Escape is still ours: a release failed before.
    unregister_escape_key(app);
  }
}

}  // namespace orvane
