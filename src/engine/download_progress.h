#pragma once
// The "download-progress" event that both engine downloads send.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/event_emitter.h"

namespace orvane {

inline constexpr std::string_view kDownloadProgressEvent = "download-progress";

// What is being downloaded; travels as text.
struct DownloadKind {
  static constexpr std::string_view kModel = "model";
  static constexpr std::string_view kBackend = "backend";
};

// The stage a download has reached; travels as text.
struct DownloadPhase {
  static constexpr std::string_view kStarting = "starting";
  static constexpr std::string_view kDownloading = "downloading";
  static constexpr std::string_view kInstalling = "installing";  // back end only: about to unpack
  static constexpr std::string_view kCompleted = "completed";
  static constexpr std::string_view kError = "error";
};

struct DownloadProgress {
  std::string kind;
  std::string id;
  std::string fileName;
  std::string phase;
  std::uint64_t downloadedBytes = 0;
  std::optional<std::uint64_t> totalBytes;
  std::optional<std::string> error;
};

// Every key, in order; absent members as null.
nlohmann::ordered_json serialize_download_progress(const DownloadProgress& progress);

// Emits to every window; a failed emit is dropped.
void emit_download_progress(EventEmitter& events, std::string_view kind, std::string_view id,
                            std::string_view file_name, std::string_view phase, std::uint64_t downloaded_bytes,
                            std::optional<std::uint64_t> total_bytes, std::optional<std::string> error = std::nullopt);

}  // namespace orvane
