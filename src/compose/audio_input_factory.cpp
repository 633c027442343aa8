#include "compose/audio_input_factory.h"

#include <condition_variable>
#include <thread>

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

// Whether begin_audio_layer() has been called.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
};

// A function-local static is built on first use, whichever thread gets here first.
Gate& gate() {
  static Gate g;
  return g;
}

// The microphone whose layer is made on a thread of its own once the gate
// opens; each call waits for it.
class DeferredAudioInput : public AudioInput {
 public:
  DeferredAudioInput() : maker_([this] { make(); }) {}
  ~DeferredAudioInput() override {
    {
      // Set under the mutex the maker waits with; otherwise the change could fall between its
      // check and its sleep, and the wake-up would be lost.
      std::lock_guard lock(gate().mutex);
      abandoned_ = true;
    }
    gate().opened.notify_all();
    // The join comes before the reset, so the maker can no longer store an input. If the gate was
    // already open, this waits for the layer to be finished.
    maker_.join();
    // Destroying the input may end the audio layer, which must not overlap with another
    // initialisation.
    std::lock_guard layer(audio_layer_mutex());
    input_.reset();
  }
  DeferredAudioInput(const DeferredAudioInput&) = delete;
  DeferredAudioInput& operator=(const DeferredAudioInput&) = delete;

  std::expected<std::vector<InputDevice>, std::string> input_devices() override { return made().input_devices(); }
  std::optional<InputDevice> default_input_device() override { return made().default_input_device(); }
  std::expected<InputConfig, std::string> default_input_config(const InputDevice& device) override {
    return made().default_input_config(device);
  }
  std::expected<std::unique_ptr<AudioInputStream>, std::string> build_input_stream(const InputDevice& device,
                                                                                   const InputConfig& config,
                                                                                   DataCallback on_data,
                                                                                   ErrorCallback on_error) override {
    return made().build_input_stream(device, config, std::move(on_data), std::move(on_error));
  }

 private:
  void make() {
    {
      std::unique_lock lock(gate().mutex);
      gate().opened.wait(lock, [this] { return gate().open || abandoned_; });
      // An open gate outweighs abandonment: a made() call may be waiting for the input, so it is
      // still made.
      if (abandoned_ && !gate().open) return;
    }
    // Built in a local, with the layer mutex released before mutex_ is taken, so the two locks are
    // never nested here.
    std::unique_ptr<AudioInput> input;
    {
      std::lock_guard layer(audio_layer_mutex());
      if (auto created = PortAudioInput::create()) input = std::move(*created);
      else input = std::make_unique<NoAudioInput>(created.error());
    }
    std::lock_guard lock(mutex_);
    input_ = std::move(input);
    made_.notify_all();
  }

  AudioInput& made() {
    // Without this, a first use before begin_audio_layer() would wait for a gate nobody opens.
    begin_audio_layer();
    std::unique_lock lock(mutex_);
    made_.wait(lock, [this] { return input_ != nullptr; });
    // The reference stays valid after the lock is released, since input_ is set once and reset
    // only in the destructor.
    return *input_;
  }

  bool abandoned_ = false;  // under the gate's mutex
  std::mutex mutex_;
  std::condition_variable made_;
  std::unique_ptr<AudioInput> input_;  // set once, under mutex_
  std::thread maker_;                  // last: it uses the members above
};

}  // namespace

std::mutex& audio_layer_mutex() {
  static std::mutex m;
  return m;
}

void begin_audio_layer() {
  {
    std::lock_guard lock(gate().mutex);
    // Later calls return here, and the gate never closes again.
    if (gate().open) return;
    gate().open = true;
  }
  gate().opened.notify_all();
}

Microphone make_audio_input() { return {std::make_unique<DeferredAudioInput>(), true}; }

}  // namespace orvane
