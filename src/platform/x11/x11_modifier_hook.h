#pragma once
// The Control+Super chord on X11. A grab cannot express a shortcut of
// modifiers only, so a thread with its own display connection reads XInput2
// raw key events of the whole desktop (they are seen whatever has the focus
// and are never taken away from it) and reports the chord's press and release
// through a worker thread. Keys this process typed itself (injected_keys.h)
// do not count, and a press is checked against the server's key state.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "capture/capture_ports.h"

namespace orvane {

class X11ModifierHook : public ModifierHook {
 public:
  // nullptr: $DISPLAY.
  explicit X11ModifierHook(std::string display_name = {});
  ~X11ModifierHook() override;

  // Replaces a running hook. Waits at most 2 s for the thread to be ready.
  std::expected<void, std::string> start(std::function<void(bool released)> on_chord) override;
  // Never waits for a chord callback that is still running: such a thread is
  // left to end on its own once its callback returns.
  void stop() override;

  struct Session;

 private:
  std::string display_name_;
  std::mutex mutex_;
  std::shared_ptr<Session> session_;
};

}  // namespace orvane
