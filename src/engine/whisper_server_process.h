#pragma once
// The running local speech server, owned by its slot in AppStateData.
#include <cstdint>
#include <sys/types.h>

namespace orvane {

struct WhisperServerProcess {
  pid_t pid = -1;          // leader of the server's own process group
  std::uint16_t port = 0;  // loopback port it listens on
};

}  // namespace orvane
