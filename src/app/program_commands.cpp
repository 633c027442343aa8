#include "app/program_commands.h"

namespace orvane {
namespace {

// The rooms, each with its context's place: the one list both the program
// and the table's tests go through.
template <class Each>
void each_room(Each&& each) {
  each(app_commands(), &ProgramCommandContext::app);
  each(capture_commands(), &ProgramCommandContext::capture);
  each(engine_commands(), &ProgramCommandContext::engine);
  each(user_data_commands(), &ProgramCommandContext::user_data);
}

}  // namespace

void register_program_commands(CommandDispatcher& dispatcher, const ProgramCommandContext& context) {
  each_room([&](const auto& commands, auto room) { dispatcher.add(commands, context.*room); });
}

void declare_program_commands(CommandDispatcher& dispatcher) {
  each_room([&](const auto& commands, auto) { dispatcher.declare(commands); });
}

}  // namespace orvane
