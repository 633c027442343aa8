// The microphone's device layer is made beside start-up: a microphone used
// before begin_audio_layer() still answers (it begins the layer and waits),
// and the sound output opening at the same moment waits its turn instead of
// initialising the audio library beside it.
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "compose/audio_input_factory.h"
#include "compose/desktop_services.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

TEST(AudioLayer, AMicrophoneUsedBeforeItsLayerIsBegunAnswersBesideTheSoundOutput) {
  if (std::system("command -v pulseaudio > /dev/null") != 0) GTEST_SKIP() << "no pulseaudio";
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "home/run");
  std::filesystem::permissions(dir / "home/run", std::filesystem::perms::owner_all);
  testing::PulsePipeServer pulse(dir / "pulse");
  ASSERT_TRUE(pulse.wait_ready()) << testing::read_file(pulse.log());
  // Only the private server's devices, before anything reads the audio
  // configuration; a user's own JACK is never touched.
  setenv("HOME", (dir / "home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "home/run").c_str(), 1);
  setenv("PULSE_SERVER", pulse.server().c_str(), 1);
  setenv("PULSE_SOURCE", testing::PulsePipeServer::kSourceName, 1);
  setenv("JACK_DEFAULT_SERVER", "orvane-test-no-such-server", 1);

  Microphone microphone = make_audio_input();
  ASSERT_TRUE(microphone.present);
  std::unique_ptr<SoundSink> output = make_sound_output();
  std::thread sound([&] { (void)output->ensure_open(); });
  auto devices = microphone.input->input_devices();
  sound.join();
  ASSERT_TRUE(devices.has_value()) << devices.error();
  EXPECT_FALSE(devices->empty());
  EXPECT_TRUE(microphone.input->default_input_device().has_value());
}

}  // namespace
}  // namespace orvane
