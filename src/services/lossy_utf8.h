#pragma once
// UTF-8 checks and the display form of bytes that are not valid UTF-8
// (each bad sequence becomes U+FFFD), used for paths shown to the user.
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

bool is_valid_utf8(std::string_view bytes);
std::string to_lossy_utf8(std::string_view bytes);
inline std::string path_display_text(const std::filesystem::path& path) { return to_lossy_utf8(path.native()); }

}  // namespace orvane
