/*
 * Streams an HTTP reply to disk and keeps two writers off the same target. The callbacks in
 * download_to_file share one local State, which is read after the client returns to decide which
 * stage failed. A failed transfer may leave a partial file behind, since nothing here deletes it;
 * the next successful reply truncates it. DownloadTargetLock records busy paths in a process-wide
 * set, but download_to_file does not take it, so callers must hold it around the transfer.
 */
#include "engine/streamed_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/atomic_file.h"

namespace orvane {
namespace {

std::string system_text(int error) { return std::strerror(error); }

std::mutex g_targets_mutex;
std::condition_variable g_targets_cv;
// Normalized paths now held by a DownloadTargetLock; read and changed only under g_targets_mutex.
std::set<std::string> g_targets;

}  // namespace

std::optional<std::string> compiled_backend_archive_sha256() {
#ifdef ORVANE_BACKEND_ARCHIVE_SHA256
  std::string digest = ORVANE_BACKEND_ARCHIVE_SHA256;
  if (!digest.empty()) return digest;
#endif
  return std::nullopt;
}

// client_ takes its options from sources_ because the parameter is already moved from, so sources_
// must stay declared before client_.
StreamedDownloader::StreamedDownloader(DownloadSources sources)
    : sources_(std::move(sources)), client_(sources_.client) {}

std::string StreamedDownloader::model_url(std::string_view model_id) const {
  return sources_.model_base + "ggml-" + std::string(model_id) + ".bin?download=true";
}

std::optional<std::string> StreamedDownloader::backend_archive_url() const {
  if (!sources_.backend_archive_path) return std::nullopt;
  return sources_.release_base + *sources_.backend_archive_path;
}

std::expected<DownloadResult, DownloadFailure> StreamedDownloader::download_to_file(
    const std::string& url, std::vector<HttpHeader> headers, const std::filesystem::path& file,
    const DownloadObserver& observer) const {
  struct State {
    bool answered = false;
    long status = 0;
    std::optional<std::uint64_t> total;
    int fd = -1;
    int create_error = 0;
    int write_error = 0;
    std::uint64_t written = 0;
  } st;
  auto success = [&] { return st.status >= 200 && st.status <= 299; };

  HttpRequest request;
  request.url = url;
  request.headers = std::move(headers);
  request.follow_redirects = true;
  request.max_redirects = 10;
  request.https_only = sources_.https_only;
  request.on_response = [&](long status, std::optional<std::uint64_t> length) {
    st.answered = true;
    st.status = status;
    st.total = length;
    // Returning before open leaves a file already at this path untouched when the reply is an
    // error.
    if (!success()) return;
    if (observer.starting) observer.starting(st.total);
    st.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (st.fd < 0) st.create_error = errno;
  };
  request.on_body = [&](std::string_view chunk) {
    // A failed reply's body is of no use, and nothing is written before the file exists.
    if (!success() || st.fd < 0) return false;
    if (int e = write_all(st.fd, chunk)) {
      st.write_error = e;
      return false;
    }
    st.written += chunk.size();
    if (observer.chunk_written) observer.chunk_written(st.written, st.total);
    return true;
  };

  auto reply = client_.perform(request);
  auto fail = [&](DownloadStage stage, std::string detail) {
    if (st.fd >= 0) ::close(st.fd);
    return std::unexpected(DownloadFailure{stage, std::move(detail), st.written, st.total});
  };

  // A host that went quiet before its reply was reached all the same: its
  // silence fails the transfer, as a silence within the body does.
  if (!st.answered && !reply && reply.error().stalled) {
    return fail(DownloadStage::Body, reply.error().message);
  }
  if (!st.answered) return fail(DownloadStage::Connect, reply ? std::string("no reply") : reply.error().message);
  // Specific causes are tested before the client's own error: a callback that returned false may
  // also make the transfer fail, and its recorded status or errno says more.
  if (!success()) return fail(DownloadStage::Status, http_status_text(st.status));
  if (st.create_error) return fail(DownloadStage::CreateFile, system_text(st.create_error));
  if (st.write_error) return fail(DownloadStage::Write, system_text(st.write_error));
  if (!reply) return fail(DownloadStage::Body, reply.error().message);
  // With 1000 bytes declared and 600 written this is a Body failure; without a declared length a
  // short body cannot be noticed here.
  if (st.total && st.written < *st.total) {
    return fail(DownloadStage::Body, fmt::format("the reply ended after {} of {} bytes", st.written, *st.total));
  }
  int fd = st.fd;
  // Cleared first so that fail() does not close the descriptor a second time, when another thread
  // may already have been given the same number.
  st.fd = -1;
  if (::close(fd) != 0) return fail(DownloadStage::Flush, system_text(errno));
  if (st.written == 0) return fail(DownloadStage::Empty, "the reply body was empty");
  return DownloadResult{st.written, st.total};
}

// Normalizing makes "models/x/../a.bin" and "models/a.bin" one key, though symbolic links are not
// resolved. A thread that takes the same path twice waits for itself forever.
DownloadTargetLock::DownloadTargetLock(const std::filesystem::path& target)
    : key_(std::filesystem::absolute(target).lexically_normal().string()) {
  std::unique_lock lock(g_targets_mutex);
  g_targets_cv.wait(lock, [&] { return !g_targets.contains(key_); });
  g_targets.insert(key_);
}

DownloadTargetLock::~DownloadTargetLock() {
  {
    std::lock_guard lock(g_targets_mutex);
    g_targets.erase(key_);
  }
  // Waiters may want different paths, so waking just one could pick a thread that still has to
  // wait.
  g_targets_cv.notify_all();
}

}  // namespace orvane
