#pragma once
// The Linux installer step: the package is a tar archive (ustar, optionally
// gzip-compressed) of the program's folder: the program "orvane" at its top
// and the files beside it. It is unpacked into a staging folder beside the
// program and then moved over the old files one top-level entry at a time.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane {

struct PackageEntry {
  std::string path;  // relative, "/"-separated, no "." or ".." parts
  bool directory = false;
  unsigned mode = 0644;
  std::string contents;
};

// "invalid updater binary format" for anything that is not a safe archive.
std::expected<std::vector<PackageEntry>, std::string> read_update_package(const std::string& package);

// "binary for the current target not found in the archive" without the program.
std::expected<void, std::string> install_update_package(const std::string& package,
                                                        const std::filesystem::path& install_dir);

}  // namespace orvane
