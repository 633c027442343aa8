#pragma once
// The desktop services the program holds, in the form this build has: the
// tray icon, the login entry, the protection of the API keys, the sound
// output and the audio layer's first probe.
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/app_paths.h"
#include "platform/audio/sound_output.h"
#include "platform/login_autostart.h"
#include "platform/tray.h"
#include "services/key_protector.h"

namespace orvane {

// The tray icon; its image is written into `icon_dir` (the user's runtime
// folder), where the indicator service reads it.
std::unique_ptr<Tray> make_tray(const std::filesystem::path& icon_dir);

// The login entry that starts `executable` with "--autostart".
std::unique_ptr<LoginAutostart> make_login_autostart(const std::filesystem::path& executable);

// The API keys' protection under the user's own key.
std::unique_ptr<KeyProtector> make_key_protector(const AppPaths& paths);

std::unique_ptr<SoundSink> make_sound_output();

// The audio layer's first initialisation probes every device, a fifth of a
// second or more: begun at once on a thread of its own, so that what start-up
// does meanwhile does not wait for it. The microphone's own initialisation
// then only counts up. Nothing else may call the audio layer before wait()
// returns; release() gives this reference back once the microphone holds
// its own.
class AudioLayerProbe {
 public:
  AudioLayerProbe();
  ~AudioLayerProbe();
  AudioLayerProbe(const AudioLayerProbe&) = delete;
  AudioLayerProbe& operator=(const AudioLayerProbe&) = delete;
  void wait();
  void release();

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};

}  // namespace orvane
