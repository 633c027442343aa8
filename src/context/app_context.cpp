/*
 * Assembles the constant data the application starts from: window definitions, command grants,
 * updater settings, package data and an icon drawn in code. build_app_context checks the version
 * and development address first, fills the context, then checks the window patterns of the grants
 * and adds the updater values. A failed check throws, so no partly built context is returned.
 */
#include "config/update_constants.h"
#include "context/app_context.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace orvane {
namespace {

constexpr std::uint32_t kIconSize = 32;

// The product icon at 32 × 32: a rounded violet square on transparency.
const std::array<std::uint8_t, std::size_t{kIconSize} * kIconSize * 4>& icon_pixels() {
  // Drawn once, on the first call. Static storage keeps the pixel address valid for the rest of
  // the program, which matters because build_app_context passes on a bare pointer.
  static const auto pixels = [] {
    std::array<std::uint8_t, std::size_t{kIconSize} * kIconSize * 4> px{};
    const double radius = 7.0, inset = 1.0, edge = kIconSize - inset;
    for (std::uint32_t y = 0; y < kIconSize; ++y) {
      for (std::uint32_t x = 0; x < kIconSize; ++x) {
        const double cx = x + 0.5, cy = y + 0.5;
        // Distance beyond the straight part of the square, which spans 8 to 24 on each axis; it is
        // 0 inside that span. Only near a corner are qx and qy both positive, and hypot then
        // rounds the corner.
        const double qx = std::max({inset + radius - cx, 0.0, cx - (edge - radius)});
        const double qy = std::max({inset + radius - cy, 0.0, cy - (edge - radius)});
        const double outside = std::hypot(qx, qy) - radius;
        // Fades the edge over one pixel. Pixel (2, 3) has qx 5.5 and qy 4.5, a distance of about
        // 7.11, so outside is 0.11, coverage 0.39 and alpha 100.
        const double coverage = std::clamp(0.5 - outside, 0.0, 1.0);
        const bool inside_box = cx > inset && cx < edge && cy > inset && cy < edge;
        std::uint8_t* p = &px[std::size_t{y * kIconSize + x} * 4];
        // A light microphone bar in the middle.
        const bool mark = cx > 13 && cx < 19 && cy > 8 && cy < 21;
        p[0] = mark ? 0xF4 : 0x6D;
        p[1] = mark ? 0xF1 : 0x4A;
        p[2] = mark ? 0xFF : 0xE8;
        p[3] = inside_box ? static_cast<std::uint8_t>(std::lround(coverage * 255)) : 0;
      }
    }
    return px;
  }();
  return pixels;
}

// visible is not set here or in small_window, so it keeps its default of false in all three
// definitions.
WindowDefinition settings_window() {
  WindowDefinition w;
  w.label = "settings";
  w.url = "index.html";
  w.title = "Orvane";
  w.width = 980;
  w.height = 760;
  w.min_width = 760;
  w.min_height = 620;
  w.decorations = false;
  w.resizable = true;
  w.center = true;
  w.shadow = true;
  w.drag_drop_enabled = true;
  return w;
}

// Shared by the frameless, transparent windows that stay on top. An absent minimum size means the
// definition sets no lower limit.
WindowDefinition small_window(std::string label, std::string url, double width, double height,
                              std::optional<double> min_w, std::optional<double> min_h, bool drag_drop) {
  WindowDefinition w;
  w.label = std::move(label);
  w.url = std::move(url);
  w.title = "Orvane";
  w.width = width;
  w.height = height;
  w.min_width = min_w;
  w.min_height = min_h;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.resizable = false;
  w.center = false;
  w.shadow = false;
  w.drag_drop_enabled = drag_drop;
  return w;
}

}  // namespace

// Accepts exactly three dot-separated numbers. "1.20.3" parses, while "1.2", "01.2.3" and
// "1.2.3-beta" give none.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    if (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9') return std::nullopt;  // no leading zeros
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // A number too large for 64 bits ends here, since from_chars reports it as out of range.
    if (ec != std::errc{}) return std::nullopt;
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
  }
  if (p != end) return std::nullopt;
  return v;
}

// The pointer refers into windows and is valid only while that list is unchanged. An unknown label
// gives null.
const WindowDefinition* AppContext::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

// The context stores the address of assets, so the table must outlive it.
AppContext build_app_context(const AssetTable& assets) {
  const std::string version = kOrvaneVersion;
  auto parsed = parse_semantic_version(version);
  if (!parsed) throw std::runtime_error("the version does not parse");
  const std::string dev_url = "http://localhost:1420";
  if (!dev_url.starts_with("http://")) throw std::runtime_error("the development address does not parse");

  AppContext ctx{
      .product_name = "Orvane",
      .version_text = version,
      .identifier = "app.orvane.desktop",
      .windows = {settings_window(), small_window("capture", "index.html?view=capture", 298, 120, 298, 120, false),
                  small_window("drag-token", "index.html?view=drag-token", 64, 64, std::nullopt, std::nullopt, true)},
      .grants = default_command_grants(),
      .updater = nlohmann::ordered_json::object(),
      .package = {"Orvane", *parsed, "Orvane contributors",
                  "Capture a voice memo from anywhere and append it to an Obsidian daily note.", "orvane"},
      .default_icon = {kIconSize, kIconSize, icon_pixels().data()},
      .assets = &assets,
      .dev_url = dev_url,
  };
  // An empty pattern is the only form refused here; the patterns' content is not examined further.
  for (const auto& command : ctx.grants.commands()) {
    for (const auto& grant : command.grants) {
      for (const auto& pattern : grant.windows) {
        if (pattern.empty()) throw std::runtime_error("a window pattern does not parse");
      }
    }
  }
  ctx.updater["active"] = true;
  // The one feed and key of the build, the ones the update service uses.
  ctx.updater["endpoints"] = nlohmann::ordered_json::array({kUpdateFeedUrl});
  ctx.updater["pubkey"] = kUpdatePublicKey;
  return ctx;
}

}  // namespace orvane
