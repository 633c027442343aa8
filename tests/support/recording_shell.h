/*
 * Window requests pass through one template, which under the mutex checks the test's failing
 * prefixes, updates the visibility map and appends a line of text to the request list. Tests read
 * back copies of the requests and events, or count requests by prefix. Events, the monitor answer
 * and the exit code are stored apart, and the failing prefixes do not touch them. The tray double
 * stands alone: it holds its icon, its handler and the menus it was handed, and lets a test click
 * an item.
 */
#pragma once
// A Shell that records every window request, keeps a simple window model
// (visible, size, position) and can be told to fail or to lack a window.
// Events are recorded like RecordingEmitter; run_on_main runs at once.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/shell.h"
#include "platform/tray.h"

namespace orvane::testing {

class RecordingShell : public Shell {
 public:
  struct Event {
    std::string target;  // label or "*"
    std::string name;
    nlohmann::ordered_json payload;
  };

  RecordingShell() : labels_{"settings", "capture", "drag-token"} {}

  // Changes has_window alone: requests for a removed label still succeed and its visibility entry
  // stays.
  void remove_window(const std::string& label) {
    std::lock_guard l(m_);
    labels_.erase(label);
  }
  // An empty value makes window_monitor succeed with no monitor, which differs from the error that
  // set_monitor_failing brings.
  void set_monitor(std::optional<MonitorInfo> m) {
    std::lock_guard l(m_);
    monitor_ = m;
  }
  void set_monitor_failing(bool f) {
    std::lock_guard l(m_);
    monitor_failing_ = f;
  }
  // Requests whose name starts with `prefix` ("size", "position", "show", ...) fail.
  void fail_requests(const std::string& prefix) {
    // A plain prefix match on the request text: "focus" also catches "focusable capture true",
    // while "focus " with its space does not.
    std::lock_guard l(m_);
    failing_.insert(prefix);
  }
  void clear_failures() {
    std::lock_guard l(m_);
    failing_.clear();
  }

  std::vector<std::string> requests() const {
    std::lock_guard l(m_);
    return requests_;
  }
  // Failed requests are not counted, since they never reach the list; "show" counts "show unseen"
  // too.
  std::size_t count(const std::string& prefix) const {
    std::lock_guard l(m_);
    std::size_t n = 0;
    for (const auto& r : requests_) n += r.starts_with(prefix) ? 1 : 0;
    return n;
  }
  void clear_requests() {
    std::lock_guard l(m_);
    requests_.clear();
  }
  std::vector<Event> events() const {
    std::lock_guard l(m_);
    return events_;
  }
  std::optional<int> exit_code() const {
    std::lock_guard l(m_);
    return exit_code_;
  }

