#pragma once
// The capture overlay window's show, hide and size operations, as the
// pipeline and the services call them. The shell implements it over the
// window labelled "capture"; every operation may be called from any thread.
#include <cstdint>
#include <expected>
#include <string>

namespace orvane {

inline constexpr double kCompactOverlayWidth = 298;
inline constexpr double kCompactOverlayHeight = 121;
inline constexpr double kExpandedOverlayWidth = 480;
inline constexpr double kExpandedOverlayHeight = 200;

class CaptureOverlayWindow {
 public:
  virtual ~CaptureOverlayWindow() = default;
  // Each show raises the overlay generation by one.
  virtual std::expected<void, std::string> show_capture_overlay(double width, double height, bool focusable,
                                                                bool focus) = 0;
  virtual std::expected<void, std::string> show_overlay_unfocused() = 0;
  virtual std::expected<void, std::string> show_overlay_focused() = 0;
  virtual std::expected<void, std::string> hide_capture_overlay() = 0;
  // Hides only when no show came after the one that read `generation`.
  virtual std::expected<bool, std::string> hide_overlay_if_current(std::uint64_t generation) = 0;
  virtual std::expected<void, std::string> fit_capture_overlay(double card_height) = 0;
  virtual std::uint64_t overlay_generation() const = 0;

  // The compact, unfocused show that most phases use.
  std::expected<void, std::string> show_compact() {
    return show_capture_overlay(kCompactOverlayWidth, kCompactOverlayHeight, false, false);
  }
};

}  // namespace orvane
