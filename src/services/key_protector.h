#pragma once
// Encryption of small secrets for the current user: the API key files hold
// exactly what protect() returns. On Linux a libsodium secretbox under a
// per-user key file; the Windows form uses the user's DPAPI.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/app_paths.h"

namespace orvane {

// The failure prefix of every protection error.
inline constexpr const char* kKeyProtectionError = "Windowsの暗号化機能を利用できませんでした: ";

class KeyProtector {
 public:
  virtual ~KeyProtector() = default;
  // Both may be called from any thread. Errors carry kKeyProtectionError.
  virtual std::expected<std::string, std::string> protect(std::string_view plain) const = 0;
  virtual std::expected<std::string, std::string> unprotect(std::string_view sealed) const = 0;
};

// crypto_secretbox (XSalsa20-Poly1305) with a random nonce stored in front of
// the box. The 32-byte user key lives in `key_file` (0600, folder 0700) and is
// made on the first protect(); it is never replaced once it exists.
class SodiumKeyProtector : public KeyProtector {
 public:
  explicit SodiumKeyProtector(std::filesystem::path key_file);
  std::expected<std::string, std::string> protect(std::string_view plain) const override;
  std::expected<std::string, std::string> unprotect(std::string_view sealed) const override;

 private:
  std::filesystem::path key_file_;
};

// Where the user key lives: the data folder's "keyring", outside "secrets",
// so a copy of the key files alone does not carry the key along.
std::expected<std::filesystem::path, std::string> user_key_file_path(const AppPaths& paths);

}  // namespace orvane
