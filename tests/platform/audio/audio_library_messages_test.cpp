// What the audio libraries print while PortAudio probes them: a child process
// opens the microphone and the sound output as the program does and writes a
// line of its own; its standard error must hold that line and nothing else.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/audio/audio_input_portaudio.h"
#include "platform/audio/sound_output_portaudio.h"
#include "support/polling.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

constexpr const char* kOwnLine = "Orvane: a line of our own\n";

// Runs in the forked child: stderr goes to `log`, the sound server is
// `pulse_server`, and JACK is asked for a server that does not exist (a
// user's own JACK is never touched).
[[noreturn]] void open_audio_as_the_program_does(const std::filesystem::path& log, const std::string& pulse_server,
                                                 const std::filesystem::path& home) {
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::dup2(fd, 2) < 0) _exit(3);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  setenv("PULSE_SERVER", pulse_server.c_str(), 1);
  setenv("PULSE_SOURCE", testing::PulsePipeServer::kSourceName, 1);
  setenv("JACK_DEFAULT_SERVER", "orvane-test-no-such-server", 1);
  int code = 0;
  {
    auto input = PortAudioInput::create();
    if (input) {
      (void)(*input)->input_devices();
      if (auto device = (*input)->default_input_device()) {
        if (auto config = (*input)->default_input_config(*device)) {
          auto stream =
              (*input)->build_input_stream(*device, *config, [](const SampleBuffer&) {}, [](const std::string&) {});
          if (stream) (void)(*stream)->start();
        }
      }
    } else {
      code = 4;
    }
    PortAudioSoundSink sink;
    (void)sink.ensure_open();
  }
  std::fputs(kOwnLine, stderr);
  std::fflush(stderr);
  _exit(code);
}

TEST(AudioLibraryMessages, ProbingPrintsNothingAndOurOwnLinesStillReachStandardError) {
  if (std::system("command -v pulseaudio > /dev/null") != 0) GTEST_SKIP() << "no pulseaudio";
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "home/run");
  std::filesystem::permissions(dir / "home/run", std::filesystem::perms::owner_all);
  testing::PulsePipeServer pulse(dir / "pulse");
  ASSERT_TRUE(pulse.wait_ready()) << testing::read_file(pulse.log());

  // The child's default devices are the private server's, so no device of
  // the user's is opened.
  const auto log = dir / "stderr.log";
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) open_audio_as_the_program_does(log, pulse.server(), dir / "home");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "PortAudio did not start";
  EXPECT_EQ(testing::read_file(log), kOwnLine);
}

}  // namespace
}  // namespace orvane
