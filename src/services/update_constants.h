#pragma once
// The release feed and the key that signs its packages, constants of the
// build. No feed is published yet: the reserved ".invalid" name can never be
// answered by a host that is not ours.
#include <cstdint>

namespace orvane {

inline constexpr const char* kUpdateFeedUrl =
    "https://releases.orvane.invalid/orvane/Orvane/releases/latest/download/latest.json";

// Base64 of the two-line public key file (comment line, key line). The
// release maker holds the matching secret key; a new key pair means a new
// constant here.
inline constexpr const char* kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IE9ydmFuZSByZWxlYXNlIGtleSBEMjgzRjUxREMyNUIzMTI5ClJXUXBNVnZDSGZXRDBrSWlYeS8xUzVyZVB4dUhOVDh4NGZDeFdGN25iUVAzVDN3TjIrRlZrSmZKCg==";

inline constexpr const char* kOrvaneVersion = "0.1.18";

// The feed's platform entry this build installs.
inline constexpr const char* kUpdatePlatform = "linux-x86_64";

inline constexpr std::uint64_t kMaxUpdateFeedBytes = 1024 * 1024;
inline constexpr std::uint64_t kMaxUpdatePackageBytes = 512ull * 1024 * 1024;

}  // namespace orvane
