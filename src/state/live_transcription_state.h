#pragma once
// The live transcription's part of the shared state. The session itself is
// only declared here: its ends bring the providers' I/O run time, which the
// rooms that read the state must not need to compile.
#include <memory>

namespace orvane {

struct SonioxRealtimeSession;

// The deleter travels with the pointer, so the state needs no link to it.
using LiveTranscriptionSlot = std::unique_ptr<SonioxRealtimeSession, void (*)(SonioxRealtimeSession*)>;

// Read and written under the state's lock.
struct LiveTranscriptionState {
  LiveTranscriptionSlot live_transcription{nullptr, nullptr};
};

}  // namespace orvane
