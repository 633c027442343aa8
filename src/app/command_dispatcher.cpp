#include "app/command_dispatcher.h"

#include <fmt/format.h>

namespace orvane {
namespace {

using Kind = ArgKind;
using json = nlohmann::ordered_json;

std::vector<CommandSpec> make_table() {
  const auto sync = CommandRuns::Sync;
  const auto task = CommandRuns::Task;
  return {
      {"get_platform", {}, sync},
      {"drag_token_supported", {}, sync},
      {"open_settings_window", {}, sync},
      {"resize_capture_overlay", {{"height", Kind::Number}}, sync},
      {"save_settings", {{"settings", Kind::Settings}}, sync},
      {"get_settings", {}, task},
      {"list_audio_devices", {}, sync},
      {"reject_pending", {}, sync},
      {"update_pending_text", {{"text", Kind::Text}}, sync},
      {"approve_pending_with_text", {{"text", Kind::Text}}, sync},
      {"dismiss_overlay", {}, sync},
      {"complete_pending_paste", {}, sync},
      {"start_pending_paste_drag", {{"accentColor", Kind::Text}, {"customAccentColor", Kind::Text}}, sync},
      {"list_whisper_models", {}, sync},
      {"delete_whisper_model", {{"modelId", Kind::Text}}, sync},
      {"open_whisper_model_folder", {{"path", Kind::OptionalText}}, sync},
      {"whisper_backend_status", {}, sync},
      {"delete_whisper_backend", {}, sync},
      {"download_whisper_model", {{"modelId", Kind::Text}}, task},
      {"get_history", {}, sync},
      {"save_secret", {{"key", Kind::Text}, {"value", Kind::Text}}, sync},
      {"clear_history", {}, sync},
      {"delete_history_entry", {{"id", Kind::Text}}, sync},
      {"install_update", {}, sync},
      {"download_update", {}, sync},
      {"get_update_status", {}, sync},
      {"get_secret_status", {}, sync},
      {"pick_obsidian_folder", {}, sync},
      {"get_sound_effects_library", {}, sync},
      {"open_sounds_folder", {}, sync},
      {"preview_sound_effect", {{"kind", Kind::Text}, {"fileName", Kind::OptionalText}}, sync},
  };
}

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

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = make_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  // Only names of 11 to 25 bytes can match; the length picks the candidates.
  if (name.size() < 11 || name.size() > 25) return nullptr;
  static const auto by_length = [] {
    std::array<std::vector<const CommandSpec*>, 26> groups;
    for (const auto& spec : command_table()) groups[spec.name.size()].push_back(&spec);
    return groups;
  }();
  for (const CommandSpec* spec : by_length[name.size()]) {
    if (spec->name == name) return spec;
  }
  return nullptr;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string not_wired_text(std::string_view command) {
  return fmt::format("コマンド「{}」はまだ組み込まれていません。", command);
}

std::expected<CommandArgs, std::string> read_command_args(const CommandSpec& spec,
                                                          const std::optional<json>& args,
                                                          const SettingsReader& read_settings) {
  std::vector<ArgValue> values;
  for (const ArgSpec& arg : spec.args) {
    auto fail = [&](std::string cause) {
      return std::unexpected(invalid_args_text(arg.key, spec.name, cause));
    };
    if (!args) {
      return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                              spec.name, arg.key));
    }
    const json* value = nullptr;
    if (args->is_object()) {
      auto it = args->find(arg.key);
      if (it != args->end()) value = &*it;
    }
    const bool optional = arg.kind == ArgKind::OptionalText;
    if (!value) {
      if (optional) {
        values.emplace_back(std::optional<std::string>{});
        continue;
      }
      return fail(fmt::format("command {} missing required key {}", spec.name, arg.key));
    }
    switch (arg.kind) {
      case ArgKind::Text:
        if (!value->is_string()) return fail(mismatch(*value, "a string"));
        values.emplace_back(value->get<std::string>());
        break;
      case ArgKind::OptionalText:
        if (value->is_null()) {
          values.emplace_back(std::optional<std::string>{});
        } else if (value->is_string()) {
          values.emplace_back(std::optional<std::string>{value->get<std::string>()});
        } else {
          return fail(mismatch(*value, "a string"));
        }
        break;
      case ArgKind::Number:
        if (!value->is_number()) return fail(mismatch(*value, "f64"));
        values.emplace_back(value->get<double>());
        break;
      case ArgKind::Settings: {
        if (!value->is_object() && !value->is_array()) return fail(mismatch(*value, "struct AppSettings"));
        if (!read_settings) return fail("the settings reader is not available");
        auto settings = read_settings(*value);
        if (!settings) return fail(settings.error());
        values.emplace_back(std::move(*settings));
        break;
      }
    }
  }
  return CommandArgs(std::move(values));
}

CommandDispatcher::CommandDispatcher(SettingsReader read_settings, TaskSpawner spawn_task)
    : read_settings_(std::move(read_settings)), spawn_task_(std::move(spawn_task)) {}

void CommandDispatcher::set_handler(std::string_view name, CommandHandler handler) {
  handlers_[std::string(name)] = std::move(handler);
}

bool CommandDispatcher::has_handler(std::string_view name) const {
  return name == "get_platform" || name == "drag_token_supported" || handlers_.contains(name);
}

void CommandDispatcher::run(const CommandSpec& spec, CommandCall& call) const {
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
    call.reply(json(handlers_.contains("start_pending_paste_drag")));
    return;
  }
  auto it = handlers_.find(spec.name);
  if (it == handlers_.end() || !it->second) {
    call.reply(std::unexpected(not_wired_text(spec.name)));
    return;
  }
  // A body that throws still answers, so the page never waits forever.
  JsonResult result;
  try {
    result = it->second(*args);
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  }
  call.reply(std::move(result));
}

bool CommandDispatcher::dispatch_command(CommandCall call) {
  const CommandSpec* spec = find_command(call.name);
  if (!spec) return false;
  if (spec->runs == CommandRuns::Task) {
    // The task is neither kept nor awaited; it replies when its body ends.
    spawn_task_([this, spec, call = std::move(call)]() mutable { run(*spec, call); });
    return true;
  }
  run(*spec, call);
  return true;
}

}  // namespace orvane
