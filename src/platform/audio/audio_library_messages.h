#pragma once
// ALSA and JACK write what their probing finds missing (no sound card, no
// JACK server, no OSS device) straight to standard error: dozens of lines at
// every start of an ordinary desktop. Pointing their message hooks at nothing
// keeps standard error for the program's own few lines.

namespace orvane {

// Before every Pa_Initialize; once per process is enough, more is harmless.
void quiet_audio_library_messages();

}  // namespace orvane
