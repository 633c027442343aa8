/*
 * Declares the PortAudio microphone backend, whose lifetime spans one successful Pa_Initialize and
 * its matching Pa_Terminate.
 */
#pragma once
// AudioInput over PortAudio (ALSA and, through its plugin, PulseAudio).
#include <expected>
#include <memory>
#include <string>

#include "platform/audio/audio_input.h"

namespace orvane {

class PortAudioInput : public AudioInput {
 public:
  // Initialises PortAudio; its failure text is the error.
  static std::expected<std::unique_ptr<PortAudioInput>, std::string> create();
  // Gives up this object's hold on PortAudio; the library counts initialisations, so a sound
  // output open in the same process keeps its own.
  ~PortAudioInput() override;

  std::expected<std::vector<InputDevice>, std::string> input_devices() override;
  std::optional<InputDevice> default_input_device() override;
  std::expected<InputConfig, std::string> default_input_config(const InputDevice& device) override;
  std::expected<std::unique_ptr<AudioInputStream>, std::string> build_input_stream(const InputDevice& device,
                                                                                   const InputConfig& config,
                                                                                   DataCallback on_data,
                                                                                   ErrorCallback on_error) override;

 private:
  // Leaves create() as the way in, so no object exists without an initialised library.
  PortAudioInput() = default;
};

}  // namespace orvane
