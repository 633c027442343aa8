#pragma once
// The capture overlay window "capture": its shows and hides serialised by
// overlay_lock, the generation counter, the geometry cache that keeps
// repeated placements from reaching the window, and what the capture view
// has said of its cards (a show over a card on screen waits for the view to
// hold its card; one over a window off screen, for the view to have drawn
// it in the window shown unseen).
//
// Every operation may run on any thread. None of them waits for the
// event-loop thread while holding a lock: window requests are queued to that
// thread in order, and the monitor is read from the shell's own record.
// So the event-loop thread may take overlay_lock itself without deadlock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/poisonable_mutex.h"
#include "platform/capture_overlay_window.h"
#include "platform/overlay_geometry.h"
#include "platform/shell.h"

namespace orvane {

inline constexpr const char* kCaptureWindowMissingText = "録音インジケーターが見つかりません。";

struct OverlayGeometry {
  double width = 0;
  double height = 0;
  std::optional<OverlayPosition> position;
};

class CaptureOverlay : public CaptureOverlayWindow {
 public:
  explicit CaptureOverlay(WindowControl& windows) : windows_(windows) {}

  std::expected<void, std::string> show_capture_overlay(double width, double height, bool focusable,
                                                        bool focus) override;
  std::expected<void, std::string> show_overlay_unfocused() override;
  std::expected<void, std::string> show_overlay_focused() override;
  std::expected<void, std::string> hide_capture_overlay() override;
  std::expected<bool, std::string> hide_overlay_if_current(std::uint64_t generation) override;
  std::expected<void, std::string> fit_capture_overlay(double card_height) override;
  // The capture view's own request. The view sends no height while the
  // window shows a review or a displayed result, so a request that arrives
  // once the window is expanded was sent before it, and would cut the card
  // down to the compact width: it is dropped.
  std::expected<void, std::string> fit_capture_overlay_for_view(double card_height);
  std::uint64_t overlay_generation() const override { return generation_.load(std::memory_order_acquire); }
  std::expected<void, std::string> card_ready(std::uint64_t generation) override;
  using CaptureOverlayWindow::card_drawn;
  bool card_drawn(std::uint64_t generation, std::optional<std::pair<int, int>> size) override;
  void when_card_drawn(std::uint64_t generation, std::function<void()> then) override;

  // Sizes and places the window; takes only the cache lock.
  std::expected<void, std::string> place_capture_overlay(double width, double height);
  std::optional<OverlayGeometry> cached_geometry() const;

 private:
  // A show waiting for its card, and what it has left to do then. Over a
  // window off screen, shown unseen (sized and placed already) until the
  // view has drawn the card: let it take the focus, place it again, reveal
  // it, give it the focus. Over a shown one, which keeps the card before
  // until the view holds this one: all of it, with the card height the view
  // asked for meanwhile; if that changes the window's size, the window is
  // taken off screen for it and waits as one off screen does.
  struct HeldShow {
    std::uint64_t generation = 0;
    std::optional<std::pair<double, double>> size;
    bool focusable = false;
    bool focus = false;
    bool over_visible = false;
    std::optional<double> fit;
  };
  using Held = std::optional<HeldShow>;

  std::expected<void, std::string> hide_capture_window(Held& held);
  std::expected<void, std::string> hold_show(std::optional<std::pair<double, double>> size, bool focusable, bool focus);
  // `on_screen` runs once a window that was off screen has come up.
  std::expected<void, std::string> finish_show(const HeldShow& show, std::function<void()> on_screen);
  void drawn_on_screen(std::uint64_t generation);
  // The view's frame is at the size the window was last given.
  bool at_window_size(std::pair<int, int> size) const;
  std::expected<void, std::string> fit(double card_height, bool for_view);

  WindowControl& windows_;
  PoisonableMutex<Held> overlay_lock_;
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex cache_mutex_;
  std::optional<OverlayGeometry> cache_;
  // Taken after overlay_lock when both are; the waiters run outside it.
  std::mutex card_mutex_;
  std::uint64_t drawn_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> drawn_waiters_;
};

}  // namespace orvane
