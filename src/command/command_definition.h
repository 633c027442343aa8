#pragma once
// What a room writes to offer a command to the web front end: its name, its
// named arguments, where it runs and its body, side by side in one entry.
// The dispatcher (app/command_dispatcher.h) reads the arguments and replies;
// a body only ever sees them decoded, by key.
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_settings.h"

namespace orvane {

using JsonResult = std::expected<nlohmann::ordered_json, std::string>;

enum class ArgKind { Text, OptionalText, Number, Settings };
// Sync: on the event-loop thread, replied before the dispatch returns. Task:
// on the task pool, concurrently with everything else. InOrder: on the task
// pool too, but one at a time and in the order called, with every other
// InOrder command: a call sees what the calls before it changed, as it would
// on the event loop.
enum class CommandRuns { Sync, Task, InOrder };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  CommandRuns runs = CommandRuns::Sync;
};

using ArgValue = std::variant<std::string, std::optional<std::string>, double, AppSettings>;

// One call's arguments, decoded in the order of the command's keys. A body
// asking for a key its command does not declare, or as another kind, is a
// fault of the table: it throws, and the dispatcher answers with the text.
class CommandArgs {
 public:
  CommandArgs() = default;
  // The value is made in its place; T is one of ArgValue's kinds.
  template <class T>
  // NOLINTNEXTLINE(performance-unnecessary-value-param): moved in for the kinds that own memory
  void add(std::string_view key, T value) {
    values_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                         std::forward_as_tuple(std::in_place_type<T>, std::move(value)));
  }

  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  const std::optional<std::string>& optional_text(std::string_view key) const {
    return get<std::optional<std::string>>(key);
  }
  double number(std::string_view key) const { return get<double>(key); }
  const AppSettings& settings(std::string_view key) const { return get<AppSettings>(key); }

 private:
  template <class T>
  const T& get(std::string_view key) const {
    for (const auto& [k, v] : values_) {
      if (k != key) continue;
      if (const T* value = std::get_if<T>(&v)) return *value;
      throw std::logic_error("the argument " + std::string(key) + " is read as another kind than declared");
    }
    throw std::logic_error("no argument " + std::string(key) + " is declared for this command");
  }

  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// One command of a room. The body gets the room's context (the services it
// works with, handed in once by the program) and the decoded arguments.
template <class Context>
struct CommandDefinition {
  using Body = JsonResult (*)(const Context&, const CommandArgs&);
  using Wired = bool (*)(const Context&);

  std::string_view name;
  std::vector<ArgSpec> args;
  CommandRuns runs;
  Body body;
  // Set where the body needs a facility not every display offers: false
  // leaves the command known but without a body.
  Wired wired = nullptr;
};

// The reply of a body without a result value.
inline JsonResult null_or_error(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return nlohmann::ordered_json(nullptr);
}

template <class T, class F>
JsonResult map_result(std::expected<T, std::string> r, F&& to_json) {
  if (!r) return std::unexpected(r.error());
  return to_json(*r);
}

}  // namespace orvane
