/*
 * Builds the table that ties each command name to its argument kinds, its way of running and a
 * handler. The handlers capture nothing: they work on the context and arguments passed in, and
 * hand their results on through null_or_error or map_result.
 */
#include "app/app_commands.h"

#include "app/app_setup.h"
#include "config/settings_json.h"

namespace orvane {

const std::vector<CommandDefinition<AppCommandContext>>& app_commands() {
  using C = AppCommandContext;
  using A = CommandArgs;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<CommandDefinition<C>> commands = {
      {"open_settings_window",
       {},
       CommandRuns::Sync,
       [](const C& c, const A&) { return null_or_error(show_settings_window(c.windows)); }},
      {"resize_capture_overlay",
       {{"height", ArgKind::Number}},
       CommandRuns::Sync,
       [](const C& c, const A& a) {
         // Leaves an overlay of another width than the compact one as it is, and that counts as
         // success.
         return null_or_error(c.overlay.fit_capture_overlay_for_view(a.number("height")));
       }},
      {"save_settings",
       {{"settings", ArgKind::Settings}},
       CommandRuns::Sync,
       [](const C& c, const A& a) {
         return null_or_error(save_settings(c.settings, c.state, a.settings("settings")));
       }},
      // A task: it waits until start-up has loaded the record.
      {"get_settings",
       {},
       CommandRuns::Task,
       [](const C& c, const A&) {
         return map_result(get_settings(c.state), [](const AppSettings& s) { return settings_to_json(s); });
       }},
  };
  return commands;
}

}  // namespace orvane
