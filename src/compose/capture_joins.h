#pragma once
// The pipeline's interfaces filled with the real neighbours: transcription
// and correction, the live session, history, the review approval and the
// sounds. The assembled pipeline (desktop_capture.h) builds one of each and
// hands them to its CaptureServices.
#include <cstdint>
#include <memory>

#include "capture/capture_app.h"
#include "platform/app_paths.h"
#include "providers/provider_context.h"

namespace orvane {

class SoundSink;

class ProviderTranscriber : public Transcriber {
 public:
  explicit ProviderTranscriber(const ProviderContext& ctx) : ctx_(ctx) {}
  // Runs the providers' coroutine on the run time and waits for it; the job
  // calls this from the blocking pool, never from an I/O thread.
  std::expected<TranscribedText, TranscribeFailure> transcribe_and_proofread(const TranscribeRequest& request) override;

 private:
  const ProviderContext& ctx_;
};

// The session of the provider the settings choose, when it streams for them.
class ProviderLiveTranscription : public LiveTranscription {
 public:
  explicit ProviderLiveTranscription(const ProviderContext& ctx) : ctx_(ctx) {}
  std::shared_ptr<LiveSessionChannel> start_session(const AppSettings& settings, std::uint32_t sample_rate,
                                                    std::uint16_t channels) override;

 private:
  const ProviderContext& ctx_;
};

class ServiceHistory : public HistoryRecorder {
 public:
  // The file is written on the run time's blocking pool: a completion on the
  // event-loop thread must not wait for the disk. Nobody reads the result.
  ServiceHistory(const AppPaths& paths, TaskRuntime& runtime) : paths_(paths), runtime_(runtime) {}
  std::expected<void, std::string> record_history(const AppSettings& settings, std::string_view target,
                                                  const std::string& text, bool proofreading_applied,
                                                  std::optional<std::string> file_name) override;

 private:
  const AppPaths& paths_;
  TaskRuntime& runtime_;
};

class ServiceReviewApproval : public ReviewApproval {
 public:
  ServiceReviewApproval(AppState& state, const AppPaths& paths, EventEmitter& events, CaptureOverlayWindow& overlay)
      : state_(state), paths_(paths), events_(events), overlay_(overlay) {}
  // The delayed hide after "saved" or "error" is the pipeline's own; the
  // note is written on the blocking pool, not on the event-loop thread.
  void attach(const CaptureHandle& app) { app_ = app; }
  void save_pending_to_daily_note() override;

 private:
  AppState& state_;
  const AppPaths& paths_;
  EventEmitter& events_;
  CaptureOverlayWindow& overlay_;
  std::weak_ptr<CaptureApp> app_;
};

class ServiceSounds : public SoundEffects {
 public:
  ServiceSounds(const AppPaths& paths, SoundSink& sink) : paths_(paths), sink_(sink) {}
  std::optional<std::filesystem::path> resolve_sound_file(const AppSettings& settings, SoundKind kind) override;
  void play_sound_file(const std::filesystem::path& file, float volume) override;

 private:
  const AppPaths& paths_;
  SoundSink& sink_;
};

}  // namespace orvane
