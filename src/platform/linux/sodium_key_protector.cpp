/*
 * Encrypts short secrets with a random key kept in a file of the user's own, using libsodium's
 * secretbox. The sealed form is the nonce, then the authentication tag and ciphertext, so the key
 * file is all that is needed to open it. Sealing creates the key on first use, while opening only
 * reads it. The key is read anew for each call and wiped from memory after use.
 */
#include <sodium.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "services/private_folder.h"
#include "services/key_protector.h"
#include "services/system_error_text.h"

namespace orvane {
namespace {

using Key = std::string;  // exactly crypto_secretbox_KEYBYTES bytes

// Run before every operation: sodium_init may be called repeatedly and reports a negative value
// only on failure.
std::expected<void, std::string> ready_sodium() {
  if (sodium_init() < 0)
    return std::unexpected(std::string(kKeyProtectionError) + "libsodium could not be initialised");
  return {};
}

// The key file's bytes; `missing` tells a file that does not exist yet.
std::expected<Key, std::string> read_key(const std::filesystem::path& file, bool* missing) {
  // A data folder copied without its modes left the key open to others.
  restrict_to_owner(file.parent_path());
  restrict_to_owner(file);
  auto key = read_file_contents(file, crypto_secretbox_KEYBYTES);
  // EFBIG is let through to the size check below, so a file that is too long is reported as
  // damaged, just like one that is too short.
  if (!key && key.error() != EFBIG) {
    if (missing) *missing = key.error() == ENOENT;
    return std::unexpected(kKeyProtectionError + system_error_text(key.error()));
  }
  if (!key || key->size() != crypto_secretbox_KEYBYTES) {
    if (key) sodium_memzero(key->data(), key->size());
    return std::unexpected(std::string(kKeyProtectionError) + "the user key file is damaged");
  }
  return std::move(*key);
}

std::expected<Key, std::string> read_or_create_key(const std::filesystem::path& file) {
  bool missing = false;
  auto key = read_key(file, &missing);
  // Only a missing file leads to a new key. Replacing a damaged or unreadable one would make
  // everything sealed with it impossible to open.
  if (key || !missing) return key;
  if (auto made = make_private_folder(file.parent_path()); !made) {
    return std::unexpected(kKeyProtectionError + system_error_text(made.error()));
  }
  Key fresh(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(fresh.data(), fresh.size());
  // Another thread or process may have made one meanwhile: theirs stands.
  auto created = create_file_contents_if_absent(file, fresh, 0600);
  sodium_memzero(fresh.data(), fresh.size());
  if (!created) return std::unexpected(kKeyProtectionError + system_error_text(created.error().code));
  // Read back instead of returning the fresh bytes, because the file may hold the key another
  // process made first.
  return read_key(file, nullptr);
}

}  // namespace

SodiumKeyProtector::SodiumKeyProtector(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

std::expected<std::string, std::string> SodiumKeyProtector::protect(std::string_view plain) const {
  if (auto ready = ready_sodium(); !ready) return std::unexpected(ready.error());
  auto key = read_or_create_key(key_file_);
  if (!key) return std::unexpected(key.error());
  // With a 24-byte nonce and a 16-byte tag, a 5-byte secret gives 45 bytes.
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  // A new nonce for each call: repeating one under the same key would break the encryption.
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), out, reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  return sealed;
}

std::expected<std::string, std::string> SodiumKeyProtector::unprotect(std::string_view sealed) const {
  if (auto ready = ready_sodium(); !ready) return std::unexpected(ready.error());
  // Keeps the subtraction below from wrapping round; input of exactly this length opens to an
  // empty text.
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::unexpected(std::string(kKeyProtectionError) + "the data is too short to be an encrypted key");
  }
  auto key = read_key(key_file_, nullptr);
  if (!key) return std::unexpected(key.error());
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + crypto_secretbox_NONCEBYTES,
                                      sealed.size() - crypto_secretbox_NONCEBYTES, in,
                                      reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  // The tag fails to match for altered data as well as for another key, and no plaintext is
  // returned.
  if (rc != 0) {
    return std::unexpected(std::string(kKeyProtectionError) + "the data was not encrypted with this user's key");
  }
  return plain;
}

std::expected<std::filesystem::path, std::string> user_key_file_path(const AppPaths& paths) {
  auto folder = paths.app_data_dir();
  if (!folder) return std::unexpected(folder.error());
  // The key gets its own folder because the parent's permissions are narrowed too, which should
  // not touch the whole data folder.
  return *folder / "keyring" / "user.key";
}

}  // namespace orvane
