#pragma once
// The dictation pipeline's part of the shared state, and the small types it
// holds. Kept free of the pipeline's own headers: every room that reads the
// shared state includes this.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

// A top-level window of the desktop, as the text delivery addresses it.
using NativeWindowHandle = std::uintptr_t;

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

// A start under way: the shortcut handler has chosen to record and the
// microphone is being opened, outside the lock, which under load takes
// seconds. What the shortcut says meanwhile (its release in hold mode, the
// next press in toggle mode) is kept here and done once the recording
// exists; a start that fails takes it away with it.
struct StartingCapture {
  CaptureTarget target = CaptureTarget::Review;
  bool stop_requested = false;
};

// Read and written under the state's lock.
struct CaptureState {
  // At most one of the two: a start under way, or the recording it made.
  std::optional<StartingCapture> starting;
  ActiveRecordingSlot active_recording{nullptr, nullptr};
  std::optional<std::string> capture_mode_id;
  std::optional<std::string> clipboard_context;
  // The window that had the focus when the capture began: where a paste goes.
  std::optional<NativeWindowHandle> paste_target;
  std::optional<CaptureTarget> capture_target;
  bool mode_by_own_shortcut = false;
  bool busy = false;
  std::optional<PendingReview> pending_review;
  std::optional<PendingPaste> pending_paste;
};

}  // namespace orvane
