#pragma once
// Global shortcuts on X11: XGrabKey on the root window for every combination
// of the lock keys, presses read on the service's event thread, releases
// found by checking the main key every 50 ms on a short-lived watcher thread
// with its own display connection; both handed to the event-loop thread, in
// the order they happened.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "capture/global_shortcuts.h"

namespace orvane {

class X11GlobalShortcuts : public GlobalShortcutService {
 public:
  // Runs a task on the event-loop thread.
  using PostToMain = std::function<void(std::function<void()>)>;

  // Opens two connections to the display (nullptr: $DISPLAY).
  static std::expected<std::unique_ptr<X11GlobalShortcuts>, std::string> create(PostToMain post_to_main,
                                                                                const char* display_name = nullptr);
  ~X11GlobalShortcuts() override;

  std::expected<void, std::string> unregister_all() override;
  std::expected<void, std::string> register_all(const std::vector<ShortcutValue>& shortcuts, Handler handler) override;
  bool is_registered(std::string_view text) override;
  std::expected<void, std::string> register_one(std::string_view text, Handler handler) override;
  std::expected<void, std::string> unregister_one(std::string_view text) override;

  struct Impl;

 private:
  explicit X11GlobalShortcuts(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "Control+Shift+KeyM": the form the service names a shortcut by in its errors.
std::string describe_shortcut(const ShortcutValue& value);

}  // namespace orvane
