// The pages' bridge without a web view: which messages reach a command, the
// reply text, the service commands' grants, and events with their listeners
// and the events held for a page that does not listen yet.
#include "context/web_bridge.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8_text.h"

namespace orvane {
namespace {

using json = nlohmann::ordered_json;

CommandGrantTable test_grants() {
  return CommandGrantTable({
      {"plugin:window|minimize", {CommandGrant{{"settings"}, true}}},
      {"plugin:window|start_dragging", {CommandGrant{{"*"}, true}}},
      {"plugin:menu|new", {CommandGrant{{"settings"}, true}}},
      {"plugin:app|version", {CommandGrant{{"*"}, true}}},
      {"plugin:app|name", {CommandGrant{{"*"}, true}}},
      {"plugin:app|identifier", {CommandGrant{{"*"}, true}}},
      {"plugin:event|listen", {CommandGrant{{"*"}, true}}},
      {"plugin:event|unlisten", {CommandGrant{{"*"}, true}}},
  });
}

class WebBridgeTest : public ::testing::Test {
 protected:
  WebBridgeTest()
      : grants_(test_grants()),
        bridge_(WebBridgeOptions{
            .grants = &grants_,
            .version = "9.8.7",
            .product_name = "Orvane",
            .identifier = "app.orvane.desktop",
            .app_command =
                [this](CommandCall call) {
                  if (call.name == "later") {
                    later_.push_back(call.reply);
                    return true;
                  }
                  if (call.name != "known") return false;
                  app_calls_.push_back(call);
                  call.reply(json{{"args", call.args ? *call.args : json("raw")}, {"from", call.window_label}});
                  return true;
                },
            .window_command =
                [this](CommandCall call) {
                  if (call.name != "plugin:window|minimize") return false;
                  window_calls_.push_back(call.name + "@" + call.window_label);
                  call.reply(json(nullptr));
                  return true;
                },
            .deliver = [this](const EventDelivery& d) { deliveries_.push_back(d); },
        }) {
    for (const char* label : {"settings", "capture"}) tokens_[label] = bridge_.add_page(label);
  }

  // A message as the page's script writes it.
  std::string message(const std::string& label, const std::string& cmd, const json& args = json::object()) {
    return json{{"cmd", cmd}, {"args", args}, {"token", tokens_[label]}}.dump();
  }

  // The one reply text `text` gets at once; none when it is still to come.
  std::optional<std::string> reply_text(const std::string& label, const std::string& text,
                                        std::string_view uri = "orvane://app/index.html") {
    std::vector<std::string> replies;
    bridge_.handle_message(label, uri, text, [&](std::string r) { replies.push_back(std::move(r)); });
    EXPECT_LE(replies.size(), 1u);
    if (replies.empty()) return std::nullopt;
    return replies.front();
  }
  // What the page's script takes next of a reply in pieces.
  std::string piece(const std::string& label, const json& id) {
    return reply_text(label, json{{"token", tokens_[label]}, {"piece", id}}.dump()).value_or("(no reply)");
  }
  // The reply the page gets for `text`, parsed, its pieces taken as the
  // page's script takes them; discarded when none came.
  json send(const std::string& label, const std::string& text, std::string_view uri = "orvane://app/index.html") {
    auto first = reply_text(label, text, uri);
    if (!first) return json(json::value_t::discarded);
    return whole(label, *first);
  }
  json whole(const std::string& label, const std::string& first) {
    json reply = json::parse(first);
    if (!reply.contains("pieces")) return reply;
    std::string joined;
    for (std::size_t i = 0; i < reply["count"].get<std::size_t>(); ++i) joined += piece(label, reply["pieces"]);
    return json::parse(joined);
  }
  json call(const std::string& label, const std::string& cmd, const json& args = json::object()) {
    return send(label, message(label, cmd, args));
  }

  json listen(const std::string& label, const std::string& event, std::int64_t id,
              std::optional<std::string> target = std::nullopt) {
    json args = {{"event", event}, {"target", target ? json(*target) : json(nullptr)}, {"handler", id}};
    return call(label, "plugin:event|listen", args);
  }

