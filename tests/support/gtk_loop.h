#pragma once
// Driving the GTK main loop from a test thread that owns it.
#include <gio/gio.h>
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

// Runs a GIO-style asynchronous call to its end: `start(callback, data)`
// begins it; the result comes back for the call's _finish function once the
// callback ran (the caller unrefs it), or null when it never did.
template <class Start>
GAsyncResult* await_async(Start&& start) {
  // On the heap: a callback that comes after a timeout must find it still there.
  auto* slot = new GAsyncResult*(nullptr);
  start(
      +[](GObject*, GAsyncResult* result, gpointer data) {
        *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(result));
      },
      static_cast<gpointer>(slot));
  if (!spin_until([&] { return *slot != nullptr; })) return nullptr;
  GAsyncResult* result = *slot;
  delete slot;
  return result;
}

}  // namespace orvane::testing
