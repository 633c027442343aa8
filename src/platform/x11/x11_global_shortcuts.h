#pragma once
// Global shortcuts on X11: XGrabKey on the root window for every combination
// of the lock keys, with detectable auto-repeat. The grab a press activates
// brings the main key's KeyRelease to the service's event thread, and the
// server sends that only when the key really goes up, so each press and each
// release is told exactly, however quickly they follow each other; both are
// handed to the event-loop thread in the order they happened.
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

  // Opens a connection to the display (nullptr: $DISPLAY).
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
