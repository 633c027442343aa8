/*
 * Checks how samples are taken in and how they end up as a private WAV file. The file tests
 * compare header and sample bytes, then permissions, refused names and the error texts for failed
 * writes and folders. The ingest tests feed three sample formats into the recording buffers and
 * check the shared float samples, the level and the chunk passed to a live session. Some tests
 * change process-wide settings such as the file-size limit, the umask or the user, and so restore
 * them at once or work in a child process.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cmath>
#include <limits>
#include <cctype>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture/active_recording.h"
#include "capture/capture_doubles.h"
#include "capture/capture_pipeline.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using testing::read_file;
using testing::TempDir;

// Two lower-case digits per byte, in file order, so a little-endian 1 in two bytes reads as 0100.
std::string hex(const std::vector<unsigned char>& bytes) {
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

TEST(RecordingFile, HeadersMatchTheCanonicalAndExtensibleForms) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint32_t data;
    const char* expected;
  };
  const Case cases[] = {
      // mono 16 kHz, no samples: byte rate 32000, block 2
      {16000, 1, 0,
       "52494646"
       "24000000"
       "57415645"
       "666d7420"
       "10000000"
       "0100"
       "0100"
       "803e0000"
       "007d0000"
       "0200"
       "1000"
       "64617461"
       "00000000"},
      // stereo 48 kHz, 4 bytes of data
      {48000, 2, 4,
       "52494646"
       "28000000"
       "57415645"
       "666d7420"
       "10000000"
       "0100"
       "0200"
       "80bb0000"
       "00ee0200"
       "0400"
       "1000"
       "64617461"
       "04000000"},
      // four channels: WAVE_FORMAT_EXTENSIBLE, mask 0xF, PCM subformat
      {44100, 4, 8,
       "52494646"
       "44000000"
       "57415645"
       "666d7420"
       "28000000"
       "feff"
       "0400"
       "44ac0000"
       "20620500"
       "0800"
       "1000"
       "1600"
       "1000"
       "0f000000"
       "0100000000001000800000aa00389b71"
       "64617461"
       "08000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(wav_header(c.rate, c.channels, c.data)), c.expected) << c.channels;
  // 20 channels: the mask holds the lowest 18 bits only.
  auto wide = wav_header(48000, 20, 0);
  // Eighteen set bits are 0x0003ffff, which is stored low byte first. Channels 19 and 20 get no
  // bit of their own.
  EXPECT_EQ(hex({wide.begin() + 40, wide.begin() + 44}), "ffff0300");
}

TEST(RecordingFile, SamplesBecomeSixteenBitValuesTruncatedTowardZero) {
  // The scale is 32767 on both sides: 0.5 gives 16383.5 and is cut to 16383, and -1.0 gives
  // -32767, not -32768. Input beyond full scale is clamped first, and NaN becomes silence.
  const std::pair<float, std::int16_t> cases[] = {
      {1.0f, 32767},   {-1.0f, -32767}, {0.5f, 16383},      {-0.5f, -16383}, {1.5f, 32767},
      {-7.0f, -32767}, {0.0f, 0},       {std::nanf(""), 0}, {1e-6f, 0},
  };
  for (auto [in, out] : cases) EXPECT_EQ(to_pcm16(in), out) << in;
}

TEST(RecordingFile, WritesPrivatelyAndNeverOverAnExistingFile) {
  TempDir dir;
  auto path = dir.path() / new_recording_file_name();
  // "voice-" + a lower-case version-4 UUID + ".wav"
  const std::string name = path.filename().string();
  ASSERT_EQ(name.size(), 6u + 36u + 4u) << name;
  EXPECT_TRUE(name.starts_with("voice-") && name.ends_with(".wav")) << name;
  // The prefix takes the first 6 characters and the UUID the next 36.
  const std::string uuid = name.substr(6, 36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(uuid[i], '-') << name;
    else EXPECT_TRUE(std::isdigit(uuid[i]) || (uuid[i] >= 'a' && uuid[i] <= 'f')) << name;
  }
  // Position 14 holds the UUID's version digit and position 19 its variant, which is one of 8, 9,
  // a or b.
  EXPECT_EQ(uuid[14], '4') << name;
  EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << name;
  EXPECT_TRUE(is_recording_file_name(name)) << "a leftover of this name would be removed at start";
  ASSERT_TRUE(write_recording_file(path, {0.5f, -0.5f, 1.0f}, 16000, 1));
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string bytes = read_file(path);
  // A 44-byte header, then three mono samples of two bytes each.
  ASSERT_EQ(bytes.size(), 44u + 6u);
  // Low byte first: 16383 is 0x3fff, -16383 is 0xc001 and 32767 is 0x7fff.
  EXPECT_EQ(hex({bytes.begin() + 44, bytes.end()}), "ff3f01c0ff7f");

  // A file (or a link planted) under the name is refused, not followed.
  auto planted = dir.path() / "planted.wav";
  testing::write_file(dir.path() / "target", "keep");
  std::filesystem::create_symlink(dir.path() / "target", planted);
  auto refused = write_recording_file(planted, {0.1f}, 16000, 1);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("録音ファイルを作成できませんでした: ")) << refused.error();
  // The link's target keeps its text, so the write did not go through the link.
  EXPECT_EQ(read_file(dir.path() / "target"), "keep");
}

TEST(RecordingFile, AFailedWriteLeavesNoFileBehind) {
  // A file-size limit stands in for a full disk: the write fails part way.
  TempDir dir;
  auto path = dir.path() / "voice-partial.wav";
  struct rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
  // writer can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be put back without
  // special rights.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // 200000 samples take 400000 bytes, far above the limit of 4096, so the file is created and the
  // failure comes while it is being filled.
  auto r = write_recording_file(path, std::vector<float>(200000, 0.25f), 16000, 1);
  // Restored before the checks, because a failed ASSERT returns at once and would leave the limit
  // on for later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(r.error().starts_with("録音ファイル")) << "the writer's own text alone";
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The user's own error, as an unprivileged user sees it: an administrator
// runs the write as nobody in a child process.
std::string write_error_as_user(const std::filesystem::path& path) {
  // Gives one text for either outcome, so the result can travel through a pipe as plain bytes.
  auto attempt = [&] {
    auto r = write_recording_file(path, {0.1f}, 16000, 1);
    return r ? std::string("written") : r.error();
  };
  if (geteuid() != 0) return attempt();
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // The group has to change first: once the user id is dropped, the process may no longer change
    // its group.
    std::string out = setgid(65534) == 0 && setuid(65534) == 0 ? attempt() : std::string("setuid failed");
    (void)!write(fds[1], out.data(), out.size());
    // Leaves without exit handlers or flushing buffers copied from the parent, so the test
    // program's own shutdown does not run twice.
    _exit(0);
  }
  // The parent must close its copy of the write end, or the read below would never see the end of
  // the data.
  close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  // Collects the finished child so that no zombie is left.
  waitpid(child, nullptr, 0);
  return out;
}

TEST(RecordingFile, AFolderThatCannotBeMadeIsNamedAsTheCause) {
  TempDir dir;
  // Others may enter and read, so that the unprivileged child can reach the paths below and fails
  // at the intended spot.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
  // A link to nowhere where the folder should be.
  std::filesystem::create_symlink(dir.path() / "gone/app", dir.path() / "linked");
  // A file where a parent folder should be.
  testing::write_file(dir.path() / "plain", "x");
  // A parent the user may not write to.
  std::filesystem::create_directories(dir.path() / "locked");
  std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::owner_all |
                                                          std::filesystem::perms::others_read |
                                                          std::filesystem::perms::others_exec);
  const std::pair<std::filesystem::path, const char*> cases[] = {
      {dir.path() / "linked", "No such file or directory"},
      {dir.path() / "plain/app", "Not a directory"},
      {dir.path() / "locked/app", "Permission denied"},
  };
  for (const auto& [folder, cause] : cases) {
    const auto file = folder / new_recording_file_name();
    // The message is the fixed prefix plus the system's own error text, so each cause shows which
    // step of making the folder failed.
    EXPECT_EQ(write_error_as_user(file), std::string("録音ファイルを作成できませんでした: ") + cause) << folder;
    EXPECT_FALSE(std::filesystem::exists(file)) << folder;
  }
}

TEST(RecordingFile, TheFolderIsTheUsersAlone) {
  TempDir dir;
  // Missing folders are made private; one left open by an earlier version
  // is closed to others.
  std::filesystem::create_directories(dir.path() / "open");
  std::filesystem::permissions(dir.path() / "open", std::filesystem::perms(0755));
  for (const auto& folder : {dir.path() / "new/app", dir.path() / "open"}) {
    // A umask of 022 alone would leave new folders open to reading by others, so the 0700 seen
    // below has to come from the writer.
    const auto umask_before = ::umask(022);
    auto written = write_recording_file(folder / new_recording_file_name(), {0.1f}, 16000, 1);
    ::umask(umask_before);
    ASSERT_TRUE(written) << written.error();
    // Walks up to the temporary folder, so for new/app both new levels are checked and for open
    // just the one.
    for (auto f = folder; f != dir.path(); f = f.parent_path()) {
      struct stat st{};
      ASSERT_EQ(lstat(f.c_str(), &st), 0) << f;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
    }
  }
}

TEST(SampleIngest, ConvertsClampsAndMeasures) {
  RecordingBuffers b;
  const std::int16_t i16[] = {-32768, 32767, 0};
  ingest_samples_i16(b, i16, 3);
  const std::uint16_t u16[] = {0, 65535};
  ingest_samples_u16(b, u16, 2);
  const float f32[] = {1.5f, -0.25f};
  ingest_samples_f32(b, f32, 2);
  // The three calls append to one buffer: 3 + 2 + 2 = 7 samples. Both ends of each integer range
  // reach full scale, and the 1.5 is clamped to 1.0.
  std::vector<float> expect{-1.0f, 1.0f, 0.0f, -1.0f, 1.0f, 1.0f, -0.25f};
  EXPECT_EQ(*b.samples.lock(), expect);
  // The level is the last buffer's: rms over 1.0 and -0.25, peak 1.0.
  EXPECT_FLOAT_EQ(b.rms.load(), std::sqrt((1.0f + 0.0625f) / 2.0f));
  EXPECT_FLOAT_EQ(b.peak.load(), 1.0f);

  // An empty buffer is accepted with a null pointer and sets the level to zero, rather than
  // keeping the last one or dividing by a count of zero.
  ingest_samples_f32(b, nullptr, 0);
  EXPECT_EQ(b.rms.load(), 0.0f);
  EXPECT_EQ(b.peak.load(), 0.0f);

  const float with_nan[] = {std::nanf(""), 0.5f};
  ingest_samples_f32(b, with_nan, 2);
  // A NaN sample spoils the rms, which sums over the whole buffer, while the peak passes over it
  // and keeps 0.5.
  EXPECT_TRUE(std::isnan(b.rms.load()));
  EXPECT_FLOAT_EQ(b.peak.load(), 0.5f);
}

TEST(SampleIngest, FeedsTheLiveSessionWithTheConvertedChunk) {
  RecordingBuffers b;
  testing::RecordedAudio heard;
  // With a session attached, each ingested buffer is also handed on to it; here the sink records
  // what arrives.
  b.live_chunks = std::make_shared<LiveSessionChannel>(heard.sink());
  const std::int16_t i16[] = {32767, -32768};
  ingest_samples_i16(b, i16, 2);
  // The session gets the same converted floats as the buffer, not the raw integers, and one call
  // makes one chunk.
  EXPECT_EQ(heard.chunks(), (std::vector<std::vector<float>>{{1.0f, -1.0f}}));
}

}  // namespace
}  // namespace orvane
