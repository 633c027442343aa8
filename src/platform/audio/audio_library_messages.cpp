#include "platform/audio/audio_library_messages.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <mutex>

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
    // the program does not link it, so it is looked up where PortAudio put it.
    using SetHook = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
      if (auto set = reinterpret_cast<SetHook>(dlsym(RTLD_DEFAULT, name))) set(ignore_jack);
    }
  });
}

}  // namespace orvane