  // The payloads each page heard, as "label:payload[ids]".
  std::vector<std::string> heard() {
    std::vector<std::string> out;
    for (const auto& d : deliveries_) out.push_back(d.label + ":" + d.event + "=" + d.payload + d.ids);
    deliveries_.clear();
    return out;
  }

  void emit(std::optional<std::string> target, const std::string& event, const json& payload) {
    auto text = WebBridge::event_text(event, payload);
    ASSERT_TRUE(text) << text.error();
    bridge_.route_event(target, event, *text);
  }

  static json ok(const json& value) { return {{"ok", true}, {"value", value}}; }
  static json error(const std::string& text) { return {{"ok", false}, {"error", text}}; }

  CommandGrantTable grants_;
  std::vector<CommandCall> app_calls_;
  std::vector<CommandReply> later_;
  std::vector<std::string> window_calls_;
  std::vector<EventDelivery> deliveries_;
  WebBridge bridge_;
  std::map<std::string, std::string> tokens_;
};

TEST_F(WebBridgeTest, OnlyTheWindowsOwnPageWithItsTokenReachesACommand) {
  const std::string refused = "this page may not call the application";
  const std::string good = message("capture", "known");
  struct Case {
    const char* what;
    std::string label;
    std::string text;
    std::string uri;
  };
  const Case cases[] = {
      {"no token (a frame, a page posting by hand)", "capture", R"({"cmd":"known","args":{}})",
       "orvane://app/index.html"},
      {"a guessed token", "capture", R"({"cmd":"known","args":{},"token":"guess"})", "orvane://app/index.html"},
      {"a token that is not text", "capture", R"({"cmd":"known","token":1})", "orvane://app/index.html"},
      {"another window's token", "settings", good, "orvane://app/index.html"},
      {"the right token on a foreign page", "capture", good, "https://example.com/"},
      {"the right token on a look-alike origin", "capture", good, "orvane://application/index.html"},
      {"the right token with no page address", "capture", good, ""},
      {"a window the bridge does not know", "tray", good, "orvane://app/index.html"},
      {"no JSON", "capture", "{", "orvane://app/index.html"},
      {"no object", "capture", "[1,2]", "orvane://app/index.html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send(c.label, c.text, c.uri), error(refused)) << c.what;
  }
  EXPECT_TRUE(app_calls_.empty());

  // The label is the window's the message came in on, not one the page names.
  EXPECT_EQ(send("capture", good), ok(json{{"args", json::object()}, {"from", "capture"}}));
  ASSERT_EQ(app_calls_.size(), 1u);
  EXPECT_EQ(app_calls_[0].window_label, "capture");
}

TEST_F(WebBridgeTest, RepliesAreOneEnvelopeFromAnyThread) {
  EXPECT_EQ(call("settings", "known", {{"id", "x"}}), ok(json{{"args", {{"id", "x"}}}, {"from", "settings"}}));
  // Arguments left out are an empty object; a byte body has none at all.
  EXPECT_EQ(send("settings", json{{"cmd", "known"}, {"token", tokens_["settings"]}}.dump()),
            ok(json{{"args", json::object()}, {"from", "settings"}}));
  EXPECT_EQ(send("settings", json{{"cmd", "known"}, {"raw", true}, {"token", tokens_["settings"]}}.dump()),
            ok(json{{"args", "raw"}, {"from", "settings"}}));
  EXPECT_EQ(send("settings", json{{"args", json::object()}, {"token", tokens_["settings"]}}.dump()),
            error("a command name is required"));
  EXPECT_EQ(call("settings", "no_such_command"), error("Command no_such_command not found"));

  // A task's reply comes from its own thread; an error text that is not
  // valid UTF-8 still makes a reply the page can read.
  std::vector<std::string> replies;
  bridge_.handle_message("capture", "orvane://app/index.html", message("capture", "later"),
                         [&](std::string r) { replies.push_back(std::move(r)); });
  ASSERT_EQ(later_.size(), 1u);
  EXPECT_TRUE(replies.empty());
  std::thread([reply = later_[0]] { reply(std::unexpected(std::string("保存できません \"q\" \xff"))); }).join();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(json::parse(replies[0]), error("保存できません \"q\" \xef\xbf\xbd"));
}

TEST_F(WebBridgeTest, ServiceCommandsNeedTheirGrant) {
  EXPECT_EQ(call("settings", "plugin:window|minimize"), ok(nullptr));
  EXPECT_EQ(call("capture", "plugin:window|minimize"),
            error(command_refused_text("plugin:window|minimize", "capture")));
  EXPECT_EQ(call("capture", "plugin:window|set_size"),
            error(command_refused_text("plugin:window|set_size", "capture")));
  EXPECT_EQ(window_calls_, (std::vector<std::string>{"plugin:window|minimize@settings"}));
  // Granted, yet carried by neither the bridge nor the host.
  EXPECT_EQ(call("settings", "plugin:menu|new"), error("plugin:menu|new is not available on this desktop"));
  EXPECT_EQ(call("capture", "plugin:window|start_dragging"),
            error("plugin:window|start_dragging is not available on this desktop"));
  // What the program says about itself is what it was given.
  EXPECT_EQ(call("capture", "plugin:app|version"), ok("9.8.7"));
  EXPECT_EQ(call("capture", "plugin:app|name"), ok("Orvane"));
  EXPECT_EQ(call("capture", "plugin:app|identifier"), ok("app.orvane.desktop"));
  // No grant table: nothing is granted.
  WebBridge bare(WebBridgeOptions{});
  const std::string token = bare.add_page("settings");
  std::vector<std::string> replies;
  bare.handle_message("settings", "orvane://app/index.html",
                      json{{"cmd", "plugin:app|version"}, {"token", token}}.dump(),
                      [&](std::string r) { replies.push_back(std::move(r)); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(json::parse(replies[0]), error(command_refused_text("plugin:app|version", "settings")));
  EXPECT_TRUE(app_calls_.empty());
}

TEST_F(WebBridgeTest, EventsReachListenersByTarget) {
  EXPECT_EQ(listen("capture", "capture-state", 1), ok(1));
  EXPECT_EQ(listen("capture", "capture-state", 2, "settings"), ok(2));
  EXPECT_EQ(listen("settings", "capture-state", 7), ok(7));
  EXPECT_EQ(bridge_.listener_count("capture"), 2u);
  heard();
  // To one window: every listener for any target and the ones for that window.
  emit("capture", "capture-state", {{"phase", "recording"}});
  emit("settings", "capture-state", json("to settings"));
  emit(std::nullopt, "capture-state", json("to all"));
  EXPECT_EQ(heard(), (std::vector<std::string>{
                         R"(settings:capture-state={"phase":"recording"}[7])",
                         R"(capture:capture-state={"phase":"recording"}[1])",
                         R"(settings:capture-state="to settings"[7])",
                         R"(capture:capture-state="to settings"[1,2])",
                         R"(settings:capture-state="to all"[7])",
                         R"(capture:capture-state="to all"[1,2])",
                     }));
  // To one window only (its own resizes): no other page hears it.
  bridge_.route_event("capture", "capture-state", "1", "capture");
  EXPECT_EQ(heard(), (std::vector<std::string>{"capture:capture-state=1[1]"}));

  EXPECT_EQ(call("capture", "plugin:event|unlisten", {{"event", "capture-state"}, {"eventId", 1}}), ok(nullptr));
  emit(std::nullopt, "capture-state", json(3));
  EXPECT_EQ(heard(), (std::vector<std::string>{"settings:capture-state=3[7]", "capture:capture-state=3[2]"}));

  const std::string bad_name = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  EXPECT_EQ(WebBridge::event_text("bad name!", json::object()), std::unexpected(bad_name));
  EXPECT_EQ(WebBridge::event_text("", json::object()), std::unexpected(bad_name));
  EXPECT_EQ(WebBridge::event_text("a-b/c:d_E9", json("\u2028 \u2029 </script>")),
            std::string(R"("\u2028 \u2029 </script>")"));
  EXPECT_EQ(listen("capture", "bad name!", 9), error(bad_name));
  for (const json& args : {json::array(), json{{"event", "x"}}, json{{"event", 1}, {"handler", 1}},
                           json{{"event", "x"}, {"handler", "1"}}}) {
    EXPECT_EQ(call("capture", "plugin:event|listen", args), error("invalid args for command plugin:event|listen"))
        << args.dump();
  }
  EXPECT_EQ(call("capture", "plugin:event|unlisten", {{"eventId", "1"}}),
            error("invalid args for command plugin:event|unlisten"));
  EXPECT_EQ(bridge_.listener_count("capture"), 1u);
}

// A page that is not listening yet (a window loaded hidden at autostart)
// gets what was sent meanwhile when it listens: the last few per event, in
// order, once, and only where the target rule lets it through.
TEST_F(WebBridgeTest, EventsSentBeforeThePageListensReachItsFirstListener) {
  for (int i = 0; i < 20; ++i) emit("capture", "early", json(i));
  emit("settings", "early-elsewhere", json("for settings"));
  emit("settings", "early-other", json("not for capture"));
  EXPECT_TRUE(heard().empty());

  EXPECT_EQ(listen("capture", "early", 1), ok(1));
  std::vector<std::string> expected;
  for (int i = 20 - static_cast<int>(kHeldPerEvent); i < 20; ++i) {
    expected.push_back("capture:early=" + std::to_string(i) + "[1]");
  }
  EXPECT_EQ(heard(), expected);
  EXPECT_EQ(listen("capture", "early-elsewhere", 2, "settings"), ok(2));
  EXPECT_EQ(listen("capture", "early-other", 3, "capture"), ok(3));
  EXPECT_EQ(heard(), (std::vector<std::string>{R"(capture:early-elsewhere="for settings"[2])"}));

  // Held once: a second listener starts empty; new events reach both at once.
  EXPECT_EQ(listen("capture", "early", 4), ok(4));
  EXPECT_TRUE(heard().empty());
  emit("capture", "early", json("live"));
  EXPECT_EQ(heard(), (std::vector<std::string>{R"(capture:early="live"[1,4])"}));
}

// The first document's load starts and commits after its window exists: what
// was sent to it before then stays held. A later document starts afresh.
TEST_F(WebBridgeTest, ANewDocumentHasItsOwnListenersAndHeldEvents) {
  emit("capture", "early", json("before the first load"));
  bridge_.document_changed("capture", DocumentEvent::Started);
  bridge_.document_changed("capture", DocumentEvent::Committed);
  bridge_.document_changed("capture", DocumentEvent::Finished);
  EXPECT_EQ(listen("capture", "early", 1), ok(1));
  EXPECT_EQ(heard(), (std::vector<std::string>{R"(capture:early="before the first load"[1])"}));

  // A reload: the old document's listeners go, and so does what was held.
  emit("capture", "other", json("held for the old document"));
  bridge_.document_changed("capture", DocumentEvent::Started);
  EXPECT_EQ(bridge_.listener_count("capture"), 0u);
  emit("capture", "early", json("while loading"));
  bridge_.document_changed("capture", DocumentEvent::Committed);
  bridge_.document_changed("capture", DocumentEvent::Finished);
  EXPECT_EQ(listen("capture", "other", 2), ok(2));
  EXPECT_EQ(listen("capture", "early", 3), ok(3));
  EXPECT_EQ(heard(), (std::vector<std::string>{R"(capture:early="while loading"[3])"}));
  // The other window is untouched.
  EXPECT_EQ(listen("settings", "other", 4), ok(4));
  EXPECT_EQ(heard(), (std::vector<std::string>{R"(settings:other="held for the old document"[4])"}));
}

// A long reply reaches the page in pieces the page's script asks for one by
// one: each whole UTF-8 and at most the piece size, together the reply.
TEST_F(WebBridgeTest, LongRepliesCrossInPiecesOnlyToTheirPage) {
  // Characters of one, two, three and four bytes, so the cuts fall inside them.
  std::string text;
  while (text.size() < kReplyPieceBytes) text += "a\u00e9\u65e5\U0001F600\n\"";
  const json value = {{"list", json::array({text, text.substr(12)})}, {"n", 2}};
  const std::string envelope = reply_envelope(value);

  std::vector<std::string> heads;
  auto ask = [&](const std::string& label) {
    bridge_.handle_message(label, "orvane://app/index.html", message(label, "later"),
                           [&](std::string r) { heads.push_back(std::move(r)); });
    return later_.back();
  };
  // Replied from a task's thread, as the history's list is.
  CommandReply reply = ask("settings");
  std::thread([&] { reply(value); }).join();
  ASSERT_EQ(heads.size(), 1u);
  const json head = json::parse(heads.back());
  ASSERT_TRUE(head.contains("pieces")) << heads.back().substr(0, 200);
  const std::size_t count = head["count"].get<std::size_t>();
  EXPECT_EQ(bridge_.pieced_reply_count("settings"), 1u);
  // Another page, another page's token or an id that is no number take nothing.
  EXPECT_EQ(piece("capture", head["pieces"]), "");
  EXPECT_EQ(reply_text("settings", json{{"token", tokens_["capture"]}, {"piece", head["pieces"]}}.dump()),
            error("this page may not call the application").dump());
  EXPECT_EQ(piece("settings", "1"), "");
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string p = piece("settings", head["pieces"]);
    EXPECT_FALSE(p.empty());
    EXPECT_LE(p.size(), kReplyPieceBytes);
    EXPECT_TRUE(is_valid_utf8(p)) << "piece " << i;
    joined += p;
  }
  EXPECT_EQ(joined, envelope);
  EXPECT_EQ(piece("settings", head["pieces"]), "") << "taken whole, the reply is gone";
  EXPECT_EQ(bridge_.pieced_reply_count("settings"), 0u);

  // A reply that fits one piece is the envelope itself.
  const std::string fits(kReplyPieceBytes - reply_envelope(json("")).size(), 'x');
  ASSERT_EQ(reply_envelope(json(fits)).size(), kReplyPieceBytes);
  heads.clear();
  ask("settings")(json(fits));
  EXPECT_EQ(heads, (std::vector<std::string>{reply_envelope(json(fits))}));

  // A page that stops asking keeps only its newest few replies.
  heads.clear();
  for (std::size_t i = 0; i <= kPiecedRepliesPerPage; ++i) ask("capture")(json{{"i", i}, {"text", text}});
  ASSERT_EQ(heads.size(), kPiecedRepliesPerPage + 1);
  EXPECT_EQ(bridge_.pieced_reply_count("capture"), kPiecedRepliesPerPage);
  EXPECT_EQ(piece("capture", json::parse(heads.front())["pieces"]), "");
  EXPECT_EQ(whole("capture", heads.back()), ok(json{{"i", kPiecedRepliesPerPage}, {"text", text}}));

  // A new document takes nothing the old one left; a reply the old one asked
  // for that is ready only afterwards is not kept at all.
  heads.clear();
  ask("settings")(value);
  CommandReply late = ask("settings");
  bridge_.document_changed("settings", DocumentEvent::Started);
  EXPECT_EQ(bridge_.pieced_reply_count("settings"), 0u);
  EXPECT_EQ(piece("settings", json::parse(heads.front())["pieces"]), "");
  late(value);
  EXPECT_EQ(json::parse(heads.back()), error("the page changed before its reply was ready"));
  EXPECT_EQ(bridge_.pieced_reply_count("settings"), 0u);
  // The new document's own long replies cross as before.
  heads.clear();
  ask("settings")(value);
  EXPECT_EQ(whole("settings", heads.back()), ok(value));
}

// The renderer is the untrusted side: a message larger than the bound is
// refused unread and reaches no command.
TEST_F(WebBridgeTest, OversizedMessagesAreRefusedUnread) {
  const std::string limit = std::to_string(kBridgeMessageLimit);
  auto with_value = [&](const std::string& cmd, std::size_t total) {
    std::string text = message("settings", cmd, {{"value", ""}});
    const std::size_t at = text.find(R"("value":"")") + 9;
    text.insert(at, total - text.size(), 'k');
    return text;
  };
  const std::string at_limit = with_value("known", kBridgeMessageLimit);
  ASSERT_EQ(at_limit.size(), kBridgeMessageLimit);
  EXPECT_EQ(send("settings", at_limit)["ok"], true);
  ASSERT_EQ(app_calls_.size(), 1u);
  app_calls_.clear();

  const std::string over = with_value("known", kBridgeMessageLimit + 1);
  const json too_long = error("invalid args `args` for command `known`: command known sent more than the " + limit +
                              " bytes a call may carry");
  EXPECT_EQ(send("settings", over), too_long);
  // A host that measured the message before taking it in hands over its head.
  std::vector<std::string> replies;
  bridge_.refuse_oversized("settings", "orvane://app/index.html", std::string_view(over).substr(0, kBridgeMessageHead),
                           [&](std::string r) { replies.push_back(std::move(r)); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(json::parse(replies[0]), too_long);
  // The name as the script escapes it.
  const json quoted = send("settings", with_value("a\"b", kBridgeMessageLimit + 1));
  EXPECT_TRUE(quoted["error"].get<std::string>().starts_with("invalid args `args` for command `a\"b`: ")) << quoted;
  // Not as the bridge's script writes it, or not from our page: not ours.
  const std::string refused = "this page may not call the application";
  EXPECT_EQ(send("settings", "[" + std::string(kBridgeMessageLimit, '1') + "]"), error(refused));
  EXPECT_EQ(send("settings", R"({"cmd":")" + std::string(kBridgeMessageLimit, 'x') + R"("})"), error(refused));
  EXPECT_EQ(send("settings", over, "https://example.com/"), error(refused));
  replies.clear();
  bridge_.refuse_oversized("settings", "https://example.com/", over.substr(0, kBridgeMessageHead),
                           [&](std::string r) { replies.push_back(std::move(r)); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(json::parse(replies[0]), error(refused));
  EXPECT_TRUE(app_calls_.empty());
}

// A page's script may write any text it likes (JSON.stringify replaced), so
// nesting is bounded where the message is read: a settings record at its own
// limit inside the arguments reaches its command; one level more, or a
// hundred thousand, is refused with the command's text before anything is
// built of it.
TEST_F(WebBridgeTest, MessagesNestedPastTheLimitAreRefusedBeforeTheyAreBuilt) {
  const std::string& token = tokens_["settings"];
  // The bridge's script's order: the name, the arguments, the token.
  auto nested = [&](const std::string& cmd, std::size_t levels, const char* open, const char* close) {
    std::string args;
    for (std::size_t i = 1; i < levels; ++i) args += open;
    args += std::string(open).starts_with("[") ? "[]" : "{}";
    for (std::size_t i = 1; i < levels; ++i) args += close;
    return R"({"cmd":)" + json(cmd).dump() + R"(,"args":{"settings":)" + args + R"(},"token":")" + token + R"("})";
  };
  // The message and its arguments are two levels of their own.
  const std::size_t record_limit = kBridgeNestingLimit - 2;
  const std::string refusal =
      "invalid args `args` for command `known`: command known sent a message nested deeper "
      "than the " +
      std::to_string(kBridgeNestingLimit) + " levels a call may carry";
  struct Case {
    std::size_t levels;
    const char* open;
    const char* close;
    bool reaches;
  };
  const Case cases[] = {
      {record_limit, "[", "]", true},
      {record_limit, R"({"a":)", "}", true},
      {record_limit + 1, "[", "]", false},
      {record_limit + 1, R"({"a":)", "}", false},
      {100'000, "[", "]", false},
      // Up to the message limit: half a million levels of lists.
      {(kBridgeMessageLimit - 200) / 2, "[", "]", false},
      {(kBridgeMessageLimit - 200) / 6, R"({"a":)", "}", false},
  };
  for (const Case& c : cases) {
    app_calls_.clear();
    const std::string text = nested("known", c.levels, c.open, c.close);
    ASSERT_LE(text.size(), kBridgeMessageLimit);
    const json reply = send("settings", text);
    if (c.reaches) {
      ASSERT_EQ(app_calls_.size(), 1u) << c.levels << c.open;
      // What arrives is the tree as sent, moved rather than copied.
      const json* at = &(*app_calls_[0].args)["settings"];
      std::size_t depth = 0;
      while (at->is_structured() && !at->empty()) at = at->is_array() ? &(*at)[0] : &(*at)["a"], ++depth;
      EXPECT_EQ(depth + 1, c.levels) << c.open;
      EXPECT_EQ(reply["ok"], true);
    } else {
      EXPECT_EQ(reply, error(refusal)) << c.levels << c.open;
      EXPECT_TRUE(app_calls_.empty()) << c.levels << c.open;
    }
  }
  // Deep where the bridge reads its own members: the token, a piece's id.
  EXPECT_EQ(send("settings",
                 R"({"cmd":"known","args":{},"token":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}"),
            error(refusal));
  // Not as the bridge's script writes it, or not from our page: not ours.
  const std::string refused = "this page may not call the application";
  EXPECT_EQ(send("settings", std::string(300'000, '[') + std::string(300'000, ']')), error(refused));
  EXPECT_EQ(send("settings", R"({"token":")" + token + R"(","cmd":"known","args":)" + std::string(300'000, '[') +
                                 std::string(300'000, ']') + "}"),
            error(refused));
  EXPECT_EQ(send("settings", nested("known", 100'000, "[", "]"), "https://example.com/"), error(refused));
  // A service command's name is the command's too.
  EXPECT_EQ(send("capture", R"({"cmd":"plugin:event|listen","args":)" + std::string(1000, '[') +
                                std::string(1000, ']') + R"(,"token":")" + tokens_["capture"] + R"("})"),
            error("invalid args `args` for command `plugin:event|listen`: command plugin:event|listen sent a message "
                  "nested deeper than the " +
                  std::to_string(kBridgeNestingLimit) + " levels a call may carry"));
  EXPECT_TRUE(app_calls_.empty());
  // The bridge goes on answering.
  EXPECT_EQ(call("settings", "known", {{"id", "x"}}), ok(json{{"args", {{"id", "x"}}}, {"from", "settings"}}));
}

// A host hands in its own message handler; the window's token and label go
// in as JSON strings, and no placeholder is left for a page to see.
TEST(WebBridgePageScript, CarriesTheHostsHandlerTheTokenAndTheLabel) {
  const std::string script = page_bridge_script("window.host && window.host.bridge", "0a1b", "drag-token");
  EXPECT_TRUE(script.starts_with("(() => {\n")) << script;
  EXPECT_TRUE(script.ends_with("})();")) << script;
  EXPECT_NE(script.find("\n  const handler = window.host && window.host.bridge;\n"), std::string::npos) << script;
  EXPECT_NE(script.find("\n  const token = \"0a1b\";\n"), std::string::npos) << script;
  EXPECT_NE(script.find("\n  const label = \"drag-token\";\n"), std::string::npos) << script;
  for (std::string_view placeholder : {"__HANDLER__", "__TOKEN__", "__LABEL__"}) {
    EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
  }
}

TEST(WebBridgeAddresses, OurOriginAndOutsideLinks) {
  struct Case {
    std::string_view uri;
    std::optional<std::string_view> path;
  };
  const Case cases[] = {
      {"orvane://app", ""},
      {"orvane://app/", "/"},
      {"orvane://app/index.html?view=capture#top", "/index.html"},
      {"orvane://app/assets/a.js#x?y", "/assets/a.js"},
      {"orvane://application/index.html", std::nullopt},
      {"orvane://app?view=capture", std::nullopt},
      {"orvane://other/index.html", std::nullopt},
      {"https://app/index.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app_uri_path(c.uri), c.path) << c.uri;
    EXPECT_EQ(is_app_uri(c.uri), c.path.has_value()) << c.uri;
  }
  for (std::string_view uri : {"https://example.com/", "http://example.com/", "mailto:a@example.com"}) {
    EXPECT_TRUE(opens_in_browser(uri)) << uri;
  }
  for (std::string_view uri : {"file:///etc/passwd", "javascript:alert(1)", "orvane://app/", "ftp://x/", ""}) {
    EXPECT_FALSE(opens_in_browser(uri)) << uri;
  }
}

}  // namespace
}  // namespace orvane
