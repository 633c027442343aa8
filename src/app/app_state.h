#pragma once
// The one shared state of the process: AppStateData behind one lock, and the
// settings-ready flag outside it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/poisonable_mutex.h"
#include "capture/capture_state.h"
#include "config/app_settings.h"
#include "engine/whisper_server_process.h"
#include "providers/live_transcription.h"
#include "services/update_status.h"

namespace orvane {

using NativeWindowHandle = std::uintptr_t;

struct AppStateData {
  explicit AppStateData(AppSettings settings) : current_settings(std::move(settings)) {}

  AppSettings current_settings;
  ActiveRecordingSlot active_recording{nullptr, nullptr};
  LiveTranscriptionSlot live_transcription{nullptr, nullptr};
  std::optional<std::string> capture_mode_id;
  std::optional<std::string> clipboard_context;
  std::optional<NativeWindowHandle> paste_target;
  std::optional<CaptureTarget> capture_target;
  bool mode_by_own_shortcut = false;
  bool busy = false;
  std::optional<WhisperServerProcess> whisper_server;
  std::optional<PendingReview> pending_review;
  std::optional<PendingPaste> pending_paste;
  std::optional<UpdateStatus> update_status;
  std::optional<DownloadedUpdate> downloaded_update;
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
