/*
 * Builds the error texts for a call that reaches no body: unknown command, undecodable argument,
 * or a command known but not wired in.
 */
#include "command/command_call.h"

#include <fmt/format.h>

namespace orvane {

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string not_wired_text(std::string_view command) {
  return fmt::format("コマンド「{}」はまだ組み込まれていません。", command);
}

}  // namespace orvane
