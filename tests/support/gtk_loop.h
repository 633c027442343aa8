#pragma once
// Driving the GTK main loop from a test thread that owns it.
#include <glib.h>

#include <chrono>
#include <thread>

namespace orvane::testing {

// Spins the default main context until `done` or a generous deadline.
template <class F>
bool spin_until(F&& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline void spin_for(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  spin_until([&] { return std::chrono::steady_clock::now() > end; });
}

}  // namespace orvane::testing
