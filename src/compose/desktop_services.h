#pragma once
// The desktop services the program holds, in the form this build has: the
// tray icon, the login entry, the protection of the API keys, the sound
// output.
#include <filesystem>
#include <memory>

#include "platform/app_paths.h"
#include "platform/audio/sound_output.h"
#include "platform/login_autostart.h"
#include "platform/tray.h"
#include "services/key_protector.h"

namespace orvane {

// The tray icon; its image is written into `icon_dir` (the user's runtime
// folder), where the indicator service reads it.
std::unique_ptr<Tray> make_tray(const std::filesystem::path& icon_dir);

// The login entry that starts `executable` with "--autostart".
std::unique_ptr<LoginAutostart> make_login_autostart(const std::filesystem::path& executable);

// The API keys' protection under the user's own key.
std::unique_ptr<KeyProtector> make_key_protector(const AppPaths& paths);

// Its device is opened on the first sound; the audio layer's initialisation
// then waits for the microphone's (audio_input_factory.h).
std::unique_ptr<SoundSink> make_sound_output();

}  // namespace orvane
