#pragma once
// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) and
// the display form of bytes that are not UTF-8.
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid subsequence becomes one U+FFFD, as decoders commonly do.
std::string to_lossy_utf8(std::string_view bytes);

#ifdef _WIN32
// Windows paths are UTF-16; their conversion already replaces what is not text.
inline std::string path_display_text(const std::filesystem::path& path) {
  auto text = path.u8string();
  return to_lossy_utf8(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}
#else
inline std::string path_display_text(const std::filesystem::path& path) { return to_lossy_utf8(path.native()); }
#endif

}  // namespace orvane
