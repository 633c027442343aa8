/*
 * Turns the model list in the shared constants into typed rows and answers questions about them:
 * file name, download address, presence on disk, and the file the server should load. The rows are
 * loaded on first use and then stay unchanged, while presence on disk is tested anew at each call.
 * Failures come back as text for the user.
 */
#include "engine/whisper_model_catalogue.h"

#include <system_error>
#include <vector>

#include "base/regular_file.h"
#include "base/unicode_text.h"
#include "config/shared_constants.h"

namespace orvane {
namespace {

// A missing key or a value that is not a string throws here, and the exception leaves through
// whichever call first asked for the catalogue.
std::vector<WhisperModelEntry> load_catalogue() {
  std::vector<WhisperModelEntry> rows;
  for (const auto& row : shared_constants().at("whisperModels")) {
    rows.push_back(
        {row.at("id").get<std::string>(), row.at("label").get<std::string>(), row.at("size").get<std::string>()});
  }
  return rows;
}

}  // namespace

std::span<const WhisperModelEntry> whisper_model_catalogue() {
  // Initialized once even with concurrent first callers, and never modified, so row pointers from
  // find_catalogue_model stay valid while the program runs.
  static const std::vector<WhisperModelEntry> rows = load_catalogue();
  return rows;
}

const WhisperModelEntry* find_catalogue_model(std::string_view id) {
  for (const auto& row : whisper_model_catalogue()) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

bool is_catalogue_model(std::string_view id) { return find_catalogue_model(id) != nullptr; }

std::string model_file_name(const WhisperModelEntry& row) { return "ggml-" + row.id + ".bin"; }

std::expected<std::filesystem::path, std::string> models_folder(const AppPaths& paths) {
  auto base = paths.app_data_dir();
  if (!base) return std::unexpected("whisper.cppモデルの保存先を確認できませんでした: " + base.error());
  return *base / "models";
}

WhisperModelInfo describe_whisper_model(const WhisperModelEntry& row, const std::filesystem::path& folder) {
  std::string file_name = model_file_name(row);
  // A partial download carries kDownloadSuffix after this name, so it does not count as
  // downloaded.
  bool downloaded = is_existing_file(folder / file_name);
  return {row.id, row.label, std::move(file_name), row.size, downloaded};
}

nlohmann::ordered_json model_info_to_reply(const WhisperModelInfo& info) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // reply.
  nlohmann::ordered_json reply;
  reply["id"] = info.id;
  reply["label"] = info.label;
  reply["fileName"] = info.fileName;
  reply["size"] = info.size;
  reply["downloaded"] = info.downloaded;
  return reply;
}

std::string model_download_url(std::string_view id, std::string_view model_base) {
  // Catalogue ids hold only letters, digits, ".", "-" and "_": no escaping needed.
  return std::string(model_base) + "ggml-" + std::string(id) + ".bin?download=true";
}

std::expected<std::filesystem::path, std::string> selected_model_file(const AppPaths& paths,
                                                                      const AppSettings& settings) {
  if (settings.whisperModel == "custom") {
    // A custom path is only trimmed and checked for being non-empty; unlike a catalogue model, its
    // existence is not tested here.
    std::string_view custom = trim(settings.whisperCppModel);
    if (custom.empty()) return std::unexpected("カスタムwhisper.cppモデルファイルを指定してください。");
    return std::filesystem::path(std::string(custom));
  }
  const WhisperModelEntry* row = find_catalogue_model(settings.whisperModel);
  if (!row) return std::unexpected("whisper.cppモデルの選択が正しくありません。");
  auto folder = models_folder(paths);
  if (!folder) return std::unexpected(folder.error());
  auto path = *folder / model_file_name(*row);
  if (is_existing_file(path)) return path;
  return std::unexpected(row->label + "（" + row->size +
                         "）が未ダウンロードです。設定画面からモデルをダウンロードしてください。");
}

}  // namespace orvane
