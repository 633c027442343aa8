#pragma once
// The program's own command table with a test's bodies, for tests that drive
// the dispatcher or the pages without the rest of the program.
#include <map>
#include <stdexcept>
#include <string>

#include "app/command_dispatcher.h"
#include "app/program_commands.h"

namespace orvane::testing {

using CommandBodies = std::map<std::string, CommandHandler, std::less<>>;

// Every program command into `dispatcher`: those named in `bodies` with the
// test's body, the rest declared without one. A name that is no program
// command throws std::out_of_range; so does one the dispatcher answers itself.
inline void add_program_commands(CommandDispatcher& dispatcher, CommandBodies bodies) {
  CommandDispatcher table(nullptr, nullptr);
  declare_program_commands(table);
  for (std::string_view name : table.names()) {
    if (dispatcher.find(name)) continue;  // the dispatcher's own answers
    CommandHandler body;
    if (auto it = bodies.find(name); it != bodies.end()) {
      body = std::move(it->second);
      bodies.erase(it);
    }
    dispatcher.add(*table.find(name), std::move(body));
  }
  if (!bodies.empty()) throw std::out_of_range("no command " + bodies.begin()->first + " to give a body");
}

}  // namespace orvane::testing
