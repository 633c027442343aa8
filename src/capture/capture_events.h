#pragma once
// Payloads of "capture-state", "activity", "audio-level" and
// "drag-token-state", and their JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/capture_overlay_window.h"
#include "platform/event_emitter.h"

namespace orvane {

namespace phase {
inline constexpr std::string_view kRecording = "recording";
inline constexpr std::string_view kTranscribing = "transcribing";
inline constexpr std::string_view kProofreading = "proofreading";
inline constexpr std::string_view kPasting = "pasting";
inline constexpr std::string_view kPasteReady = "paste-ready";
inline constexpr std::string_view kReview = "review";
inline constexpr std::string_view kDisplayed = "displayed";
inline constexpr std::string_view kSaved = "saved";
inline constexpr std::string_view kRejected = "rejected";
inline constexpr std::string_view kError = "error";
}  // namespace phase

inline constexpr std::string_view kCaptureStateEvent = "capture-state";
inline constexpr std::string_view kActivityEvent = "activity";
inline constexpr std::string_view kAudioLevelEvent = "audio-level";
inline constexpr std::string_view kDragTokenStateEvent = "drag-token-state";

struct CapturePayload {
  std::string_view phase;
  std::optional<std::string> text;
  std::optional<std::string> fileName;
  std::optional<std::string> message;
  std::optional<bool> proofreadingApplied;
  std::optional<std::string_view> manualReason;
  std::optional<bool> autoPasteOnFocus;
  std::optional<bool> dragDropEnabled;

  static CapturePayload of(std::string_view phase) {
    CapturePayload p;
    p.phase = phase;
    return p;
  }
};

struct AudioLevel {
  float rms = 0;
  float peak = 0;
};

struct DragTokenState {
  std::optional<std::string> accentColor;
  std::optional<std::string> customAccentColor;
};

nlohmann::ordered_json serialize_capture_payload(const CapturePayload& payload);

// The member of a "capture-state" payload that names the overlay show the
// card belongs to: the overlay generation when it was sent. The view tells
// the overlay by it which card it holds and has drawn, and which card a
// dismissal is meant for.
inline constexpr const char* kCardGenerationMember = "generation";

// Passes events on, each "capture-state" to the capture window with its
// card's generation added (one that names its own is left as it is).
class CaptureCardEmitter : public EventEmitter {
 public:
  CaptureCardEmitter(EventEmitter& inner, const CaptureOverlayWindow& overlay) : inner_(inner), overlay_(overlay) {}
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const nlohmann::ordered_json& payload) override;
  std::expected<void, std::string> emit_all(std::string_view event, const nlohmann::ordered_json& payload) override {
    return inner_.emit_all(event, payload);
  }

 private:
  EventEmitter& inner_;
  const CaptureOverlayWindow& overlay_;
};

nlohmann::ordered_json serialize_audio_level(const AudioLevel& level);
nlohmann::ordered_json serialize_drag_token_state(const DragTokenState& state);

}  // namespace orvane
