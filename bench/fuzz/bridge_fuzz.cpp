// The pages' bridge as a page's own script can drive it: any text, up to the
// message limit and past it, read by the bridge's own message reading for
// the settings window's page. Its application commands go to the dispatcher
// with the program's table and settings reader, every body answering null;
// its service commands to the bridge itself, with the program's grants and
// a host that answers every window command. Each occurrence of kTokenMarker
// in the input is the window's token, which a page's script holds: without
// it a message is refused before it is read. Every message must get exactly
// one reply.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_dispatcher.h"
#include "app/program_commands.h"
#include "config/settings_json.h"
#include "context/command_grants.h"
#include "context/web_bridge.h"

using namespace orvane;
using json = nlohmann::ordered_json;

namespace {

// As long as a token, so that a message's size is what the input's is.
constexpr std::string_view kTokenMarker = "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@";

CommandDispatcher& dispatcher() {
  static CommandDispatcher* d = [] {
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
  return *d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const CommandGrantTable grants = default_command_grants();
  WebBridge bridge(WebBridgeOptions{
      .grants = &grants,
      .version = "1.0.0",
      .product_name = "Orvane",
      .identifier = "app.orvane.desktop",
      .app_command = [](CommandCall call) { return dispatcher().dispatch_command(std::move(call)); },
      .window_command =
          [](CommandCall call) {
            call.reply(json(nullptr));
            return true;
          },
      .deliver = [](const EventDelivery&) {},
  });
  const std::string token = bridge.add_page("settings");
  if (token.size() != kTokenMarker.size()) std::abort();
  std::string text(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; (at = text.find(kTokenMarker, at)) != std::string::npos; at += token.size()) {
    text.replace(at, kTokenMarker.size(), token);
  }
  int replies = 0;
  bridge.handle_message("settings", "orvane://app/index.html", text, [&](std::string reply) {
    ++replies;
    (void)reply.size();
  });
  if (replies != 1) std::abort();
  return 0;
}
