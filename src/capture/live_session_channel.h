#pragma once
// The two channels between a recording and its live transcription session:
// an unbounded audio queue (chunks, then one end-of-audio item) and a one-shot
// result. The recording holds the capture side, the session task the other.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_ports.h"

namespace orvane {

class LiveSessionChannel {
 public:
  // Where the audio goes when a session reads it straight from the capture
  // side (the real-time provider's own sender) instead of from this queue.
  // Set once, before the channel is handed to the recording.
  struct AudioSink {
    std::function<void(std::vector<float>)> send;
    std::function<void()> end;
    std::function<bool()> closed;
  };
  void set_audio_sink(AudioSink sink);

  // Capture side. A send after the session closed its receiver is dropped.
  void send_chunk(std::vector<float> chunk);
  void end_audio();  // the absent item; later sends are dropped
  bool audio_closed() const;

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

  // Session side. pop_audio blocks for the next item: a chunk, or nullopt for
  // the end of audio (also when the capture side is gone).
  std::optional<std::vector<float>> pop_audio();
  // Non-blocking: false when nothing is queued yet.
  bool try_pop_audio(std::optional<std::vector<float>>& item);
  void close_audio_receiver();
  void send_result(TranscriptResult result);
  void drop_result_sender();  // ends without a result

 private:
  mutable std::mutex mutex_;
  std::optional<AudioSink> sink_;
  std::condition_variable audio_cv_, result_cv_;
  std::deque<std::optional<std::vector<float>>> audio_;
  bool audio_ended_ = false, receiver_closed_ = false;
  bool receiver_taken_ = false;
  std::optional<TranscriptResult> result_;
  bool sender_gone_ = false;
};

}  // namespace orvane
