#pragma once
// The local speech engine's commands: the model catalogue, its downloads and
// folder, and the GPU back-end.
#include <vector>

#include "command/command_definition.h"
#include "engine/speech_engine_context.h"
#include "platform/app_paths.h"
#include "state/app_state.h"

namespace orvane {

struct EngineCommandContext {
  const AppPaths& paths;
  AppState& state;
  const SpeechEngineContext& engine;
};

const std::vector<CommandDefinition<EngineCommandContext>>& engine_commands();

}  // namespace orvane
