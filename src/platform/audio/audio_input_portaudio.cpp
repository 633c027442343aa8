/*
 * Captures microphone sound through PortAudio. create() brings the library up, the device queries
 * turn its device table into InputDevice and InputConfig values, and build_input_stream opens a
 * callback stream whose buffers go to the caller's functions. A built stream delivers nothing
 * until start() is called, and dropping it ends delivery. Streams should be dropped before the
 * PortAudioInput that built them, because Pa_Terminate closes streams still open once the last
 * Pa_Initialize is undone.
 */
#include "platform/audio/audio_input_portaudio.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <algorithm>

#include "platform/audio/audio_library_messages.h"

namespace orvane {
namespace {

// PortAudio holds this object's address as its callback argument, so the object must stay where it
// was allocated for as long as the stream is open.
class PortAudioStream : public AudioInputStream {
 public:
  PortAudioStream(AudioInput::DataCallback on_data, AudioInput::ErrorCallback on_error, SampleFormat format,
                  unsigned channels)
      : on_data_(std::move(on_data)), on_error_(std::move(on_error)), format_(format), channels_(channels) {}
  ~PortAudioStream() override {
    // Null when opening failed; there is then nothing to close.
    if (stream_) {
      // Abort drops buffers still pending, where a stop would wait for them.
      Pa_AbortStream(stream_);
      Pa_CloseStream(stream_);  // no callback runs after this returns
    }
  }
  std::expected<void, std::string> start() override {
    PaError err = Pa_StartStream(stream_);
    if (err != paNoError) return std::unexpected(std::string(Pa_GetErrorText(err)));
    return {};
  }

  static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags flags, void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    // An overflow means input was lost before this buffer. It is reported, yet the buffer that
    // came with it is still delivered.
    if (flags & paInputOverflow) self->on_error_("input overflow");
    // PortAudio counts frames, SampleBuffer counts samples: 256 stereo frames become a count of
    // 512. The data pointer is the driver's and is good only during the call.
    if (input) self->on_data_(SampleBuffer{self->format_, input, frames * self->channels_});
    return paContinue;
  }

  PaStream* stream_ = nullptr;

 private:
  AudioInput::DataCallback on_data_;
  AudioInput::ErrorCallback on_error_;
  SampleFormat format_;
  unsigned channels_;
};

}  // namespace

std::expected<std::unique_ptr<PortAudioInput>, std::string> PortAudioInput::create() {
  quiet_audio_library_messages();
  PaError err = Pa_Initialize();
  if (err != paNoError) return std::unexpected(std::string(Pa_GetErrorText(err)));
  // Listing the devices opened every PCM the ALSA configuration defines and
  // loaded each one's plugin (with codec and server libraries behind them:
  // some 20 MiB resident). The list is kept; the configuration and the idle
  // plugins are let go, and opening a stream reads what it needs again.
  snd_config_update_free_global();
  // The constructor is private, which std::make_unique cannot reach.
  return std::unique_ptr<PortAudioInput>(new PortAudioInput());
}

PortAudioInput::~PortAudioInput() { Pa_Terminate(); }

std::expected<std::vector<InputDevice>, std::string> PortAudioInput::input_devices() {
  int count = Pa_GetDeviceCount();
  // A negative count is a PortAudio error code.
  if (count < 0) return std::unexpected(std::string(Pa_GetErrorText(count)));
  std::vector<InputDevice> out;
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    // Output-only devices are skipped but `i` is kept as the index, so list position and device
    // number can differ: with an output at 0 and a microphone at 1, the first entry has index 1.
    if (!info || info->maxInputChannels <= 0) continue;
    InputDevice d{i, std::nullopt};
    if (info->name) d.name = info->name;
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<InputDevice> PortAudioInput::default_input_device() {
  PaDeviceIndex i = Pa_GetDefaultInputDevice();
  if (i == paNoDevice) return std::nullopt;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
  if (!info) return std::nullopt;
  return InputDevice{i, info->name ? std::optional<std::string>(info->name) : std::nullopt};
}

std::expected<InputConfig, std::string> PortAudioInput::default_input_config(const InputDevice& device) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
  if (!info || info->maxInputChannels <= 0) return std::unexpected(std::string("the device has no input channels"));
  InputConfig config;
  config.sample_rate = static_cast<std::uint32_t>(info->defaultSampleRate);
  // PortAudio names a channel maximum (ALSA's "default" offers dozens), not
  // the device's own layout; a microphone is mono or stereo.
  config.channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2));
  PaStreamParameters params{device.index, config.channels, paInt16, info->defaultLowInputLatency, nullptr};
  // Asks about the same channel count and rate that are returned. F32 is the fallback without a
  // query of its own; a device that refuses it shows up as an error from build_input_stream.
  config.format = Pa_IsFormatSupported(&params, nullptr, info->defaultSampleRate) == paFormatIsSupported
                      ? SampleFormat::I16
                      : SampleFormat::F32;
  return config;
}

std::expected<std::unique_ptr<AudioInputStream>, std::string> PortAudioInput::build_input_stream(
    const InputDevice& device, const InputConfig& config, DataCallback on_data, ErrorCallback on_error) {
  PaSampleFormat format;
  switch (config.format) {
    case SampleFormat::I16: format = paInt16; break;
    case SampleFormat::F32: format = paFloat32; break;
    case SampleFormat::U8: format = paUInt8; break;
    default: return std::unexpected(std::string("sample format not supported by PortAudio"));
  }
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
  if (!info) return std::unexpected(std::string("the device is gone"));
  // Created before the open, which needs both the address of its handle and the object itself as
  // callback argument. The same config.format labels the buffers and picks PortAudio's format, so
  // the two agree.
  auto stream =
      std::make_unique<PortAudioStream>(std::move(on_data), std::move(on_error), config.format, config.channels);
  PaStreamParameters params{device.index, config.channels, format, info->defaultLowInputLatency, nullptr};
  // With the buffer size unspecified, the number of frames may vary from one callback to the next.
  PaError err = Pa_OpenStream(&stream->stream_, &params, nullptr, config.sample_rate, paFramesPerBufferUnspecified,
                              paNoFlag, &PortAudioStream::callback, stream.get());
  if (err != paNoError) {
    // Keeps the destructor from closing a stream that was not opened.
    stream->stream_ = nullptr;
    return std::unexpected(std::string(Pa_GetErrorText(err)));
  }
  return std::unique_ptr<AudioInputStream>(std::move(stream));
}

}  // namespace orvane
