#include "compose/audio_input_factory.h"

#include "platform/audio/audio_input_portaudio.h"

namespace orvane {
namespace {

class NoAudioInput : public AudioInput {
 public:
  explicit NoAudioInput(std::string error) : error_(std::move(error)) {}
  std::expected<std::vector<InputDevice>, std::string> input_devices() override { return std::unexpected(error_); }
  std::optional<InputDevice> default_input_device() override { return std::nullopt; }
  std::expected<InputConfig, std::string> default_input_config(const InputDevice&) override {
    return std::unexpected(error_);
  }
  std::expected<std::unique_ptr<AudioInputStream>, std::string> build_input_stream(const InputDevice&,
                                                                                   const InputConfig&, DataCallback,
                                                                                   ErrorCallback) override {
    return std::unexpected(error_);
  }

 private:
  std::string error_;
};

}  // namespace

Microphone make_audio_input() {
  if (auto input = PortAudioInput::create()) return {std::move(*input), true};
  else return {std::make_unique<NoAudioInput>(input.error()), false};
}

}  // namespace orvane
