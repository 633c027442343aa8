#include "services/update_signature.h"

#include <sodium.h>

#include <fmt/format.h>

namespace orvane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* kBadKey = "the update public key is not a valid key file in Base64 text";
constexpr const char* kBadSignature = "the release signature could not be decoded; it must be given as Base64 text";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// Standard alphabet with padding; nothing else is accepted.
std::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("invalid Base64 length"));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + static_cast<std::size_t>(k)];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::unexpected(std::string("invalid Base64 padding"));
      v[k] = base64_value(c);
      if (v[k] < 0) return std::unexpected(std::string("invalid Base64 character"));
    }
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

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
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) return std::unexpected(std::string(kBadKey));
  UpdatePublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

std::string format_update_public_key(const UpdatePublicKey& key) {
  std::string id_hex;
  // The key id is shown most significant byte first, as the comment names it.
  for (auto it = key.key_id.rbegin(); it != key.key_id.rend(); ++it) id_hex += fmt::format("{:02X}", *it);
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size());
  raw.append(reinterpret_cast<const char*>(key.key.data()), key.key.size());
  return base64_encode("untrusted comment: Orvane release key " + id_hex + "\n" + base64_encode(raw) + "\n");
}

std::string update_package_digest(std::string_view package) {
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(package.data()), package.size(), nullptr, 0);
  return digest;
}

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