  bool has_window(std::string_view label) const override {
    std::lock_guard l(m_);
    return labels_.contains(std::string(label));
  }
  std::expected<void, std::string> show_window(std::string_view label) override {
    return request(fmt::format("show {}", label), [&] { visible_[std::string(label)] = true; });
  }
  std::expected<void, std::string> hide_window(std::string_view label) override {
    return request(fmt::format("hide {}", label), [&] { visible_[std::string(label)] = false; });
  }
  std::expected<void, std::string> show_window_unseen(std::string_view label) override {
    // Recorded as a show, yet the model keeps the window invisible until show_window or
    // reveal_window.
    return request(fmt::format("show unseen {}", label), [&] { visible_[std::string(label)] = false; });
  }
  std::expected<void, std::string> reveal_window(std::string_view label, std::function<void()> on_screen) override {
    auto revealed = request(fmt::format("reveal {}", label), [&] { visible_[std::string(label)] = true; });
    // Called after request has released the mutex, so the callback may use the shell again; a
    // failed reveal never calls it.
    if (revealed && on_screen) on_screen();
    return revealed;
  }
  std::expected<void, std::string> focus_window(std::string_view label) override {
    return request(fmt::format("focus {}", label), [] {});
  }
  std::expected<void, std::string> set_window_focusable(std::string_view label, bool f) override {
    return request(fmt::format("focusable {} {}", label, f), [] {});
  }
  std::expected<void, std::string> set_window_size(std::string_view label, double w, double h) override {
    return request(fmt::format("size {} {}x{}", label, w, h), [] {});
  }
  std::expected<void, std::string> set_window_position(std::string_view label, std::int32_t x,
                                                       std::int32_t y) override {
    return request(fmt::format("position {} {},{}", label, x, y), [] {});
  }
  std::expected<std::optional<MonitorInfo>, std::string> window_monitor(std::string_view) override {
    std::lock_guard l(m_);
    if (monitor_failing_) return std::unexpected(std::string("monitor query failed"));
    return monitor_;
  }
  bool is_window_visible(std::string_view label) const override {
    std::lock_guard l(m_);
    auto it = visible_.find(std::string(label));
    return it != visible_.end() && it->second;
  }
  // Runs in the calling thread before returning, which fits on_main_thread being true everywhere.
  // No mutex is held here, so the task may call the shell.
  void run_on_main(std::function<void()> task) override { task(); }
  bool on_main_thread() const override { return true; }
  void request_exit(int code) override {
    std::lock_guard l(m_);
    // Only stores the code, so the test goes on; a later request replaces it.
    exit_code_ = code;
  }
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const nlohmann::ordered_json& payload) override {
    std::lock_guard l(m_);
    events_.push_back({std::string(label), std::string(event), payload});
    return {};
  }
  std::expected<void, std::string> emit_all(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard l(m_);
    events_.push_back({"*", std::string(event), payload});
    return {};
  }

 private:
  template <class F>
  std::expected<void, std::string> request(std::string text, F&& apply) {
    // The mutex is held through apply, so apply must not call a method that locks it.
    std::lock_guard l(m_);
    for (const auto& prefix : failing_) {
      // A match returns before apply, so a failed request changes neither the visibility nor the
      // list.
      if (text.starts_with(prefix)) return std::unexpected(fmt::format("{} failed", text));
    }
    apply();
    requests_.push_back(std::move(text));
    return {};
  }

  mutable std::mutex m_;
  std::set<std::string> labels_;
  std::optional<MonitorInfo> monitor_ = MonitorInfo{0, 0, 1920, 1080, 1.0};
  bool monitor_failing_ = false;
  std::set<std::string> failing_;
  std::vector<std::string> requests_;
  std::map<std::string, bool> visible_;
  std::vector<Event> events_;
  std::optional<int> exit_code_;
};

// A Tray that keeps the menus it was given.
class RecordingTray : public Tray {
 public:
  std::expected<void, std::string> create_icon(const TrayIconSpec& spec, const TrayMenu& menu,
                                               std::function<void(const std::string&)> handler) override {
    // Fails before anything is stored, so an earlier icon, handler and menu list remain.
    if (fail_create) return std::unexpected(std::string("tray failed"));
    spec_ = spec;
    menus.push_back(menu);
    handler_ = std::move(handler);
    return {};
  }
  bool has_icon(const std::string& id) const override { return spec_ && spec_->id == id; }
  std::expected<void, std::string> set_menu(const std::string& id, const TrayMenu& menu) override {
    if (!has_icon(id)) return std::unexpected(std::string("no icon"));
    // Appended rather than replaced, so the last entry is the current menu and the earlier ones
    // show the history.
    menus.push_back(menu);
    return {};
  }
  // A click on the item with this id, as the menu would report it.
  void click(const std::string& id) {
    // Does nothing before create_icon has succeeded or when it was given an empty handler; ids are
    // not checked against the menu.
    if (handler_) handler_(id);
  }
  const std::optional<TrayIconSpec>& spec() const { return spec_; }

  std::vector<TrayMenu> menus;
  bool fail_create = false;

 private:
  std::optional<TrayIconSpec> spec_;
  std::function<void(const std::string&)> handler_;
};

}  // namespace orvane::testing
