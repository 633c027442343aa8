/*
 * Turns overlay sizes into scaled pixels and a position centred at the bottom of a monitor, and
 * estimates card heights from text. Conversions from double saturate and the sums after them wrap,
 * so extreme sizes cause no signed overflow.
 */
#include "app/overlay_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/capture_overlay_window.h"
#include "app/unicode_text.h"

namespace orvane {
namespace {

// 32-bit wrapping arithmetic without signed overflow.
std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t wrap_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

constexpr double kWidthTolerance = 2.220446049250313e-16;
constexpr double kRaisedMargin = 24;

}  // namespace

std::int32_t to_i32_saturating(double value) {
  // NaN compares false with both limits, so without this test it would reach the cast, whose
  // result would be undefined.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);  // truncates toward zero
}

OverlayPlacement place_on_monitor(const MonitorInfo& m, double w, double h) {
  OverlayPlacement p;
  const double s = m.scale;
  // On a 1920 by 1080 monitor at 0,0 with scale 1.5, a non-compact 400 by 200 overlay gives ph
  // 300, margin 36 and pw 600, so x is 1320 / 2 = 660 and y is 1080 - 336 = 744.
  p.ph = to_i32_saturating(h * s);
  // From 2 upwards neighbouring doubles lie further apart than the tolerance, so only an exactly
  // equal width counts as compact and gets no margin.
  const double margin = std::abs(w - kCompactOverlayWidth) < kWidthTolerance ? 0.0 : kRaisedMargin;
  p.margin = to_i32_saturating(margin * s);
  p.pw = to_i32_saturating(w * s);
  const std::int32_t W = static_cast<std::int32_t>(m.width);
  const std::int32_t H = static_cast<std::int32_t>(m.height);
  const std::int32_t free_width = wrap_sub(W, p.pw);
  // INT32_MIN / 2 is fine; only INT32_MIN / -1 could overflow.
  p.position.x = wrap_add(m.x, free_width / 2);
  p.position.y = wrap_sub(wrap_add(m.y, H), wrap_add(p.ph, p.margin));
  return p;
}

std::optional<OverlayPosition> overlay_position(const std::optional<MonitorInfo>& monitor, double width,
                                                double height) {
  if (!monitor) return std::nullopt;
  return place_on_monitor(*monitor, width, height).position;
}

double overlay_height_for_text(std::string_view text) {
  if (is_blank(text)) return 73;
  std::uint64_t lines = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    // UTF-16 units: one per code point, two beyond the Basic Multilingual Plane
    // (a 4-byte UTF-8 sequence).
    std::uint64_t units = 0;
    for (unsigned char c : piece) {
      if ((c & 0xC0) != 0x80) ++units;
      if (c >= 0xF0) ++units;
    }
    // A line wraps at 20 units and an empty one still counts as one: 45 units give (45 + 19) / 20
    // = 3 lines, hence a height of 127.
    lines += std::max<std::uint64_t>(1, (units + 19) / 20);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const double height = 76.0 + 17.0 * static_cast<double>(lines);
  return std::min(220.0, height);
}

double overlay_window_height_for_card(double card_height) {
  // The limits match the text heights plus 48: blank text at 73 gives 121, and the cap of 220
  // gives 268.
  return std::min(268.0, std::max(121.0, card_height + 48.0));
}

}  // namespace orvane
