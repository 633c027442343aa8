#pragma once
// The one shared state of the process: AppStateData behind one lock, and the
// settings-ready flag outside it.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/poisonable_mutex.h"
#include "config/app_settings.h"
#include "state/capture_state.h"
#include "state/speech_server_state.h"
#include "state/update_state.h"

namespace orvane {

// Each room declares its own part in a light header of its own; the parts
// are bases, so one lock covers them all and a guard reaches every field by
// its plain name.
struct AppStateData : CaptureState, SpeechServerState, UpdateState {
  explicit AppStateData(AppSettings settings) : current_settings(std::move(settings)) {}

  AppSettings current_settings;
};

class AppState {
 public:
  using Lock = PoisonableMutex<AppStateData>;
  using Guard = Lock::Guard;

  explicit AppState(AppSettings initial) : data_(std::move(initial)) {}

  // Either the locked record or, when poisoned, a guard whose poisoned() is true.
  Guard lock() { return data_.lock(); }
  bool is_poisoned() const { return data_.is_poisoned(); }

  // Set once by setup, after the loaded settings are stored and the lock released.
  void mark_settings_ready();
  bool settings_ready() const { return settings_ready_.load(std::memory_order_acquire); }
  // Blocks until settings_ready(); returns at once when already set.
  void wait_settings_ready();

 private:
  Lock data_;
  std::atomic<bool> settings_ready_{false};
  std::mutex ready_mutex_;
  std::condition_variable ready_cv_;
};

// True when a paste is parked; false when none or the lock is poisoned.
// Releases the lock in every case.
bool pending_paste_exists(AppState::Guard guard);

}  // namespace orvane
