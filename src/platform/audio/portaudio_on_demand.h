#pragma once
// PortAudio, which the program opens when first called (see
// base/on_demand_library.h).
#include "base/on_demand_library.h"

namespace orvane {

// The library with what it brought (JACK's client library, when PortAudio was
// built with it).
OnDemandLibrary& portaudio_library();

}  // namespace orvane
