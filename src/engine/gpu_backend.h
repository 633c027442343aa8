#pragma once
// The CUDA back end of the speech server: the GPU probe, the shipped and the
// downloaded back end, its download and unpacking, its status and removal.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/app_settings.h"
#include "engine/engine_names.h"
#include "engine/speech_engine_context.h"
#include "platform/app_paths.h"
#include "state/app_state.h"

namespace orvane {

struct WhisperBackendStatus {
  bool downloaded = false;
  bool bundled = false;
  std::uint64_t sizeBytes = 0;
  // Whether this build can fetch the back end at all (false on a platform
  // without a published archive), so the settings window can say so.
  bool offered = true;

  bool operator==(const WhisperBackendStatus&) const = default;
};

nlohmann::ordered_json backend_status_to_reply(const WhisperBackendStatus& status);

// app data / "backends" / "windows-x64" / "cuda-12.4-windows-x64"; nothing is created.
std::expected<std::filesystem::path, std::string> gpu_backend_folder(const AppPaths& paths);
// resources/"whisper", then resources itself: the first with a complete back end.
std::expected<std::optional<std::filesystem::path>, std::string> shipped_backend_folder(const AppPaths& paths);

// Total bytes of every file below `folder`; links are not followed.
std::uint64_t folder_size(const std::filesystem::path& folder);

// A back-end folder, or what a broken-off download or unpacking left beside
// it, counts as downloaded, so the settings window offers to free the space.
std::expected<WhisperBackendStatus, std::string> read_backend_status(
    const AppPaths& paths, bool offered = kPlatformBackendArchivePath.has_value());
// Stops the running server and removes the downloaded back end, all under the state lock.
std::expected<WhisperBackendStatus, std::string> remove_gpu_backend(
    const AppPaths& paths, AppState& state, bool offered = kPlatformBackendArchivePath.has_value());

// nvidia-smi (found on PATH, started by absolute path, no shell) exits 0 and
// prints a non-blank line. Any failure counts as no GPU.
bool nvidia_gpu_present(const ExecutableSearch& search);

// The CUDA server to use, none when no CUDA build applies (also when none is
// shipped or installed and this platform has no archive to fetch: then no
// request is made), or the user's text of a failed preparation. Downloads and unpacks the back end when needed,
// with "download-progress" events of kind "backend"; a second caller waits
// for a download under way and then uses its result. Blocking: run it on the
// blocking pool.
std::expected<std::optional<std::filesystem::path>, std::string> ensure_gpu_backend(const SpeechEngineContext& engine,
                                                                                    const AppSettings& settings);

// ensure_gpu_backend for the server start: when the GPU step fails and a
// plain server exists, none (so the caller takes the plain server) instead
// of the failure, which local transcription would not survive.
std::expected<std::optional<std::filesystem::path>, std::string> ensure_gpu_backend_or_fallback(
    const SpeechEngineContext& engine, const AppSettings& settings);

// The executable to start the speech server with: the CUDA build when one
// applies, else the located plain server. When the GPU step fails and a plain
// server exists, that one is used, so local transcription keeps working.
std::expected<std::filesystem::path, std::string> whisper_server_executable(const SpeechEngineContext& engine,
                                                                            const AppSettings& settings);

}  // namespace orvane
