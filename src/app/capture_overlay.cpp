#include "app/capture_overlay.h"

#include <cmath>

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
  return hold_show(std::pair{w, h}, focusable || focus, focus);
}

std::expected<void, std::string> CaptureOverlay::show_overlay_unfocused() {
  return hold_show(std::nullopt, false, false);
}
std::expected<void, std::string> CaptureOverlay::show_overlay_focused() { return hold_show(std::nullopt, true, true); }

std::expected<void, std::string> CaptureOverlay::hold_show(std::optional<std::pair<double, double>> size,
                                                           bool focusable, bool focus) {
  auto guard = overlay_lock_.lock();
  if (guard.poisoned()) return std::unexpected(poisoned_lock_error(guard));
  const std::uint64_t generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
  guard->reset();
  if (!windows_.has_window(kLabel)) return missing_window();
  // The window keeps what it shows until the view has drawn this show's
  // card. One off screen is readied unseen meanwhile: sized, placed, taking
  // no focus, and shown without reaching the screen so that its page draws
  // (a hidden page draws nothing, and the window would come up with the
  // last card it drew, or with none).
  HeldShow show{generation, size, focusable, focus, windows_.is_window_visible(kLabel), std::nullopt};
  if (!show.over_visible) {
    if (size) {
      if (auto placed = place_capture_overlay(size->first, size->second); !placed) return placed;
    }
    if (auto r = windows_.set_window_focusable(kLabel, false); !r) return r;
    if (auto r = windows_.show_window_unseen(kLabel); !r) return r;
  }
  *guard = show;
  return {};
}

std::expected<void, std::string> CaptureOverlay::finish_show(const HeldShow& show, std::function<void()> on_screen) {
  // A card height asked for meanwhile comes after the show's size. An
  // unseen window is placed again as it stands now (the monitor may be
  // known only once it is mapped), before it reaches the screen.
  std::optional<std::pair<double, double>> geometry = show.size;
  if (show.fit) {
    geometry = std::pair{kCompactOverlayWidth, *show.fit};
  } else if (const auto cached = cached_geometry(); !show.over_visible && show.size && cached) {
    geometry = std::pair{cached->width, cached->height};
  }
  if (auto r = windows_.set_window_focusable(kLabel, show.focusable); !r) return r;
  if (geometry) {
    if (auto placed = place_capture_overlay(geometry->first, geometry->second); !placed) return placed;
  }
  if (!show.over_visible) {
    if (auto r = windows_.reveal_window(kLabel, std::move(on_screen)); !r) return r;
  }
  if (show.focus) return windows_.focus_window(kLabel);
  return {};
}

std::expected<void, std::string> CaptureOverlay::card_ready(std::uint64_t generation) {
  auto guard = overlay_lock_.lock();
  if (guard.poisoned()) return std::unexpected(poisoned_lock_error(guard));
  // Only the newest show waits, and only until a hide. One over a window
  // off screen waits on until its card is drawn.
  if (!*guard || (*guard)->generation != generation || !(*guard)->over_visible) return {};
  HeldShow show = **guard;
  guard->reset();
  if (!windows_.has_window(kLabel)) return missing_window();
  const auto cached = cached_geometry();
  const std::optional<std::pair<double, double>> geometry =
      show.fit ? std::optional(std::pair{kCompactOverlayWidth, *show.fit}) : show.size;
  if (geometry && cached && (geometry->first != cached->width || geometry->second != cached->height)) {
    // At a new size the window shows the card before stretched or cut, or
    // nothing where it grew, until the view has drawn at that size: it is
    // taken off screen first and comes up as one that was off screen.
    if (auto r = windows_.show_window_unseen(kLabel); !r) return r;
    if (auto placed = place_capture_overlay(geometry->first, geometry->second); !placed) return placed;
    show.size = geometry;
    show.fit.reset();
    show.over_visible = false;
    *guard = show;
    return {};
  }
  return finish_show(show, nullptr);
}

bool CaptureOverlay::at_window_size(std::pair<int, int> size) const {
  const auto cached = cached_geometry();
  return !cached || (std::lround(cached->width) == size.first && std::lround(cached->height) == size.second);
}

bool CaptureOverlay::card_drawn(std::uint64_t generation, std::optional<std::pair<int, int>> size) {
  // The card counts as drawn once the window has painted it on screen; the
  // page's frame may still be on its way there.
  auto on_screen = [this, generation] { drawn_on_screen(generation); };
  {
    auto guard = overlay_lock_.lock();
    if (!guard.poisoned() && *guard) {
      const HeldShow held = **guard;
      if (!held.over_visible) {
        // Drawn unseen: the window reaches the screen with the card of its
        // own show, and no other card drawn meanwhile is on screen.
        if (held.generation != generation) return false;
        // A frame from before the window took its size: the view draws and
        // tells again at the new one.
        if (size && !at_window_size(*size)) return false;
        guard->reset();
        if (windows_.has_window(kLabel)) (void)finish_show(held, std::move(on_screen));
        return true;
      }
      // A card drawn while its window waits to show is not on screen.
      if (held.generation <= generation) return false;
    }
    if (windows_.is_window_visible(kLabel) && windows_.reveal_window(kLabel, on_screen)) return true;
  }
  // Drawn in a window hidden since: the card's wait is over all the same.
  on_screen();
  return true;
}

void CaptureOverlay::drawn_on_screen(std::uint64_t generation) {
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
  return fit(card_height, false);
}

std::expected<void, std::string> CaptureOverlay::fit_capture_overlay_for_view(double card_height) {
  return fit(card_height, true);
}

std::expected<void, std::string> CaptureOverlay::fit(double card_height, bool for_view) {
  if (!windows_.has_window(kLabel)) return missing_window();
  const double height = overlay_window_height_for_card(card_height);
  // Fits never need the overlay's record to be sound: a poisoned one only
  // means no show waits.
  auto guard = overlay_lock_.lock();
  Held* held = guard.poisoned() ? nullptr : &*guard;
  const bool waiting = held && *held && (*held)->over_visible;
  if (for_view) {
    // The width the window has, or will have once the waiting show is done.
    std::optional<double> width;
    if (waiting && (*held)->size) width = (*held)->size->first;
    else if (const auto cached = cached_geometry()) width = cached->width;
    if (width && *width != kCompactOverlayWidth) return {};
  }
  if (waiting) {
    // The window on screen keeps the card before; the height comes with the show.
    (*held)->fit = height;
    return {};
  }
  return place_capture_overlay(kCompactOverlayWidth, height);
}

}  // namespace orvane
