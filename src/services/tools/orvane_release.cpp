// The maker's side of the updater: a signing key pair, the signature of a
// package and the feed that offers it. Built on request (`orvane-release`);
// scripts/release drives it.
//
//   orvane-release keygen KEY_FILE       writes KEY_FILE (secret, 0600) and
//                                        KEY_FILE.pub; prints the build setting
//   orvane-release version               the version this build is
//   orvane-release feed KEY_FILE PACKAGE VERSION URL [NOTES_FILE]
//                                        signs PACKAGE and prints latest.json
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "config/update_constants.h"
#include "services/update_signature.h"

namespace orvane {
namespace {

// The secret key file has the public file's two-line form.
constexpr const char* kSecretComment = "untrusted comment: Orvane release secret key ";

struct SecretKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> secret{};
  UpdatePublicKey public_key() const {
    UpdatePublicKey key;
    key.key_id = key_id;
    crypto_sign_ed25519_sk_to_pk(key.key.data(), secret.data());
    return key;
  }
};

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int fail(const std::string& text) {
  std::fprintf(stderr, "orvane-release: %s\n", text.c_str());
  return 1;
}

std::string key_id_hex(const std::array<unsigned char, 8>& id) {
  std::string hex;
  for (auto it = id.rbegin(); it != id.rend(); ++it) hex += fmt::format("{:02X}", *it);
  return hex;
}

std::optional<SecretKey> read_secret_key(const std::string& path) {
  auto text = read_file(path);
  if (!text || !text->starts_with(kSecretComment)) return std::nullopt;
  auto line_end = text->find('\n');
  if (line_end == std::string::npos) return std::nullopt;
  std::string line = text->substr(line_end + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto raw = base64_decode(line);
  if (!raw || raw->size() != 2 + 8 + 64 || !raw->starts_with("Ed")) return std::nullopt;
  SecretKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.secret.begin());
  sodium_memzero(raw->data(), raw->size());
  return key;
}

bool write_new(const std::string& path, const std::string& bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

int keygen(const std::string& path) {
  SecretKey key;
  UpdatePublicKey public_key;
  crypto_sign_keypair(public_key.key.data(), key.secret.data());
  randombytes_buf(key.key_id.data(), key.key_id.size());
  public_key.key_id = key.key_id;
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size());
  raw.append(reinterpret_cast<const char*>(key.secret.data()), key.secret.size());
  const std::string secret_file = kSecretComment + key_id_hex(key.key_id) + "\n" + base64_encode(raw) + "\n";
  sodium_memzero(raw.data(), raw.size());
  // Never over an existing key: a lost secret key cannot sign for the
  // programs already out there.
  if (!write_new(path, secret_file, 0600)) return fail("could not create " + path + " (it must not exist yet)");
  const std::string public_text = format_update_public_key(public_key);
  auto public_file = base64_decode(public_text);
  if (!public_file || !write_new(path + ".pub", *public_file, 0644)) return fail("could not create " + path + ".pub");
  std::printf("%s\n", public_text.c_str());
  std::fprintf(stderr, "Build with -DORVANE_UPDATE_PUBLIC_KEY=<the line above> to verify packages signed with %s.\n",
               path.c_str());
  return 0;
}

std::string utc_now() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

int feed(const std::string& key_path, const std::string& package_path, const std::string& version,
         const std::string& url, const std::optional<std::string>& notes_path) {
  auto key = read_secret_key(key_path);
  if (!key) return fail(key_path + " is not a secret key file of orvane-release keygen");
  auto package = read_file(package_path);
  if (!package) return fail("could not read " + package_path);
  std::optional<std::string> notes;
  if (notes_path) {
    notes = read_file(*notes_path);
    if (!notes) return fail("could not read " + *notes_path);
  }
  if (!url.starts_with("https://")) return fail("the package address must be an https:// address: " + url);
  const std::string signature = sign_update_package(key->secret, key->key_id, version, kUpdatePlatform, *package);
  const UpdatePublicKey public_key = key->public_key();
  sodium_memzero(key->secret.data(), key->secret.size());
  if (!verify_update_signature(public_key, signature, version, kUpdatePlatform, *package)) {
    return fail("the signature does not verify");
  }
  // Programs built with another key refuse the package: say so now.
  if (auto built = parse_update_public_key(kUpdatePublicKey); !built || built->key != public_key.key) {
    std::fprintf(stderr,
                 "orvane-release: warning: this build verifies with another key; programs built with "
                 "ORVANE_UPDATE_PUBLIC_KEY=%s accept the package\n",
                 format_update_public_key(public_key).c_str());
  }
  nlohmann::ordered_json out = {
      {"version", version},
      {"notes", notes ? nlohmann::ordered_json(*notes) : nlohmann::ordered_json(nullptr)},
      {"pub_date", utc_now()},
      {"platforms", {{kUpdatePlatform, {{"url", url}, {"signature", signature}}}}},
  };
  std::printf("%s\n", out.dump(2).c_str());
  return 0;
}

}  // namespace
}  // namespace orvane

// NOLINTNEXTLINE(bugprone-exception-escape): a build tool; an error it does not expect ends it loudly
int main(int argc, char** argv) {
  using namespace orvane;
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "keygen" && argc == 3) return keygen(argv[2]);
  if (command == "version" && argc == 2) {
    std::printf("%s\n", kOrvaneVersion);
    return 0;
  }
  if (command == "feed" && (argc == 6 || argc == 7)) {
    return feed(argv[2], argv[3], argv[4], argv[5], argc == 7 ? std::optional<std::string>(argv[6]) : std::nullopt);
  }
  std::fprintf(stderr,
               "usage: orvane-release keygen KEY_FILE\n"
               "       orvane-release version\n"
               "       orvane-release feed KEY_FILE PACKAGE VERSION URL [NOTES_FILE]\n");
  return 2;
}
