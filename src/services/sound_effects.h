#pragma once
// Start and stop sounds: the built-in WAV files in the resource folder or
// the user's own files in the "sounds" folder, decoded with libsndfile
// (WAV, MP3, Ogg Vorbis, FLAC, recognised by content) and played on a sink.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_settings.h"
#include "platform/app_paths.h"
#include "platform/audio/sound_output.h"
#include "state/app_state.h"

namespace orvane {

enum class SoundEffectKind : std::uint8_t { Start = 0, Stop = 1 };

// Exactly "start" or "stop".
std::optional<SoundEffectKind> parse_sound_effect_kind(std::string_view text);
// Not empty, no "\", "/" or ":", not "." or "..".
bool is_plain_sound_file_name(std::string_view name);
// min(soundEffectsVolume, 100) / 100.
float sound_effect_gain(const AppSettings& settings);

// The user's sound folder, created when missing (failure ignored). There is
// no fall-back folder: without a data folder there is no user folder.
std::expected<std::filesystem::path, std::string> sounds_folder(const AppPaths& paths);
// The configured user file when it is a regular file there, else the
// built-in "<resources>/sounds/<kind>.wav"; none without a resource folder.
std::optional<std::filesystem::path> resolve_sound_file(const AppPaths& paths, const AppSettings& settings,
                                                        SoundEffectKind kind);

// The decoder for a file, or none when it cannot be opened or recognised.
std::unique_ptr<SoundSource> open_sound_file(const std::filesystem::path& path);
// Fire and forget: returns once the sound is queued; never reports.
void play_sound_file(SoundSink& sink, const std::filesystem::path& path, float gain);
// What a recording's start or stop plays, by the caller's settings copy.
void play_sound_effect(const AppPaths& paths, SoundSink& sink, const AppSettings& settings, SoundEffectKind kind);

struct SoundEffectsLibrary {
  std::string folder;
  std::vector<std::string> files;
};
nlohmann::ordered_json sound_library_to_json(const SoundEffectsLibrary& library);
std::string sound_library_to_reply(const SoundEffectsLibrary& library);

using FolderOpenerFn = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// Command bodies: get_sound_effects_library, open_sounds_folder, preview_sound_effect.
std::expected<SoundEffectsLibrary, std::string> scan_sounds_folder(const AppPaths& paths);
std::expected<void, std::string> reveal_sounds_folder(const AppPaths& paths, const FolderOpenerFn& open_folder);
std::expected<void, std::string> reveal_sounds_folder(const AppPaths& paths);
std::expected<void, std::string> play_sound_preview(AppState& state, const AppPaths& paths, SoundSink& sink,
                                                    std::string_view kind, const std::optional<std::string>& file_name);

}  // namespace orvane
