// The Windows form of the tests' temporary folder: a fresh name drawn from
// the system's random source, created exclusively.
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <stdexcept>

#include "support/temp_dir.h"

namespace orvane::testing {

TempDir::TempDir() {
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8];
    if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) break;
    char name[32];
    std::snprintf(name, sizeof name, "orvane-test-%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3],
                  random[4], random[5]);
    auto candidate = std::filesystem::temp_directory_path() / name;
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be created");
}

}  // namespace orvane::testing
