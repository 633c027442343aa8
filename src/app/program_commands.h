#pragma once
// The program's command table, assembled from every room's commands.
#include "app/app_commands.h"
#include "app/command_dispatcher.h"
#include "capture/capture_commands.h"
#include "engine/engine_commands.h"
#include "services/user_data_commands.h"

namespace orvane {

struct ProgramCommandContext {
  AppCommandContext app;
  CaptureCommandContext capture;
  EngineCommandContext engine;
  UserDataCommandContext user_data;
};

// Every room's commands with their bodies.
void register_program_commands(CommandDispatcher& dispatcher, const ProgramCommandContext& context);

// The same table without bodies: every name, its keys and where it runs.
void declare_program_commands(CommandDispatcher& dispatcher);

}  // namespace orvane
