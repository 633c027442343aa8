/*
 * Lets threads block until the settings are ready, and answers whether a paste is parked.
 */
#include "state/app_state.h"

namespace orvane {

void AppState::mark_settings_ready() {
  {
    // Storing under the mutex keeps a waiter from missing the notify between its check and its
    // sleep.
    std::lock_guard lock(ready_mutex_);
    settings_ready_.store(true, std::memory_order_release);
  }
  ready_cv_.notify_all();
}

void AppState::wait_settings_ready() {
  if (settings_ready()) return;
  std::unique_lock lock(ready_mutex_);
  ready_cv_.wait(lock, [this] { return settings_ready(); });
}

bool pending_paste_exists(AppState::Guard guard) {
  if (guard.poisoned()) return false;
  return guard->pending_paste.has_value();
}

}  // namespace orvane
