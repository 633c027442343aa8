#pragma once
// The cloud providers' API keys: one file per provider under "secrets",
// holding the key encrypted for the current user. A key never leaves the
// native side: commands can store a key and ask which keys are stored.
#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/shared_provider_names.h"
#include "platform/app_paths.h"
#include "services/key_protector.h"
#include "services/private_folder.h"

namespace orvane {

// A key file larger than this is not read (API keys take a few hundred bytes);
// a key that would make one is refused as too long.
inline constexpr std::size_t kKeyFileByteLimit = std::size_t{1} << 20;

// Whether each key of kApiKeyIds is stored, in that order.
struct SecretStatus {
  std::array<bool, kApiKeyIds.size()> stored_keys{};
  // False for an id the store does not keep.
  bool stored(std::string_view key_id) const;
  bool operator==(const SecretStatus&) const = default;
};

// A key id's file stem ("openrouter" -> "openrouter-api-key"); any other id
// "不明なAPIキーです。".
std::expected<std::string, std::string> secret_key_name(std::string_view provider);
std::expected<std::filesystem::path, std::string> secret_file_path(const AppPaths& paths, std::string_view key_name);

// Any thread. On first use copies a key file of the earlier product over,
// but only while ours does not exist. Callers other than the status treat
// every failure as "no key" and never show the text.
std::expected<std::string, std::string> load_api_key(const AppPaths& paths, const KeyProtector& protector,
                                                     std::string_view provider);
// Trims, encrypts, replaces the file atomically, and reads it back.
std::expected<void, std::string> save_api_key(const AppPaths& paths, const KeyProtector& protector,
                                              std::string_view provider, std::string_view value);
SecretStatus read_secret_status(const AppPaths& paths, const KeyProtector& protector);
nlohmann::ordered_json secret_status_to_json(const SecretStatus& status);

// Command bodies.
std::expected<void, std::string> save_secret(const AppPaths& paths, const KeyProtector& protector, std::string_view key,
                                             std::string_view value);
nlohmann::ordered_json get_secret_status(const AppPaths& paths, const KeyProtector& protector);

}  // namespace orvane
