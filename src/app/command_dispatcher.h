#pragma once
// Routes the web front end's 31 application commands: the name table, the
// reading of named arguments with the bridge's argument errors, and the
// single reply. The bodies live elsewhere and are handed in as a table.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_settings.h"

namespace orvane {

// What `get_platform` answers: the platform this build runs on, so the pages
// describe the build they are shown in.
#if defined(_WIN32)
inline constexpr const char* kBuildPlatform = "windows";
#else
inline constexpr const char* kBuildPlatform = "linux";
#endif

using JsonResult = std::expected<nlohmann::ordered_json, std::string>;
using CommandReply = std::function<void(JsonResult)>;

struct CommandCall {
  std::string name;
  // The JSON argument object; none when the page sent raw bytes.
  std::optional<nlohmann::ordered_json> args;
  std::string window_label;  // reaches no body; kept for the shell's records
  CommandReply reply;
};

enum class ArgKind { Text, OptionalText, Number, Settings };
enum class CommandRuns { Sync, Task };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  CommandRuns runs = CommandRuns::Sync;
};

// The 31 commands in the order of the command table.
const std::vector<CommandSpec>& command_table();
// Matching by byte length first, then whole-name comparison; none when the
// name is not one of the 31.
const CommandSpec* find_command(std::string_view name);

using ArgValue = std::variant<std::string, std::optional<std::string>, double, AppSettings>;

class CommandArgs {
 public:
  explicit CommandArgs(std::vector<ArgValue> values) : values_(std::move(values)) {}
  const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  const std::optional<std::string>& optional_text(std::size_t i) const {
    return std::get<std::optional<std::string>>(values_.at(i));
  }
  double number(std::size_t i) const { return std::get<double>(values_.at(i)); }
  const AppSettings& settings(std::size_t i) const { return std::get<AppSettings>(values_.at(i)); }
  std::size_t size() const { return values_.size(); }

 private:
  std::vector<ArgValue> values_;
};

using CommandHandler = std::function<JsonResult(const CommandArgs&)>;
// Reads a settings record from a JSON object (by key) or array (by position);
// the error is the reader's description of the mismatch.
using SettingsReader = std::function<std::expected<AppSettings, std::string>(const nlohmann::ordered_json&)>;

// Texts of the bridge.
std::string command_not_found_text(std::string_view name);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);
std::string not_wired_text(std::string_view command);

// Reads one call's named arguments; the error is the whole reply text.
std::expected<CommandArgs, std::string> read_command_args(const CommandSpec& spec,
                                                          const std::optional<nlohmann::ordered_json>& args,
                                                          const SettingsReader& read_settings);

class CommandDispatcher {
 public:
  using TaskSpawner = std::function<void(std::function<void()>)>;

  CommandDispatcher(SettingsReader read_settings, TaskSpawner spawn_task);

  // Bodies by command name; a command without one answers not_wired_text.
  void set_handler(std::string_view name, CommandHandler handler);
  bool has_handler(std::string_view name) const;

  // On the event-loop thread. True when the name is one of the 31: a sync
  // command has replied before this returns, a task command replies from
  // the task. False: the call is released without a reply.
  bool dispatch_command(CommandCall call);

 private:
  void run(const CommandSpec& spec, CommandCall& call) const;

  SettingsReader read_settings_;
  TaskSpawner spawn_task_;
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

}  // namespace orvane
