/*
 * Stands in for the engine that a ProviderContext needs. It holds no state and starts no process,
 * so each call gives the same answer whatever the settings are.
 */
#pragma once
// A speech engine for tests whose local server is never started.
#include "providers/local_server.h"

namespace orvane::testing {

class NoEngine : public LocalServerEngine {
 public:
  // Success with an empty optional: the expected holds a value, so a caller sees no error, yet
  // there is no path.
  std::expected<std::optional<std::filesystem::path>, std::string> ensure_gpu_backend(const AppSettings&) override {
    return std::optional<std::filesystem::path>();
  }
  std::expected<std::filesystem::path, std::string> locate_whisper_server(const AppSettings&) override {
    return std::unexpected(std::string("not used"));
  }
  std::expected<std::filesystem::path, std::string> selected_model_file(const AppSettings&) override {
    return std::unexpected(std::string("not used"));
  }
  std::expected<LocalServerExit, std::string> check_server_exit(WhisperServerProcess&) override {
    return LocalServerExit{true, 0};
  }
  void kill_server_process_tree(WhisperServerProcess&) override {}
};

}  // namespace orvane::testing
