#pragma once
// The dictation pipeline's application handle: the neighbours it reaches
// through interfaces, and the process-wide values it owns itself (drag state,
// drag-token generation, the Escape lock, the running job). Tasks keep it
// alive by holding a shared_ptr to it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/poisonable_mutex.h"
#include "base/task_runtime.h"
#include "capture/capture_events.h"
#include "capture/capture_ports.h"
#include "capture/global_shortcuts.h"
#include "platform/audio/audio_input.h"
#include "platform/capture_overlay_window.h"
#include "platform/event_emitter.h"
#include "state/app_state.h"

namespace orvane {

// Fixed waits, injectable so tests need not sleep through the long ones.
struct CaptureTimings {
  std::chrono::milliseconds error_hide_delay{900};
  // A card the view has not drawn this long after its show: the view is
  // gone (its web process ended). A loaded desktop draws in seconds.
  std::chrono::milliseconds card_drawn_bound{30'000};
  std::chrono::milliseconds level_period{50};
  std::chrono::milliseconds auto_paste_period{120};
  std::chrono::milliseconds paste_hide_retry{50};
  std::chrono::milliseconds escape_release_retry{25};
  std::chrono::milliseconds drag_token_hide_retry{50};
  // A healthy live session answers within a second or two of the end of
  // audio; half a minute covers a slow link without leaving every shortcut
  // dead behind a stalled peer.
  std::chrono::milliseconds live_result_bound{30'000};
  // Ten minutes of 48 kHz stereo are about 230 MB of samples in memory and a
  // 110 MB recording file; a toggle recording left running stops there.
  std::chrono::milliseconds recording_limit{10 * 60'000};
};

struct CaptureServices {
  AppState* state = nullptr;
  EventEmitter* events = nullptr;
  CaptureOverlayWindow* overlay = nullptr;
  TaskRuntime* runtime = nullptr;
  GlobalShortcutService* shortcuts = nullptr;
  ModifierHook* modifier_hook = nullptr;
  AudioInput* audio = nullptr;
  TextDelivery* delivery = nullptr;
  ShellWindows* windows = nullptr;
  Transcriber* transcriber = nullptr;
  LiveTranscription* live = nullptr;
  HistoryRecorder* history = nullptr;
  ReviewApproval* review = nullptr;
  SoundEffects* sounds = nullptr;
  // Runs a task on the event-loop thread.
  std::function<void(std::function<void()>)> post_to_main;
  // The local application-data folder; an error falls back to the temporary folder.
  std::function<std::expected<std::filesystem::path, std::string>()> local_data_dir;
  // Today's local date as "%Y-%m-%d.md".
  std::function<std::string()> today_note_file_name;
  CaptureTimings timings;
};

enum class DragState : std::uint8_t { Idle = 0, Running = 1, CancelRequested = 2 };

class CaptureApp {
 public:
  explicit CaptureApp(CaptureServices neighbours) : services(std::move(neighbours)) {}

  CaptureServices services;

  // Read without the state lock, never changed while it is held.
  std::atomic<std::uint8_t> drag_state{0};
  std::atomic<std::uint64_t> drag_token_generation{0};

  // Guards the Escape registration; taken before the state lock. The flag
  // remembers a release that failed, to be tried again at the next chance.
  struct EscapeState {
    bool release_failed = false;
  };
  PoisonableMutex<EscapeState> escape_lock;

  // The post-recording job in flight, so a dismissal or the exit can abort it.
  struct RunningJob {
    std::uint64_t id = 0;
    std::shared_ptr<std::atomic<bool>> aborted;
    std::filesystem::path recording_file;
  };
  std::shared_ptr<std::atomic<bool>> begin_job(std::filesystem::path recording_file);
  void end_job(const std::shared_ptr<std::atomic<bool>>& token);
  bool job_running() const;
  // Marks the running job aborted; true when there was one.
  bool abort_running_job();
  // The exit step: gives the running job up and deletes its recording, which
  // a job stopped with the run time would leave behind. Any thread.
  void abandon_running_job();

  // Helpers over the services; emission failures are dropped.
  void emit_capture_state(const CapturePayload& payload);
  // A card sent after a wait, labelled with the show it belongs to: another
  // show may have come in between.
  void emit_capture_state(const CapturePayload& payload, std::uint64_t card_generation);
  void emit_audio_level(const AudioLevel& level);
  // Runs `task` on the run time after `delay`.
  void run_after(std::chrono::milliseconds delay, std::function<void()> task);
  void post_to_main(std::function<void()> task);

  std::atomic<std::uint64_t> recording_counter{0};

 private:
  mutable std::mutex job_mutex_;  // a leaf: nothing else is taken under it
  std::optional<RunningJob> running_job_;
  std::uint64_t job_counter_ = 0;
};

using CaptureHandle = std::shared_ptr<CaptureApp>;

}  // namespace orvane
