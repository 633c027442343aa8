#pragma once
// The capture state that AppStateData holds for the dictation pipeline.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

enum class CaptureTarget : std::uint8_t { Review, Paste, Display };

// The recording in progress (stream, samples, rate, channels, last levels).
// The pipeline fills this in; the state only owns it.
// The deleter travels with the pointer, so the state needs no link to it.
struct ActiveRecording;
using ActiveRecordingSlot = std::unique_ptr<ActiveRecording, void (*)(ActiveRecording*)>;

struct PendingReview {
  std::string text;
  bool proofreading_applied = false;
  // The overlay show that put this review on screen; the approval shortcut
  // acts only while no later show replaced it.
  std::optional<std::uint64_t> overlay_generation;
};

struct PendingPaste {
  std::string text;
  std::uint64_t overlay_generation = 0;
  bool proofreading_applied = false;
  bool in_use = false;  // a drag or an auto-paste is delivering it
};

}  // namespace orvane
