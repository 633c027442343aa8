#pragma once
// The pipeline's interfaces filled with the real neighbours: transcription
// and correction, the live Soniox session, history, the review approval, the
// sounds and the key store. The assembled pipeline (desktop_capture.h)
// builds one of each and hands them to its CaptureServices.
#include <memory>

#include "capture/capture_app.h"
#include "platform/app_paths.h"
#include "providers/provider_context.h"

namespace orvane {

class SoundSink;
class KeyProtector;

class ProviderTranscriber : public Transcriber {
 public:
  explicit ProviderTranscriber(const ProviderContext& ctx) : ctx_(ctx) {}
  // Runs the providers' coroutine on the run time and waits for it; the job
  // calls this from the blocking pool, never from an I/O thread.
  std::expected<TranscribedText, TranscribeFailure> transcribe_and_proofread(const TranscribeRequest& request) override;

 private:
  const ProviderContext& ctx_;
};

class SonioxLiveTranscription : public LiveTranscription {
 public:
  explicit SonioxLiveTranscription(const ProviderContext& ctx) : ctx_(ctx) {}
  void start_session(LiveSessionParams params, std::shared_ptr<LiveSessionChannel> channel) override;

 private:
  const ProviderContext& ctx_;
};

class ServiceHistory : public HistoryRecorder {
 public:
  // With a run time, the file is written on its blocking pool: a completion
  // on the event-loop thread must not wait for the disk. Nobody reads the result.
  explicit ServiceHistory(const AppPaths& paths, TaskRuntime* runtime = nullptr) : paths_(paths), runtime_(runtime) {}
  std::expected<void, std::string> record_history(const AppSettings& settings, std::string_view target,
                                                  const std::string& text, bool proofreading_applied,
                                                  std::optional<std::string> file_name) override;

 private:
  const AppPaths& paths_;
  TaskRuntime* runtime_;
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

class ServiceApiKeys : public ApiKeys {
 public:
  ServiceApiKeys(const AppPaths& paths, const KeyProtector& protector) : paths_(paths), protector_(protector) {}
  std::expected<std::string, std::string> load_api_key(std::string_view provider) override;

 private:
  const AppPaths& paths_;
  const KeyProtector& protector_;
};

}  // namespace orvane
