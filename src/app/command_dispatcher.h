#pragma once
// Routes the web front end's application commands: the table the rooms
// register their commands in, the reading of named arguments with the
// bridge's argument errors, and the single reply.
#include <expected>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/command_call.h"
#include "command/command_definition.h"
#include "config/app_settings.h"

namespace orvane {

// What `get_platform` answers: the platform this build runs on, so the pages
// describe the build they are shown in.
#if defined(_WIN32)
inline constexpr const char* kBuildPlatform = "windows";
#else
inline constexpr const char* kBuildPlatform = "linux";
#endif

using CommandHandler = std::function<JsonResult(const CommandArgs&)>;
// Reads a settings record from a JSON object (by key) or array (by position);
// the error is the reader's description of the mismatch.
using SettingsReader = std::function<std::expected<AppSettings, std::string>(const nlohmann::ordered_json&)>;

// Reads one call's named arguments; the error is the whole reply text.
std::expected<CommandArgs, std::string> read_command_args(const CommandSpec& spec,
                                                          const std::optional<nlohmann::ordered_json>& args,
                                                          const SettingsReader& read_settings);

class CommandDispatcher {
 public:
  using TaskSpawner = std::function<void(std::function<void()>)>;

  // Knows the two commands it answers itself (`get_platform`,
  // `drag_token_supported`); every other comes from `add` or `declare`.
  CommandDispatcher(SettingsReader read_settings, TaskSpawner spawn_task);

  // A command and its body (none: known, answering not_wired_text). A name
  // registered twice is a fault of the program's wiring and throws.
  void add(CommandSpec spec, CommandHandler body);

  // A room's commands, each body bound to the room's context, which is
  // copied; what it refers to must outlive the dispatcher.
  template <class Context>
  void add(const std::vector<CommandDefinition<Context>>& commands, const Context& context) {
    for (const auto& c : commands) {
      CommandHandler body;
      if (!c.wired || c.wired(context)) {
        body = [context, run = c.body](const CommandArgs& args) { return run(context, args); };
      }
      add(CommandSpec{c.name, c.args, c.runs}, std::move(body));
    }
  }

  // A room's commands without their bodies: names, keys and runs only.
  template <class Context>
  void declare(const std::vector<CommandDefinition<Context>>& commands) {
    for (const auto& c : commands) add(CommandSpec{c.name, c.args, c.runs}, nullptr);
  }

  bool has_handler(std::string_view name) const;

  // None when the name, compared whole and byte for byte, is no command.
  const CommandSpec* find(std::string_view name) const;
  std::vector<std::string_view> names() const;

  // On the event-loop thread. True when the name is a command: a sync
  // command has replied before this returns, a task or in-order command
  // replies from its task. False: the call is released without a reply.
  bool dispatch_command(CommandCall call);

 private:
  struct Entry {
    CommandSpec spec;
    CommandHandler body;
  };

  // The in-order calls not yet run; one task at a time works through them.
  struct InOrderQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> waiting;
    bool working = false;
  };

  void run(const Entry& entry, CommandCall& call) const;
  void run_in_order(std::function<void()> job);

  SettingsReader read_settings_;
  TaskSpawner spawn_task_;
  std::map<std::string, Entry, std::less<>> commands_;
  // Shared with the task that works through it, which may outlive a dispatch.
  std::shared_ptr<InOrderQueue> in_order_ = std::make_shared<InOrderQueue>();
};

}  // namespace orvane
