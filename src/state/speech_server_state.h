#pragma once
// The speech engine's part of the shared state.
#include <optional>

#include "state/whisper_server_process.h"

namespace orvane {

// Read and written under the state's lock.
struct SpeechServerState {
  // The local server while one runs; started on the first request that needs it.
  std::optional<WhisperServerProcess> whisper_server;
};

}  // namespace orvane
