/*
 * Turns a text into an estimated card height, a card height into a window height, and a window
 * size into physical pixels and a position on a monitor. The text estimate decodes UTF-8 into
 * columns and columns into wrapped lines. Placement scales each logical length separately, then
 * combines the results in wrapping 32-bit integers. Nothing here keeps state, so the calls need no
 * order.
 */
#include "platform/overlay_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/unicode_text.h"
#include "platform/capture_overlay_window.h"

namespace orvane {
namespace {

// 32-bit wrapping arithmetic without signed overflow.
std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t wrap_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Doubles near 298 lie about 5.7e-14 apart, so this tolerance amounts to exact equality with the
// compact width.
constexpr double kWidthTolerance = 2.220446049250313e-16;
constexpr double kRaisedMargin = 24;

}  // namespace

std::int32_t to_i32_saturating(double value) {
  // NaN compares false with both bounds and needs its own test; the bounds come before the cast
  // because converting an out-of-range double is undefined.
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
  p.ph = to_i32_saturating(h * s);
  const double margin = std::abs(w - kCompactOverlayWidth) < kWidthTolerance ? 0.0 : kRaisedMargin;
  p.margin = to_i32_saturating(margin * s);
  p.pw = to_i32_saturating(w * s);
  const std::int32_t W = static_cast<std::int32_t>(m.width);
  const std::int32_t H = static_cast<std::int32_t>(m.height);
  // A width of 298 at scale 1.5 gives pw 447; on a monitor 1920 wide at x 0 that leaves 1473, and
  // x becomes 736.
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

namespace {

// East Asian Wide and Fullwidth blocks (CJK, kana, Hangul, full-width forms,
// the common emoji blocks); the web front end's estimate holds the same list.
constexpr std::pair<char32_t, char32_t> kWideRanges[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

bool is_wide(char32_t c) {
  for (auto [first, last] : kWideRanges) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

// Columns of one line: two for a full-width character, one for any other.
// A malformed byte counts as one narrow character.
std::uint64_t line_columns(std::string_view piece) {
  std::uint64_t columns = 0;
  std::size_t i = 0;
  while (i < piece.size()) {
    const auto lead = static_cast<unsigned char>(piece[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // The shift leaves the lead byte's payload bits: E4 B8 AD starts as 0x4, grows to 0x138, then
    // to 0x4E2D, which is wide.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= piece.size() || (static_cast<unsigned char>(piece[i + k]) & 0xC0) != 0x80) {
        // A cut-off or broken sequence uses up only its lead byte, so decoding resumes at the very
        // next one.
        length = 1;
        c = lead;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(piece[i + k]) & 0x3F);
    }
    columns += is_wide(c) ? 2 : 1;
    i += length;
  }
  return columns;
}

// The transcript column holds 18 full-width characters (12.16 px each in
// 224 px), so 36 columns.
constexpr std::uint64_t kColumnsPerLine = 36;

}  // namespace

double overlay_height_for_text(std::string_view text) {
  if (is_blank(text)) return 73;
  std::uint64_t lines = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    // Rounds up, so 37 columns take two lines; an empty piece, such as the one after a final
    // newline, still takes one.
    lines += std::max<std::uint64_t>(1, (line_columns(piece) + kColumnsPerLine - 1) / kColumnsPerLine);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // One line gives 93 and eight give 212; nine would give 229, so the cap of 220 holds from there.
  const double height = 76.0 + 17.0 * static_cast<double>(lines);
  return std::min(220.0, height);
}

double overlay_window_height_for_card(double card_height) {
  // The bounds match the card's own extremes plus 48: 73 for a blank text gives 121, the cap of
  // 220 gives 268.
  return std::min(268.0, std::max(121.0, card_height + 48.0));
}

}  // namespace orvane
