#pragma once
// The dictation pipeline's commands: the microphones, the waiting review and
// the waiting paste.
#include <vector>

#include "capture/capture_app.h"
#include "capture/capture_ports.h"
#include "command/command_definition.h"
#include "platform/audio/audio_input.h"
#include "platform/shell.h"

namespace orvane {

struct CaptureCommandContext {
  const CaptureHandle& capture;
  WindowControl& windows;
  AudioInput* audio;        // none when the sound system could not start
  DragSource* drag_source;  // none where the display runs no native drag
};

const std::vector<CommandDefinition<CaptureCommandContext>>& capture_commands();

}  // namespace orvane
