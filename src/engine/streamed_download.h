#pragma once
// One streamed download to a file, shared by the model and the back-end
// downloads: the body goes to disk chunk by chunk and is never held whole.
// Where the files come from is a constructor parameter, so tests point it at
// a loopback server.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_names.h"
#include "net/http_client.h"
#include "net/http_status.h"

namespace orvane {

// The archive digest compiled in by the build setting, when one is set.
std::optional<std::string> compiled_backend_archive_sha256();

// A host that accepts and then says nothing ends the download rather than
// holding it, and the dialog that waits on it, for good. The bound is on
// silence, not on the whole transfer: a slow line still brings a large
// model in.
inline HttpClient::Options bounded_download_client() {
  HttpClient::Options options;
  options.connect_timeout = std::chrono::seconds(30);
  options.stall_limit = std::chrono::seconds(120);
  return options;
}

struct DownloadSources {
  std::string model_base = std::string(kDefaultModelBase);
  std::string release_base = std::string(kDefaultReleaseBase);
  // Every hop over HTTPS, certificates verified. Only tests over plain
  // loopback http turn this off.
  bool https_only = true;
  HttpClient::Options client = bounded_download_client();
  // The back-end archive below the release base; none when this platform has
  // no archive to fetch.
  std::optional<std::string> backend_archive_path =
      kPlatformBackendArchivePath ? std::optional<std::string>(*kPlatformBackendArchivePath) : std::nullopt;
  // Lower-case hex SHA-256 the back-end archive must have, when set.
  std::optional<std::string> backend_archive_sha256 = compiled_backend_archive_sha256();
};

enum class DownloadStage {
  Connect,     // no reply: name look-up, connection, TLS, redirects
  Status,      // a reply outside 200 to 299; detail is "404 Not Found"
  CreateFile,  // the temporary file could not be created
  Body,        // the body broke off or fell silent, or ended short of its declared length
  Write,       // a chunk could not be written
  Flush,       // the file could not be completed
  Empty,       // a successful reply without a single byte
};

struct DownloadFailure {
  DownloadStage stage;
  std::string detail;                  // the HTTP client's or the system's own text
  std::uint64_t written = 0;           // bytes on disk (before the failing chunk)
  std::optional<std::uint64_t> total;  // the declared length of the reply, when any
};

struct DownloadResult {
  std::uint64_t written = 0;
  std::optional<std::uint64_t> total;
};

struct DownloadObserver {
  // A reply with status 200 to 299 came; nothing is written yet.
  std::function<void(std::optional<std::uint64_t> total)> starting;
  // One more chunk is on disk.
  std::function<void(std::uint64_t written, std::optional<std::uint64_t> total)> chunk_written;
};

class StreamedDownloader {
 public:
  explicit StreamedDownloader(DownloadSources sources = {});

  const DownloadSources& sources() const { return sources_; }
  std::string model_url(std::string_view model_id) const;
  std::optional<std::string> backend_archive_url() const;

  // GET with redirects (at most 10) into `file`, truncating it once the reply
  // is a success. Blocks the calling thread until the transfer is over.
  std::expected<DownloadResult, DownloadFailure> download_to_file(const std::string& url,
                                                                  std::vector<HttpHeader> headers,
                                                                  const std::filesystem::path& file,
                                                                  const DownloadObserver& observer) const;

 private:
  DownloadSources sources_;
  HttpClient client_;
};

// The one right to write a download's target in this process: a second
// taker for the same path waits until the first is done, so two writers
// never share a temporary file.
class DownloadTargetLock {
 public:
  explicit DownloadTargetLock(const std::filesystem::path& target);
  ~DownloadTargetLock();
  DownloadTargetLock(const DownloadTargetLock&) = delete;
  DownloadTargetLock& operator=(const DownloadTargetLock&) = delete;

 private:
  std::string key_;
};

}  // namespace orvane
