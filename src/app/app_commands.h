#pragma once
// The shell's own commands: the settings window, the capture card's height,
// and serving and saving the settings.
#include <vector>

#include "app/app_state.h"
#include "app/capture_overlay.h"
#include "app/command_definition.h"
#include "config/settings_save.h"
#include "platform/shell.h"

namespace orvane {

struct AppCommandContext {
  WindowControl& windows;
  CaptureOverlay& overlay;
  const SettingsServices& settings;
  AppState& state;
};

const std::vector<CommandDefinition<AppCommandContext>>& app_commands();

}  // namespace orvane
