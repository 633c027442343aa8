#pragma once
// The user data and services' commands: history, API keys, the daily note's
// folder, sound effects and updates.
#include <vector>

#include "base/task_runtime.h"
#include "command/command_definition.h"
#include "platform/app_paths.h"
#include "platform/event_emitter.h"
#include "services/folder_picker.h"
#include "services/key_protector.h"
#include "services/sound_effects.h"
#include "services/updater.h"
#include "state/app_state.h"

namespace orvane {

struct UserDataCommandContext {
  const AppPaths& paths;
  AppState& state;
  EventEmitter& events;
  TaskRuntime& runtime;
  const KeyProtector& key_protector;
  FolderPicker& note_folder_picker;
  SoundSink& sound_sink;
  const UpdaterFactory& make_updater;
};

const std::vector<CommandDefinition<UserDataCommandContext>>& user_data_commands();

}  // namespace orvane
