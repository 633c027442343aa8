#pragma once
// Which window has the focus on an X11 desktop, how it is brought to the
// front, and the paste keys typed into it, on one connection of our own.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "text_delivery/x11/application_kind.h"

namespace orvane::x11 {

class X11Focus {
 public:
  static std::expected<std::unique_ptr<X11Focus>, std::string> open(const char* display_name = nullptr);
  ~X11Focus();
  X11Focus(const X11Focus&) = delete;
  X11Focus& operator=(const X11Focus&) = delete;

  // The client window that has the focus (never a window manager's frame),
  // or 0. With an EWMH window manager its _NET_ACTIVE_WINDOW; without one
  // the window that holds the input focus, or the one under the pointer
  // while the focus follows it.
  unsigned long active_window();
  // Asks the window manager to activate `window` (with a real server
  // timestamp from `time`, asked only when needed) and waits a little for
  // it; without a window manager, or when it does not, raises and focuses
  // the window itself, and then gives the window manager up to `answer` to
  // take note of the new focus.
  void bring_to_front(unsigned long window, const std::function<unsigned long()>& time,
                      std::chrono::milliseconds answer);
  // Whether `window` has the focus. Without a window manager the server's
  // input focus tells at once. With one, its active window and the input
  // focus must not contradict each other: while one of them names `window`
  // and the other another client (a busy window manager that has not yet
  // answered), this waits up to `answer` for them to agree, and says no
  // when they never do.
  bool holds_focus(unsigned long window, std::chrono::milliseconds answer);
  // The paste keys of the application behind `window`: its program, and
  // its WM_CLASS.
  PasteKeys paste_keys_for(unsigned long window);
  // The X client that made `window`; its process from _NET_WM_PID where
  // the server cannot say and the window was made on this machine.
  std::optional<XClient> client_of(unsigned long window);
  // The client that owns CLIPBOARD_MANAGER, where a clipboard manager runs.
  std::optional<XClient> clipboard_manager();
  // The modifiers down, the key down and up, the modifiers up, through
  // XTest with the key codes of the current keyboard map; false when the
  // keys could not be sent.
  bool send_paste_keys(PasteKeys keys = PasteKeys::ControlV);
  // The process that made the window, on this machine.
  std::optional<pid_t> window_pid(unsigned long window);

  struct Impl;

 private:
  explicit X11Focus(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::x11
