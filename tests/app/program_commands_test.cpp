#include "app/program_commands.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "config/settings_json.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using json = nlohmann::ordered_json;

std::string read_source(const std::string& relative) {
  return testing::read_file(std::filesystem::path(ORVANE_SOURCE_DIR) / relative);
}

std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  const auto e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The keys of an object literal such as `{ key, value: trimmed }`.
std::set<std::string> literal_keys(const std::string& body) {
  std::set<std::string> keys;
  std::stringstream parts(body);
  for (std::string part; std::getline(parts, part, ',');) {
    part = trim(part.substr(0, part.find(':')));
    if (!part.empty()) keys.insert(part);
  }
  return keys;
}

// Each command the front end's wrappers send, with the keys of its argument
// object. The wrappers call invokeNative or none with the name as a literal;
// a call written any other way fails the test rather than go unread.
std::map<std::string, std::set<std::string>> front_end_commands(const std::string& ts) {
  std::map<std::string, std::set<std::string>> commands;
  const std::regex call(R"(\b(invokeNative|none)\s*(<[^()]*>)?\s*\()");
  for (auto it = std::sregex_iterator(ts.begin(), ts.end(), call); it != std::sregex_iterator(); ++it) {
    const std::size_t start = static_cast<std::size_t>(it->position(0));
    if (ts.rfind("function ", start) == start - 9) continue;  // the definition of none
    std::size_t at = start + static_cast<std::size_t>(it->length(0));
    while (std::isspace(static_cast<unsigned char>(ts[at]))) ++at;
    if (ts.compare(at, 8, "command,") == 0) continue;  // none passing its own argument on
    if (ts[at] != '"') {
      ADD_FAILURE() << "a call whose command name is no literal: " << ts.substr(start, 80);
      continue;
    }
    const std::size_t name_end = ts.find('"', at + 1);
    const std::string name = ts.substr(at + 1, name_end - at - 1);
    std::size_t next = ts.find_first_not_of(" \t\r\n", name_end + 1);
    std::set<std::string> keys;
    if (ts[next] == ',') {
      const std::size_t open = ts.find_first_not_of(" \t\r\n", next + 1);
      if (ts[open] != '{') {
        ADD_FAILURE() << name << ": the arguments are no object literal";
        continue;
      }
      keys = literal_keys(ts.substr(open + 1, ts.find('}', open) - open - 1));
    }
    EXPECT_TRUE(commands.emplace(name, keys).second || commands[name] == keys) << name << " sent two ways";
  }
  return commands;
}

TEST(ProgramCommands, TheFrontEndSendsExactlyTheNativeCommandsWithTheirKeys) {
  const std::string ts = read_source("ui/src/bridge/commands.ts");
  ASSERT_FALSE(ts.empty()) << "ui/src/bridge/commands.ts not found";
  const auto sent = front_end_commands(ts);

  CommandDispatcher dispatcher(nullptr, nullptr);
  declare_program_commands(dispatcher);
  std::map<std::string, std::set<std::string>> native;
  for (std::string_view name : dispatcher.names()) {
    // Served for the tray and a later launch, which open the settings
    // window directly; no page asks for it.
    if (name == "open_settings_window") continue;
    std::set<std::string> keys;
    for (const ArgSpec& arg : dispatcher.find(name)->args) keys.emplace(arg.key);
    native.emplace(name, keys);
  }
  EXPECT_EQ(sent, native);
  EXPECT_FALSE(sent.contains("open_settings_window"));
}

class FakeDrag : public DragSource {
 public:
  std::optional<Pointer> pointer() override { return std::nullopt; }
  std::optional<Size> window_size(std::string_view) override { return std::nullopt; }
  std::expected<void, std::string> pass_clicks_through(std::string_view) override { return {}; }
  std::expected<End, std::string> drag_text(const std::string&, const std::optional<Follower>&,
                                            const std::function<bool()>&) override {
    return End::Cancelled;
  }
};

// The capture room's commands over a pipeline that has not started: what
// the display lacks shows as the command's own answer.
TEST(ProgramCommands, TheNativeDragIsOfferedOnlyWhereTheDisplayRunsOne) {
  testing::RecordingShell shell;
  const CaptureHandle no_pipeline;
  for (bool with_drag : {false, true}) {
    FakeDrag drag;
    CommandDispatcher dispatcher(nullptr, nullptr);
    dispatcher.add(capture_commands(), CaptureCommandContext{no_pipeline, shell, nullptr, with_drag ? &drag : nullptr});
    std::vector<JsonResult> replies;
    auto call = [&](std::string name, json args = json::object()) {
      return dispatcher.dispatch_command(CommandCall{std::move(name), std::move(args), "capture",
                                                     [&](JsonResult r) { replies.push_back(std::move(r)); }});
    };
    ASSERT_TRUE(call("drag_token_supported"));
    EXPECT_EQ(*replies.back(), json(with_drag));
    EXPECT_EQ(dispatcher.has_handler("start_pending_paste_drag"), with_drag);
    if (!with_drag) {
      ASSERT_TRUE(call("start_pending_paste_drag", {{"accentColor", "violet"}, {"customAccentColor", ""}}));
      EXPECT_EQ(replies.back().error(), not_wired_text("start_pending_paste_drag"));
    }
    ASSERT_TRUE(call("list_audio_devices"));
    EXPECT_EQ(replies.back().error(), "PortAudio could not be initialised");
  }
}

}  // namespace
}  // namespace orvane
