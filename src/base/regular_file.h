#pragma once
// Whether a path names a regular file (through symbolic links), asked of
// paths the program meets in folders it does not own: any failure on the way
// (a missing folder, no permission) reads as "not there", never as a throw.
#include <filesystem>
#include <system_error>

namespace orvane {

inline bool is_existing_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace orvane
