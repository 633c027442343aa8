#pragma once
// The capture overlay window's show, hide and size operations, as the
// pipeline and the services call them. The shell implements it over the
// window labelled "capture"; every operation may be called from any thread.
//
// The window shows a card of the capture view, and a card reaches the view
// as an event after the show it belongs to: a show therefore reaches the
// window only once the view holds the card sent under that show's
// generation (card_ready), so the window never comes up blank or with the
// card before it; one already up keeps that card, as it is, until then. The
// view says so again once the card is drawn on screen (card_drawn).
#include <cstdint>
#include <expected>
#include <functional>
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

  // The view holds the card of `generation`: a show waiting for it reaches
  // the window now. Any other generation changes nothing.
  virtual std::expected<void, std::string> card_ready(std::uint64_t generation) = 0;
  // The view has drawn the card of `generation` in the shown window.
  virtual void card_drawn(std::uint64_t generation) = 0;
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
