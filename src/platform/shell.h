#pragma once
// What the core asks of the desktop shell: the labelled windows, the
// event-loop thread and the end of the loop. Implemented over GTK and
// WebKitGTK (src/platform/gtk/), and by a recording double in tests.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/event_emitter.h"

namespace orvane {

// A monitor in physical pixels, with its scale (physical per logical pixel).
struct MonitorInfo {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  bool operator==(const MonitorInfo&) const = default;
};

// Window requests by label. Every request may come from any thread; the
// shell carries them out on the event-loop thread in the order they were
// made. A request made on the event-loop thread is done before it returns.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // The windows exist from start-up to exit, so the answer never changes.
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> hide_window(std::string_view label) = 0;
  // Shows the window with nothing of it on screen and no pointer reaching
  // it, so that its page draws as in a shown window: a hidden page draws
  // nothing, and a window shown again would come up with what it drew last.
  // A show or a hide ends it.
  virtual std::expected<void, std::string> show_window_unseen(std::string_view label) = 0;
  // Puts the window on screen now as its page has drawn it so far (one
  // shown unseen comes up, one shown is painted again), then runs
  // `on_screen`, on the event-loop thread, once the display shows it.
  virtual std::expected<void, std::string> reveal_window(std::string_view label, std::function<void()> on_screen) = 0;
  virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> set_window_focusable(std::string_view label, bool focusable) = 0;
  // Logical pixels.
  virtual std::expected<void, std::string> set_window_size(std::string_view label, double width, double height) = 0;
  // Physical pixels.
  virtual std::expected<void, std::string> set_window_position(std::string_view label, std::int32_t x,
                                                               std::int32_t y) = 0;
  // The monitor the window is on, or none. Answered from the shell's own
  // record of the monitors and of the window's geometry, so it never waits
  // for the event-loop thread (a caller holding a lock cannot deadlock on it).
  virtual std::expected<std::optional<MonitorInfo>, std::string> window_monitor(std::string_view label) = 0;
  // On screen: a window shown unseen is not, until it is revealed.
  virtual bool is_window_visible(std::string_view label) const = 0;
};

class Shell : public WindowControl, public EventEmitter {
 public:
  // Queues `task` for the event-loop thread; returns at once.
  virtual void run_on_main(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;
  // Ends the event loop; the exit step runs, then the process ends with `code`.
  virtual void request_exit(int code) = 0;
};

}  // namespace orvane
