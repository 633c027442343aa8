// Plays through the PortAudio output into a PulseAudio null sink of a
// private daemon and listens on the sink's monitor.
#include "platform/audio/sound_output_portaudio.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/folder_opener.h"
#include "services/sound_effects.h"
#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Starts a program with its standard output going to `out`. The caller has to pass the pid to
// end(), or the child keeps running.
pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& out) {
  return testing::spawn_child(args, std::nullopt, {.out = out});
}

// Pids of 0 and below are skipped because kill() would take them as process groups, not as one
// child. The waitpid reaps the child, so that no zombie stays behind.
void end(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Joins little-endian byte pairs and scales them to 0..1: the bytes 00 40 make 16384, which gives
// 0.5. An odd last byte is ignored, as the file may be read while the recorder is still writing.
// Empty input gives 0.
float peak_of_raw_s16(const std::string& bytes) {
  float peak = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto v =
        static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    peak = std::max(peak, std::abs(v / 32768.0f));
  }
  return peak;
}

TEST(PulseSoundOutput, ToneReachesTheNullSink) {
  auto installed = find_executable_in_path("pulseaudio");
  auto recorder = find_executable_in_path("parec");
  if (!installed || !recorder) GTEST_SKIP() << "pulseaudio is not installed";

  testing::TempDir dir;
  testing::PrivatePulseDaemon daemon(dir.path(), {"module-null-sink sink_name=orvane_test_sink rate=48000 channels=2"});
  if (!daemon.wait_listening())
    GTEST_SKIP() << "the PulseAudio daemon did not start: " << testing::read_file(daemon.log());
  // The output (through ALSA's pulse plugin) and the recorder reach it alone.
  setenv("PULSE_SERVER", daemon.server().c_str(), 1);

  auto captured = dir / "captured.raw";
  // Recording starts before anything is played. The format must stay s16le, since peak_of_raw_s16
  // decodes nothing else.
  pid_t listener = spawn({recorder->string(), "--device=orvane_test_sink.monitor", "--format=s16le", "--rate=48000",
                          "--channels=1", "--raw"},
                         captured);
  ASSERT_GT(listener, 0);

  auto tone = dir / "tone.wav";
  {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(tone.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    // Half a second at 44100 Hz, 22050 samples with a peak of 0.6. The limits at the end, 0.5 and
    // 0.9, lie around that peak, so silence and a doubled tone of up to 1.2 both fall outside.
    std::vector<float> samples(44100 / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.6f * std::sin(2 * M_PI * 440 * i / 44100.0);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
  }

  float heard = 0;
  {
    PortAudioSoundSink sink;
    if (!sink.ensure_open()) {
      end(listener);
      FAIL() << "no output device through the PulseAudio daemon";
    }
    // One play, then the monitor is watched until it has heard it all (a
    // loaded machine may be slow); never played twice, as two would mix.
    play_sound_file(sink, tone, 1.0f);
    // Polls for up to 15 seconds, 150 times 100 ms, and stops early once the peak reaches 0.5.
    for (int i = 0; i < 150 && heard < 0.5f; ++i) {
      std::this_thread::sleep_for(100ms);
      heard = peak_of_raw_s16(testing::read_file(captured));
    }
    // The first loud samples end the loop, so the rest of the tone is given time to arrive and the
    // peak is taken again over the longer recording.
    std::this_thread::sleep_for(500ms);
    heard = peak_of_raw_s16(testing::read_file(captured));
  }
  end(listener);
  EXPECT_GT(heard, 0.5f) << "captured " << std::filesystem::file_size(captured) << " bytes; daemon log:\n"
                         << testing::read_file(daemon.log());
  EXPECT_LT(heard, 0.9f);
}

}  // namespace
}  // namespace orvane
