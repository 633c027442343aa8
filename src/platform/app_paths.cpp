/*
 * Works out the base folders from the environment once and keeps each as a path or an error text.
 * A missing base therefore surfaces only when a folder under it is asked for. Nothing here creates
 * a folder.
 */
#include "platform/app_paths.h"

#include <cstdlib>

namespace orvane {
namespace {

// An XDG variable counts only when it is an absolute path, as the XDG rules say.
std::expected<std::filesystem::path, std::string> xdg_dir(const char* variable, const char* fallback) {
  // An empty or relative value is passed over, not reported: XDG_CACHE_HOME=cache still gives
  // $HOME/.cache.
  if (const char* value = std::getenv(variable); value && *value) {
    std::filesystem::path p(value);
    if (p.is_absolute()) return p;
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home || !std::filesystem::path(home).is_absolute()) {
    return std::unexpected(std::string("HOME is not set to an absolute path"));
  }
  return std::filesystem::path(home) / fallback;
}

}  // namespace

AppPaths::AppPaths(std::expected<std::filesystem::path, std::string> roaming_base,
                   std::expected<std::filesystem::path, std::string> local_base, std::filesystem::path resource_dir)
    : roaming_base_(std::move(roaming_base)),
      local_base_(std::move(local_base)),
      resource_dir_(std::move(resource_dir)) {}

AppPaths AppPaths::from_environment(const std::filesystem::path& executable) {
  std::error_code ec;
  // Follows symbolic links, so a program started through a link finds the resources beside the
  // real executable. On failure the path is used as given.
  auto exe = std::filesystem::weakly_canonical(executable, ec);
  if (ec) exe = executable;
  return AppPaths(xdg_dir("XDG_DATA_HOME", ".local/share"), xdg_dir("XDG_CACHE_HOME", ".cache"),
                  exe.parent_path() / "resources");
}

std::expected<std::filesystem::path, std::string> AppPaths::app_data_dir() const {
  if (!roaming_base_) return std::unexpected(roaming_base_.error());
  return *roaming_base_ / kAppIdentifier;
}

std::expected<std::filesystem::path, std::string> AppPaths::local_data_dir() const {
  if (!local_base_) return std::unexpected(local_base_.error());
  return *local_base_ / kAppIdentifier;
}

}  // namespace orvane
