#pragma once
// The capture overlay's arithmetic, kept free of windows so it can be checked
// number by number: card height for a text, window height for a card, and
// the bottom-centre position on a monitor.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/shell.h"

namespace orvane {

struct OverlayPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const OverlayPosition&) const = default;
};

// Physical sizes and the position of one placement.
struct OverlayPlacement {
  std::int32_t pw = 0;
  std::int32_t ph = 0;
  std::int32_t margin = 0;
  OverlayPosition position;
};

// Truncation toward zero into 32 bits, saturating; NaN gives 0.
std::int32_t to_i32_saturating(double value);

// Flush with the bottom edge for the compact width (298), 24 logical pixels
// above it for any other width; centred horizontally.
OverlayPlacement place_on_monitor(const MonitorInfo& monitor, double width, double height);
std::optional<OverlayPosition> overlay_position(const std::optional<MonitorInfo>& monitor, double width, double height);

// The estimated card height (logical pixels) for a text, before the capture
// view has drawn it: 36 columns a line, a full-width character taking two.
// The view then asks for the height it measures.
double overlay_height_for_text(std::string_view text);

// The window is 48 logical pixels taller than its card, kept in 121..268.
double overlay_window_height_for_card(double card_height);

}  // namespace orvane
