/*
 * Supplies the publishing side of an update test inside one process. A test packs files with
 * make_tar, has SigningKey sign the result for a version and platform, and adds routes through
 * server() to hand both out. The pieces share no state, so the test carries the strings between
 * them.
 */
#pragma once
// A loopback HTTPS release host with a test CA made by openssl, a signing key
// pair made with libsodium, and a tar writer for packages.
#include <httplib.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "services/update_signature.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace orvane::testing {

class LoopbackHttpsServer {
 public:
  LoopbackHttpsServer() : server_(TestCertificates::get().cert().c_str(), TestCertificates::get().key().c_str()) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind() return, which lets the join finish; destroying a std::thread
  // that is still joinable would terminate the process.
  ~LoopbackHttpsServer() {
    server_.stop();
    thread_.join();
  }
  httplib::SSLServer& server() { return server_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

struct SigningKey {
  std::array<unsigned char, 64> secret{};
  UpdatePublicKey public_key;
  std::string text;  // the public key file text, as the build carries it

  SigningKey() {
    // sodium_init() returns 1 when the library is already set up, so a second key in the same
    // process passes this check.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key.key.data(), secret.data());
    randombytes_buf(public_key.key_id.data(), public_key.key_id.size());
    text = format_update_public_key(public_key);
  }
  std::string sign(const std::string& version, const std::string& platform, const std::string& package) const {
    return sign_update_package(secret, public_key.key_id, version, platform, package);
  }
};

struct TarEntry {
  std::string name;
  std::string contents;
  unsigned mode = 0644;
  char type = '0';
};

// A ustar archive: 512-byte headers, contents padded, two zero blocks.
inline std::string make_tar(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    char h[512] = {};
    std::snprintf(h, 100, "%s", e.name.c_str());
    std::snprintf(h + 100, 8, "%07o", e.mode);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    std::snprintf(h + 124, 12, "%011zo", e.type == '0' ? e.contents.size() : std::size_t{0});
    std::snprintf(h + 136, 12, "%011o", 0);
    h[156] = e.type;
    // The literal is split because "\0" followed directly by 00 would be read as one octal escape.
    std::memcpy(h + 257,
                "ustar\0"
                "00",
                8);
    // The checksum counts its own field as spaces, so this comes after the other fields are
    // filled.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    out.append(h, 512);
    if (e.type == '0') {
      out += e.contents;
      // The outer modulo leaves full blocks unpadded: 700 bytes get 324 zeros, 512 bytes get none.
      out.append((512 - e.contents.size() % 512) % 512, '\0');
    }
  }
  out.append(1024, '\0');
  return out;
}

}  // namespace orvane::testing
