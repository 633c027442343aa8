#include "capture/live_session_channel.h"

namespace orvane {

void LiveSessionChannel::set_audio_sink(AudioSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void LiveSessionChannel::send_chunk(std::vector<float> chunk) {
  if (sink_) return sink_->send(std::move(chunk));
  {
    std::lock_guard lock(mutex_);
    if (audio_ended_ || receiver_closed_) return;
    audio_.emplace_back(std::move(chunk));
  }
  audio_cv_.notify_all();
}

void LiveSessionChannel::end_audio() {
  if (sink_) return sink_->end();
  {
    std::lock_guard lock(mutex_);
    if (audio_ended_ || receiver_closed_) return;
    audio_ended_ = true;
    audio_.emplace_back(std::nullopt);
  }
  audio_cv_.notify_all();
}

bool LiveSessionChannel::audio_closed() const {
  if (sink_) return sink_->closed();
  std::lock_guard lock(mutex_);
  return audio_ended_ || receiver_closed_;
}

bool LiveSessionChannel::take_result_receiver() {
  std::lock_guard lock(mutex_);
  if (receiver_taken_) return false;
  receiver_taken_ = true;
  return true;
}

LiveSessionChannel::WaitResult LiveSessionChannel::wait_result(std::chrono::steady_clock::time_point deadline,
                                                               const std::atomic<bool>& aborted) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (result_) return {WaitStatus::Received, *result_};
    if (sender_gone_) return {WaitStatus::SenderGone, std::unexpected(std::string())};
    if (aborted.load()) return {WaitStatus::Aborted, std::unexpected(std::string())};
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {WaitStatus::TimedOut, std::unexpected(std::string())};
    result_cv_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
  }
}

std::optional<std::vector<float>> LiveSessionChannel::pop_audio() {
  std::unique_lock lock(mutex_);
  audio_cv_.wait(lock, [this] { return !audio_.empty(); });
  auto item = std::move(audio_.front());
  audio_.pop_front();
  return item;
}

bool LiveSessionChannel::try_pop_audio(std::optional<std::vector<float>>& item) {
  std::lock_guard lock(mutex_);
  if (audio_.empty()) return false;
  item = std::move(audio_.front());
  audio_.pop_front();
  return true;
}

void LiveSessionChannel::close_audio_receiver() {
  std::lock_guard lock(mutex_);
  receiver_closed_ = true;
  audio_.clear();
}

void LiveSessionChannel::send_result(TranscriptResult result) {
  {
    std::lock_guard lock(mutex_);
    if (result_ || sender_gone_) return;
    result_ = std::move(result);
  }
  result_cv_.notify_all();
}

void LiveSessionChannel::drop_result_sender() {
  {
    std::lock_guard lock(mutex_);
    if (result_) return;
    sender_gone_ = true;
  }
  result_cv_.notify_all();
}

}  // namespace orvane
