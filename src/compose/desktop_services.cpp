/*
 * Builds the concrete services behind the abstract tray, autostart, key-protection and sound
 * interfaces. Each factory returns a new object that the caller owns. Sound passes through a
 * wrapper that holds the audio layer's mutex while the PortAudio sink is opened or destroyed.
 */
#include "compose/desktop_services.h"

#include <mutex>
#include <utility>

#include "compose/audio_input_factory.h"
#include "platform/audio/sound_output_portaudio.h"
#include "platform/gtk/tray_appindicator.h"

namespace orvane {

std::unique_ptr<Tray> make_tray(const std::filesystem::path& icon_dir) {
  return std::make_unique<AppIndicatorTray>(icon_dir);
}

std::unique_ptr<LoginAutostart> make_login_autostart(const std::filesystem::path& executable) {
  // Without a config home the fallback is still an absolute path, so the entry is not resolved
  // against the working directory.
  return std::make_unique<XdgLoginAutostart>(XdgLoginAutostart::config_home_from_environment().value_or("/nonexistent"),
                                             executable);
}

std::unique_ptr<KeyProtector> make_key_protector(const AppPaths& paths) {
  return std::make_unique<SodiumKeyProtector>(
      user_key_file_path(paths).value_or(std::filesystem::path("/nonexistent/key")));
}

namespace {

// The sink's first use initialises the audio layer: never at the same time
// as the microphone's.
class SerialisedSoundSink : public SoundSink {
 public:
  ~SerialisedSoundSink() override {
    std::lock_guard layer(audio_layer_mutex());
    // Reset by hand while the lock is held: left to the member's own destruction, the sink would
    // go after the guard had released the mutex.
    sink_.reset();
  }
  bool ensure_open() override {
    std::lock_guard layer(audio_layer_mutex());
    return sink_->ensure_open();
  }
  void play(std::unique_ptr<SoundSource> source, float gain) override {
    // The mutex is free again once ensure_open returns, so playing does not hold it. A sink that
    // cannot open drops the sound.
    if (ensure_open()) sink_->play(std::move(source), gain);
  }

 private:
  std::unique_ptr<PortAudioSoundSink> sink_ = std::make_unique<PortAudioSoundSink>();
};

}  // namespace

std::unique_ptr<SoundSink> make_sound_output() { return std::make_unique<SerialisedSoundSink>(); }

}  // namespace orvane
