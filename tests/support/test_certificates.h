#pragma once
// A certificate authority made with openssl for one test run, a server
// certificate it signed for the names the test's peers answer as, and more
// certificates on request (another host's, for refusals).
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvane::testing {

struct ServerCertificate {
  std::filesystem::path certificate;  // PEM
  std::filesystem::path key;          // PEM, not encrypted
};

class TestCertificates {
 public:
  // `alt_names` are subjectAltName entries: "IP:127.0.0.1", "DNS:api.example".
  explicit TestCertificates(const std::vector<std::string>& alt_names = {"IP:127.0.0.1"}) {
    ok =
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
            "-days 2 -subj '/CN=Orvane Test CA' -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign");
    ok = ok && issue("server", alt_names).has_value();
  }

  // One set for 127.0.0.1 shared by the whole test program.
  static const TestCertificates& get() {
    static const TestCertificates certificates;
    return certificates;
  }

  // False when openssl failed to make the CA or the server certificate.
  bool ok = false;
  std::filesystem::path ca() const { return dir_ / "ca.pem"; }
  std::filesystem::path cert() const { return dir_ / "server.pem"; }
  std::filesystem::path key() const { return dir_ / "server.key"; }
  ServerCertificate server() const { return {cert(), key()}; }

  // Another certificate from the same CA; none when openssl fails.
  std::optional<ServerCertificate> issue(const std::string& name, const std::vector<std::string>& alt_names) const {
    std::string list;
    for (const auto& entry : alt_names) list += (list.empty() ? "" : ",") + entry;
    write_file(dir_ / (name + ".ext"), "subjectAltName=" + list + "\nbasicConstraints=CA:FALSE\n");
    const bool made = run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + name +
                          ".key' -out '" + name + ".csr' -subj '/CN=" + name + "' && openssl x509 -req -in '" + name +
                          ".csr' -CA ca.pem -CAkey ca.key -CAcreateserial -out '" + name + ".pem' -days 2 -extfile '" +
                          name + ".ext'");
    if (!made) return std::nullopt;
    return ServerCertificate{dir_ / (name + ".pem"), dir_ / (name + ".key")};
  }

 private:
  // The names are the test's own; the folder is quoted for the shell.
  bool run(const std::string& commands) const {
    return std::system(("(cd '" + dir_.path().string() + "' && " + commands + ") >/dev/null 2>&1").c_str()) == 0;
  }

  TempDir dir_;
};

}  // namespace orvane::testing
