#pragma once
// The capture overlay window's show, hide and size operations, as the
// pipeline and the services call them. The shell implements it over the
// window labelled "capture"; every operation may be called from any thread.
//
// The window shows a card of the capture view, and a card reaches the view
// as an event after the show it belongs to. A window already up keeps the
// card it shows, as it is, until the view holds the card sent under the
// show's generation (card_ready). One off screen comes up only once the view
// has drawn that card (card_drawn), so it never comes up blank or with the
// card before it. Either way a card counts as on screen from card_drawn.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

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

  // The view holds the card of `generation`: a show waiting for it over a
  // window on screen reaches the window now. Any other generation changes
  // nothing.
  virtual std::expected<void, std::string> card_ready(std::uint64_t generation) = 0;
  // The view has drawn the card of `generation` in its window, at `size`
  // (logical pixels, width by height): a show waiting for it over a window
  // off screen brings the window up now, once the size is the window's.
  // Without a size, at whatever size the window has. False when this frame
  // does not count as the card on screen: one from before the window took
  // its size, or one the window waits on no longer; the view then waits for
  // its next.
  virtual bool card_drawn(std::uint64_t generation, std::optional<std::pair<int, int>> size) = 0;
  bool card_drawn(std::uint64_t generation) { return card_drawn(generation, std::nullopt); }
  // Runs `then` once the card of `generation` is drawn, at once when it
  // already is, on the thread that reports it. Dropped when a newer card is
  // drawn first.
  virtual void when_card_drawn(std::uint64_t generation, std::function<void()> then) = 0;

  // The compact, unfocused show that most phases use.
  std::expected<void, std::string> show_compact() {
    return show_capture_overlay(kCompactOverlayWidth, kCompactOverlayHeight, false, false);
  }
};

}  // namespace orvane
