// The bridge: a page's message text read as the shell reads it (one JSON
// object with "cmd", "args" and "raw"), then the dispatcher's name matching
// and argument reading with the program's own settings reader, every body
// answering null. Every call of a command's name must get exactly one reply.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_dispatcher.h"
#include "app/program_commands.h"
#include "config/settings_json.h"

using namespace orvane;
using json = nlohmann::ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CommandDispatcher* dispatcher = [] {
    auto* d = new CommandDispatcher([](const json& v) { return settings_from_value(v); },
                                    [](std::function<void()> task) { task(); });
    // The program's table, every command with a body that answers null.
    CommandDispatcher table(nullptr, nullptr);
    declare_program_commands(table);
    for (std::string_view name : table.names()) {
      if (!d->find(name)) d->add(*table.find(name), [](const CommandArgs&) { return json(nullptr); });
    }
    return d;
  }();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    return 0;
  }
  const bool raw = message.contains("raw") && message["raw"].is_boolean() && message["raw"].get<bool>();
  std::optional<json> args;
  if (!raw) args = message.contains("args") ? message["args"] : json::object();
  int replies = 0;
  CommandCall call{message["cmd"].get<std::string>(), std::move(args), "settings", [&](JsonResult r) {
                     ++replies;
                     if (!r) (void)r.error().size();
                   }};
  const bool known = dispatcher->dispatch_command(std::move(call));
  if (known != (replies == 1) || replies > 1) std::abort();
  return 0;
}
