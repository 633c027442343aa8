#pragma once
// The capture side's ends of a live transcription connection: the sender of
// audio chunks and the receiver of the final result.
#include <memory>

namespace orvane {

// The deleter travels with the pointer, so the state needs no link to it.
struct SonioxRealtimeSession;
using LiveTranscriptionSlot = std::unique_ptr<SonioxRealtimeSession, void (*)(SonioxRealtimeSession*)>;

}  // namespace orvane
