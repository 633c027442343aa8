#pragma once
// The capture side of a recording's live transcription session: where the
// recording's audio goes (the session's own unbounded queue, chunks then one
// end-of-audio item) and the session's one-shot result.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture_ports.h"

namespace orvane {

class LiveSessionChannel {
 public:
  // The session's audio sender, which never waits, so the microphone's
  // callback may call it.
  struct AudioSink {
    std::function<void(std::vector<float>)> send;
    std::function<void()> end;
    // True once the session reads no more audio.
    std::function<bool()> closed;
  };
  // `heard` gives what the session has heard so far, for a wait that ends
  // without its result.
  explicit LiveSessionChannel(AudioSink sink, std::function<std::optional<std::string>()> heard = {})
      : sink_(std::move(sink)), heard_(std::move(heard)) {}

  // Capture side. A send after the session stopped reading is dropped.
  void send_chunk(std::vector<float> chunk) const { sink_.send(std::move(chunk)); }
  void end_audio() const { sink_.end(); }  // the absent item; later sends are dropped
  bool audio_closed() const { return sink_.closed(); }
  std::optional<std::string> heard_so_far() const { return heard_ ? heard_() : std::nullopt; }

  // The one result receiver; false when it was already taken.
  bool take_result_receiver();
  enum class WaitStatus { Received, SenderGone, TimedOut, Aborted };
  struct WaitResult {
    WaitStatus status;
    TranscriptResult result;
  };
  // Waits until the result comes, the sender is gone, `deadline` passes or
  // `aborted` becomes true (checked every 50 ms).
  WaitResult wait_result(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& aborted);

  // Session side.
  void send_result(TranscriptResult result);
  void drop_result_sender();  // ends without a result

 private:
  const AudioSink sink_;
  const std::function<std::optional<std::string>()> heard_;
  std::mutex mutex_;
  std::condition_variable result_cv_;
  bool receiver_taken_ = false;
  std::optional<TranscriptResult> result_;
  bool sender_gone_ = false;
};

}  // namespace orvane
