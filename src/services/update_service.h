#pragma once
// The updater's status as the windows see it, the update commands and
// the tasks behind them. Every change of the status is kept in the state and
// sent to every window as "update-status"; a download sends "update-progress".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/task_runtime.h"
#include "platform/event_emitter.h"
#include "services/updater.h"
#include "state/app_state.h"
#include "state/update_status.h"

namespace orvane {

// Every key, absent values and a non-finite progress as null.
nlohmann::ordered_json update_status_to_json(const UpdateStatus& status);
std::string serialize_update_status(const UpdateStatus& status);
std::string update_status_to_reply(const UpdateStatus& status);

// Stores a copy (skipped when the lock is poisoned) and emits it.
void publish_update_status(AppState& state, EventEmitter& events, const UpdateStatus& status);

// Command bodies; the event-loop thread, returning at once.
UpdateStatus get_update_status(AppState& state);
void download_update(AppState& state, EventEmitter& events, TaskRuntime& runtime, UpdaterFactory make_updater);
std::expected<void, std::string> install_update(AppState& state, EventEmitter& events, TaskRuntime& runtime,
                                                UpdaterFactory make_updater);

// Task bodies, each ending with one publication. Worker threads.
void check_for_update(AppState& state, EventEmitter& events, const UpdaterFactory& make_updater);
void fetch_update_package(AppState& state, EventEmitter& events, const UpdaterFactory& make_updater);
void run_update_installer(AppState& state, EventEmitter& events, const UpdaterFactory& make_updater,
                          DownloadedUpdate update);

// The chunk callback of one download: owns its running count.
class UpdateProgressReporter {
 public:
  explicit UpdateProgressReporter(EventEmitter& events) : events_(events) {}
  void report_update_progress(std::size_t chunk_length, std::optional<std::uint64_t> declared_total);

 private:
  EventEmitter& events_;
  std::uint64_t received_ = 0;
};

}  // namespace orvane
