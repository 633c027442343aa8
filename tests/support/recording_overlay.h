/*
 * Show, fit and plain hide requests go through record, which under one mutex refuses them when set
 * to fail, or else updates the visibility and logs them. Each successful show starts a new
 * generation, and a conditional hide meant for another one is skipped. Callbacks waiting for a
 * card are parked with their generation until it is drawn, by the show itself or by card_drawn.
 * They run after the mutex is released, so they may call back into the overlay.
 */
#pragma once
// A CaptureOverlayWindow that records each call (and when it came) and keeps
// the generation rule. Its view draws each card as soon as it is shown,
// unless told to wait: then the test draws it with card_drawn.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/capture_overlay_window.h"

namespace orvane::testing {

class RecordingOverlay : public CaptureOverlayWindow {
 public:
  using Clock = std::chrono::steady_clock;

  std::expected<void, std::string> show_capture_overlay(double width, double height, bool focusable,
                                                        bool focus) override {
    return record("show " + num(width) + "x" + num(height) + (focusable ? " focusable" : "") + (focus ? " focus" : ""),
                  true);
  }
  std::expected<void, std::string> show_overlay_unfocused() override { return record("show unfocused", true); }
  std::expected<void, std::string> show_overlay_focused() override { return record("show focused", true); }
  std::expected<void, std::string> hide_capture_overlay() override { return record("hide", false); }
  std::expected<bool, std::string> hide_overlay_if_current(std::uint64_t generation) override {
    std::lock_guard lock(mutex_);
    if (fail_) return std::unexpected(std::string("window failed"));
    // After a second show the generation is 2, so a late hide for 1 is logged as skipped and
    // leaves the newer card visible.
    if (generation != generation_) {
      note("hide-if-current skipped");
      return false;
    }
    note("hide-if-current");
    visible_ = false;
    return true;
  }
  std::expected<void, std::string> fit_capture_overlay(double card_height) override {
    return record("fit " + num(card_height), visible_);
  }
  std::uint64_t overlay_generation() const override { return generation_; }

  std::expected<void, std::string> card_ready(std::uint64_t) override { return {}; }
  using CaptureOverlayWindow::card_drawn;
  bool card_drawn(std::uint64_t generation, std::optional<std::pair<int, int>>) override {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      // A generation already drawn, or older than the last one drawn, is accepted without a second
      // log entry.
      if (generation <= drawn_) return true;
      drawn_ = generation;
      note("drawn " + std::to_string(generation));
      // With waiters for 1, 2 and 3, drawing 2 drops the first uncalled, runs the second and keeps
      // the third.
      std::erase_if(waiters_, [&](auto& w) {
        if (w.first > generation) return false;
        if (w.first == generation) due.push_back(std::move(w.second));
        return true;
      });
    }
    for (auto& then : due) then();
    return true;
  }
  void when_card_drawn(std::uint64_t generation, std::function<void()> then) override {
    {
      std::lock_guard lock(mutex_);
      // A newer card was drawn already, so this callback is dropped; for an equal generation it
      // runs at once, below.
      if (drawn_ > generation) return;
      if (drawn_ < generation) {
        waiters_.emplace_back(generation, std::move(then));
        return;
      }
    }
    then();
  }

  // Off: the view draws nothing until the test calls card_drawn.
  void set_view_draws(bool draws) { view_draws_ = draws; }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // When the first call named `call` came; none when it has not.
  std::optional<Clock::time_point> time_of(const std::string& call) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < calls_.size(); ++i) {
      if (calls_[i] == call) return times_[i];
    }
    return std::nullopt;
  }
  bool visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
  }
  void set_failing(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }

 private:
  // Trims the six decimals of std::to_string, so that 320.000000 reads 320 and 12.500000 reads
  // 12.5 in the log.
  static std::string num(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  // The caller holds the mutex; both lists grow together, so that time_of can pair them by index.
  void note(std::string call) {
    calls_.push_back(std::move(call));
    times_.push_back(Clock::now());
  }
  std::expected<void, std::string> record(std::string call, bool visible_after) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      if (fail_) return std::unexpected(std::string("window failed"));
      const bool show = call.starts_with("show");
      if (show) ++generation_;
      visible_ = visible_after;
      note(std::move(call));
      if (show && view_draws_) {
        drawn_ = generation_;
        std::erase_if(waiters_, [&](auto& w) {
          if (w.first == drawn_) due.push_back(std::move(w.second));
          return w.first <= drawn_;
        });
      }
    }
    for (auto& then : due) then();
    return {};
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<Clock::time_point> times_;
  // Atomic since overlay_generation reads it without the mutex.
  std::atomic<std::uint64_t> generation_{0};
  // The last generation drawn; 0 stands for none yet, as the first show makes 1.
  std::uint64_t drawn_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> waiters_;
  std::atomic<bool> view_draws_{true};
  bool visible_ = false;
  bool fail_ = false;
};

}  // namespace orvane::testing
