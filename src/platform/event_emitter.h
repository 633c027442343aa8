#pragma once
// Events from the native side to the web-view windows.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane {

// Window labels of the views.
inline constexpr std::string_view kSettingsWindow = "settings";
inline constexpr std::string_view kCaptureWindow = "capture";
inline constexpr std::string_view kDragTokenWindow = "drag-token";

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Callable from any thread; events to one window arrive in the order sent.
  virtual std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                   const nlohmann::ordered_json& payload) = 0;
  virtual std::expected<void, std::string> emit_all(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace orvane
