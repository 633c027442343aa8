/*
 * Looks up each call by name and runs it in one of three ways: on the caller's thread, on a task
 * of its own, or from a queue that one task drains in arrival order. All three end in run, which
 * checks the named arguments against the spec and then replies with an error, a built-in answer or
 * the body's result. Lookups take no lock, so registration must be finished before calls arrive.
 * Spawned work holds raw pointers to the dispatcher and its entries, so the dispatcher must
 * outlive it.
 */
#include "app/command_dispatcher.h"

#include <fmt/format.h>

#include <stdexcept>

namespace orvane {
namespace {

using json = nlohmann::ordered_json;

// How the JSON reader names a value it did not expect.
std::string describe_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case json::value_t::string: return fmt::format("string {}", v.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string mismatch(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_value(v), expected);
}

}  // namespace

// Walks the spec's keys in order and stops at the first mismatch, so one call reports one error.
// Keys the spec does not name are ignored, and a command without arguments accepts any payload.
std::expected<CommandArgs, std::string> read_command_args(const CommandSpec& spec, const std::optional<json>& args,
                                                          const SettingsReader& read_settings) {
  CommandArgs values;
  for (const ArgSpec& arg : spec.args) {
    auto fail = [&](const std::string& cause) { return std::unexpected(invalid_args_text(arg.key, spec.name, cause)); };
    if (!args) {
      return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", spec.name,
                              arg.key));
    }
    const json* value = nullptr;
    // A payload that is JSON but not an object leaves value null, as if the key were missing:
    // optional text becomes empty, any other kind fails.
    if (args->is_object()) {
      auto it = args->find(arg.key);
      if (it != args->end()) value = &*it;
    }
    const bool optional = arg.kind == ArgKind::OptionalText;
    if (!value) {
      if (optional) {
        values.add(arg.key, std::optional<std::string>{});
        continue;
      }
      return fail(fmt::format("command {} missing required key {}", spec.name, arg.key));
    }
    switch (arg.kind) {
      case ArgKind::Text:
        if (!value->is_string()) return fail(mismatch(*value, "a string"));
        values.add(arg.key, value->get<std::string>());
        break;
      case ArgKind::OptionalText:
        if (value->is_null()) {
          values.add(arg.key, std::optional<std::string>{});
        } else if (value->is_string()) {
          values.add(arg.key, std::optional<std::string>{value->get<std::string>()});
        } else {
          return fail(mismatch(*value, "a string"));
        }
        break;
      case ArgKind::Number:
        // Integers pass too and are converted: 3 becomes 3.0, while the string "3" is refused.
        if (!value->is_number()) return fail(mismatch(*value, "f64"));
        values.add(arg.key, value->get<double>());
        break;
      case ArgKind::Settings: {
        if (!value->is_object() && !value->is_array()) return fail(mismatch(*value, "struct AppSettings"));
        if (!read_settings) return fail("the settings reader is not available");
        auto settings = read_settings(*value);
        if (!settings) return fail(settings.error());
        values.add(arg.key, std::move(*settings));
        break;
      }
    }
  }
  return values;
}

CommandDispatcher::CommandDispatcher(SettingsReader read_settings, TaskSpawner spawn_task)
    : read_settings_(std::move(read_settings)), spawn_task_(std::move(spawn_task)) {
  // Registered without bodies so that find and names list them and a second registration throws;
  // run answers them by name.
  add(CommandSpec{"get_platform", {}, CommandRuns::Sync}, nullptr);
  add(CommandSpec{"drag_token_supported", {}, CommandRuns::Sync}, nullptr);
}

void CommandDispatcher::add(CommandSpec spec, CommandHandler body) {
  // The key goes in first because the spec's name must view the stored string; a duplicate throws
  // before the earlier entry is touched.
  auto [it, inserted] = commands_.try_emplace(std::string(spec.name));
  if (!inserted) throw std::logic_error(fmt::format("the command {} is registered twice", spec.name));
  // The entry's name views its own key, whoever owned the text it came in.
  spec.name = it->first;
  it->second = Entry{std::move(spec), std::move(body)};
}

bool CommandDispatcher::has_handler(std::string_view name) const {
  if (name == "get_platform" || name == "drag_token_supported") return true;
  auto it = commands_.find(name);
  return it != commands_.end() && it->second.body != nullptr;
}

const CommandSpec* CommandDispatcher::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second.spec;
}

std::vector<std::string_view> CommandDispatcher::names() const {
  std::vector<std::string_view> out;
  out.reserve(commands_.size());
  for (const auto& [name, entry] : commands_) out.push_back(name);
  return out;
}

void CommandDispatcher::run(const Entry& entry, CommandCall& call) const {
  const CommandSpec& spec = entry.spec;
  // Arguments are read before the body is looked at, so a command with no body still reports a bad
  // argument first.
  auto args = read_command_args(spec, call.args, read_settings_);
  if (!args) {
    call.reply(std::unexpected(args.error()));
    return;
  }
  // The two answers the dispatcher gives itself.
  if (spec.name == "get_platform") {
    call.reply(json(kBuildPlatform));
    return;
  }
  if (spec.name == "drag_token_supported") {
    // A native drag exists exactly when the build wired one.
    call.reply(json(has_handler("start_pending_paste_drag")));
    return;
  }
  if (!entry.body) {
    call.reply(std::unexpected(not_wired_text(spec.name)));
    return;
  }
  // A body that throws still answers, so the page never waits forever.
  JsonResult result;
  try {
    result = entry.body(*args);
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  }
  call.reply(std::move(result));
}

bool CommandDispatcher::dispatch_command(CommandCall call) {
  auto it = commands_.find(call.name);
  if (it == commands_.end()) return false;
  // Nodes of a std::map do not move when others are added, so this pointer stays good until a
  // deferred run uses it.
  const Entry* entry = &it->second;
  if (entry->spec.runs == CommandRuns::Task) {
    // The task is neither kept nor awaited; it replies when its body ends.
    spawn_task_([this, entry, call = std::move(call)]() mutable { run(*entry, call); });
    return true;
  }
  if (entry->spec.runs == CommandRuns::InOrder) {
    run_in_order([this, entry, call = std::move(call)]() mutable { run(*entry, call); });
    return true;
  }
  run(*entry, call);
  return true;
}

// The first job starts the worker and later ones only join the queue: if B arrives while A runs,
// working is true, so B is pushed and the same task takes it after A.
void CommandDispatcher::run_in_order(std::function<void()> job) {
  {
    std::lock_guard lock(in_order_->mutex);
    in_order_->waiting.push_back(std::move(job));
    if (in_order_->working) return;  // the working task takes it next
    in_order_->working = true;
  }
  spawn_task_([queue = in_order_] {
    while (true) {
      std::function<void()> next;
      {
        std::lock_guard lock(queue->mutex);
        // Emptiness is tested and working cleared under one lock. Were they apart, a job pushed in
        // between would still see working true, start no task and be left waiting.
        if (queue->waiting.empty()) {
          queue->working = false;
          return;
        }
        next = std::move(queue->waiting.front());
        queue->waiting.pop_front();
      }
      // Runs with the mutex released, so dispatching another in-order call does not wait for this
      // job to finish.
      next();
    }
  });
}

}  // namespace orvane
