/*
 * Decides whether a GPU server can be used, fetches one when needed, and reports or removes what
 * lies on disk. ensure_gpu_backend goes from cheap answers to costly ones: the user's own binary,
 * the GPU query, a shipped folder, an installed folder, and last a download that is checked and
 * unpacked. Status and removal work on the same three paths: the folder, the temporary archive and
 * the unpacking folder. An empty optional means "carry on without the GPU server" and is not an
 * error.
 */
#include "engine/gpu_backend.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "base/unicode_text.h"
#include "engine/backend_archive.h"
#include "engine/download_progress.h"
#include "engine/engine_names.h"
#include "engine/whisper_server_control.h"
#include "platform/folder_opener.h"

// Handed to posix_spawn so that the child gets this process's environment.
extern char** environ;

namespace orvane {
namespace {

std::filesystem::path temporary_archive_path(const std::filesystem::path& backend_folder) {
  return backend_folder.parent_path() / (std::string(kBackendArchiveName) + std::string(kDownloadSuffix));
}

// Must build the same name as the staging folder in extract_backend_archive; otherwise status and
// removal would miss its leftovers.
std::filesystem::path unpacking_path(const std::filesystem::path& backend_folder) {
  return backend_folder.parent_path() / (backend_folder.filename().string() + ".unpacking");
}

// Runs nvidia-smi and gives its standard output, when it exited with code 0.
std::optional<std::string> run_gpu_query(const std::filesystem::path& program) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends from leaking into spawned programs; the dup2 below gives
  // the child its copy as standard output, without that flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string path = program.string();
  std::string query = "--query-gpu=name,driver_version";
  std::string format = "--format=csv,noheader,nounits";
  char* argv[] = {path.data(), query.data(), format.data(), nullptr};
  pid_t pid = 0;
  // Returns an error number instead of setting errno; on failure there is no child to wait for.
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string output;
  char buffer[4096];
  // End of file arrives only when no write end is open, which is why the parent closed its own
  // before reading. Draining the pipe before waiting also keeps a child with much output from
  // blocking forever.
  while (true) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  // Collects the child so it does not stay a zombie; a wait interrupted by a signal is repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal counts as failure too, and the output read so far is dropped.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

std::string download_failure_text(const DownloadFailure& failure) {
  switch (failure.stage) {
    case DownloadStage::Connect: return "CUDAバックエンドの配布元へ接続できませんでした: " + failure.detail;
    case DownloadStage::Status: return "CUDAバックエンドのダウンロードに失敗しました（" + failure.detail + "）。";
    case DownloadStage::CreateFile: return "CUDAバックエンドの一時ファイルを作成できませんでした: " + failure.detail;
    case DownloadStage::Body: return "CUDAバックエンドの通信が切断されました: " + failure.detail;
    case DownloadStage::Write: return "CUDAバックエンドを保存できませんでした: " + failure.detail;
    case DownloadStage::Flush: return "CUDAバックエンドの保存を完了できませんでした: " + failure.detail;
    case DownloadStage::Empty: return "CUDAバックエンドのダウンロードで受信したデータが空でした。";
  }
  // Reached only for a value outside the listed stages.
  return failure.detail;
}

}  // namespace

nlohmann::ordered_json backend_status_to_reply(const WhisperBackendStatus& status) {
  nlohmann::ordered_json reply;
  reply["downloaded"] = status.downloaded;
  reply["bundled"] = status.bundled;
  reply["sizeBytes"] = status.sizeBytes;
  reply["offered"] = status.offered;
  return reply;
}

std::expected<std::filesystem::path, std::string> gpu_backend_folder(const AppPaths& paths) {
  auto base = paths.app_data_dir();
  if (!base) return std::unexpected("whisper.cppバックエンドの保存先を確認できませんでした: " + base.error());
  return *base / "backends" / "windows-x64" / std::string(kBackendId);
}

// Three answers: an error when the resource folder is unknown, an empty optional when nothing
// complete ships, else the folder.
std::expected<std::optional<std::filesystem::path>, std::string> shipped_backend_folder(const AppPaths& paths) {
  const auto& resources = paths.resource_dir();
  if (resources.empty() || !resources.is_absolute()) {
    return std::unexpected(std::string("whisper.cppのリソース先を確認できませんでした: ") +
                           "the resource folder is not known");
  }
  // The "whisper" subfolder wins when both places are complete.
  for (const auto& folder : {resources / "whisper", resources}) {
    if (backend_files_present(folder)) return std::optional<std::filesystem::path>(folder);
  }
  return std::optional<std::filesystem::path>();
}

// Adds up sizes recursively without following symbolic links, so a link counts with its own size
// and cannot lead into a loop. An unreadable folder counts as 0, and entries that vanish meanwhile
// are skipped.
std::uint64_t folder_size(const std::filesystem::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) total += folder_size(path);
    else total += static_cast<std::uint64_t>(info.st_size);
  }
  return total;
}

