#pragma once
// One call of a page on its way to the room that answers it, and the bridge's
// texts for a call that reaches no body. The pages' bridge and the shell
// hand calls on with this alone; the dispatcher (app/command_dispatcher.h)
// runs them.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command/command_definition.h"

namespace orvane {

using CommandReply = std::function<void(JsonResult)>;

struct CommandCall {
  std::string name;
  // The JSON argument object; none when the page sent raw bytes.
  std::optional<nlohmann::ordered_json> args;
  std::string window_label;  // reaches no body; kept for the shell's records
  CommandReply reply;
};

// Texts of the bridge.
std::string command_not_found_text(std::string_view name);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);
std::string not_wired_text(std::string_view command);

}  // namespace orvane
