#pragma once
// The capture overlay window "capture": its shows and hides serialised by
// overlay_lock, the generation counter, and the geometry cache that keeps
// repeated placements from reaching the window.
//
// Every operation may run on any thread. None of them waits for the
// event-loop thread while holding a lock: window requests are queued to that
// thread in order, and the monitor is read from the shell's own record.
// So the event-loop thread may take overlay_lock itself without deadlock.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>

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

  // Sizes and places the window; takes only the cache lock.
  std::expected<void, std::string> place_capture_overlay(double width, double height);
  std::optional<OverlayGeometry> cached_geometry() const;

 private:
  std::expected<void, std::string> hide_capture_window();
  std::expected<void, std::string> show_plain(bool focused);

  WindowControl& windows_;
  PoisonableMutex<std::monostate> overlay_lock_;
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex cache_mutex_;
  std::optional<OverlayGeometry> cache_;
};

}  // namespace orvane
