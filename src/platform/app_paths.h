#pragma once
// Where the program keeps its files: the roaming and local application-data
// folders (with the earlier product's folders beside the roaming one) and the
// resource folder shipped beside the program. Injected, so tests use
// temporary folders.
#include <expected>
#include <filesystem>
#include <string>

namespace orvane {

inline constexpr const char* kAppIdentifier = "app.orvane.desktop";

class AppPaths {
 public:
  // Each base is the folder that holds per-application folders; an error text
  // in place of a base says why it could not be determined.
  AppPaths(std::expected<std::filesystem::path, std::string> roaming_base,
           std::expected<std::filesystem::path, std::string> local_base, std::filesystem::path resource_dir);

  // Linux: $XDG_DATA_HOME (default ~/.local/share), $XDG_CACHE_HOME (default
  // ~/.cache); resources beside the executable.
  static AppPaths from_environment(const std::filesystem::path& executable);

  std::expected<std::filesystem::path, std::string> roaming_base() const { return roaming_base_; }
  // roaming_base / app.orvane.desktop
  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  // local_base / app.orvane.desktop
  std::expected<std::filesystem::path, std::string> local_data_dir() const;
  const std::filesystem::path& resource_dir() const { return resource_dir_; }

 private:
  std::expected<std::filesystem::path, std::string> roaming_base_;
  std::expected<std::filesystem::path, std::string> local_base_;
  std::filesystem::path resource_dir_;
};

}  // namespace orvane
