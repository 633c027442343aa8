#pragma once
// Update package signatures: Ed25519 (libsodium) over a message that binds
// the package to its release version and platform, so a package signed for
// one release cannot be passed off as another.
//
// Public key text: standard Base64 of a two-line key file,
//   "untrusted comment: Orvane release key <KEY ID>\n"
//   Base64("Ed" || key id (8 bytes) || public key (32 bytes)) "\n"
// Signature text: standard Base64 of "Ed" || key id || signature (64 bytes)
// over "orvane-update-v1\n" version "\n" platform "\n" BLAKE2b-512(package).
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/base64.h"

namespace orvane {

struct UpdatePublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

std::expected<UpdatePublicKey, std::string> parse_update_public_key(std::string_view text);
std::string format_update_public_key(const UpdatePublicKey& key);

// The 64-byte BLAKE2b digest that the signed message carries.
std::string update_package_digest(std::string_view package);
std::string update_signed_message(std::string_view version, std::string_view platform, std::string_view digest);

std::expected<void, std::string> verify_update_signature(const UpdatePublicKey& key, std::string_view signature_text,
                                                         std::string_view version, std::string_view platform,
                                                         std::string_view package);

// The release tool's side (and the tests'): a signature text for a package.
std::string sign_update_package(const std::array<unsigned char, 64>& secret_key,
                                const std::array<unsigned char, 8>& key_id, std::string_view version,
                                std::string_view platform, std::string_view package);

}  // namespace orvane
