#pragma once
// The release feed, the key that signs its packages and the running version.
// Feed address and key are settings of the build (the CMake cache variables
// ORVANE_UPDATE_FEED_URL and ORVANE_UPDATE_PUBLIC_KEY, with the project's own
// values as defaults), defined once in the build's generated
// update_build_settings.cpp; a program linked with another definition of
// them (a test's feed and key) takes that one instead.
#include <cstdint>

namespace orvane {

extern const char* const kUpdateFeedUrl;
// Base64 of the two-line public key file (comment line, key line) that
// `orvane-release keygen` writes; the release maker holds its secret key.
extern const char* const kUpdatePublicKey;
extern const char* const kOrvaneVersion;

// The feed's platform entry this build installs.
inline constexpr const char* kUpdatePlatform = "linux-x86_64";

inline constexpr std::uint64_t kMaxUpdateFeedBytes = 1024ull * 1024;
inline constexpr std::uint64_t kMaxUpdatePackageBytes = 512ull * 1024 * 1024;

}  // namespace orvane
