#pragma once
// What a transcription is asked and what it answers, as the providers serve
// it and the dictation pipeline's ports hand it on.
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/app_settings.h"
#include "state/capture_state.h"

namespace orvane {

struct TranscribeRequest {
  AppSettings settings;
  std::filesystem::path recording;
  std::optional<std::string> live_transcript;
  std::optional<std::string> mode_id;
  std::optional<std::string> clipboard_context;
  bool mode_by_own_shortcut = false;
  CaptureTarget target = CaptureTarget::Review;
  // Raised when the dictation is given up: its requests end and the call
  // returns without waiting for them.
  std::shared_ptr<const std::atomic<bool>> cancel;
};

// Why the text step failed; a failed correction still holds the transcript it
// was given, and a transcription cut short what it had heard by then: the
// user's dictation all the same.
struct TranscribeFailure {
  TranscribeFailure(std::string message, std::optional<std::string> transcript = std::nullopt)
      : message(std::move(message)), transcript(std::move(transcript)) {}
  std::string message;
  std::optional<std::string> transcript;
};

// A transcript, or the failure with whatever was transcribed before it.
using TranscriptResult = std::expected<std::string, TranscribeFailure>;

}  // namespace orvane
