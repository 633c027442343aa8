#pragma once
// The updater's published state and the package kept between download and
// installation.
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

// One release as the feed offers it for this platform.
struct UpdateRelease {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string platform;
  std::string url;
  std::string signature;

  bool operator==(const UpdateRelease&) const = default;
};

// Held in memory only, after its signature has been verified.
struct DownloadedUpdate {
  UpdateRelease release;
  std::string package_bytes;
};

}  // namespace orvane
