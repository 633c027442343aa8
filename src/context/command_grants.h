#pragma once
// The permission set of the web pages, resolved: which service commands
// ("plugin:" + service + "|" + command) a window may call.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct CommandGrant {
  std::vector<std::string> windows;  // label patterns (globs)
  bool local_only = true;            // only the program's own pages
};

struct GrantedCommand {
  std::string name;  // full name, "plugin:window|minimize"
  std::vector<CommandGrant> grants;
};

class CommandGrantTable {
 public:
  explicit CommandGrantTable(std::vector<GrantedCommand> commands);
  const std::vector<GrantedCommand>& commands() const { return commands_; }
  const GrantedCommand* find(std::string_view name) const;
  // True when some grant of `name` matches the label and the page kind.
  bool allows(std::string_view name, std::string_view window_label, bool local_page) const;

 private:
  std::vector<GrantedCommand> commands_;
};

// The capability "default" over the program's windows, resolved.
CommandGrantTable default_command_grants();

bool is_service_command(std::string_view name);
// Glob with "*" and "?", as the capability's window patterns are written.
bool glob_matches(std::string_view pattern, std::string_view text);
std::string command_refused_text(std::string_view name, std::string_view window_label);

}  // namespace orvane
