/*
 * Turns the capture payloads into the JSON the view receives and stamps each card with the overlay
 * show it belongs to. The serializers leave unset optional members out, and CaptureCardEmitter
 * adds the generation as an event passes through, so most senders need not know it.
 */
#include "capture/capture_events.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

namespace orvane {

nlohmann::ordered_json serialize_capture_payload(const CapturePayload& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["phase"] = std::string(p.phase);
  // Tests presence, not value: an autoPasteOnFocus set to false is still written, while an unset
  // one has no key.
  if (p.text) j["text"] = *p.text;
  if (p.fileName) j["fileName"] = *p.fileName;
  if (p.message) j["message"] = *p.message;
  if (p.proofreadingApplied) j["proofreadingApplied"] = *p.proofreadingApplied;
  if (p.manualReason) j["manualReason"] = std::string(*p.manualReason);
  if (p.autoPasteOnFocus) j["autoPasteOnFocus"] = *p.autoPasteOnFocus;
  if (p.dragDropEnabled) j["dragDropEnabled"] = *p.dragDropEnabled;
  return j;
}

std::expected<void, std::string> CaptureCardEmitter::emit_to(std::string_view label, std::string_view event,
                                                             const nlohmann::ordered_json& payload) {
  // Other windows, other events, non-object payloads and cards already carrying a generation go
  // through unchanged.
  if (label != kCaptureWindow || event != kCaptureStateEvent || !payload.is_object() ||
      payload.contains(kCardGenerationMember))
    return inner_.emit_to(label, event, payload);
  nlohmann::ordered_json named = payload;
  // Read at sending time, so a card meant for an earlier show must bring its own number.
  named[kCardGenerationMember] = overlay_.overlay_generation();
  return inner_.emit_to(label, event, named);
}

nlohmann::ordered_json serialize_audio_level(const AudioLevel& level) {
  // The shortest decimal that reads back as the same float, carried as the
  // double of that decimal so the writer does not print float noise.
  auto number = [](float v) -> nlohmann::ordered_json {
    // JSON has no NaN or infinity, so such a level becomes null.
    if (!std::isfinite(v)) return nullptr;
    // For 0.1f the text is "0.1" and the double prints as 0.1; a direct cast would print
    // 0.10000000149011612.
    return std::stod(fmt::format("{}", v));
  };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["rms"] = number(level.rms);
  j["peak"] = number(level.peak);
  return j;
}

nlohmann::ordered_json serialize_drag_token_state(const DragTokenState& state) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (state.accentColor) j["accentColor"] = *state.accentColor;
  if (state.customAccentColor) j["customAccentColor"] = *state.customAccentColor;
  return j;
}

}  // namespace orvane
