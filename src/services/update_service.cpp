#include "services/update_service.h"

#include <cmath>

namespace orvane {
namespace {

UpdateStatus error_status(std::string text) {
  UpdateStatus status;
  status.state = "error";
  status.error = std::move(text);
  return status;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json update_status_to_json(const UpdateStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["state"] = status.state;
  out["version"] = optional_text(status.version);
  out["notes"] = optional_text(status.notes);
  out["progress"] = status.progress && std::isfinite(*status.progress) ? nlohmann::ordered_json(*status.progress)
                                                                       : nlohmann::ordered_json(nullptr);
  out["error"] = optional_text(status.error);
  return out;
}

std::string serialize_update_status(const UpdateStatus& status) {
  return update_status_to_json(status).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string update_status_to_reply(const UpdateStatus& status) { return serialize_update_status(status); }

void publish_update_status(AppState& state, EventEmitter& events, const UpdateStatus& status) {
  {
    auto data = state.lock();
    if (!data.poisoned()) data->update_status = status;
  }
  (void)events.emit_all("update-status", update_status_to_json(status));
}

UpdateStatus get_update_status(AppState& state) {
  auto data = state.lock();
  if (data.poisoned() || !data->update_status) return UpdateStatus{};
  return *data->update_status;
}

void download_update(AppState& state, EventEmitter& events, TaskRuntime& runtime, UpdaterFactory make_updater) {
  UpdateStatus downloading;
  downloading.state = "downloading";
  downloading.progress = 0.0;
  publish_update_status(state, events, downloading);
  // The download blocks its thread for as long as the host takes: the
  // blocking pool, so the run time's I/O threads keep serving live work.
  runtime.spawn_blocking(
      [&state, &events, make_updater = std::move(make_updater)] { fetch_update_package(state, events, make_updater); });
}

std::expected<void, std::string> install_update(AppState& state, EventEmitter& events, TaskRuntime& runtime,
                                                UpdaterFactory make_updater) {
  std::optional<DownloadedUpdate> update;
  {
    auto data = state.lock();
    if (data.poisoned()) return std::unexpected(poisoned_state_error(std::move(data)));
    update = std::move(data->downloaded_update);
    data->downloaded_update.reset();
  }
  if (!update) return std::unexpected(std::string("ダウンロード済みの更新がありません。"));
  UpdateStatus installing;
  installing.state = "installing";
  publish_update_status(state, events, installing);
  // The install blocks its thread until the program ends: the blocking pool.
  runtime.spawn_blocking([&state, &events, make_updater = std::move(make_updater),
                          update = std::make_shared<DownloadedUpdate>(std::move(*update))]() mutable {
    run_update_installer(state, events, make_updater, std::move(*update));
  });
  return {};
}

// A background check that fails (offline, a feed not reachable) is not the
// user's business: only a newer release is worth a word.
void check_for_update(AppState& state, EventEmitter& events, const UpdaterFactory& make_updater) {
  UpdateStatus status;
  if (auto updater = make_updater()) {
    if (auto release = updater->check(); release && *release) {
      status.state = "available";
      status.version = (*release)->version;
      status.notes = (*release)->notes;
    }
  }
  publish_update_status(state, events, status);
}

void fetch_update_package(AppState& state, EventEmitter& events, const UpdaterFactory& make_updater) {
  auto updater = make_updater();
  if (!updater) return publish_update_status(state, events, error_status(updater.error()));
  auto release = updater->check();
  if (!release) return publish_update_status(state, events, error_status(release.error()));
  if (!*release) return publish_update_status(state, events, error_status("利用可能な更新がありません。"));
  std::string version = (*release)->version;
  std::optional<std::string> notes = (*release)->notes;

  UpdateProgressReporter progress(events);
  auto package = updater->download(
      **release,
      [&](std::size_t length, std::optional<std::uint64_t> total) { progress.report_update_progress(length, total); },
      [] {});
  if (!package) return publish_update_status(state, events, error_status(package.error()));

  {
    auto data = state.lock();
    // A package that cannot be kept is not "downloaded": the install would
    // only fail on the same lock.
    if (data.poisoned()) {
      data.unlock();
      return publish_update_status(state, events, error_status(kPoisonedStateText));
    }
    data->downloaded_update = DownloadedUpdate{std::move(**release), std::move(*package)};
  }
  UpdateStatus downloaded;
  downloaded.state = "downloaded";
  downloaded.version = std::move(version);
  downloaded.notes = std::move(notes);
  downloaded.progress = 1.0;
  publish_update_status(state, events, downloaded);
}

void run_update_installer(AppState& state, EventEmitter& events, const UpdaterFactory& make_updater,
                          DownloadedUpdate update) {
  auto updater = make_updater();
  std::expected<void, std::string> installed = updater ? updater->install(update.release, update.package_bytes)
                                                       : std::unexpected(updater.error());
  // Only a failed install comes back here (or a test's stand-in exit).
  if (!installed) {
    std::string().swap(update.package_bytes);
    publish_update_status(state, events, error_status(installed.error()));
  }
}

void UpdateProgressReporter::report_update_progress(std::size_t chunk_length,
                                                    std::optional<std::uint64_t> declared_total) {
  received_ += chunk_length;
  double share = declared_total ? static_cast<double>(received_) / static_cast<double>(*declared_total) : 0.0;
  nlohmann::ordered_json payload = std::isfinite(share) ? nlohmann::ordered_json(share)
                                                        : nlohmann::ordered_json(nullptr);
  (void)events_.emit_all("update-progress", payload);
}

}  // namespace orvane
