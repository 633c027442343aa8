#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/regular_file.h"
#include "engine/download_progress.h"
#include "engine/gpu_backend.h"
#include "engine/whisper_model_commands.h"

namespace orvane {
namespace {

std::string download_failure_text(const DownloadFailure& failure) {
  switch (failure.stage) {
    case DownloadStage::Connect: return "モデルの配布元へ接続できませんでした: " + failure.detail;
    case DownloadStage::Status: return "モデルのダウンロードに失敗しました（" + failure.detail + "）。";
    case DownloadStage::CreateFile: return "モデルの一時ファイルを作成できませんでした: " + failure.detail;
    case DownloadStage::Body: return "モデルのダウンロード中に通信が切断されました: " + failure.detail;
    case DownloadStage::Write: return "モデルを保存できませんでした: " + failure.detail;
    case DownloadStage::Flush: return "モデルの保存を完了できませんでした: " + failure.detail;
    case DownloadStage::Empty: return "モデルのダウンロードで受信したデータが空でした。";
  }
  return failure.detail;
}

// Every whisper.cpp model file opens with the ggml magic number 0x67676d6c,
// stored little-endian. An error page or a cut-down reply served with
// status 200 does not, and would otherwise be put in place as the model and
// fail only when the server refuses to load it.
bool starts_as_model_file(const std::filesystem::path& path) {
  static constexpr char kMagic[4] = {'l', 'm', 'g', 'g'};
  char head[sizeof kMagic] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(head, sizeof head) && std::equal(std::begin(head), std::end(head), std::begin(kMagic));
}

}  // namespace

std::expected<WhisperModelInfo, std::string> download_whisper_model(const SpeechEngineContext& engine, AppState& state,
                                                                    std::string_view model_id) {
  AppSettings settings;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return std::unexpected(poisoned_state_error(guard));
    settings = guard->current_settings;
  }

  const WhisperModelEntry* row = find_catalogue_model(model_id);
  if (!row) return std::unexpected("ダウンロードするwhisper.cppモデルが見つかりません。");
  auto folder = models_folder(engine.paths);
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::unexpected("モデル保存先を作成できませんでした: " + ec.message());

  // Without a usable GPU build the plain server still transcribes, so the
  // model is still worth having; with neither, the GPU step's text stands.
  if (auto gpu = ensure_gpu_backend_or_fallback(engine, settings); !gpu) return std::unexpected(gpu.error());

  const std::string file_name = model_file_name(*row);
  const auto model = *folder / file_name;
  DownloadTargetLock exclusive(model);
  // Also answers a second request that waited for the first to finish.
  if (is_existing_file(model)) return describe_whisper_model(*row, *folder);

  auto emit = [&](std::string_view phase, std::uint64_t written, std::optional<std::uint64_t> total) {
    emit_download_progress(engine.events, DownloadKind::kModel, row->id, file_name, phase, written, total);
  };
  auto fail = [&](std::string text, std::uint64_t written, std::optional<std::uint64_t> total) {
    emit_download_progress(engine.events, DownloadKind::kModel, row->id, file_name, DownloadPhase::kError, written,
                           total, text);
    return std::unexpected(std::move(text));
  };

  const auto partial = *folder / (file_name + std::string(kDownloadSuffix));
  DownloadObserver observer;
  observer.starting = [&](std::optional<std::uint64_t> total) { emit(DownloadPhase::kStarting, 0, total); };
  observer.chunk_written = [&](std::uint64_t written, std::optional<std::uint64_t> total) {
    emit(DownloadPhase::kDownloading, written, total);
  };
  auto fetched = engine.downloader.download_to_file(engine.downloader.model_url(row->id), {}, partial, observer);
  if (!fetched) return fail(download_failure_text(fetched.error()), fetched.error().written, fetched.error().total);

  if (!starts_as_model_file(partial)) {
    return fail("モデルのダウンロードで受信したデータがwhisper.cppのモデルファイルではありませんでした。",
                fetched->written, fetched->total);
  }
  std::filesystem::rename(partial, model, ec);
  if (ec) return fail("モデルを配置できませんでした: " + ec.message(), fetched->written, fetched->total);
  emit(DownloadPhase::kCompleted, fetched->written, fetched->total.value_or(fetched->written));
  return describe_whisper_model(*row, *folder);
}

}  // namespace orvane
