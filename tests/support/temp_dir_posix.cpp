// A fresh temporary folder, made by mkdtemp.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace orvane::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

}  // namespace orvane::testing
