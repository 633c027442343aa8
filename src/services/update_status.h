#pragma once
// The updater's published state and the package kept between download and
// installation.
#include <filesystem>
#include <optional>
#include <string>

namespace orvane {

struct UpdateStatus {
  std::string state = "none";  // none, available, downloading, downloaded, installing, error
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<double> progress;
  std::optional<std::string> error;

  bool operator==(const UpdateStatus&) const = default;
};

struct DownloadedUpdate {
  std::string version;
  std::filesystem::path package;  // verified package on disk
};

}  // namespace orvane
