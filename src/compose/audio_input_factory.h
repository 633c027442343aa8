#pragma once
// The microphone, in the form this build has.
#include <memory>

#include "platform/audio/audio_input.h"

namespace orvane {

struct Microphone {
  // Never null: without a working device layer, an input that finds no
  // microphone and says why, instead of touching the missing layer.
  std::unique_ptr<AudioInput> input;
  // Whether `input` reaches a device layer.
  bool present = false;
};

Microphone make_audio_input();

}  // namespace orvane