std::expected<WhisperBackendStatus, std::string> read_backend_status(const AppPaths& paths, bool offered) {
  auto folder = gpu_backend_folder(paths);
  if (!folder) return std::unexpected(folder.error());
  auto shipped = shipped_backend_folder(paths);
  if (!shipped) return std::unexpected(shipped.error());
  WhisperBackendStatus status;
  status.bundled = shipped->has_value();
  status.offered = offered;
  // Any of the three paths sets `downloaded`, so it says that something can be deleted, not that
  // the back end is usable. A broken-off archive of 1000 bytes plus 500 bytes in the unpacking
  // folder reports 1500.
  for (const auto& path : {*folder, temporary_archive_path(*folder), unpacking_path(*folder)}) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) continue;
    status.downloaded = true;
    status.sizeBytes += S_ISDIR(info.st_mode) ? folder_size(path) : static_cast<std::uint64_t>(info.st_size);
  }
  return status;
}

std::expected<WhisperBackendStatus, std::string> remove_gpu_backend(const AppPaths& paths, AppState& state,
                                                                    bool offered) {
  // Held until return, so the stop and the deletion happen under one lock.
  auto guard = state.lock();
  if (guard.poisoned()) return std::unexpected(poisoned_state_error(guard));
  // Stopped before deletion because the server may be running from this folder. It stays stopped
  // even if a later step fails.
  stop_whisper_server(*guard);
  auto folder = gpu_backend_folder(paths);
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  if (std::filesystem::is_directory(*folder, ec)) {
    std::filesystem::remove_all(*folder, ec);
    if (ec) return std::unexpected("GPUバックエンドを削除できませんでした: " + ec.message());
  }
  // What a broken-off download left beside the folder goes with it.
  std::filesystem::remove(temporary_archive_path(*folder), ec);
  std::filesystem::remove_all(unpacking_path(*folder), ec);
  // Errors from clearing the leftovers are not returned, but the status is read anew from disk and
  // still counts whatever remained.
  return read_backend_status(paths, offered);
}

// Runs the program on each call. A GPU counts as present when the query exits with 0 and prints at
// least one nonblank line; a missing program or search path means none.
bool nvidia_gpu_present(const ExecutableSearch& search) {
  auto program = find_executable_in_path("nvidia-smi", search.path_variable.value_or(""));
  if (!program) return false;
  auto output = run_gpu_query(*program);
  return output && first_nonblank_line(*output).has_value();
}

