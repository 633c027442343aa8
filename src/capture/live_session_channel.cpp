/*
 * Passes one transcription result from the session to a waiting receiver; whichever comes first, a
 * result or a dropped sender, stands and later ones are ignored.
 */
#include "capture/live_session_channel.h"

#include <algorithm>

namespace orvane {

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
    // Checked first, so a result that has arrived wins over an abort or a passed deadline.
    if (result_) return {WaitStatus::Received, *result_};
    if (sender_gone_) return {WaitStatus::SenderGone, std::unexpected(std::string())};
    if (aborted.load()) return {WaitStatus::Aborted, std::unexpected(std::string())};
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {WaitStatus::TimedOut, std::unexpected(std::string())};
    // Setting `aborted` wakes no waiter, so each sleep is cut to 50 ms; with 20 ms left, the
    // deadline ends it instead.
    result_cv_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
  }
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
