/*
 * Gives each registered connection a slot in a shared table, where the process-wide handler stores
 * its latest error code until a caller takes it, which resets it to 0.
 */
#include "text_delivery/x11/x11_errors.h"

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <mutex>

namespace orvane::x11 {
namespace {

// A few connections at most; a fixed table keeps the handler lock-free.
struct Slot {
  std::atomic<Display*> display{nullptr};
  std::atomic<int> last_error{0};
};
std::array<Slot, 16> g_slots;
XErrorHandler g_previous = nullptr;
std::once_flag g_installed;

int chaining_handler(Display* display, XErrorEvent* event) {
  for (auto& slot : g_slots) {
    if (slot.display.load() == display) {
      // A newer error overwrites an untaken one: codes 3 then 8 leave 8.
      slot.last_error.store(event->error_code);
      return 0;
    }
  }
  return g_previous ? g_previous(display, event) : 0;
}

}  // namespace

void swallow_errors_of(Display* display) {
  std::call_once(g_installed, [] { g_previous = XSetErrorHandler(chaining_handler); });
  for (auto& slot : g_slots) {
    Display* expected = nullptr;
    // Claims the slot atomically, so two threads cannot get the same one; with all 16 taken,
    // errors keep going to the previous handler.
    if (slot.display.compare_exchange_strong(expected, display)) {
      slot.last_error.store(0);
      return;
    }
  }
}

void stop_swallowing_errors_of(Display* display) {
  for (auto& slot : g_slots) {
    Display* expected = display;
    if (slot.display.compare_exchange_strong(expected, nullptr)) return;
  }
}

// Xlib reports errors asynchronously, so a request's error shows here only after a round trip such
// as XSync.
int take_last_error(Display* display) {
  for (auto& slot : g_slots)
    if (slot.display.load() == display) return slot.last_error.exchange(0);
  return 0;
}

}  // namespace orvane::x11
