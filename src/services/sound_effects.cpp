/*
 * Finds the sound for a start or stop event, decodes it through libsndfile and hands it to a sink
 * at the volume from the settings. An event tries the user's own file in the sounds folder first
 * and falls back to the bundled one. The listing and the preview of a named file share one rule
 * for which names count. A file that cannot be opened just stays silent, while listing or
 * revealing the folder reports errors as text.
 */
#include "services/sound_effects.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/utf8_text.h"
#include "platform/atomic_file.h"
#include "platform/folder_opener.h"
#include "services/system_error_text.h"

namespace orvane {
namespace {

const char* kind_name(SoundEffectKind kind) { return kind == SoundEffectKind::Start ? "start" : "stop"; }

// stat follows symbolic links, so a link to a regular file counts; a missing file, a folder or a
// FIFO does not.
bool is_regular_sound_file(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The listing's rule for one name in the folder.
bool is_listed_sound(const std::filesystem::path& folder, const std::string& name) {
  if (!is_valid_utf8(name) || !is_plain_sound_file_name(name)) return false;
  auto dot = name.rfind('.');
  // A leading dot starts no extension: ".wav" has its last dot at 0 and is left out.
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot + 1);
  // Folds ASCII letters only, whatever the locale: "Ding.WAV" gives "wav" and passes.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (extension != "wav" && extension != "mp3" && extension != "ogg" && extension != "flac") return false;
  return is_regular_sound_file(folder / name);
}

// Takes over an open handle, which must not be null, and closes it together with its descriptor
// when destroyed.
class SndfileSource : public SoundSource {
 public:
  SndfileSource(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {}
  ~SndfileSource() override { sf_close(file_); }
  int sample_rate() const override { return info_.samplerate; }
  int channels() const override { return info_.channels; }
  // A frame holds one sample per channel, so the buffer needs frames times channels floats: 512
  // stereo frames fill 1024.
  std::size_t read(float* interleaved, std::size_t frames) override {
    sf_count_t got = sf_readf_float(file_, interleaved, static_cast<sf_count_t>(frames));
    // A negative count would turn into a huge size_t, so it reads as 0, like the end of the file.
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

 private:
  SNDFILE* file_;
  SF_INFO info_;
};

}  // namespace

std::optional<SoundEffectKind> parse_sound_effect_kind(std::string_view text) {
  if (text == "start") return SoundEffectKind::Start;
  if (text == "stop") return SoundEffectKind::Stop;
  return std::nullopt;
}

// Refuses names that would lead out of the folder they are joined to; with operator/, an absolute
// name would even replace the folder. Backslash and colon are refused too, though Linux allows
// them in names.
bool is_plain_sound_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string_view::npos;
}

float sound_effect_gain(const AppSettings& settings) {
  // Settings above 100 count as 100, so the gain stays within 0 to 1: 35 gives 0.35, 250 gives
  // 1.0.
  return static_cast<float>(std::min<unsigned>(settings.soundEffectsVolume, 100)) / 100.0f;
}

// Tries to create the folder on each call and drops the result: if that failed, the listing
// reports its own error and a lookup finds no file.
std::expected<std::filesystem::path, std::string> sounds_folder(const AppPaths& paths) {
  auto data = paths.app_data_dir();
  if (!data) return std::unexpected(data.error());
  auto folder = *data / "sounds";
  (void)create_folders(folder, 0777);
  return folder;
}

std::optional<std::filesystem::path> resolve_sound_file(const AppPaths& paths, const AppSettings& settings,
                                                        SoundEffectKind kind) {
  const auto& name = kind == SoundEffectKind::Start ? settings.soundEffectsCustomStart
                                                    : settings.soundEffectsCustomStop;
  // A custom sound that was deleted or renamed falls through to the bundled one. Its extension is
  // not checked here, unlike in the listing.
  if (name && is_plain_sound_file_name(*name)) {
    if (auto folder = sounds_folder(paths)) {
      auto file = *folder / *name;
      if (is_regular_sound_file(file)) return file;
    }
  }
  if (paths.resource_dir().empty()) return std::nullopt;
  return paths.resource_dir() / "sounds" / (std::string(kind_name(kind)) + ".wav");
}

std::unique_ptr<SoundSource> open_sound_file(const std::filesystem::path& path) {
  // Non-blocking, so a FIFO or device under a sound's name cannot hang us.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st{};
  // Checked on the open descriptor rather than the path, so the file that was checked is the one
  // that gets decoded.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  SF_INFO info{};
  // SF_TRUE hands the descriptor to libsndfile, so no close(fd) may follow from here on.
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (!file) return nullptr;  // sf_open_fd closes the descriptor on failure
  // No SndfileSource owns the handle yet, so this exit has to close it by hand.
  if (info.samplerate <= 0 || info.channels <= 0) {
    sf_close(file);
    return nullptr;
  }
  return std::make_unique<SndfileSource>(file, info);
}

void play_sound_file(SoundSink& sink, const std::filesystem::path& path, float gain) {
  // Comes first, so no file is opened when there is no output to play it.
  if (!sink.ensure_open()) return;
  auto source = open_sound_file(path);
  if (!source) return;
  // The comparison is false for NaN, which std::clamp alone would let through, so NaN becomes 0
  // just as negative gains do.
  sink.play(std::move(source), std::clamp(gain > 0.0f ? gain : 0.0f, 0.0f, 1.0f));
}

void play_sound_effect(const AppPaths& paths, SoundSink& sink, const AppSettings& settings, SoundEffectKind kind) {
  if (!settings.soundEffects) return;
  auto path = resolve_sound_file(paths, settings, kind);
  if (!path) return;
  play_sound_file(sink, *path, sound_effect_gain(settings));
}

nlohmann::ordered_json sound_library_to_json(const SoundEffectsLibrary& library) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["folder"] = library.folder;
  out["files"] = library.files;
  return out;
}

std::string sound_library_to_reply(const SoundEffectsLibrary& library) {
  // With the replace handler, bytes that are not valid UTF-8 come out as U+FFFD instead of making
  // dump throw.
  return sound_library_to_json(library).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<SoundEffectsLibrary, std::string> scan_sounds_folder(const AppPaths& paths) {
  constexpr const char* kListError = "サウンドフォルダを読み取れませんでした: ";
  auto folder = sounds_folder(paths);
  if (!folder) return std::unexpected(kListError + folder.error());
  std::error_code ec;
  std::filesystem::directory_iterator it(*folder, ec);
  if (ec) return std::unexpected(kListError + system_error_text(ec));
  SoundEffectsLibrary library{path_display_text(*folder), {}};
  // Stepping with an error code does not throw; a failure midway ends the scan and the names found
  // so far are still returned.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    if (is_listed_sound(*folder, name)) library.files.push_back(std::move(name));
  }
  // Directory order is unspecified. The sort compares bytes, so "Z.wav" comes before "a.wav".
  std::sort(library.files.begin(), library.files.end());
  return library;
}

std::expected<void, std::string> reveal_sounds_folder(const AppPaths& paths, const FolderOpenerFn& open_folder) {
  constexpr const char* kOpenError = "サウンドフォルダを開けませんでした: ";
  auto folder = sounds_folder(paths);
  if (!folder) return std::unexpected(kOpenError + folder.error());
  if (auto opened = open_folder(*folder); !opened) return std::unexpected(kOpenError + opened.error());
  return {};
}

std::expected<void, std::string> reveal_sounds_folder(const AppPaths& paths) {
  return reveal_sounds_folder(paths, open_folder_in_file_manager);
}

// Does not look at the soundEffects switch, so a preview plays even while the effects are turned
// off.
std::expected<void, std::string> play_sound_preview(AppState& state, const AppPaths& paths, SoundSink& sink,
                                                    std::string_view kind,
                                                    const std::optional<std::string>& file_name) {
  auto parsed = parse_sound_effect_kind(kind);
  if (!parsed) return std::unexpected(std::string("不明なサウンド効果です。"));
  AppSettings settings;
  {
    // The settings are copied inside this block so the state lock is released before any file is
    // opened or played.
    auto data = state.lock();
    if (data.poisoned()) return std::unexpected(poisoned_state_error(std::move(data)));
    settings = data->current_settings;
  }
  float gain = sound_effect_gain(settings);
  // Without a file name the preview plays what the event itself would, custom file first.
  if (!file_name) {
    auto path = resolve_sound_file(paths, settings, *parsed);
    if (!path) return std::unexpected(std::string("内蔵サウンド効果が見つかりません。"));
    play_sound_file(sink, *path, gain);
    return {};
  }
  // Only what the listing would show: a plain name of a sound file that is
  // a regular file in the folder. Anything else plays nothing.
  auto folder = sounds_folder(paths);
  if (folder && is_listed_sound(*folder, *file_name)) play_sound_file(sink, *folder / *file_name, gain);
  return {};
}

}  // namespace orvane
