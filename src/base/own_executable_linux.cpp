/*
 * Reads the /proc/self/exe link, giving none on an error or a target that is not absolute.
 */
#include "base/own_executable.h"

#include <system_error>

namespace orvane {

std::optional<std::filesystem::path> own_executable_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !self.is_absolute()) return std::nullopt;
  return self;
}

}  // namespace orvane
