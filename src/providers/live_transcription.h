#pragma once
// The capture side's ends of a live transcription connection: the sender of
// audio chunks and the receiver of the final result.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "providers/transcribe_request.h"

namespace orvane {

namespace detail {
struct LiveAudioChannel;
struct LiveResultChannel;
}  // namespace detail

// One end of the unbounded audio channel; copies are further senders. Never
// waits, so the audio thread may call it.
class LiveAudioSender {
 public:
  LiveAudioSender() = default;
  explicit LiveAudioSender(std::shared_ptr<detail::LiveAudioChannel> channel);
  LiveAudioSender(const LiveAudioSender&);
  LiveAudioSender& operator=(const LiveAudioSender&);
  LiveAudioSender(LiveAudioSender&&) noexcept;
  LiveAudioSender& operator=(LiveAudioSender&&) noexcept;
  ~LiveAudioSender();

  // Interleaved samples of one microphone buffer; dropped when the session is over.
  void send(std::vector<float> chunk) const;
  // The end of audio.
  void end() const;
  // True once the session has stopped reading audio.
  bool closed() const;

 private:
  void release();
  std::shared_ptr<detail::LiveAudioChannel> channel_;
};

// The one-shot result: the transcript, or the failure with the text heard
// before it.
class LiveResultReceiver {
 public:
  explicit LiveResultReceiver(std::shared_ptr<detail::LiveResultChannel> channel);
  LiveResultReceiver(LiveResultReceiver&&) noexcept = default;
  LiveResultReceiver& operator=(LiveResultReceiver&&) noexcept = default;

  // None when the session ended without sending its result.
  boost::asio::awaitable<std::optional<TranscriptResult>> receive();

 private:
  std::shared_ptr<detail::LiveResultChannel> channel_;
};

// The capture side of one live Soniox session.
struct SonioxRealtimeSession {
  LiveAudioSender audio;
  std::optional<LiveResultReceiver> result;
  // For a capture side that gives up on the session: its connection is
  // dropped and its task ends (with a failure nobody needs to read). Any
  // thread; nothing once the session is over.
  std::function<void()> cancel;
  // What the session has heard so far, as its transcript would read; none
  // while that is blank. For a capture side that stops waiting for the
  // result. Any thread, also after the session is over.
  std::function<std::optional<std::string>()> heard;
};

}  // namespace orvane
