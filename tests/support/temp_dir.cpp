// The tests' temporary folder and file helpers; the folder's constructor is
// the platform's (temp_dir_posix.cpp, and the Windows tests' own).
#include "support/temp_dir.h"

#include <fstream>
#include <sstream>

namespace orvane::testing {

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string read_file(const std::filesystem::path& path) { return read_whole_file(path).value_or(std::string()); }

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace orvane::testing
