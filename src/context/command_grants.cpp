/*
 * Decides whether a window may call a service command. default_command_grants joins the services
 * and commands of a fixed list into full names and attaches the same grant to each;
 * CommandGrantTable holds the result and answers allows, which needs a known name, a fitting page
 * kind and a window label that one of the grant's patterns matches. A name that is not in the
 * table is refused.
 */
#include "context/command_grants.h"

#include <algorithm>

#include <fmt/format.h>

namespace orvane {
namespace {

struct ServiceCommands {
  std::string_view service;
  std::vector<std::string_view> commands;
};

// The default sets of the core services and the updater, plus the window
// service's explicit allows, in resolution order.
const std::vector<ServiceCommands>& granted_by_service() {
  // Built on the first call and kept; the views in it point to string literals, so they stay
  // valid.
  static const std::vector<ServiceCommands> list = {
      {"app",
       {"version", "name", "shell_version", "identifier", "bundle_type", "supports_multiple_windows",
        "register_listener", "remove_listener"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "create_default",
        "set_as_app_menu",
        "set_as_window_menu",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "is_checked",
        "set_checked",
        "set_icon"}},
      {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
      {"updater", {"check", "download", "install", "download_and_install"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window",
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
        "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
        "monitor_from_point", "available_monitors", "cursor_position", "theme", "is_always_on_top", "activity_name",
        "scene_identifier", "internal_toggle_maximize",
        // the explicit window permissions
        "close", "minimize", "toggle_maximize", "start_dragging", "set_focusable",
        // "allow-is-maximized" names it a second time
        "is_maximized"}},
  };
  return list;
}

}  // namespace

CommandGrantTable::CommandGrantTable(std::vector<GrantedCommand> commands) : commands_(std::move(commands)) {}

const GrantedCommand* CommandGrantTable::find(std::string_view name) const {
  for (const auto& c : commands_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Grants are alternatives: one that fits both page kind and label is enough, and one that does not
// fit leaves the next to be tried. An unknown name or a command without grants gives false.
bool CommandGrantTable::allows(std::string_view name, std::string_view label, bool local_page) const {
  const GrantedCommand* command = find(name);
  if (!command) return false;
  for (const CommandGrant& grant : command->grants) {
    if (grant.local_only && !local_page) continue;
    for (const std::string& pattern : grant.windows) {
      if (glob_matches(pattern, label)) return true;
    }
  }
  return false;
}

CommandGrantTable default_command_grants() {
  const CommandGrant grant{{"capture", "drag-token", "settings"}, true};
  std::vector<GrantedCommand> commands;
  for (const ServiceCommands& service : granted_by_service()) {
    for (std::string_view command : service.commands) {
      std::string name = fmt::format("plugin:{}|{}", service.service, command);
      auto it = std::ranges::find(commands, name, &GrantedCommand::name);
      // find returns the first entry of a name, so a repeated command must not get an entry of its
      // own. "is_maximized" stands twice under "window" and ends as one
      // "plugin:window|is_maximized" with two equal grants.
      if (it == commands.end()) {
        commands.push_back({std::move(name), {grant}});
      } else {
        it->grants.push_back(grant);
      }
    }
  }
  return CommandGrantTable(std::move(commands));
}

// Looks at the prefix alone; whether the command is known and granted is left to the table.
bool is_service_command(std::string_view name) { return name.starts_with("plugin:"); }

bool glob_matches(std::string_view pattern, std::string_view text) {
  // star is the position of the last "*" met in the pattern, mark the end of the text it covers so
  // far. On a mismatch the "*" takes one more byte and matching resumes behind it. For "se*gs" and
  // "settings", mark goes from 2 to 6, where "gs" fits and both ends are reached.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over here means the text was too short: "a?" does not match "a".
  return p == pattern.size();
}

std::string command_refused_text(std::string_view name, std::string_view window_label) {
  return fmt::format("{} not allowed on window \"{}\"", name, window_label);
}

}  // namespace orvane
