/*
 * Adapts the engine's free functions to the interface that providers call, supplying paths and
 * search settings from one stored context.
 */
#pragma once
// The providers' view of the local speech engine.
#include "engine/gpu_backend.h"
#include "engine/speech_engine_context.h"
#include "engine/whisper_model_catalogue.h"
#include "engine/whisper_server_control.h"
#include "engine/whisper_server_location.h"
#include "providers/local_server.h"

namespace orvane {

class EngineForProviders : public LocalServerEngine {
 public:
  // Keeps a reference, so the context must outlive this object.
  explicit EngineForProviders(const SpeechEngineContext& engine) : engine_(engine) {}
  std::expected<std::optional<std::filesystem::path>, std::string> ensure_gpu_backend(
      const AppSettings& settings) override {
    // Uses the fallback variant: a failed GPU setup is no error while another server can be
    // located.
    return ensure_gpu_backend_or_fallback(engine_, settings);
  }
  std::expected<std::filesystem::path, std::string> locate_whisper_server(const AppSettings& settings) override {
    // The qualifier is needed: the member of the same name would otherwise hide the free function.
    return orvane::locate_whisper_server(engine_.paths, settings, engine_.search);
  }
  std::expected<std::filesystem::path, std::string> selected_model_file(const AppSettings& settings) override {
    return orvane::selected_model_file(engine_.paths, settings);
  }
  std::expected<LocalServerExit, std::string> check_server_exit(WhisperServerProcess& server) override {
    auto check = orvane::check_server_exit(server);
    if (!check) return std::unexpected(check.error());
    // Carries the two fields over into the type the provider interface declares.
    return LocalServerExit{check->ended, check->wait_status};
  }
  void kill_server_process_tree(WhisperServerProcess& server) override { orvane::kill_server_process_tree(server); }

 private:
  const SpeechEngineContext& engine_;
};

}  // namespace orvane
