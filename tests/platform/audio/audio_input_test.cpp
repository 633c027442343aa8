// The PortAudio microphone against a real PulseAudio server that the test
// starts with a sine source, reached through ALSA's pulse plugin.
#include <cmath>
#include <cstdlib>

#include "capture/capture_doubles.h"
#include "platform/audio/audio_input_portaudio.h"
#include "support/pulse_server.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::TempDir;

// Members are destroyed in reverse order, so the input goes before the daemon it talks to, and the
// daemon before the folder it was started in. Keep `input` last.
class PortAudioMicrophone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v pulseaudio > /dev/null") != 0) GTEST_SKIP() << "no pulseaudio";
    pulse = std::make_unique<testing::PrivatePulseDaemon>(
        dir.path(), std::vector<std::string>{"module-sine-source source_name=test_mic rate=48000 frequency=440"});
    ASSERT_TRUE(pulse->wait_listening()) << "pulseaudio did not start: " << testing::read_file(pulse->log());
    // Set before PortAudioInput::create(), so that the client library finds the private server and
    // its sine source instead of the user's own sound server.
    setenv("PULSE_SERVER", pulse->server().c_str(), 1);
    setenv("PULSE_SOURCE", "test_mic", 1);
    auto created = PortAudioInput::create();
    ASSERT_TRUE(created) << created.error();
    input = std::move(*created);
  }
  // Gives nullopt both when listing fails and when no device is named "pulse"; callers cannot tell
  // the two apart.
  std::optional<InputDevice> pulse_device() {
    auto devices = input->input_devices();
    if (!devices) return std::nullopt;
    for (const auto& d : *devices)
      if (d.name == "pulse") return d;
    return std::nullopt;
  }

  TempDir dir;
  std::unique_ptr<testing::PrivatePulseDaemon> pulse;
  std::unique_ptr<PortAudioInput> input;
};

TEST_F(PortAudioMicrophone, RecordsTheSourceInItsOwnFormat) {
  auto device = pulse_device();
  ASSERT_TRUE(device) << "ALSA's pulse device is missing";
  auto config = input->default_input_config(*device);
  ASSERT_TRUE(config) << config.error();
  EXPECT_GE(config->channels, 1);
  EXPECT_LE(config->channels, 2);
  EXPECT_GT(config->sample_rate, 0u);

  // Declared before the stream, as the callback holds a reference to it and must not outlive it.
  RecordingBuffers buffers;
  auto stream = input->build_input_stream(
      *device, *config,
      [&](const SampleBuffer& b) {
        // Samples in another format would be dropped, and the wait below would then time out.
        if (b.format == SampleFormat::I16)
          ingest_samples_i16(buffers, static_cast<const std::int16_t*>(b.data), b.count);
        if (b.format == SampleFormat::F32) ingest_samples_f32(buffers, static_cast<const float*>(b.data), b.count);
      },
      [](const std::string&) {});
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  // At 48000 Hz this waits for more than 4800 samples.
  ASSERT_TRUE(eventually([&] { return buffers.samples.lock()->size() > config->sample_rate / 10u; }, 10s, 5ms));
  stream->reset();  // no callback after this
  const auto count = buffers.samples.lock()->size();
  // Time in which a callback that was still running would add samples and change the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(buffers.samples.lock()->size(), count);
  EXPECT_GT(buffers.peak.load(), 0.01f) << "the sine arrives";
  EXPECT_LE(buffers.peak.load(), 1.0f);
}

TEST_F(PortAudioMicrophone, ADictationRecordsIntoAWavFileFromTheNamedDevice) {
  ASSERT_TRUE(pulse_device());
  auto list = list_input_devices(*input);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->front(), "システム既定のマイク");
  EXPECT_NE(std::find(list->begin(), list->end(), "pulse"), list->end());

  // This capture fixture is a local object that gtest does not drive, so SetUp and TearDown are
  // called by hand. `real` is filled in first, because adjust() hands it to the services in place
  // of their audio input.
  struct Fixture : testing::CaptureFixture {
    PortAudioInput* real = nullptr;
    void adjust(CaptureServices& s) override { s.audio = real; }
  } f;
  f.real = input.get();
  f.SetUp();
  f.set_settings([](AppSettings& s) { s.microphoneDevice = "pulse"; });
  // Holds the transcriber back, so the recording is still on disk when the test reads it. Once
  // released, the file is expected to disappear.
  f.transcriber.block = true;
  handle_capture_shortcut(f.app, CaptureTarget::Review, false, std::nullopt);
  ASSERT_TRUE(f.recording()) << f.events.named(kCaptureStateEvent).back().payload.dump();
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& e : f.events.named(kAudioLevelEvent))
          if (e.payload["peak"].is_number() && e.payload["peak"].get<double>() > 0.01) return true;
        return false;
      },
      10s, 5ms))
      << "levels of the real microphone reach the overlay";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The same shortcut a second time ends the recording and passes it to the transcriber.
  handle_capture_shortcut(f.app, CaptureTarget::Review, false, std::nullopt);
  ASSERT_TRUE(eventually([&] { return f.transcriber.seen().size() == 1; }, 10s, 5ms));
  std::string wav = testing::read_file(f.transcriber.seen()[0].recording);
  // A plain PCM WAV header takes 44 bytes, so more than 4800 bytes of sound must follow it.
  ASSERT_GT(wav.size(), 44u + 4800u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  f.transcriber.block = false;
  ASSERT_TRUE(eventually([&] { return f.recording_files().empty(); }, 10s, 5ms));
  f.TearDown();
}

}  // namespace
}  // namespace orvane
