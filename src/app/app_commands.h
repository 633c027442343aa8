#pragma once
// The shell's own commands: the settings window, the capture card's height,
// and serving and saving the settings.
#include <vector>

#include "app/capture_overlay.h"
#include "command/command_definition.h"
#include "platform/shell.h"
#include "state/app_state.h"
#include "state/settings_save.h"

namespace orvane {

struct AppCommandContext {
  WindowControl& windows;
  CaptureOverlay& overlay;
  const SettingsServices& settings;
  AppState& state;
};

const std::vector<CommandDefinition<AppCommandContext>>& app_commands();

}  // namespace orvane
