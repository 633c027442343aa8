#pragma once
// Writes small ZIP archives (stored or deflated entries) for the back-end tests.
#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvane::testing {

struct ZipEntry {
  std::string name;
  std::string content;  // a name ending in "/" is a folder entry
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  bool deflate = false;
  std::vector<std::string> buffers;  // must outlive zip_close
  buffers.reserve(entries.size());
  for (const auto& entry : entries) {
    if (entry.name.ends_with('/')) {
      zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    const std::string& copy = buffers.emplace_back(entry.content);
    zip_source_t* source = zip_source_buffer(archive, copy.data(), copy.size(), 0);
    zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    // Alternate stored and deflated entries.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    deflate = !deflate;
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

}  // namespace orvane::testing
