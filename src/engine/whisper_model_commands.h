#pragma once
// The settings window's commands on speech models and the back end. Each is
// a plain function of its dependencies; the dispatcher adds the routing.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/speech_engine_context.h"
#include "engine/whisper_model_catalogue.h"
#include "platform/app_paths.h"
#include "state/app_state.h"

namespace orvane {

using FolderOpener = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// JSON array of the catalogue's models in its order; creates nothing.
std::expected<nlohmann::ordered_json, std::string> list_whisper_models(const AppPaths& paths);

// Stops the server first when `model_id` is the selected model, then removes
// the model and its partial file.
std::expected<WhisperModelInfo, std::string> delete_whisper_model(const AppPaths& paths, AppState& state,
                                                                  std::string_view model_id);

// Opens the folder holding `path` when it exists, else the models folder
// (created when missing). `open` defaults to the desktop's file manager.
std::expected<nlohmann::ordered_json, std::string> open_whisper_model_folder(const AppPaths& paths,
                                                                             const std::optional<std::string>& path,
                                                                             const FolderOpener& open = {});

// `whisper_backend_status` and `delete_whisper_backend`.
std::expected<nlohmann::ordered_json, std::string> whisper_backend_status(const AppPaths& paths);
std::expected<nlohmann::ordered_json, std::string> delete_whisper_backend(const AppPaths& paths, AppState& state);

// Fetches one catalogue model into the models folder with "download-progress"
// events, after the GPU step. A second download of the same model waits for
// the first and then answers from the file it left. Blocking: run it as a
// task on the blocking pool.
std::expected<WhisperModelInfo, std::string> download_whisper_model(const SpeechEngineContext& engine, AppState& state,
                                                                    std::string_view model_id);

}  // namespace orvane
