/*
 * Loads and saves the providers' API keys, one encrypted file per key id, and reports which of
 * them can be read. An id is first turned into a file stem through kApiKeyIds, then into a path,
 * and only then is a file touched; the KeyProtector passed in does the encryption and decryption.
 * Saving ends by loading the key again, so both directions share the same checks. Nothing is
 * cached here: each load and each status query goes back to the files.
 */
#include "services/api_key_store.h"

#include <cerrno>
#include <cstdint>

#include "base/unicode_text.h"
#include "base/utf8_text.h"
#include "platform/atomic_file.h"
#include "services/system_error_text.h"

namespace orvane {
namespace {

constexpr const char* kUnknownKey = "不明なAPIキーです。";
constexpr const char* kReadError = "暗号化したAPIキーを読み込めませんでした: ";

// Compares in 64 bits, so the shift by 32 stays defined where size_t is narrower. A size of
// 4294967295 passes and 4294967296 is refused.
bool too_long(std::size_t size) { return static_cast<std::uint64_t>(size) >= (std::uint64_t{1} << 32); }

// The earlier product's key, copied in only while ours is missing; a key of
// ours that appears meanwhile wins over the copy.
std::expected<std::string, std::string> migrate_earlier_key(const AppPaths& paths, const std::filesystem::path& ours,
                                                            const std::string& key_name) {
  int last_error = ENOENT;
  for (const char* folder : {"app.tarnwick.desktop", "Tarnwick"}) {
    auto base = paths.roaming_base();
    // Both folders hang off the same base, so without it there is nothing left to try and the
    // search ends here.
    if (!base) return std::unexpected(base.error());
    auto bytes = read_file_contents(*base / folder / "secrets" / (key_name + ".bin"), kKeyFileByteLimit);
    if (!bytes) {
      last_error = bytes.error();
      continue;
    }
    (void)make_private_folder(ours.parent_path());
    // The bytes are copied still encrypted; decrypting is left to load_api_key. A failed copy does
    // not fail the load, since the bytes already read are returned below, and the next load tries
    // the copy again while our file is missing.
    auto copied = create_file_contents_if_absent(ours, *bytes, 0600);
    // Success holding false means that a file was already there, so its contents are read in place
    // of the copy.
    if (copied && !*copied) {
      if (auto current = read_file_contents(ours, kKeyFileByteLimit)) return *current;
    }
    return *bytes;
  }
  // Reached only when neither folder gave a file; the text then describes the error of the second
  // folder, the last one tried.
  return std::unexpected(kReadError + system_error_text(last_error));
}

}  // namespace

bool SecretStatus::stored(std::string_view key_id) const {
  // The position in kApiKeyIds is also the index into stored_keys, so both must keep the same
  // order.
  for (std::size_t i = 0; i < kApiKeyIds.size(); ++i) {
    if (kApiKeyIds[i].id == key_id) return stored_keys[i];
  }
  return false;
}

std::expected<std::string, std::string> secret_key_name(std::string_view provider) {
  for (const auto& key : kApiKeyIds) {
    if (key.id == provider) return std::string(key.file_stem);
  }
  return std::unexpected(std::string(kUnknownKey));
}

std::expected<std::filesystem::path, std::string> secret_file_path(const AppPaths& paths, std::string_view key_name) {
  auto folder = paths.app_data_dir();
  if (!folder) return std::unexpected(folder.error());
  return *folder / "secrets" / (std::string(key_name) + ".bin");
}

std::expected<std::string, std::string> load_api_key(const AppPaths& paths, const KeyProtector& protector,
                                                     std::string_view provider) {
  auto name = secret_key_name(provider);
  if (!name) return std::unexpected(name.error());
  auto path = secret_file_path(paths, *name);
  if (!path) return std::unexpected(path.error());
  // A data folder copied without its modes left the key open to others.
  restrict_to_owner(path->parent_path());
  restrict_to_owner(*path);
  auto sealed = read_file_contents(*path, kKeyFileByteLimit);
  if (!sealed) {
    // Only a missing file sends us to the earlier product; a file of ours
    // that cannot be read is reported, never papered over by an older key.
    if (sealed.error() != ENOENT) return std::unexpected(kReadError + system_error_text(sealed.error()));
    auto migrated = migrate_earlier_key(paths, *path, *name);
    if (!migrated) return std::unexpected(migrated.error());
    // From here on, migrated bytes take the same path as bytes of our own file: size check,
    // decryption, then the UTF-8 check.
    sealed = std::move(*migrated);
  }
  if (too_long(sealed->size())) return std::unexpected(std::string("APIキーが長すぎます。"));
  auto plain = protector.unprotect(*sealed);
  if (!plain) return std::unexpected(plain.error());
  if (!is_valid_utf8(*plain)) return std::unexpected(std::string("保存したAPIキーの形式が正しくありません。"));
  return plain;
}

std::expected<void, std::string> save_api_key(const AppPaths& paths, const KeyProtector& protector,
                                              std::string_view provider, std::string_view value) {
  auto name = secret_key_name(provider);
  if (!name) return std::unexpected(std::string(kUnknownKey));
  std::string_view trimmed = trim(value);
  // Input of nothing but whitespace ends here, so saving an empty value cannot clear a stored key.
  if (trimmed.empty()) return std::unexpected(std::string("APIキーを入力してください。"));
  if (too_long(trimmed.size())) return std::unexpected(std::string("APIキーが長すぎます。"));
  // Encryption comes before any work on the disk, so a failure here leaves the stored file as it
  // was.
  auto sealed = protector.protect(trimmed);
  if (!sealed) return std::unexpected(sealed.error());
  // A file the load would refuse would take the earlier key's place.
  if (sealed->size() > kKeyFileByteLimit) return std::unexpected(std::string("APIキーが長すぎます。"));
  auto path = secret_file_path(paths, *name);
  if (!path) return std::unexpected(path.error());
  if (auto made = make_private_folder(path->parent_path()); !made) {
    return std::unexpected("APIキーの保存先を作成できませんでした: " + system_error_text(made.error()));
  }
  // Replaced in one step: a failed write leaves the earlier key readable.
  auto written = replace_file_contents(*path, random_temp_path(*path), *sealed, 0600, true);
  if (!written) {
    return std::unexpected("暗号化したAPIキーを保存できませんでした: " + system_error_text(written.error().code));
  }
  auto loaded = load_api_key(paths, protector, provider);
  if (!loaded) return std::unexpected(loaded.error());
  // Compared with the trimmed text, not the raw input: " abc " is stored as "abc" and must read
  // back as "abc".
  if (*loaded != trimmed) {
    return std::unexpected(std::string("保存したAPIキーを読み戻せませんでした。入力内容は消去していません。"));
  }
  return {};
}

SecretStatus read_secret_status(const AppPaths& paths, const KeyProtector& protector) {
  SecretStatus status;
  for (std::size_t i = 0; i < kApiKeyIds.size(); ++i) {
    // This is a full load with decryption, so asking for the status can also trigger the
    // migration. A key that is present but fails to decrypt counts as not stored, and its error
    // text is dropped.
    auto key = load_api_key(paths, protector, kApiKeyIds[i].id);
    status.stored_keys[i] = key.has_value() && !key->empty();
  }
  return status;
}

nlohmann::ordered_json secret_status_to_json(const SecretStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < kApiKeyIds.size(); ++i) out[std::string(kApiKeyIds[i].id)] = status.stored_keys[i];
  return out;
}

std::expected<void, std::string> save_secret(const AppPaths& paths, const KeyProtector& protector, std::string_view key,
                                             std::string_view value) {
  return save_api_key(paths, protector, key, value);
}

nlohmann::ordered_json get_secret_status(const AppPaths& paths, const KeyProtector& protector) {
  return secret_status_to_json(read_secret_status(paths, protector));
}

}  // namespace orvane
