#pragma once
// The constant catalogue of speech models, the models folder and what the
// settings window and the speech server need to know about one model.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/app_settings.h"
#include "engine/engine_names.h"
#include "platform/app_paths.h"

namespace orvane {

struct WhisperModelEntry {
  std::string id;
  std::string label;
  std::string size;  // display text only
};

// One model as the settings window sees it; members in reply order.
struct WhisperModelInfo {
  std::string id;
  std::string label;
  std::string fileName;
  std::string size;
  bool downloaded = false;

  bool operator==(const WhisperModelInfo&) const = default;
};

// The 34 rows, in catalogue order, read once from the shared constants.
std::span<const WhisperModelEntry> whisper_model_catalogue();
// The first row whose id equals `id` byte for byte, or nullptr.
const WhisperModelEntry* find_catalogue_model(std::string_view id);
bool is_catalogue_model(std::string_view id);

// "ggml-" + id + ".bin"
std::string model_file_name(const WhisperModelEntry& row);

// app data folder / "models"; nothing is created.
std::expected<std::filesystem::path, std::string> models_folder(const AppPaths& paths);

// `downloaded` is tested now: an existing regular file in `folder`.
WhisperModelInfo describe_whisper_model(const WhisperModelEntry& row, const std::filesystem::path& folder);
nlohmann::ordered_json model_info_to_reply(const WhisperModelInfo& info);

std::string model_download_url(std::string_view id, std::string_view model_base = kDefaultModelBase);

// The model file the speech server is started with.
std::expected<std::filesystem::path, std::string> selected_model_file(const AppPaths& paths,
                                                                      const AppSettings& settings);

}  // namespace orvane
