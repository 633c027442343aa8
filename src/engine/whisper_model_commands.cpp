/*
 * Carries out the settings window's requests on models and the GPU back end: listing, deleting,
 * opening the folder and reporting status. Each command works out its paths from AppPaths and
 * returns either its result or text for the user. Only the two deletions touch AppState, because a
 * running server may be using what they remove.
 */
#include "engine/whisper_model_commands.h"

#include <system_error>

#include "base/regular_file.h"
#include "engine/gpu_backend.h"
#include "engine/whisper_server_control.h"
#include "platform/folder_opener.h"

namespace orvane {

std::expected<nlohmann::ordered_json, std::string> list_whisper_models(const AppPaths& paths) {
  auto folder = models_folder(paths);
  if (!folder) return std::unexpected(folder.error());
  auto reply = nlohmann::ordered_json::array();
  for (const auto& row : whisper_model_catalogue())
    reply.push_back(model_info_to_reply(describe_whisper_model(row, *folder)));
  return reply;
}

std::expected<WhisperModelInfo, std::string> delete_whisper_model(const AppPaths& paths, AppState& state,
                                                                  std::string_view model_id) {
  {
    // The server is stopped only when it is the selected model that goes, and before the file is
    // removed. The guard ends with this block, so the file work below runs without the state lock.
    auto guard = state.lock();
    if (guard.poisoned()) return std::unexpected(poisoned_state_error(guard));
    if (guard->current_settings.whisperModel == model_id) stop_whisper_server(*guard);
  }
  const WhisperModelEntry* row = find_catalogue_model(model_id);
  if (!row) return std::unexpected("削除するwhisper.cppモデルが見つかりません。");
  auto folder = models_folder(paths);
  if (!folder) return std::unexpected(folder.error());
  auto model = *folder / model_file_name(*row);
  std::error_code ec;
  // A model that is already absent is no error, so deleting twice succeeds both times.
  if (is_existing_file(model)) {
    std::filesystem::remove(model, ec);
    if (ec) return std::unexpected("モデルを削除できませんでした: " + ec.message());
  }
  auto partial = *folder / (model_file_name(*row) + std::string(kDownloadSuffix));
  // Removing the leftover of a broken-off download is best effort: its error is not reported, and
  // the reply describes the model file alone.
  if (is_existing_file(partial)) std::filesystem::remove(partial, ec);
  return describe_whisper_model(*row, *folder);
}

std::expected<nlohmann::ordered_json, std::string> open_whisper_model_folder(const AppPaths& paths,
                                                                             const std::optional<std::string>& path,
                                                                             const FolderOpener& open) {
  std::optional<std::filesystem::path> target;
  std::error_code ec;
  if (path) {
    // "/data/voices/a.bin" opens "/data/voices"; a bare "a.bin" has no parent, and it falls back
    // to the models folder just as a parent that does not exist does.
    auto parent = std::filesystem::path(*path).parent_path();
    if (!parent.empty() && std::filesystem::is_directory(parent, ec)) target = parent;
  }
  auto folder = models_folder(paths);
  if (!folder) return std::unexpected(folder.error());
  if (!target) target = *folder;
  // Needed before the first download, when the models folder may not exist yet. The call sets ec
  // afresh, so an error left by is_directory above does not count.
  std::filesystem::create_directories(*target, ec);
  if (ec) return std::unexpected("whisper.cppモデルフォルダを作成できませんでした: " + ec.message());
  // An empty `open` selects the platform's file manager; a caller can pass its own function
  // instead.
  auto opened = open ? open(*target) : open_folder_in_file_manager(*target);
  if (!opened) return std::unexpected("モデルフォルダを開けませんでした: " + opened.error());
  return nlohmann::ordered_json(nullptr);
}

std::expected<nlohmann::ordered_json, std::string> whisper_backend_status(const AppPaths& paths) {
  auto status = read_backend_status(paths);
  if (!status) return std::unexpected(status.error());
  return backend_status_to_reply(*status);
}

std::expected<nlohmann::ordered_json, std::string> delete_whisper_backend(const AppPaths& paths, AppState& state) {
  // Stopping the server and taking the state lock both happen inside this call, so no guard is
  // held here.
  auto status = remove_gpu_backend(paths, state);
  if (!status) return std::unexpected(status.error());
  return backend_status_to_reply(*status);
}

}  // namespace orvane
