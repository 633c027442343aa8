#pragma once
// Microphone input as the dictation pipeline sees it: the input devices, the
// default input configuration of a device, and an input stream that hands
// every buffer of interleaved samples to a callback on the driver's thread.
// Dropping the stream stops it; no callback runs after the drop returns.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };
std::string_view sample_format_name(SampleFormat format);

struct InputDevice {
  int index = -1;                   // the backend's own device number
  std::optional<std::string> name;  // absent when it cannot be read
};

struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// One buffer from the driver: `count` interleaved samples in `format`.
struct SampleBuffer {
  SampleFormat format;
  const void* data;
  std::size_t count;
};

class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;
  virtual std::expected<void, std::string> start() = 0;
};

class AudioInput {
 public:
  using DataCallback = std::function<void(const SampleBuffer&)>;
  using ErrorCallback = std::function<void(const std::string&)>;

  virtual ~AudioInput() = default;
  // In the order the system lists them.
  virtual std::expected<std::vector<InputDevice>, std::string> input_devices() = 0;
  virtual std::optional<InputDevice> default_input_device() = 0;
  virtual std::expected<InputConfig, std::string> default_input_config(const InputDevice& device) = 0;
  virtual std::expected<std::unique_ptr<AudioInputStream>, std::string> build_input_stream(const InputDevice& device,
                                                                                           const InputConfig& config,
                                                                                           DataCallback on_data,
                                                                                           ErrorCallback on_error) = 0;
};

}  // namespace orvane
