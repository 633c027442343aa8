#include "platform/audio/audio_library_messages.h"

#include <alsa/asoundlib.h>

#include <mutex>

#include "platform/audio/portaudio_on_demand.h"

namespace orvane {
namespace {

void ignore_alsa(const char*, int, const char*, int, const char*, ...) {}
void ignore_jack(const char*) {}

}  // namespace

void quiet_audio_library_messages() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(ignore_alsa);
    // JACK's client library comes with PortAudio when it was built with it;
    // the program does not link it, so it is looked up among what PortAudio
    // brought (which opens PortAudio, as its first call would).
    using SetHook = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
      if (auto set = reinterpret_cast<SetHook>(portaudio_library().optional_symbol(name))) set(ignore_jack);
    }
  });
}

}  // namespace orvane
