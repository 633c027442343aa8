#pragma once
// The Ctrl+Windows chord through a low-level keyboard hook on a thread of its
// own. The hook procedure only records key state and queues the chord's press
// and release; a worker thread calls the callback, so the hook returns at
// once (Windows silently removes a hook that keeps input waiting) and a
// callback that waits for another thread never holds up the keyboard. Keys
// injected by our own delivery (marked in their extra information) do not
// count.
#include <memory>
#include <thread>

#include "capture/capture_ports.h"

namespace orvane {

class WindowsModifierHook : public ModifierHook {
 public:
  WindowsModifierHook() = default;
  ~WindowsModifierHook() override;
  WindowsModifierHook(const WindowsModifierHook&) = delete;
  WindowsModifierHook& operator=(const WindowsModifierHook&) = delete;

  std::expected<void, std::string> start(std::function<void(bool released)> on_chord) override;
  // After it returns no report reaches the callback; a callback already
  // running is not waited for.
  void stop() override;

  struct Run;

 private:
  std::shared_ptr<Run> run_;
  std::thread hook_thread_;
};

}  // namespace orvane
