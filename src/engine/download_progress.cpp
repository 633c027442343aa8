/*
 * Turns a download's current state into the JSON record that pages receive and sends it out as one
 * event.
 */
#include "engine/download_progress.h"

namespace orvane {
namespace {

// Null means the size is unknown, which a page can tell apart from a real 0.
nlohmann::ordered_json serialize_total_bytes_field(const std::optional<std::uint64_t>& total) {
  return total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// The ordered JSON type keeps keys in the order assigned here, so moving a line changes the text
// sent.
nlohmann::ordered_json serialize_download_progress(const DownloadProgress& progress) {
  nlohmann::ordered_json out;
  out["kind"] = progress.kind;
  out["id"] = progress.id;
  out["fileName"] = progress.fileName;
  out["phase"] = progress.phase;
  out["downloadedBytes"] = progress.downloadedBytes;
  out["totalBytes"] = serialize_total_bytes_field(progress.totalBytes);
  out["error"] = progress.error ? nlohmann::ordered_json(*progress.error) : nlohmann::ordered_json(nullptr);
  return out;
}

// Copies the views into an owning record first; the emit result is discarded, so a failed send
// cannot stop a download.
void emit_download_progress(EventEmitter& events, std::string_view kind, std::string_view id,
                            std::string_view file_name, std::string_view phase, std::uint64_t downloaded_bytes,
                            std::optional<std::uint64_t> total_bytes, std::optional<std::string> error) {
  DownloadProgress progress{std::string(kind), std::string(id), std::string(file_name), std::string(phase),
                            downloaded_bytes,  total_bytes,     std::move(error)};
  (void)events.emit_all(kDownloadProgressEvent, serialize_download_progress(progress));
}

}  // namespace orvane
