#pragma once
// The running local speech server, owned by its slot in AppStateData.
#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace orvane {

struct WhisperServerProcess {
  WhisperServerProcess() = default;
  WhisperServerProcess(pid_t pid_, std::uint16_t port_) : pid(pid_), port(port_) {}

  pid_t pid = -1;          // leader of the server's own process group; -1 once reaped
  std::uint16_t port = 0;  // loopback port it listens on
  // The raw wait status, remembered once an exit check has reaped the process.
  std::optional<int> wait_status;
};

}  // namespace orvane
