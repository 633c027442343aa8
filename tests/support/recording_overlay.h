#pragma once
// A CaptureOverlayWindow that records each call and keeps the generation rule.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture_overlay_window.h"

namespace orvane::testing {

class RecordingOverlay : public CaptureOverlayWindow {
 public:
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
    if (generation != generation_) {
      calls_.push_back("hide-if-current skipped");
      return false;
    }
    calls_.push_back("hide-if-current");
    visible_ = false;
    return true;
  }
  std::expected<void, std::string> fit_capture_overlay(double card_height) override {
    return record("fit " + num(card_height), visible_);
  }
  std::uint64_t overlay_generation() const override { return generation_; }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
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
  static std::string num(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  std::expected<void, std::string> record(std::string call, bool visible_after) {
    std::lock_guard lock(mutex_);
    if (fail_) return std::unexpected(std::string("window failed"));
    if (call.starts_with("show")) ++generation_;
    visible_ = visible_after;
    calls_.push_back(std::move(call));
    return {};
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::atomic<std::uint64_t> generation_{0};
  bool visible_ = false;
  bool fail_ = false;
};

}  // namespace orvane::testing
