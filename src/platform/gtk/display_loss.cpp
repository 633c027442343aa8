#include "platform/gtk/display_loss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace orvane {
namespace {

std::function<void()>& lost_steps() {
  static std::function<void()> steps;
  return steps;
}
std::atomic<bool> g_lost{false};

// Xlib ends the process when this returns, so it never does.
int display_io_error(Display*) {
  if (!g_lost.exchange(true)) {
    if (auto& steps = lost_steps()) steps();
    std::_Exit(1);
  }
  while (true) ::pause();
}

}  // namespace

void on_display_lost(std::function<void()> steps) {
  lost_steps() = std::move(steps);
  XSetIOErrorHandler(&display_io_error);
}

}  // namespace orvane
