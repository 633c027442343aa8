#include "app/capture_overlay.h"

namespace orvane {
namespace {
constexpr std::string_view kLabel = "capture";

std::unexpected<std::string> missing_window() { return std::unexpected(std::string(kCaptureWindowMissingText)); }
}  // namespace

std::expected<void, std::string> CaptureOverlay::place_capture_overlay(double w, double h) {
  // The monitor is read before the cache lock; a failed query counts as none.
  std::optional<MonitorInfo> monitor;
  if (auto m = windows_.window_monitor(kLabel)) monitor = *m;
  const std::optional<OverlayPosition> position = overlay_position(monitor, w, h);

  std::lock_guard cache_lock(cache_mutex_);
  if (cache_ && cache_->width == w && cache_->height == h && cache_->position == position) return {};
  if (auto sized = windows_.set_window_size(kLabel, w, h); !sized) return std::unexpected(sized.error());
  if (position) (void)windows_.set_window_position(kLabel, position->x, position->y);
  cache_ = OverlayGeometry{w, h, position};
  return {};
}

std::optional<OverlayGeometry> CaptureOverlay::cached_geometry() const {
  std::lock_guard cache_lock(cache_mutex_);
  return cache_;
}

std::expected<void, std::string> CaptureOverlay::show_capture_overlay(double w, double h, bool focusable, bool focus) {
  auto guard = overlay_lock_.lock();
  if (guard.poisoned()) return std::unexpected(poisoned_lock_error(guard));
  const std::uint64_t generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
  guard->reset();
  if (!windows_.has_window(kLabel)) return missing_window();
  if (auto placed = place_capture_overlay(w, h); !placed) return placed;
  if (auto r = windows_.set_window_focusable(kLabel, focusable || focus); !r) return r;
  const HeldShow show{generation, std::pair{w, h}, focus};
  // Hidden, the window would come up with whatever card the view drew last,
  // or none: it waits until the view holds this show's card.
  if (!windows_.is_window_visible(kLabel)) {
    *guard = show;
    return {};
  }
  return finish_show(show);
}

std::expected<void, std::string> CaptureOverlay::finish_show(const HeldShow& show) {
  if (auto r = windows_.show_window(kLabel); !r) return r;
  if (show.size) {
    if (auto placed = place_capture_overlay(show.size->first, show.size->second); !placed) return placed;
  }
  if (show.focus) return windows_.focus_window(kLabel);
  return {};
}

std::expected<void, std::string> CaptureOverlay::show_plain(bool focused) {
  auto guard = overlay_lock_.lock();
  if (guard.poisoned()) return std::unexpected(poisoned_lock_error(guard));
  const std::uint64_t generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
  guard->reset();
  if (!windows_.has_window(kLabel)) return missing_window();
  if (auto r = windows_.set_window_focusable(kLabel, focused); !r) return r;
  const HeldShow show{generation, std::nullopt, focused};
  if (!windows_.is_window_visible(kLabel)) {
    *guard = show;
    return {};
  }
  return finish_show(show);
}

std::expected<void, std::string> CaptureOverlay::show_overlay_unfocused() { return show_plain(false); }
std::expected<void, std::string> CaptureOverlay::show_overlay_focused() { return show_plain(true); }

std::expected<void, std::string> CaptureOverlay::card_ready(std::uint64_t generation) {
  auto guard = overlay_lock_.lock();
  if (guard.poisoned()) return std::unexpected(poisoned_lock_error(guard));
  // Only the newest show waits, and only until a hide.
  if (!*guard || (*guard)->generation != generation) return {};
  const HeldShow show = **guard;
  guard->reset();
  if (!windows_.has_window(kLabel)) return missing_window();
  return finish_show(show);
}

void CaptureOverlay::card_drawn(std::uint64_t generation) {
  {
    // A card drawn while its window waits to show is not on screen.
    auto guard = overlay_lock_.lock();
    if (!guard.poisoned() && *guard && (*guard)->generation <= generation) return;
  }
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(card_mutex_);
    if (generation <= drawn_) return;
    drawn_ = generation;
    std::erase_if(drawn_waiters_, [&](auto& waiter) {
      if (waiter.first > generation) return false;
      if (waiter.first == generation) due.push_back(std::move(waiter.second));
      return true;
    });
  }
  for (auto& then : due) then();
}

void CaptureOverlay::when_card_drawn(std::uint64_t generation, std::function<void()> then) {
  {
    std::lock_guard lock(card_mutex_);
    if (drawn_ > generation) return;
    if (drawn_ < generation) {
      // Waiters of cards a newer show replaced would only hide what is no
      // longer theirs.
      const std::uint64_t current = overlay_generation();
      std::erase_if(drawn_waiters_, [&](const auto& waiter) { return waiter.first < current; });
      drawn_waiters_.emplace_back(generation, std::move(then));
      return;
    }
  }
  then();
}

std::expected<void, std::string> CaptureOverlay::hide_capture_window(Held& held) {
  held.reset();
  if (!windows_.has_window(kLabel)) return missing_window();
  return windows_.hide_window(kLabel);
}

std::expected<void, std::string> CaptureOverlay::hide_capture_overlay() {
  auto guard = overlay_lock_.lock();
  if (guard.poisoned()) return std::unexpected(poisoned_lock_error(guard));
  return hide_capture_window(*guard);
}

std::expected<bool, std::string> CaptureOverlay::hide_overlay_if_current(std::uint64_t generation) {
  auto guard = overlay_lock_.lock();
  if (guard.poisoned()) return std::unexpected(poisoned_lock_error(guard));
  if (generation != generation_.load(std::memory_order_acquire)) return false;
  if (auto r = hide_capture_window(*guard); !r) return std::unexpected(r.error());
  return true;
}

std::expected<void, std::string> CaptureOverlay::fit_capture_overlay(double card_height) {
  if (!windows_.has_window(kLabel)) return missing_window();
  return place_capture_overlay(kCompactOverlayWidth, overlay_window_height_for_card(card_height));
}

std::expected<void, std::string> CaptureOverlay::fit_capture_overlay_for_view(double card_height) {
  {
    std::lock_guard cache_lock(cache_mutex_);
    if (cache_ && cache_->width != kCompactOverlayWidth) return {};
  }
  return fit_capture_overlay(card_height);
}

}  // namespace orvane
