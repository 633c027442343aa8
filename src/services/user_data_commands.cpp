/*
 * Binds the command names the windows use to the functions for history, secrets, updates, the note
 * folder and sounds. Each entry gives a name, its expected arguments, how it is to be run, and a
 * handler that takes what it needs from the context, calls one service function and turns the
 * outcome into a JSON result or an error.
 */
#include "services/user_data_commands.h"

#include "services/api_key_store.h"
#include "services/daily_note.h"
#include "services/history_store.h"
#include "services/update_service.h"

namespace orvane {

const std::vector<CommandDefinition<UserDataCommandContext>>& user_data_commands() {
  using C = UserDataCommandContext;
  using A = CommandArgs;
  using json = nlohmann::ordered_json;
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid. The handlers capture nothing; paths, state and the other services arrive in the
  // context of each call.
  static const std::vector<CommandDefinition<C>> commands = {
      // The history's commands read and rewrite up to 16 MiB: not on the
      // event loop. In order, so a list asked for after a delete or a clear
      // never shows what they removed.
      {"get_history",
       {},
       CommandRuns::InOrder,
       [](const C& c, const A&) -> JsonResult { return get_history(c.paths); }},
      {"save_secret",
       {{"key", ArgKind::Text}, {"value", ArgKind::Text}},
       CommandRuns::Sync,
       [](const C& c, const A& a) {
         // The names read here must match the argument names declared in the same entry; a rename
         // has to change both.
         return null_or_error(save_secret(c.paths, c.key_protector, a.text("key"), a.text("value")));
       }},
      {"clear_history",
       {},
       CommandRuns::InOrder,
       [](const C& c, const A&) { return null_or_error(clear_history(c.paths)); }},
      {"delete_history_entry",
       {{"id", ArgKind::Text}},
       CommandRuns::InOrder,
       [](const C& c, const A& a) { return null_or_error(delete_history_entry(c.paths, a.text("id"))); }},
      {"install_update",
       {},
       CommandRuns::Sync,
       [](const C& c, const A&) {
         // Only an error found at once can be the reply. The installer runs as a task, and its
         // outcome is published as an update status.
         return null_or_error(install_update(c.state, c.events, c.runtime, c.make_updater));
       }},
      // The download's outcome reaches the windows as events, not as the reply.
      {"download_update",
       {},
       CommandRuns::Sync,
       [](const C& c, const A&) -> JsonResult {
         download_update(c.state, c.events, c.runtime, c.make_updater);
         return json(nullptr);
       }},
      {"get_update_status",
       {},
       CommandRuns::Sync,
       [](const C& c, const A&) -> JsonResult { return update_status_to_json(get_update_status(c.state)); }},
      {"get_secret_status",
       {},
       CommandRuns::Sync,
       [](const C& c, const A&) -> JsonResult { return get_secret_status(c.paths, c.key_protector); }},
      {"pick_obsidian_folder",
       {},
       CommandRuns::Sync,
       [](const C& c, const A&) -> JsonResult { return choose_note_folder(c.note_folder_picker); }},
      {"get_sound_effects_library",
       {},
       CommandRuns::Sync,
       [](const C& c, const A&) { return map_result(scan_sounds_folder(c.paths), sound_library_to_json); }},
      {"open_sounds_folder",
       {},
       CommandRuns::Sync,
       [](const C& c, const A&) { return null_or_error(reveal_sounds_folder(c.paths)); }},
      {"preview_sound_effect",
       {{"kind", ArgKind::Text}, {"fileName", ArgKind::OptionalText}},
       CommandRuns::Sync,
       [](const C& c, const A& a) {
         // `fileName` may be left out, and its absence is passed on for play_sound_preview to deal
         // with; `kind` is required.
         return null_or_error(
             play_sound_preview(c.state, c.paths, c.sound_sink, a.text("kind"), a.optional_text("fileName")));
       }},
  };
  return commands;
}

}  // namespace orvane
