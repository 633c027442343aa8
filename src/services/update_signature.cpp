/*
 * Converts the release key between text and bytes, and signs and checks update packages with
 * libsodium. Signing and checking build their message through the same two functions,
 * update_package_digest and update_signed_message, so a change to either makes existing signatures
 * fail. Failures come back as error text, except in signing, where an empty string stands for one.
 */
#include "services/update_signature.h"

#include <sodium.h>

#include <fmt/format.h>

#include "base/base64.h"

namespace orvane {
namespace {

constexpr const char* kBadKey = "the update public key is not a valid key file in Base64 text";
constexpr const char* kBadSignature = "the release signature could not be decoded; it must be given as Base64 text";

}  // namespace

// Base64 is undone twice, first for the whole file and then for its second line. Every refusal
// gives the same text, whichever step failed.
std::expected<UpdatePublicKey, std::string> parse_update_public_key(std::string_view text) {
  auto file = base64_decode(text);
  if (!file) return std::unexpected(std::string(kBadKey));
  std::string_view lines(*file);
  auto first_end = lines.find('\n');
  if (first_end == std::string_view::npos || !lines.starts_with("untrusted comment:")) {
    return std::unexpected(std::string(kBadKey));
  }
  std::string_view key_line = lines.substr(first_end + 1);
  if (key_line.ends_with('\n')) key_line.remove_suffix(1);
  auto raw = base64_decode(key_line);
  // "Ed" takes 2 bytes, the key id 8 and the key 32, which makes 42. The exact size must be
  // settled before the copies below, which fill fixed arrays.
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) return std::unexpected(std::string(kBadKey));
  UpdatePublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

// Gives text that parse_update_public_key reads back to the same key. The id in the comment line
// is for people; parsing takes it from the raw bytes.
std::string format_update_public_key(const UpdatePublicKey& key) {
  std::string id_hex;
  // The key id is shown most significant byte first, as the comment names it.
  for (auto it = key.key_id.rbegin(); it != key.key_id.rend(); ++it) id_hex += fmt::format("{:02X}", *it);
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size());
  raw.append(reinterpret_cast<const char*>(key.key.data()), key.key.size());
  return base64_encode("untrusted comment: Orvane release key " + id_hex + "\n" + base64_encode(raw) + "\n");
}

// The result is raw bytes, not hex, and may hold zeros, so handle it by length.
std::string update_package_digest(std::string_view package) {
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(package.data()), package.size(), nullptr, 0);
  return digest;
}

// The newlines keep the fields apart. Version 0.2.0 for linux-x86_64 gives 17 + 6 + 13 bytes of
// text and then the 64 of the digest, 100 in all.
std::string update_signed_message(std::string_view version, std::string_view platform, std::string_view digest) {
  std::string message = "orvane-update-v1\n";
  message += version;
  message += '\n';
  message += platform;
  message += '\n';
  message += digest;
  return message;
}

std::expected<void, std::string> verify_update_signature(const UpdatePublicKey& key, std::string_view signature_text,
                                                         std::string_view version, std::string_view platform,
                                                         std::string_view package) {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not be initialised"));
  auto raw = base64_decode(signature_text);
  if (!raw || raw->size() != 2 + 8 + crypto_sign_BYTES || !raw->starts_with("Ed")) {
    return std::unexpected(std::string(kBadSignature));
  }
  // A matching id proves nothing by itself; it only separates a foreign key from a bad signature
  // in the error text.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), reinterpret_cast<const unsigned char*>(raw->data() + 2))) {
    return std::unexpected(std::string("the update package was signed with a key other than this program's"));
  }
  auto message = update_signed_message(version, platform, update_package_digest(package));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(raw->data() + 10),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("the update package's signature does not match this release"));
  }
  return {};
}

// key_id is copied in unchecked: it must equal the id in the matching public key, or
// verify_update_signature refuses the result.
std::string sign_update_package(const std::array<unsigned char, 64>& secret_key,
                                const std::array<unsigned char, 8>& key_id, std::string_view version,
                                std::string_view platform, std::string_view package) {
  if (sodium_init() < 0) return {};
  auto message = update_signed_message(version, platform, update_package_digest(package));
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_key.data());
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  raw.append(reinterpret_cast<const char*>(signature), sizeof signature);
  return base64_encode(raw);
}

}  // namespace orvane
