/*
 * Ties command names to the engine functions behind them, each with its declared arguments and the
 * way it runs. The handlers hold no state: they take what they need from the context and the
 * parsed arguments of the call.
 */
#include "engine/engine_commands.h"

#include "engine/whisper_model_catalogue.h"
#include "engine/whisper_model_commands.h"

namespace orvane {

const std::vector<CommandDefinition<EngineCommandContext>>& engine_commands() {
  using C = EngineCommandContext;
  using A = CommandArgs;
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const std::vector<CommandDefinition<C>> commands = {
      {"list_whisper_models",
       {},
       CommandRuns::Sync,
       [](const C& c, const A&) -> JsonResult { return list_whisper_models(c.paths); }},
      {"delete_whisper_model",
       {{"modelId", ArgKind::Text}},
       CommandRuns::Sync,
       [](const C& c, const A& a) {
         // The argument name must match the declaration above; map_result applies the model's JSON
         // conversion to the result.
         return map_result(delete_whisper_model(c.paths, c.state, a.text("modelId")), model_info_to_reply);
       }},
      {"open_whisper_model_folder",
       {{"path", ArgKind::OptionalText}},
       CommandRuns::Sync,
       [](const C& c, const A& a) -> JsonResult {
         // Without a path the function receives an empty optional.
         return open_whisper_model_folder(c.paths, a.optional_text("path"));
       }},
      {"whisper_backend_status",
       {},
       CommandRuns::Sync,
       [](const C& c, const A&) -> JsonResult { return whisper_backend_status(c.paths); }},
      {"delete_whisper_backend",
       {},
       CommandRuns::Sync,
       [](const C& c, const A&) -> JsonResult { return delete_whisper_backend(c.paths, c.state); }},
      // A task: a download may take minutes.
      {"download_whisper_model",
       {{"modelId", ArgKind::Text}},
       CommandRuns::Task,
       [](const C& c, const A& a) {
         return map_result(download_whisper_model(c.engine, c.state, a.text("modelId")), model_info_to_reply);
       }},
  };
  return commands;
}

}  // namespace orvane
