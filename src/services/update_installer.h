#pragma once
// The Linux installer step. The package is a tar archive (ustar, optionally
// gzip-compressed) of what `cmake --install` lays out below its prefix:
//   lib/orvane/            the program "orvane", resources/, whisper/
//   share/applications/app.orvane.desktop.desktop
//   share/icons/hicolor/<size>/apps/app.orvane.desktop.png
// (bin/orvane is a link into lib/orvane and is not in the package). The
// program's folder is unpacked beside the installed one and exchanged with it
// in one step; the menu entry and icons are replaced file by file. A speech
// server folder (whisper/) that the package does not carry is kept from the
// installed one. What an earlier install cut short left behind is cleared
// first. Nothing else below the prefix is touched.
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

// "invalid updater binary format" also for an entry outside that layout;
// "binary for the current target not found in the archive" without the
// program. `program_dir` is the installed <prefix>/lib/orvane.
std::expected<void, std::string> install_update_package(const std::string& package,
                                                        const std::filesystem::path& program_dir);

}  // namespace orvane
