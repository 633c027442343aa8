#include "compose/desktop_services.h"

#include <portaudio.h>

#include <thread>
#include <utility>

#include "platform/audio/audio_library_messages.h"
#include "platform/audio/sound_output_portaudio.h"
#include "platform/gtk/tray_appindicator.h"

namespace orvane {

std::unique_ptr<Tray> make_tray(const std::filesystem::path& icon_dir) {
  return std::make_unique<AppIndicatorTray>(icon_dir);
}

std::unique_ptr<LoginAutostart> make_login_autostart(const std::filesystem::path& executable) {
  return std::make_unique<XdgLoginAutostart>(XdgLoginAutostart::config_home_from_environment().value_or("/nonexistent"),
                                             executable);
}

std::unique_ptr<KeyProtector> make_key_protector(const AppPaths& paths) {
  return std::make_unique<SodiumKeyProtector>(
      user_key_file_path(paths).value_or(std::filesystem::path("/nonexistent/key")));
}

std::unique_ptr<SoundSink> make_sound_output() { return std::make_unique<PortAudioSoundSink>(); }

struct AudioLayerProbe::Work {
  bool initialised = false;  // before `thread`, which sets it
  std::thread thread{[this] {
    quiet_audio_library_messages();
    initialised = Pa_Initialize() == paNoError;
  }};
};

AudioLayerProbe::AudioLayerProbe() : work_(std::make_unique<Work>()) {}

AudioLayerProbe::~AudioLayerProbe() { release(); }

void AudioLayerProbe::wait() {
  if (work_->thread.joinable()) work_->thread.join();
}

void AudioLayerProbe::release() {
  wait();
  if (std::exchange(work_->initialised, false)) Pa_Terminate();
}

}  // namespace orvane
