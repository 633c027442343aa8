#include <algorithm>

#include "base/unicode_text.h"
#include "capture/capture_pipeline.h"
#include "capture/capture_texts.h"
#include "platform/overlay_geometry.h"

namespace orvane {

namespace {

// A job that Escape or a dismissal aborted no longer owns the busy flag: a
// newer capture may hold it by now.
bool clear_busy_unless_aborted(const CapturePipelineJob& job) {
  if (job.aborted->load()) return false;
  auto guard = job.app->services.state->lock();
  if (!guard.poisoned()) guard->busy = false;
  return true;
}

// A session that failed, or that gave no result in time, still hands over,
// in `heard`, what it had transcribed.
std::optional<std::string> await_live_transcript(CapturePipelineJob& job, std::optional<std::string>& failure,
                                                 std::optional<std::string>& heard) {
  auto& live = *job.live_session;
  if (!live.audio_closed()) live.end_audio();
  std::optional<std::string> transcript;
  if (!live.take_result_receiver()) {
    failure = kLiveAlreadyEndedText;
  } else {
    auto deadline = std::chrono::steady_clock::now() + job.app->services.timings.live_result_bound;
    auto waited = live.wait_result(deadline, *job.aborted);
    switch (waited.status) {
      case LiveSessionChannel::WaitStatus::Received:
        if (waited.result) {
          transcript = *waited.result;
        } else {
          failure = waited.result.error().message;
          heard = waited.result.error().transcript;
        }
        break;
      case LiveSessionChannel::WaitStatus::SenderGone: failure = kLiveEndedText; break;
      case LiveSessionChannel::WaitStatus::TimedOut:
        failure = kLiveTimeoutText;
        heard = live.heard_so_far();
        break;
      case LiveSessionChannel::WaitStatus::Aborted: break;
    }
  }
  job.live_session.reset();
  return transcript;
}

void deliver_paste(CapturePipelineJob& job, const TranscribedText& outcome) {
  auto& app = job.app;
  app->emit_capture_state(CapturePayload::of(phase::kPasting));
  DeliveryOutcome delivered =
      app->services.delivery->deliver_text(outcome.text, job.paste_target, job.settings.pasteDeliveryMode);
  if (delivered == DeliveryOutcome::Delivered) {
    if (!clear_busy_unless_aborted(job)) return;
    (void)app->services.history->record_history(job.settings, "paste", outcome.text, outcome.proofreading_applied,
                                                std::nullopt);
    (void)app->services.overlay->hide_capture_overlay();
    return;
  }
  if (job.aborted->load()) return;
  const bool drag = job.settings.pasteDragDropEnabled;
  const bool auto_paste = job.settings.pasteAutoPasteOnFocus;
  if (!drag && !auto_paste) {
    // Nowhere for the text to wait: show it, as the display target does, and
    // keep it in the history, rather than losing the dictation.
    if (!clear_busy_unless_aborted(job)) return;
    (void)app->services.history->record_history(job.settings, "display", outcome.text, outcome.proofreading_applied,
                                                std::nullopt);
    (void)app->services.overlay->show_capture_overlay(kExpandedOverlayWidth, kExpandedOverlayHeight, true, true);
    auto payload = CapturePayload::of(phase::kDisplayed);
    payload.text = outcome.text;
    payload.message = kUndeliveredPasteText;
    payload.proofreadingApplied = outcome.proofreading_applied;
    payload.manualReason = manual_reason_text(delivered);
    app->emit_capture_state(payload);
    return;
  }
  // Sized after the show, so the size waits with it for the card: a window
  // still showing the card before keeps its size until then.
  (void)(drag ? app->services.overlay->show_overlay_focused() : app->services.overlay->show_overlay_unfocused());
  const std::uint64_t generation = app->services.overlay->overlay_generation();
  (void)app->services.overlay->fit_capture_overlay(overlay_height_for_text(outcome.text));
  {
    auto guard = app->services.state->lock();
    if (!guard.poisoned())
      guard->pending_paste = PendingPaste{outcome.text, generation, outcome.proofreading_applied, false};
  }
  auto payload = CapturePayload::of(phase::kPasteReady);
  payload.text = outcome.text;
  payload.proofreadingApplied = outcome.proofreading_applied;
  payload.manualReason = manual_reason_text(delivered);
  payload.autoPasteOnFocus = auto_paste;
  payload.dragDropEnabled = drag;
  // Escape is registered on the event-loop thread only; the announcement
  // waits for its outcome, which it carries as the message.
  app->post_to_main([app, payload = std::move(payload), auto_paste, generation]() mutable {
    if (auto r = register_escape_key(app); !r) payload.message = r.error();
    app->emit_capture_state(payload, generation);
    if (auto_paste) spawn_auto_paste_watcher(app, generation);
  });
}

void deliver_display(CapturePipelineJob& job, const TranscribedText& outcome) {
  auto& app = job.app;
  if (!clear_busy_unless_aborted(job)) return;
  (void)app->services.history->record_history(job.settings, "display", outcome.text, outcome.proofreading_applied,
                                              std::nullopt);
  (void)app->services.overlay->show_capture_overlay(kExpandedOverlayWidth, kExpandedOverlayHeight, true, true);
  auto payload = CapturePayload::of(phase::kDisplayed);
  payload.text = outcome.text;
  payload.message = kDisplayedMessage;
  payload.proofreadingApplied = outcome.proofreading_applied;
  app->emit_capture_state(payload);
}

void deliver_review(CapturePipelineJob& job, const TranscribedText& outcome) {
  auto& app = job.app;
  if (job.aborted->load()) return;
  // Shown first, so the review remembers the show that puts it on screen.
  (void)app->services.overlay->show_capture_overlay(kExpandedOverlayWidth, kExpandedOverlayHeight, true, true);
  const std::uint64_t generation = app->services.overlay->overlay_generation();
  std::optional<PendingReview> replaced;
  {
    auto guard = app->services.state->lock();
    if (!guard.poisoned()) {
      guard->busy = false;
      replaced =
          std::exchange(guard->pending_review, PendingReview{outcome.text, outcome.proofreading_applied, generation});
    }
  }
  if (replaced) keep_unseen_review(*app, job.settings, *replaced);
  auto payload = CapturePayload::of(phase::kReview);
  payload.text = outcome.text;
  payload.fileName = app->services.today_note_file_name ? app->services.today_note_file_name() : std::string();
  payload.proofreadingApplied = outcome.proofreading_applied;
  app->emit_capture_state(payload);
}

}  // namespace

void run_capture_pipeline(CapturePipelineJob job) {
  auto app = job.app;
  std::optional<std::string> failure;
  std::optional<std::string> live_transcript;
  std::optional<std::string> uncorrected;
  if (job.live_session) live_transcript = await_live_transcript(job, failure, uncorrected);

  std::optional<TranscribedText> outcome;
  if (!failure && !job.aborted->load()) {
    TranscribeRequest request{job.settings,          job.recording_file,       live_transcript, job.mode_id,
                              job.clipboard_context, job.mode_by_own_shortcut, job.target,      job.aborted};
    auto result = app->services.transcriber->transcribe_and_proofread(request);
    if (result) {
      outcome = std::move(*result);
    } else {
      failure = std::move(result.error().message);
      uncorrected = std::move(result.error().transcript);
    }
  }
  std::error_code ignored;
  std::filesystem::remove(job.recording_file, ignored);

  if (job.aborted->load()) {
    app->end_job(job.aborted);
    app->post_to_main([app] { unregister_escape_key(app); });
    return;
  }
  if (failure) {
    app->end_job(job.aborted);
    // The correction failed, or the transcription was cut short: the text
    // is not delivered, but it is the user's dictation (perhaps paid for), so
    // the history keeps it for copying.
    if (uncorrected && !is_blank(*uncorrected))
      (void)app->services.history->record_history(job.settings, "display", *uncorrected, false, std::nullopt);
    report_capture_error(app, std::move(*failure));
    app->post_to_main([app] { unregister_escape_key(app); });
    return;
  }
  switch (job.target) {
    case CaptureTarget::Paste: deliver_paste(job, *outcome); break;
    case CaptureTarget::Display: deliver_display(job, *outcome); break;
    default: deliver_review(job, *outcome); break;
  }
  app->end_job(job.aborted);
  // Escape stays only while a paste waits; the release checks that itself.
  app->post_to_main([app] { unregister_escape_key(app); });
}

}  // namespace orvane
