#pragma once
// The process's sound output on the default output device through
// PortAudio. Opened on the first sound and kept until the object goes; a
// device that cannot be opened stays unavailable for the rest of the run.
// Mixing and writing happen on the sink's own thread ("orvane-sound-out").
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/audio/sound_output.h"

namespace orvane {

class PortAudioSoundSink : public SoundSink {
 public:
  PortAudioSoundSink() = default;
  ~PortAudioSoundSink() override;
  PortAudioSoundSink(const PortAudioSoundSink&) = delete;
  PortAudioSoundSink& operator=(const PortAudioSoundSink&) = delete;

  bool ensure_open() override;
  void play(std::unique_ptr<SoundSource> source, float gain) override;

 private:
  void open_device();
  void run();

  std::once_flag once_;
  bool available_ = false;
  void* stream_ = nullptr;  // PaStream
  std::unique_ptr<SoundMixer> mixer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvane
