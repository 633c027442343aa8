/*
 * Checks sound effects from the mixer up to the preview command, with a recording sink in place of
 * a device. Tones are written to a temporary folder, handed to the playing functions, and then
 * judged by what the sink noted (rate, channels, gain) and by the peak of its rendered mix. The
 * middle tests cover names, the listing of the user's sound folder and the choice between a custom
 * and a built-in file. The fixtures build those folders anew for each test, and the preview
 * fixture adds a shared application state on top.
 */
#include "services/sound_effects.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>

#include "services/recording_sound_sink.h"
#include "services/services_test_support.h"

namespace orvane {
namespace {

using testing::TempDir;
using testing::write_file;

// A sine tone written by libsndfile in the given container.
void write_tone(const std::filesystem::path& path, int format, int rate, int channels, double seconds, double amplitude,
                double hz = 440) {
  // libsndfile does not create folders, and callers pass paths such as the built-in sounds whose
  // folders do not exist yet.
  std::filesystem::create_directories(path.parent_path());
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // A fatal assertion in a helper returns only from the helper: the calling test is marked failed
  // but runs on.
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  auto frames = static_cast<std::size_t>(rate * seconds);
  std::vector<float> samples(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      // Samples are interleaved and every channel gets the same value, so averaging or duplicating
      // channels leaves the peak unchanged.
      samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
          static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    }
  }
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
  // Closing completes the file on disk; the tests open it again by path straight afterwards.
  sf_close(file);
}

// The largest absolute sample, and 0 for an empty vector, so a render that produced nothing reads
// as silence.
float peak(const std::vector<float>& samples) {
  float p = 0;
  for (float s : samples) p = std::max(p, std::abs(s));
  return p;
}

// A source of constant samples, for exact mixing sums.
class ConstantSource : public SoundSource {
 public:
  // Needs one value per channel, as read() indexes values by channel without a check.
  ConstantSource(int rate, int channels, std::size_t frames, std::vector<float> values)
      : rate_(rate), channels_(channels), left_(frames), values_(std::move(values)) {}
  int sample_rate() const override { return rate_; }
  int channels() const override { return channels_; }
  std::size_t read(float* out, std::size_t frames) override {
    // Hands out at most what is left: a last request may be answered short, and from then on the
    // result is 0, which marks the end.
    std::size_t n = std::min(frames, left_);
    for (std::size_t i = 0; i < n; ++i) {
      for (int c = 0; c < channels_; ++c)
        out[i * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(c)] =
            values_[static_cast<std::size_t>(c)];
    }
    left_ -= n;
    return n;
  }

 private:
  int rate_;
  int channels_;
  std::size_t left_;
  std::vector<float> values_;
};

TEST(SoundMixer, GainOverlapRateAndChannels) {
  SoundMixer mixer(48000, 2);
  // The mono value goes to both output channels at 0.5 * 0.5 = 0.25 and outlasts all the other
  // sources, so it can be checked alone later.
  mixer.add(std::make_unique<ConstantSource>(48000, 1, 3000, std::vector<float>{0.5f}), 0.5f);
  mixer.add(std::make_unique<ConstantSource>(48000, 2, 1000, std::vector<float>{0.25f, -0.25f}), 1.0f);
  // Half rate: 500 source frames last 1000 output frames.
  mixer.add(std::make_unique<ConstantSource>(24000, 1, 500, std::vector<float>{0.125f}), 1.0f);
  // Gains outside 0..1 are clamped.
  mixer.add(std::make_unique<ConstantSource>(48000, 1, 100, std::vector<float>{0.1f}), 7.0f);
  // A gain of -1 becomes 0, so 0.9 is missing from the sums below, while the 7 above counts as 1
  // and adds just 0.1.
  mixer.add(std::make_unique<ConstantSource>(48000, 1, 100, std::vector<float>{0.9f}), -1.0f);
  std::vector<float> out(4000 * 2);
  mixer.mix(out.data(), 4000);
  // All sources sound in the first frame: 0.725 on the left, and 0.225 on the right, where the
  // stereo source is negative.
  EXPECT_FLOAT_EQ(out[0], 0.25f + 0.25f + 0.125f + 0.1f);
  EXPECT_FLOAT_EQ(out[1], 0.25f - 0.25f + 0.125f + 0.1f);
  // By frame 500 both 100-frame sources have ended, which removes the 0.1.
  EXPECT_FLOAT_EQ(out[2 * 500], 0.25f + 0.25f + 0.125f);
  // Output frame 998 falls exactly on the last half-rate source frame (499 * 2), so the check does
  // not depend on how the mixer fills the frame after it.
  EXPECT_FLOAT_EQ(out[2 * 998 + 1], 0.25f - 0.25f + 0.125f);
  EXPECT_FLOAT_EQ(out[2 * 1500], 0.25f);
  EXPECT_FLOAT_EQ(out[2 * 2999 + 1], 0.25f);
  EXPECT_FLOAT_EQ(out[2 * 3000], 0.0f);
  // The block of 4000 frames is longer than the longest source (3000), so one call is enough to
  // drain them all.
  EXPECT_TRUE(mixer.idle());

  // A stereo source on a mono output is averaged; the sum is clipped.
  SoundMixer mono(48000, 1);
  // Averaged to (1.0 + 0.5) / 2 = 0.75; with the 0.5 below the sum is 1.25, which has to come out
  // as 1.0.
  mono.add(std::make_unique<ConstantSource>(48000, 2, 10, std::vector<float>{1.0f, 0.5f}), 1.0f);
  mono.add(std::make_unique<ConstantSource>(48000, 1, 10, std::vector<float>{0.5f}), 1.0f);
  std::vector<float> m(10);
  mono.mix(m.data(), 10);
  EXPECT_FLOAT_EQ(m[0], 1.0f);
}

// 11025 frames at 22050 Hz have to become 24000 at 48 kHz. The sink renders whole blocks of 512,
// so 47 blocks, or 24064 frames, are within the tolerance.
TEST(SoundMixer, ResamplesAToneToTheOutputRate) {
  TempDir dir;
  write_tone(dir / "t.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 0.5, 0.5);
  testing::RecordingSoundSink sink;
  play_sound_file(sink, dir / "t.wav", 1.0f);
  auto out = sink.render();
  // 0.5 s at 48 kHz, rounded up to the mixer's blocks.
  EXPECT_NEAR(static_cast<double>(out.size()) / 2, 24000, 512);
  EXPECT_NEAR(peak(out), 0.5, 0.01);
}

TEST(SoundFiles, EveryFormatByContentAtTheGain) {
  struct Case {
    const char* name;
    int format;
    double tolerance;
  } cases[] = {
      {"tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.01},
      {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.01},
      {"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.08},
      {"tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.08},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_tone(dir / c.name, c.format, 44100, 2, 0.4, 0.5);
    // The name says nothing: the content decides.
    std::filesystem::copy_file(dir / c.name, dir / (std::string(c.name) + ".bin"));
    for (float gain : {1.0f, 0.5f, 0.0f}) {
      testing::RecordingSoundSink sink;
      play_sound_file(sink, dir / (std::string(c.name) + ".bin"), gain);
      // Holds for gain 0 as well: the sound is still queued, only silently. It also guards the
      // plays[0] reads below.
      ASSERT_EQ(sink.plays.size(), 1u) << c.name;
      EXPECT_EQ(sink.plays[0].rate, 44100) << c.name;
      EXPECT_EQ(sink.plays[0].channels, 2) << c.name;
      EXPECT_NEAR(peak(sink.render()), 0.5 * gain, c.tolerance) << c.name << " gain " << gain;
    }
  }
}

TEST(SoundFiles, UnplayableMissingOrNoDeviceIsSilent) {
  TempDir dir;
  write_file(dir / "fake.wav", "RIFF not really a wave file");
  // Opening a named pipe for reading normally waits for a writer, and none ever comes here, so a
  // plain open would hang the test.
  mkfifo((dir / "pipe.wav").c_str(), 0600);
  testing::RecordingSoundSink sink;
  play_sound_file(sink, dir / "fake.wav", 1.0f);
  play_sound_file(sink, dir / "missing.wav", 1.0f);
  play_sound_file(sink, dir / "pipe.wav", 1.0f);  // must not block
  play_sound_file(sink, dir.path(), 1.0f);
  EXPECT_TRUE(sink.plays.empty());

  write_tone(dir / "ok.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 0.1, 0.5);
  // The file is valid this time, so only the device can be the cause. The sink's play() records
  // without looking at this flag, so an empty list shows that play_sound_file never called it.
  sink.available = false;
  play_sound_file(sink, dir / "ok.wav", 1.0f);
  EXPECT_TRUE(sink.plays.empty());
}

// Reads the sounds from the source tree, not from a temporary folder, so replacing one of them
// with a longer or larger file fails here.
TEST(SoundFiles, BuiltInSoundsDecodeAndAreShort) {
  for (const char* kind : {"start", "stop"}) {
    auto path = std::filesystem::path(ORVANE_SOURCE_DIR) / "resources" / "sounds" / (std::string(kind) + ".wav");
    auto source = open_sound_file(path);
    ASSERT_NE(source, nullptr) << kind;
    testing::RecordingSoundSink sink;
    sink.play(std::move(source), 1.0f);
    auto out = sink.render();
    EXPECT_GT(peak(out), 0.1f) << kind;
    // The render is rounded up to 512-frame blocks, so the real limit is 93 blocks, or 47616
    // frames; a sound even slightly longer comes out as 48128.
    EXPECT_LT(out.size() / 2, 48000u) << kind;  // under a second
    EXPECT_LT(std::filesystem::file_size(path), 64u * 1024) << kind;
  }
}

// Matching of kinds is exact, with no trimming or case folding. Separators of either style and a
// colon make a name not plain, while a leading dot is allowed.
TEST(SoundNames, KindsAndPlainNames) {
  EXPECT_EQ(parse_sound_effect_kind("start"), SoundEffectKind::Start);
  EXPECT_EQ(parse_sound_effect_kind("stop"), SoundEffectKind::Stop);
  for (const char* bad : {"Start", "STOP", " start", "stop ", "", "begin"})
    EXPECT_FALSE(parse_sound_effect_kind(bad)) << bad;
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {{"chime.wav", true}, {"ベル.mp3", true}, {".hidden.wav", true}, {"", false},        {".", false},
               {"..", false},       {"a/b.wav", false}, {"..\\x.wav", false},  {"C:x.wav", false}, {"../x.wav", false}};
  for (const auto& c : cases) EXPECT_EQ(is_plain_sound_file_name(c.name), c.plain) << c.name;
  AppSettings s = default_app_settings();
  // The volume is a percentage held in a byte, so values up to 255 can occur; above 100 the gain
  // stays at 1.
  for (auto [volume, gain] : {std::pair{0, 0.0f}, {100, 1.0f}, {50, 0.5f}, {255, 1.0f}}) {
    s.soundEffectsVolume = static_cast<std::uint8_t>(volume);
    EXPECT_FLOAT_EQ(sound_effect_gain(s), gain);
  }
}

class SoundLibrary : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are built from it during construction.
  TempDir dir;
  AppPaths paths = testing::paths_in(dir);
  // Only named here, not created, as some tests check that the code under test creates it.
  std::filesystem::path folder = dir / "roaming" / "app.orvane.desktop" / "sounds";
  std::filesystem::path builtin(const char* kind) {
    return dir / "resources" / "sounds" / (std::string(kind) + ".wav");
  }
};

TEST_F(SoundLibrary, ListingRules) {
  auto empty = scan_sounds_folder(paths);  // creates the folder
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(sound_library_to_reply(*empty), "{\"folder\":\"" + folder.string() + "\",\"files\":[]}");

  // The extension counts in any case, but it must be the last one and follow a stem, and the name
  // must be valid UTF-8. The content is not looked at: each file holds just an x.
  for (const char* name : {"Bell.MP3", "chime.flac", "a.wav", "B.wav", "x.Ogg", "notes.txt", ".wav", "noext",
                           "\xFF\xFE.wav", "broken.wav.txt"}) {
    write_file(folder / name, "x");
  }
  // These four carry a sound extension but are not plain files; only the link whose target is a
  // regular file may be listed.
  std::filesystem::create_directories(folder / "old.wav");
  std::filesystem::create_symlink(folder / "a.wav", folder / "link.wav");
  std::filesystem::create_symlink(folder / "gone", folder / "dangling.wav");
  mkfifo((folder / "pipe.wav").c_str(), 0600);
  auto listed = scan_sounds_folder(paths);
  ASSERT_TRUE(listed);
  // Order is by byte value: capitals come before small letters, and B.wav before Bell.MP3 because
  // the dot sorts below e.
  EXPECT_EQ(listed->files, (std::vector<std::string>{"B.wav", "Bell.MP3", "a.wav", "chime.flac", "link.wav", "x.Ogg"}));
}

TEST_F(SoundLibrary, ListingFailuresAndNoDataFolder) {
  std::filesystem::create_directories(folder.parent_path());
  // With a file at the folder's path, creating or reading the folder fails even for root, which
  // file permissions would not achieve.
  write_file(folder, "a file where the folder belongs");
  EXPECT_EQ(scan_sounds_folder(paths).error(), "サウンドフォルダを読み取れませんでした: Not a directory (os error 20)");

  TempDir other;
  auto nowhere = testing::paths_without_data_folder(other);
  EXPECT_EQ(scan_sounds_folder(nowhere).error(),
            "サウンドフォルダを読み取れませんでした: HOME is not set to an absolute path");
  int opened = 0;
  auto opener = [&](const std::filesystem::path&) -> std::expected<void, std::string> {
    ++opened;
    return {};
  };
  EXPECT_EQ(reveal_sounds_folder(nowhere, opener).error(),
            "サウンドフォルダを開けませんでした: HOME is not set to an absolute path");
  // Without a data folder the call has to fail before it reaches the opener.
  EXPECT_EQ(opened, 0);
}

TEST_F(SoundLibrary, RevealCreatesAndOpensTheFolder) {
  std::filesystem::path seen;
  auto ok = reveal_sounds_folder(paths, [&](const std::filesystem::path& p) -> std::expected<void, std::string> {
    seen = p;
    return {};
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(seen, folder);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // The folder exists by now, so the error can only come from the opener, whose text is kept
  // behind the prefix.
  auto failed = reveal_sounds_folder(paths, [](const std::filesystem::path&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("No such file or directory (os error 2)"));
  });
  EXPECT_EQ(failed.error(), "サウンドフォルダを開けませんでした: No such file or directory (os error 2)");
}

TEST_F(SoundLibrary, ResolvingTheFileForAKind) {
  AppSettings s = default_app_settings();
  // No built-in file exists in this test, so the expected path also shows that the lookup returns
  // it without checking for the file.
  EXPECT_EQ(resolve_sound_file(paths, s, SoundEffectKind::Start), builtin("start"));
  EXPECT_EQ(resolve_sound_file(paths, s, SoundEffectKind::Stop), builtin("stop"));
  write_file(folder / "mine.wav", "x");
  s.soundEffectsCustomStart = "mine.wav";
  EXPECT_EQ(resolve_sound_file(paths, s, SoundEffectKind::Start), folder / "mine.wav");
  EXPECT_EQ(resolve_sound_file(paths, s, SoundEffectKind::Stop), builtin("stop"));
  std::filesystem::remove(folder / "mine.wav");
  EXPECT_EQ(resolve_sound_file(paths, s, SoundEffectKind::Start), builtin("start"));
  // The file really exists, so the fallback is due to the name leaving the folder and not to a
  // missing file.
  write_file(dir / "roaming" / "app.orvane.desktop" / "outside.wav", "x");
  s.soundEffectsCustomStart = "../outside.wav";
  EXPECT_EQ(resolve_sound_file(paths, s, SoundEffectKind::Start), builtin("start"));
  // A plain name that exists but is a folder falls back too.
  s.soundEffectsCustomStart = "sub";
  std::filesystem::create_directories(folder / "sub");
  EXPECT_EQ(resolve_sound_file(paths, s, SoundEffectKind::Start), builtin("start"));
  // No resource folder: nothing.
  AppPaths bare(dir.path() / "roaming", dir.path() / "local", std::filesystem::path());
  // With the custom name cleared, only the built-in sound could answer, and that needs a resource
  // folder.
  s.soundEffectsCustomStart.reset();
  EXPECT_FALSE(resolve_sound_file(bare, s, SoundEffectKind::Start));
  // A lookup creates a missing folder.
  std::filesystem::remove_all(folder);
  s.soundEffectsCustomStop = "any.wav";
  (void)resolve_sound_file(paths, s, SoundEffectKind::Stop);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(SoundLibrary, RecordingEventsFollowTheSwitch) {
  write_tone(builtin("start"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 0.1, 0.5);
  write_tone(builtin("stop"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 0.1, 0.5);
  AppSettings s = default_app_settings();
  testing::RecordingSoundSink sink;
  s.soundEffects = false;
  play_sound_effect(paths, sink, s, SoundEffectKind::Start);
  EXPECT_TRUE(sink.plays.empty());
  // Switched off, the effect must not even open the device.
  EXPECT_EQ(sink.open_calls, 0);
  s.soundEffects = true;
  s.soundEffectsVolume = 40;
  play_sound_effect(paths, sink, s, SoundEffectKind::Start);
  play_sound_effect(paths, sink, s, SoundEffectKind::Stop);
  ASSERT_EQ(sink.plays.size(), 2u);
  // Each tone peaks at 0.5 * 0.4 = 0.2. Both are queued before rendering starts, so they begin on
  // the same frame in phase and sum to 0.4.
  EXPECT_FLOAT_EQ(sink.plays[1].gain, 0.4f);
  // The stop overlapping the start adds up; neither cuts the other.
  EXPECT_NEAR(peak(sink.render()), 0.4, 0.01);
}

class SoundPreview : public SoundLibrary {
 protected:
  void SetUp() override {
    write_tone(builtin("start"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 0.1, 0.5);
    write_tone(folder / "mine.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 1, 0.1, 0.5);
    // The lock is held only to the end of SetUp, so the previews can read the state afterwards.
    auto data = state.lock();
    data->current_settings.soundEffects = false;  // the preview ignores it
    data->current_settings.soundEffectsVolume = 50;
  }
  AppState state{default_app_settings()};
  testing::RecordingSoundSink sink;
};

TEST_F(SoundPreview, PlaysTheBuiltInOrAListedFile) {
  ASSERT_TRUE(play_sound_preview(state, paths, sink, "start", std::nullopt));
  // The settings name no custom file; the name passed in is enough. The built-in stop sound was
  // never written, so a play here must come from mine.flac.
  ASSERT_TRUE(play_sound_preview(state, paths, sink, "stop", std::string("mine.flac")));
  ASSERT_EQ(sink.plays.size(), 2u);
  EXPECT_FLOAT_EQ(sink.plays[0].gain, 0.5f);
  EXPECT_FLOAT_EQ(sink.plays[1].gain, 0.5f);
}

// An unknown kind is an error, whereas an unusable file name is a success that plays nothing.
TEST_F(SoundPreview, RefusalsAndNamesThatPlayNothing) {
  for (const char* kind : {"Start", " start", "stop\n", ""}) {
    EXPECT_EQ(play_sound_preview(state, paths, sink, kind, std::nullopt).error(), "不明なサウンド効果です。") << kind;
  }
  // This and tone.txt hold playable tones, so their silence comes from the name rules and not from
  // decoding.
  write_tone(dir / "roaming" / "app.orvane.desktop" / "outside.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 0.1,
             0.5);
  write_tone(folder / "tone.txt", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 0.1, 0.5);
  mkfifo((folder / "pipe.wav").c_str(), 0600);
  std::filesystem::create_directories(folder / "dir.wav");
  for (const char* name : {"../outside.wav", "tone.txt", "pipe.wav", "dir.wav", "missing.wav", "", ".."}) {
    EXPECT_TRUE(play_sound_preview(state, paths, sink, "start", std::string(name))) << name;
  }
  // The built-in start sound exists, so an empty list also shows that a preview does not fall back
  // to it, unlike resolve_sound_file.
  EXPECT_TRUE(sink.plays.empty());

  AppPaths bare(dir.path() / "roaming", dir.path() / "local", std::filesystem::path());
  EXPECT_EQ(play_sound_preview(state, bare, sink, "start", std::nullopt).error(), "内蔵サウンド効果が見つかりません。");

  try {
    // The exception destroys the guard during unwinding, after which the state counts as
    // unreadable. This comes last because the checks above need a working state.
    auto guard = state.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(play_sound_preview(state, paths, sink, "start", std::nullopt).error(),
            "アプリケーションの状態を読み取れませんでした。");
}

}  // namespace
}  // namespace orvane
