#pragma once
// A test run again inside network and mount namespaces of its own, where the
// cloud providers' host names resolve to loopback addresses and the system's
// CA bundle also holds the test's CA. The program keeps its real endpoints
// and its real trust store; only the world around it is the test's.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::e2e {

struct HostAddress {
  std::string name;     // "openrouter.ai"
  std::string address;  // "127.0.0.2"
};

struct PrivateNetwork {
  std::vector<HostAddress> hosts;
  std::filesystem::path ca;  // PEM, added to the system bundle
  // NAME=value pairs for the inner run only (where its certificate lies).
  std::vector<std::string> environment;
};

// Set (to "1") in the inner run's environment.
inline constexpr const char* kInsidePrivateNetwork = "ORVANE_E2E_PRIVATE_NETWORK";

bool inside_private_network();

// Runs the current test again in a child process inside the namespaces and
// answers its exit status; an error text when the namespaces cannot be made
// here (no privilege), for the caller to skip with.
std::expected<int, std::string> rerun_in_private_network(const PrivateNetwork& network);

}  // namespace orvane::e2e
