#include "capture/active_recording.h"
#include "capture/capture_pipeline.h"
#include "capture/capture_texts.h"

namespace orvane {

namespace {

void finish_failed_stop(const CaptureHandle& app, const std::shared_ptr<LiveSessionChannel>& live,
                        const std::shared_ptr<std::atomic<bool>>& job, std::string message) {
  if (live) live->end_audio();
  app->end_job(job);
  if (!job->load()) report_capture_error(app, std::move(message));
  app->post_to_main([app] { unregister_escape_key(app); });
}

}  // namespace

namespace {

void stop_matching(const CaptureHandle& app, std::optional<std::uint64_t> recording_id) {
  std::unique_ptr<ActiveRecording> recording;
  CapturePipelineJob job;
  {
    auto guard = app->services.state->lock();
    if (guard.poisoned() || !guard->active_recording) return;
    if (recording_id && guard->active_recording->id != *recording_id) return;
    auto& st = *guard;
    recording.reset(st.active_recording.release());
    st.active_recording = ActiveRecordingSlot(nullptr, nullptr);
    job.target = st.capture_target.value_or(CaptureTarget::Review);
    st.capture_target.reset();
    job.mode_id = std::exchange(st.capture_mode_id, std::nullopt);
    job.mode_by_own_shortcut = std::exchange(st.mode_by_own_shortcut, false);
    job.clipboard_context = std::exchange(st.clipboard_context, std::nullopt);
    job.paste_target = std::exchange(st.paste_target, std::nullopt);
    st.busy = true;
    job.settings = st.current_settings;
  }
  job.live_session = std::move(recording->live_session);
  job.app = app;
  play_capture_sound(app, job.settings, SoundKind::Stop);
  job.recording_file = recording_folder(*app) / new_recording_file_name();
  recording->stream.reset();  // the microphone stops; no callback runs after this

  // From here on the overlay's own dismissal (or the exit) can give the job
  // up; a provider that goes silent ends it by itself. Escape stays with the
  // other applications: it is taken only while a paste waits.
  job.aborted = app->begin_job(job.recording_file);

  // The file write and the job itself block: they belong on the blocking pool.
  auto shared_recording = std::shared_ptr<ActiveRecording>(std::move(recording));
  app->services.runtime->spawn_blocking([app, shared_recording, job = std::move(job)]() mutable {
    std::expected<void, std::string> written;
    {
      auto samples = shared_recording->buffers->samples.lock();
      if (samples.poisoned()) {
        written = std::unexpected(std::string(kRecordingBufferText));
      } else {
        written = write_recording_file(job.recording_file, *samples, shared_recording->sample_rate,
                                       shared_recording->channels);
      }
    }
    {
      std::lock_guard lock(shared_recording->buffers->live_mutex);
      shared_recording->buffers->live_chunks.reset();
    }
    shared_recording.reset();
    if (!written) return finish_failed_stop(app, job.live_session, job.aborted, written.error());
    app->emit_capture_state(CapturePayload::of(phase::kTranscribing));
    run_capture_pipeline(std::move(job));
  });
}

}  // namespace

void stop_recording(const CaptureHandle& app) { stop_matching(app, std::nullopt); }

void stop_recording_of(const CaptureHandle& app, std::uint64_t recording_id) { stop_matching(app, recording_id); }

}  // namespace orvane