std::expected<std::optional<std::filesystem::path>, std::string> ensure_gpu_backend(const SpeechEngineContext& engine,
                                                                                    const AppSettings& settings) {
  using Result = std::optional<std::filesystem::path>;
  const std::string server(kServerExecutableName);
  // A binary the user has set takes precedence, so neither the GPU query nor a download is
  // started.
  if (!trim(settings.whisperCppBinary).empty()) return Result();
  if (!nvidia_gpu_present(engine.search)) return Result();

  auto shipped = shipped_backend_folder(engine.paths);
  if (!shipped) return std::unexpected(shipped.error());
  if (*shipped) return Result(**shipped / server);

  auto folder = gpu_backend_folder(engine.paths);
  if (!folder) return std::unexpected(folder.error());
  if (backend_files_present(*folder)) return Result(*folder / server);
  // No address means this platform has nothing to fetch, which is no failure.
  const auto url = engine.downloader.backend_archive_url();
  if (!url) return Result();

  // The back end is unpacked beside its folder and moved in when complete, so
  // only the parent is made here.
  std::error_code ec;
  std::filesystem::create_directories(folder->parent_path(), ec);
  if (ec) return std::unexpected("GPUバックエンドの保存先を作成できませんでした: " + ec.message());

  // Held to the end of the function, covering download, check and unpacking, which share fixed
  // paths beside the folder.
  DownloadTargetLock exclusive(*folder);
  // Another caller may have finished the download while this one waited.
  if (backend_files_present(*folder)) return Result(*folder / server);

  auto emit = [&](std::string_view phase, std::uint64_t written, std::optional<std::uint64_t> total) {
    emit_download_progress(engine.events, DownloadKind::kBackend, kBackendId, kBackendArchiveName, phase, written,
                           total);
  };
  // Sends the error event and returns the same text, so the page and the caller see one reason.
  auto fail = [&](std::string text, std::uint64_t written, std::optional<std::uint64_t> total) {
    emit_download_progress(engine.events, DownloadKind::kBackend, kBackendId, kBackendArchiveName,
                           DownloadPhase::kError, written, total, text);
    return std::unexpected(std::move(text));
  };

  const auto archive = temporary_archive_path(*folder);
  DownloadObserver observer;
  // The callbacks refer to locals of this function, so the observer must not be used after it
  // returns.
  observer.starting = [&](std::optional<std::uint64_t> total) { emit(DownloadPhase::kStarting, 0, total); };
  observer.chunk_written = [&](std::uint64_t written, std::optional<std::uint64_t> total) {
    emit(DownloadPhase::kDownloading, written, total);
  };
  auto fetched = engine.downloader.download_to_file(*url, {{"User-Agent", "Orvane"}}, archive, observer);
  if (!fetched) return fail(download_failure_text(fetched.error()), fetched.error().written, fetched.error().total);
  const std::uint64_t written = fetched->written;
  const auto total = fetched->total;

  // Downloaded code is unpacked only when it is the archive the build expects.
  if (const auto& expected = engine.downloader.sources().backend_archive_sha256) {
    // Skipped when the sources name no hash. The comparison is exact text, so the expected value
    // must be lower-case hex.
    auto digest = sha256_file_hex(archive);
    if (!digest || *digest != *expected) {
      // Removed before reporting, so a rejected archive does not stay on disk.
      std::filesystem::remove(archive, ec);
      if (!digest) return fail("CUDAバックエンドのアーカイブを検証できませんでした: " + digest.error(), written, total);
      return fail("CUDAバックエンドのアーカイブのSHA-256が一致しません。", written, total);
    }
  }

  emit(DownloadPhase::kInstalling, written, total);
  auto ran = run_backend_extraction(archive, *folder);
  // The archive stays for a later attempt; no event, as nothing was decided.
  if (!ran) return std::unexpected("CUDAバックエンドの展開処理を開始できませんでした: " + ran.error());
  const auto& unpacked = *ran;
  // The archive goes whether unpacking succeeded or was refused; after a refusal the next attempt
  // downloads afresh.
  std::filesystem::remove(archive, ec);
  if (!unpacked) return fail(unpacked.error(), written, total);
  if (!backend_files_present(*folder)) return fail("CUDAバックエンドの必要ファイルが見つかりません。", written, total);
  // With no announced size the bytes written stand in for the total: 700 written and no total is
  // reported as 700 of 700.
  emit(DownloadPhase::kCompleted, written, total.value_or(written));
  return Result(*folder / server);
}

std::expected<std::optional<std::filesystem::path>, std::string> ensure_gpu_backend_or_fallback(
    const SpeechEngineContext& engine, const AppSettings& settings) {
  auto gpu = ensure_gpu_backend(engine, settings);
  // The GPU error is dropped only if another server can be located; otherwise it is returned, as
  // it tells more than a failed search.
  if (!gpu && locate_whisper_server(engine.paths, settings, engine.search)) {
    return std::optional<std::filesystem::path>();
  }
  return gpu;
}

// Prefers the GPU server and otherwise searches for another one. The call may take as long as a
// download, since it can start one.
std::expected<std::filesystem::path, std::string> whisper_server_executable(const SpeechEngineContext& engine,
                                                                            const AppSettings& settings) {
  auto gpu = ensure_gpu_backend_or_fallback(engine, settings);
  if (!gpu) return std::unexpected(gpu.error());
  if (*gpu) return **gpu;
  return locate_whisper_server(engine.paths, settings, engine.search);
}

}  // namespace orvane
