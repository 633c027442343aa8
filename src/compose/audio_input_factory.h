#pragma once
// The microphone, in the form this build has.
//
// The audio layer's first initialisation probes every device: a fifth of a
// second or more, during which it loads each device's plugin and the
// libraries behind them, holding the loader's lock that every new thread of
// the process waits for. So the microphone's layer is made on a thread of
// its own, once begin_audio_layer() is called (after start-up has shown what
// it shows) or at the microphone's first use, which waits for it.
#include <memory>
#include <mutex>

#include "platform/audio/audio_input.h"

namespace orvane {

struct Microphone {
  // Never null: without a working device layer, an input that finds no
  // microphone and says why, instead of touching the missing layer.
  std::unique_ptr<AudioInput> input;
  // Whether `input` reaches a device layer (or will, once it is made).
  bool present = false;
};

Microphone make_audio_input();

// Lets the microphone's layer be made now, beside what the caller does next.
void begin_audio_layer();

// Held around every initialisation and end of the audio layer: it is not
// thread-safe, and the sound output may start while the microphone's is made.
std::mutex& audio_layer_mutex();

}  // namespace orvane
