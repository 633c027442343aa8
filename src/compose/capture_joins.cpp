#include "compose/capture_joins.h"

#include <functional>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "capture/capture_pipeline.h"
#include "platform/audio/sound_output.h"
#include "providers/provider_table.h"
#include "providers/text_correction.h"
#include "services/daily_note.h"
#include "services/history_store.h"
#include "services/sound_effects.h"

namespace orvane {

namespace {

// Drops the events of a dictation that was given up: a late "proofreading"
// must not reach the card of the capture that came after it.
class CancelGatedEmitter : public EventEmitter {
 public:
  CancelGatedEmitter(EventEmitter& inner, std::shared_ptr<const std::atomic<bool>> cancel)
      : inner_(inner), cancel_(std::move(cancel)) {}
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const nlohmann::ordered_json& payload) override {
    if (cancel_ && cancel_->load()) return {};
    return inner_.emit_to(label, event, payload);
  }
  std::expected<void, std::string> emit_all(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (cancel_ && cancel_->load()) return {};
    return inner_.emit_all(event, payload);
  }

 private:
  EventEmitter& inner_;
  std::shared_ptr<const std::atomic<bool>> cancel_;
};

// What one dictation's provider steps run with; the coroutine owns it, so it
// outlives a job that stopped waiting.
struct JobProviders {
  JobProviders(const ProviderContext& base, const std::shared_ptr<const std::atomic<bool>>& cancel)
      : emitter(base.emitter(), cancel), ctx(base.for_job(emitter, cancel)) {}
  CancelGatedEmitter emitter;
  ProviderContext ctx;
};

}  // namespace

std::expected<TranscribedText, TranscribeFailure> ProviderTranscriber::transcribe_and_proofread(
    const TranscribeRequest& r) {
  auto job = std::make_shared<JobProviders>(ctx_, r.cancel);
  auto future = boost::asio::co_spawn(
      ctx_.runtime().executor(),
      [job, inputs = r]() -> Task<std::expected<ProofreadOutcome, TranscribeFailure>> {
        co_return co_await orvane::transcribe_and_proofread(job->ctx, inputs);
      },
      boost::asio::use_future);
  // A given-up dictation stops waiting here; its requests see the same flag
  // and end within about a second, freeing their pool threads.
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (r.cancel && r.cancel->load()) return std::unexpected(std::string(kCancelledText));
  }
  auto result = future.get();
  if (!result) return std::unexpected(result.error());
  return TranscribedText{result->text, result->proofreadingApplied};
}

std::shared_ptr<LiveSessionChannel> ProviderLiveTranscription::start_session(const AppSettings& settings,
                                                                             std::uint32_t sample_rate,
                                                                             std::uint16_t channels) {
  auto started = start_live_session(ctx_, settings, sample_rate, channels);
  if (!started) return nullptr;
  auto session = std::make_shared<SonioxRealtimeSession>(std::move(*started));
  // The microphone callback feeds the session's own sender, which never waits.
  LiveAudioSender sender = session->audio;
  // The channel goes when the recording and the job have let go of it; a
  // session still running then (the job gave up waiting or was aborted) is
  // cancelled, so no connection outlives its dictation.
  struct CancelOnRelease {
    std::function<void()> cancel;
    ~CancelOnRelease() {
      if (cancel) cancel();
    }
  };
  auto release = std::make_shared<CancelOnRelease>();
  release->cancel = session->cancel;
  auto channel = std::make_shared<LiveSessionChannel>(
      LiveSessionChannel::AudioSink{[sender](std::vector<float> chunk) { sender.send(std::move(chunk)); },
                                    [sender] { sender.end(); }, [sender, release] { return sender.closed(); }},
      session->heard);
  if (!session->result) {
    channel->take_result_receiver();  // the job then reports the session as already over
    return channel;
  }
  std::weak_ptr<LiveSessionChannel> weak = channel;
  // Only the receiver waits here; the senders belong to the recording and the
  // job, which let go of them when they end, whatever the peer does.
  auto receiver = std::make_shared<LiveResultReceiver>(std::move(*session->result));
  session.reset();
  boost::asio::co_spawn(
      ctx_.runtime().executor(),
      [receiver, weak]() -> boost::asio::awaitable<void> {
        auto result = co_await receiver->receive();
        auto target = weak.lock();
        if (!target) co_return;
        if (result) target->send_result(std::move(*result));
        else target->drop_result_sender();
      },
      boost::asio::detached);
  return channel;
}

std::expected<void, std::string> ServiceHistory::record_history(const AppSettings& settings, std::string_view target,
                                                                const std::string& text, bool proofreading_applied,
                                                                std::optional<std::string> file_name) {
  runtime_.spawn_blocking([paths = &paths_, settings, target = std::string(target), text, proofreading_applied,
                           file_name = std::move(file_name)]() mutable {
    orvane::record_history(*paths, settings, std::move(target), text, proofreading_applied, std::move(file_name));
  });
  return {};
}

void ServiceReviewApproval::save_pending_to_daily_note() {
  auto app = app_.lock();
  auto save = [this, app] {
    orvane::save_pending_to_daily_note(state_, paths_, events_, overlay_, [app, this] {
      if (app) hide_overlay_after_delay(app, overlay_.overlay_generation());
    });
  };
  if (app) app->services.runtime->spawn_blocking(save);
  else save();
}

std::optional<std::filesystem::path> ServiceSounds::resolve_sound_file(const AppSettings& settings, SoundKind kind) {
  return orvane::resolve_sound_file(paths_, settings,
                                    kind == SoundKind::Start ? SoundEffectKind::Start : SoundEffectKind::Stop);
}

void ServiceSounds::play_sound_file(const std::filesystem::path& file, float volume) {
  orvane::play_sound_file(sink_, file, volume);
}

}  // namespace orvane
