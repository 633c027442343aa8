// The GTK + WebKitGTK shell with real windows and pages under an X server:
// the command bridge, its permission check, the event bridge, window rules,
// the overlay from many threads, and a screenshot of each window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/capture_overlay.h"
#include "app/command_dispatcher.h"
#include "app/program_commands.h"
#include "config/settings_json.h"
#include "context/app_context.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/page_dialogs.h"
#include "support/gtk_loop.h"
#include "support/page_script.h"
#include "support/program_command_bodies.h"

namespace orvane {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

using testing::spin_until;

// Runs `body` in the page; a page that gave no answer fails the test.
json run_js(WebKitWebView* view, const std::string& body) {
  json answer = testing::run_js(view, body);
  EXPECT_FALSE(answer.is_discarded()) << body;
  return answer;
}

// invoke() from the page: {"ok": true, "value": …} or {"ok": false, "error": …}.
json invoke_from(WebKitWebView* view, const std::string& command, const json& args = json::object()) {
  return run_js(view, "try { return { ok: true, value: await window.orvaneNative.invoke(" + json(command).dump() +
                          ", " + args.dump() + ") }; } catch (e) { return { ok: false, error: e }; }");
}

// Every navigation a web view asks about, seen before the shell's own
// handler decides it (an emission hook runs ahead of the handlers, in the
// same emission): once seen, it has been decided.
class PolicyDecisions {
 public:
  PolicyDecisions() {
    signal_ = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    hook_ = g_signal_add_emission_hook(signal_, 0, &PolicyDecisions::record, this, nullptr);
  }
  ~PolicyDecisions() { g_signal_remove_emission_hook(signal_, hook_); }
  PolicyDecisions(const PolicyDecisions&) = delete;
  PolicyDecisions& operator=(const PolicyDecisions&) = delete;
  // Asked about, and its emission over.
  bool seen(const std::string& uri) const {
    for (const auto& u : decided_) {
      if (u == uri) return true;
    }
    return false;
  }

 private:
  static gboolean record(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
    auto* self = static_cast<PolicyDecisions*>(data);
    if (count < 2) return TRUE;
    auto* decision = static_cast<WebKitPolicyDecision*>(g_value_get_object(&values[1]));
    if (!WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision)) return TRUE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The handlers run once the hook returns, in this same emission; the
    // test reads the record only after the main loop has gone on.
    if (uri) self->decided_.emplace_back(uri);
    return TRUE;
  }
  guint signal_ = 0;
  gulong hook_ = 0;
  std::vector<std::string> decided_;
};

std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Pages that record every event they hear, per listener.
const char* kTestPage = R"(<!doctype html><html><head><meta charset="utf-8">
<script type="module" src="/assets/test.js"></script></head><body><p id="root">test</p></body></html>)";
const char* kTestScript = R"(
window.heard = [];
window.ready = (async () => {
  const n = window.orvaneNative;
  if (!n) return false;
  for (const name of ["capture-state", "settings-updated", "update-status", "order"]) {
    await n.listen(name, (p) => window.heard.push({ name, target: "any", p }));
  }
  await n.listen("capture-state", (p) => window.heard.push({ name: "capture-state", target: "settings", p }),
                 { target: "settings" });
  return true;
})();
)";

struct TestAssets {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  std::vector<AssetEntry> entries;
  TestAssets() {
    files.emplace_back("/index.html", compress(kTestPage));
    files.emplace_back("/assets/test.js", compress(kTestScript));
    for (auto& [key, data] : files) entries.push_back({key, data.data(), data.size(), 0});
  }
};

class GtkShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X server (xvfb-run)";
    assets_ = new TestAssets;
    table_ = new AssetTable(assets_->entries);
    grants_ = new CommandGrantTable(default_command_grants());
    context_ = new AppContext(build_app_context(*table_));
    shell_ = new GtkShell(GtkShellOptions{.assets = table_,
                                          .grants = grants_,
                                          .open_external = [](const std::string& uri) { opened_.push_back(uri); },
                                          .web_process_folder = std::filesystem::path(ORVANE_WEB_PROCESS_DIR),
                                          .keep_memory_while_shown = {"settings"},
                                          .window_icon = context_->default_icon,
                                          .version = context_->version_text,
                                          .product_name = context_->product_name,
                                          .identifier = context_->identifier});
    shell_->set_command_hook([](CommandCall call) { return hook_ ? hook_(std::move(call)) : false; });
    shell_->set_close_hook([](const std::string& label) {
      if (label != "settings") return true;
      (void)shell_->hide_window(label);
      return false;
    });
    shell_->create_windows(context_->windows);
    ASSERT_TRUE(spin_until([] {
      return shell_->page_loaded("settings") && shell_->page_loaded("capture") && shell_->page_loaded("drag-token");
    }));
    for (const char* label : {"settings", "capture", "drag-token"}) {
      // The page's module may still be on its way when the load is reported.
      json ready;
      ASSERT_TRUE(spin_until([&] {
        ready = run_js(shell_->web_view(label), "return window.ready === undefined ? 'wait' : await window.ready;");
        return ready != json("wait");
      }));
      ASSERT_EQ(ready, json(true)) << label;
    }
  }
  static void TearDownTestSuite() {
    delete shell_;
    delete context_;
    delete grants_;
    delete table_;
    delete assets_;
  }
  void SetUp() override {
    hook_ = nullptr;
    for (const char* label : {"settings", "capture", "drag-token"}) run_js(view(label), "window.heard = []; return 1;");
  }
  static WebKitWebView* view(const char* label) { return shell_->web_view(label); }
  static json heard(const char* label) { return run_js(view(label), "return window.heard;"); }

  static inline TestAssets* assets_ = nullptr;
  static inline AssetTable* table_ = nullptr;
  static inline CommandGrantTable* grants_ = nullptr;
  static inline AppContext* context_ = nullptr;
  static inline GtkShell* shell_ = nullptr;
  static inline std::function<bool(CommandCall)> hook_;
  static inline std::vector<std::string> opened_;
};

TEST_F(GtkShellTest, WindowsAreCreatedHiddenWithTheirFlags) {
  for (const char* label : {"settings", "capture", "drag-token"}) {
    GtkWindow* w = GTK_WINDOW(shell_->gtk_window(label));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w))) << label;
    EXPECT_FALSE(gtk_window_get_decorated(w)) << label;
    EXPECT_STREQ(gtk_window_get_title(w), "Orvane");
  }
  GtkWindow* settings = GTK_WINDOW(shell_->gtk_window("settings"));
  EXPECT_TRUE(gtk_window_get_resizable(settings));
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(settings));
  for (const char* label : {"capture", "drag-token"}) {
    GtkWindow* w = GTK_WINDOW(shell_->gtk_window(label));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(w)) << label;
    GdkVisual* visual = gtk_widget_get_visual(GTK_WIDGET(w));
    EXPECT_EQ(visual, gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(w)))) << label;
  }
  // The settings window keeps its minimum size: asked for less, it comes
  // down to that size and no further.
  ASSERT_TRUE(shell_->show_window("settings"));
  gtk_window_resize(settings, 100, 100);
  int w = 0, h = 0;
  EXPECT_TRUE(spin_until(
      [&] {
        gtk_window_get_size(settings, &w, &h);
        return w <= 760 && h <= 620;
      },
      30s));
  EXPECT_EQ(w, 760);
  EXPECT_EQ(h, 620);
  ASSERT_TRUE(shell_->hide_window("settings"));
}

// The shell's message dialogs on screen now.
std::vector<GtkMessageDialog*> shown_message_dialogs() {
  std::vector<GtkMessageDialog*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      out.push_back(GTK_MESSAGE_DIALOG(l->data));
  }
  g_list_free(all);
  return out;
}

// A page's confirm() asks in the program's own dialog, modal to the page's
// window, with the page's question unchanged; only the accept button gives
// consent, and the page runs on once it is answered.
TEST_F(GtkShellTest, ConfirmAsksInTheProgramsDialogAndHearsItsAnswer) {
  ASSERT_TRUE(shell_->show_window("settings"));
  const std::string question = "すべての録音履歴を削除しますか？この操作は取り消せません。";
  enum class Answer { Accept, Cancel, CloseWindow };
  for (auto [answer, consent] :
       {std::pair{Answer::Accept, true}, std::pair{Answer::Cancel, false}, std::pair{Answer::CloseWindow, false}}) {
    SCOPED_TRACE(static_cast<int>(answer));
    // The page is held inside confirm() until the dialog is answered: the
    // call is started here and its answer collected afterwards.
    struct Pending {
      bool done = false;
      json answer;
    };
    auto* pending = new Pending;  // a late answer after a failed test still finds it
    const std::string script = "return confirm(" + json(question).dump() + ");";
    webkit_web_view_call_async_javascript_function(
        view("settings"), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          p->answer = value && jsc_value_is_boolean(value) ? json(static_cast<bool>(jsc_value_to_boolean(value)))
                                                           : json("not a boolean");
          if (value) g_object_unref(value);
          p->done = true;
        },
        pending);
    std::vector<GtkMessageDialog*> dialogs;
    ASSERT_TRUE(spin_until([&] { return (dialogs = shown_message_dialogs()).size() == 1; }));
    GtkMessageDialog* dialog = dialogs[0];
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Orvane");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(shell_->gtk_window("settings")));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_EQ(std::string(text ? text : ""), question);
    g_free(text);
    GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(accept && cancel);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(accept)), "削除");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(cancel)), "キャンセル");
    switch (answer) {
      case Answer::Accept: gtk_button_clicked(GTK_BUTTON(accept)); break;
      case Answer::Cancel: gtk_button_clicked(GTK_BUTTON(cancel)); break;
      case Answer::CloseWindow: gtk_window_close(GTK_WINDOW(dialog)); break;
    }
    ASSERT_TRUE(spin_until([&] { return pending->done; }));
    EXPECT_EQ(pending->answer, json(consent));
    delete pending;
    EXPECT_TRUE(shown_message_dialogs().empty());
  }
  ASSERT_TRUE(shell_->hide_window("settings"));
}

// The web process gives back what the pages' work left once they have gone
// quiet, at the shell's request rather than a poll's: after a card's show
// and hide, one release and then nothing due or on its way, as while
// nothing happens. While the settings window is shown its page keeps its
// caches; its hide brings the release.
TEST_F(GtkShellTest, TheWebProcessReleasesMemoryAfterWorkAndNotUnderTheUsersHands) {
  ASSERT_TRUE(engine_memory_release_present()) << "this engine lacks the release: the shell polls instead";
  const WebProcessMemory& memory = shell_->web_process_memory();
  ASSERT_TRUE(spin_until([&] { return memory.settled(); }));
  const std::uint64_t before = memory.releases();
  ASSERT_TRUE(shell_->show_window("capture"));
  ASSERT_TRUE(shell_->hide_window("capture"));
  ASSERT_TRUE(spin_until([&] { return memory.releases() > before && memory.settled(); }));
  EXPECT_EQ(memory.releases(), before + 1);

  ASSERT_TRUE(shell_->show_window("settings"));
  EXPECT_EQ(invoke_from(view("settings"), "plugin:window|is_visible"), (json{{"ok", true}, {"value", true}}));
  ASSERT_TRUE(spin_until([&] { return memory.settled(); }));
  EXPECT_EQ(memory.releases(), before + 1);
  ASSERT_TRUE(shell_->hide_window("settings"));
  ASSERT_TRUE(spin_until([&] { return memory.releases() > before + 1 && memory.settled(); }));
  EXPECT_EQ(memory.releases(), before + 2);
}

// Without our module beside it the engine's poll keeps the process small.
TEST(WebProcessMemoryChoice, ReleasesAreAskedForOnlyWithTheModule) {
  EXPECT_FALSE(releases_on_request(std::nullopt));
  EXPECT_FALSE(releases_on_request(std::filesystem::temp_directory_path() / "orvane-no-such-folder"));
  EXPECT_TRUE(releases_on_request(std::filesystem::path(ORVANE_WEB_PROCESS_DIR)));
}

TEST_F(GtkShellTest, EachPageCallsCommandsWithItsOwnLabel) {
  std::vector<std::string> callers;
  CommandDispatcher dispatcher(nullptr, [](std::function<void()> t) { t(); });
  testing::CommandBodies bodies;
  bodies["get_history"] = [&](const CommandArgs&) -> JsonResult { return json::array({"x"}); };
  bodies["clear_history"] = [&](const CommandArgs&) -> JsonResult {
    return std::unexpected(std::string("履歴を保存できませんでした: \"quoted\" </script>\u2028"));
  };
  testing::add_program_commands(dispatcher, std::move(bodies));
  hook_ = [&](CommandCall call) {
    callers.push_back(call.window_label);
    return dispatcher.dispatch_command(std::move(call));
  };
  for (const char* label : {"settings", "capture", "drag-token"}) {
    EXPECT_EQ(run_js(view(label), "return window.orvaneNative.label;"), json(label));
    EXPECT_EQ(invoke_from(view(label), "get_platform"), (json{{"ok", true}, {"value", kBuildPlatform}})) << label;
    EXPECT_EQ(invoke_from(view(label), "get_history", {{"label", "settings"}}),
              (json{{"ok", true}, {"value", json::array({"x"})}}));
    EXPECT_EQ(invoke_from(view(label), "clear_history"),
              (json{{"ok", false}, {"error", "履歴を保存できませんでした: \"quoted\" </script>\u2028"}}));
    EXPECT_EQ(invoke_from(view(label), "resize_capture_overlay", json::object()),
              (json{{"ok", false},
                    {"error",
                     "invalid args `height` for command `resize_capture_overlay`: command "
                     "resize_capture_overlay missing required key height"}}));
    EXPECT_EQ(invoke_from(view(label), "no_such_command"),
              (json{{"ok", false}, {"error", "Command no_such_command not found"}}));
  }
  // The label comes from the view the message arrived on, whatever the page says.
  EXPECT_EQ(callers, (std::vector<std::string>{"settings", "settings", "settings", "settings", "settings", "capture",
                                               "capture", "capture", "capture", "capture", "drag-token", "drag-token",
                                               "drag-token", "drag-token", "drag-token"}));
}

// The renderer is the untrusted side: a message far larger than any page
// sends is refused unread, and reaches no command body.
TEST_F(GtkShellTest, OversizedMessagesAreRefusedUnread) {
  std::vector<std::pair<std::string, std::size_t>> reached;
  CommandDispatcher dispatcher(nullptr, [](std::function<void()> t) { t(); });
  testing::CommandBodies bodies;
  for (const char* name : {"delete_history_entry", "save_secret"}) {
    bodies[name] = [&reached, name](const CommandArgs& a) -> JsonResult {
      reached.emplace_back(name, a.text(std::string_view(name) == "save_secret" ? "value" : "id").size());
      return json(nullptr);
    };
  }
  testing::add_program_commands(dispatcher, std::move(bodies));
  hook_ = [&](CommandCall call) { return dispatcher.dispatch_command(std::move(call)); };
  const std::string limit = std::to_string(kBridgeMessageLimit);
  struct Case {
    const char* command;
    const char* args;  // a script expression
    bool refused;
  };
  const Case cases[] = {
      {"delete_history_entry", "{ id: 'x'.repeat(16 << 20) }", true},
      {"save_secret", "{ key: 'openrouter', value: 'k'.repeat(16 << 20) }", true},
      // Non-ASCII text counts in bytes as it travels, three for each of these.
      {"save_secret", "{ key: 'openrouter', value: 'あ'.repeat(400 * 1024) }", true},
      // Far more than any real call, still under the bound.
      {"save_secret", "{ key: 'openrouter', value: 'k'.repeat(512 * 1024) }", false},
      {"delete_history_entry", "{ id: 'entry-1' }", false},
  };
  for (const Case& c : cases) {
    reached.clear();
    const json reply =
        run_js(view("settings"), std::string("try { return { ok: true, value: await window.orvaneNative.invoke(") +
                                     json(c.command).dump() + ", " + c.args +
                                     ") }; } catch (e) { return { ok: false, error: e }; }");
    if (c.refused) {
      EXPECT_EQ(reply["ok"], false) << c.args;
      const std::string error =
          reply.contains("error") && reply["error"].is_string() ? reply["error"].get<std::string>() : "";
      EXPECT_TRUE(error.starts_with(std::string("invalid args `args` for command `") + c.command + "`: ")) << error;
      EXPECT_NE(error.find(limit), std::string::npos) << error;
      EXPECT_LT(error.size(), 300u);
      EXPECT_TRUE(reached.empty()) << c.args;
    } else {
      EXPECT_EQ(reply, (json{{"ok", true}, {"value", nullptr}})) << c.args;
      EXPECT_EQ(reached.size(), 1u) << c.args;
    }
  }
  // One that does not start as the bridge's script writes it did not come
  // from our page.
  const json forged = run_js(view("capture"), R"(
    const handler = window.webkit.messageHandlers.orvane;
    return JSON.parse(await handler.postMessage("[" + "1,".repeat(4 << 20) + "1]"));
  )");
  EXPECT_EQ(forged, (json{{"ok", false}, {"error", "this page may not call the application"}}));
}

TEST_F(GtkShellTest, ServiceCommandsNeedTheirGrant) {
  for (const char* label : {"settings", "capture", "drag-token"}) {
    EXPECT_EQ(invoke_from(view(label), "plugin:window|is_maximized"), (json{{"ok", true}, {"value", false}}));
    for (const char* refused : {"plugin:window|set_size", "plugin:window|hide", "plugin:window|set_always_on_top",
                                "plugin:dialog|open", "plugin:autostart|enable", "plugin:global-shortcut|register",
                                "plugin:app|app_hide", "plugin:webview|set_webview_zoom"}) {
      EXPECT_EQ(invoke_from(view(label), refused),
                (json{{"ok", false}, {"error", command_refused_text(refused, label)}}))
          << refused;
    }
  }
  // A granted command the shell does not carry says so.
  EXPECT_FALSE(invoke_from(view("settings"), "plugin:menu|new")["ok"].get<bool>());
  // The version the build read from the front end's package.json.
  EXPECT_EQ(invoke_from(view("capture"), "plugin:app|version"),
            (json{{"ok", true}, {"value", ORVANE_PACKAGE_VERSION}}));
}

TEST_F(GtkShellTest, FramesAndForeignPagesCannotCall) {
  bool reached = false;
  hook_ = [&](CommandCall) { return reached = true; };
  // No token: a frame of the page, or the page posting by hand.
  const json frame = run_js(view("settings"), R"(
    const f = document.createElement("iframe");
    document.body.append(f);
    const handler = f.contentWindow.webkit.messageHandlers.orvane;
    const reply = JSON.parse(await handler.postMessage(JSON.stringify({ cmd: "get_history", args: {} })));
    return { native: typeof f.contentWindow.orvaneNative, reply };
  )");
  EXPECT_EQ(frame["native"], "undefined");
  EXPECT_EQ(frame["reply"]["ok"], false);
  const json forged = run_js(view("capture"), R"(
    const handler = window.webkit.messageHandlers.orvane;
    return JSON.parse(await handler.postMessage(JSON.stringify({ token: "guess", cmd: "get_history", args: {} })));
  )");
  EXPECT_EQ(forged["ok"], false);
  EXPECT_FALSE(reached);

  // Navigation away from our origin is refused; the page stays ours.
  PolicyDecisions decisions;
  run_js(view("drag-token"), "location.href = 'https://example.com/'; return 1;");
  ASSERT_TRUE(spin_until([&] { return decisions.seen("https://example.com/"); }));
  EXPECT_TRUE(std::string(webkit_web_view_get_uri(view("drag-token"))).starts_with("orvane://app/"));
  EXPECT_TRUE(opened_.empty());  // a script's navigation is no link the user followed

  // Content of another origin is refused before it loads; the page stays ours.
  WebKitWebView* foreign = view("drag-token");
  webkit_web_view_load_html(foreign, "<p>foreign</p>", "http://other.test/");
  ASSERT_TRUE(spin_until([&] { return decisions.seen("http://other.test/"); }));
  EXPECT_TRUE(std::string(webkit_web_view_get_uri(foreign)).starts_with("orvane://app/"));
  EXPECT_EQ(run_js(foreign, "return document.body.textContent.includes('foreign');"), json(false));
  EXPECT_FALSE(reached);
}

TEST_F(GtkShellTest, EventsReachListenersByTarget) {
  const json payload = {{"phase", "recording"}, {"text", "a \"quote\" </script> \u2028 \u2029 `${x}` \\ 改行"}};
  ASSERT_TRUE(shell_->emit_to("capture", "capture-state", payload));
  ASSERT_TRUE(shell_->emit_all("update-status", {{"state", "none"}}));
  // A page's events arrive in the order sent: once the last is heard
  // everywhere, whatever the first two reached has arrived.
  ASSERT_TRUE(shell_->emit_all("order", "end"));
  const auto ended = [](const char* label) {
    const json h = heard(label);
    return !h.empty() && h.back()["name"] == "order";
  };
  ASSERT_TRUE(spin_until([&] { return ended("capture") && ended("drag-token") && ended("settings"); }));
  // Sent to "capture": every listener for any target hears it; one registered
  // for "settings" does not. Sent to all: everyone.
  for (const char* label : {"capture", "drag-token", "settings"}) {
    json h = heard(label);
    h.erase(h.size() - 1);
    std::vector<std::string> names;
    for (const auto& e : h) names.push_back(e["name"].get<std::string>() + "/" + e["target"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"capture-state/any", "update-status/any"})) << label << h.dump();
    EXPECT_EQ(h[0]["p"], payload);
  }
  EXPECT_FALSE(shell_->emit_all("bad name!", json::object()));
  EXPECT_TRUE(shell_->emit_to("settings", "activity", {{"phase", "saved"}}));  // nobody listens: fine
}

// A page that is not listening yet (a window loaded hidden at autostart)
// gets what was sent meanwhile when it listens: the last few per event, in
// order, once, and only where the target rule lets it through.
TEST_F(GtkShellTest, EventsSentBeforeThePageListensReachItsFirstListener) {
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(shell_->emit_to("capture", "early", json(i)));
  ASSERT_TRUE(shell_->emit_to("settings", "early-elsewhere", json("for settings")));
  WebKitWebView* page = shell_->web_view("capture");
  // What a listener hears, once a marker sent after it listened has come:
  // events reach a page in the order sent, the held ones first.
  const auto heard_until = [&](const char* list, const char* marker) {
    EXPECT_TRUE(shell_->emit_to("capture", "early", json(marker)));
    EXPECT_TRUE(
        spin_until([&] { return run_js(page, std::string("return window.") + list + ".at(-1);") == json(marker); }));
    json h = run_js(page, std::string("return window.") + list + ";");
    h.erase(h.size() - 1);
    return h;
  };
  run_js(page, R"(
    window.early = [];
    await window.orvaneNative.listen("early", (p) => window.early.push(p));
    await window.orvaneNative.listen("early-elsewhere", (p) => window.early.push(p), { target: "settings" });
    return 1;)");
  json expected = json::array();
  for (int i = 4; i < 20; ++i) expected.push_back(i);
  expected.push_back("for settings");  // sent to "settings", heard by a listener for "settings"
  EXPECT_EQ(heard_until("early", "first end"), expected);
  // Held once: a second listener starts empty, and the first hears new events at once.
  run_js(page, R"(
    window.again = [];
    await window.orvaneNative.listen("early", (p) => window.again.push(p));
    return 1;)");
  EXPECT_EQ(heard_until("again", "live"), json::array());
  EXPECT_EQ(run_js(page, "return window.early.at(-1);"), json("live"));
}

TEST_F(GtkShellTest, EventsFromOtherThreadsKeepTheirOrder) {
  std::thread sender([] {
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(shell_->emit_to("capture", "order", json(i)));
  });
  sender.join();
  ASSERT_TRUE(spin_until([] { return heard("capture").size() >= 200; }));
  const json h = heard("capture");
  for (int i = 0; i < 200; ++i) ASSERT_EQ(h[i]["p"], i);
}

TEST_F(GtkShellTest, TaskRepliesArriveWhileASynchronousCommandRuns) {
  std::atomic<bool> task_replied{false}, sync_running{false};
  CommandDispatcher dispatcher(nullptr, [](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  testing::CommandBodies bodies;
  // The task answers while the synchronous body below holds the event loop.
  bodies["get_settings"] = [&](const CommandArgs&) -> JsonResult {
    while (!sync_running.load()) std::this_thread::yield();
    return json{{"from", "task"}};
  };
  // A synchronous body that keeps the event loop busy in a nested loop, as
  // the folder picker does, until the page has its task reply.
  bodies["pick_obsidian_folder"] = [&](const CommandArgs&) -> JsonResult {
    sync_running = true;
    spin_until([&] { return task_replied.load(); }, 30s);
    return json(nullptr);
  };
  testing::add_program_commands(dispatcher, std::move(bodies));
  hook_ = [&](CommandCall call) {
    if (call.name == "get_settings") {
      auto reply = call.reply;
      call.reply = [&, reply](JsonResult r) {
        reply(std::move(r));
        // Queued behind the reply itself, so it is set once the reply went out.
        shell_->run_on_main([&] { task_replied = true; });
      };
    }
    return dispatcher.dispatch_command(std::move(call));
  };
  const json order = run_js(view("settings"), R"(
    const seen = [];
    const slow = window.orvaneNative.invoke("pick_obsidian_folder").then(() => seen.push("sync"));
    const task = window.orvaneNative.invoke("get_settings").then((v) => seen.push(v.from));
    await Promise.all([slow, task]);
    return seen;
  )");
  EXPECT_EQ(order, (json{"task", "sync"}));
}

TEST_F(GtkShellTest, WindowCommandsActOnTheCallersWindow) {
  ASSERT_TRUE(shell_->show_window("settings"));
  EXPECT_TRUE(spin_until([] { return gtk_widget_get_visible(shell_->gtk_window("settings")); }));
  EXPECT_EQ(invoke_from(view("settings"), "plugin:window|close"), (json{{"ok", true}, {"value", nullptr}}));
  // Closing the settings window only hides it; its page lives on.
  EXPECT_TRUE(spin_until([] { return !gtk_widget_get_visible(shell_->gtk_window("settings")); }));
  EXPECT_EQ(run_js(view("settings"), "return window.orvaneNative.label;"), json("settings"));
  EXPECT_EQ(invoke_from(view("settings"), "plugin:window|minimize")["ok"], true);
  EXPECT_FALSE(invoke_from(view("capture"), "plugin:window|start_dragging")["ok"].get<bool>());  // no button held
}

// "終了" asks for the end of the loop with code 0: the exit step runs on the
// event-loop thread and run() hands back the code.
TEST_F(GtkShellTest, ExitRequestEndsTheLoopAfterTheExitStep) {
  std::thread::id exit_thread;
  // Asked from another thread before the loop runs: the request waits in
  // the loop's queue.
  std::thread([] { shell_->request_exit(0); }).join();
  const int code = shell_->run([&] { exit_thread = std::this_thread::get_id(); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(exit_thread, std::this_thread::get_id());
}

// A window request made on the event-loop thread by a body that holds a lock
// must not run a task queued for that thread (the task may want the lock).
TEST_F(GtkShellTest, AWindowRequestOnTheLoopThreadRunsNoQueuedTask) {
  std::mutex state_lock;
  std::atomic<bool> ran{false}, ran_under_lock{false};
  std::thread([&] {
    shell_->run_on_main([&] {
      if (!state_lock.try_lock()) {
        ran_under_lock = true;
      } else {
        state_lock.unlock();
      }
      ran = true;
    });
  }).join();
  {
    std::lock_guard held(state_lock);
    ASSERT_TRUE(shell_->hide_window("drag-token"));
    ASSERT_TRUE(shell_->set_window_size("capture", 298, 121));
  }
  ASSERT_TRUE(spin_until([&] { return ran.load(); }));
  EXPECT_FALSE(ran_under_lock);
}

// Shows, hides and resizes of the capture overlay from task threads while the
// event-loop thread does the same: no deadlock, every show counted.
TEST_F(GtkShellTest, OverlayFromManyThreadsNeverDeadlocks) {
  CaptureOverlay overlay(*shell_);
  std::atomic<int> running{4};
  std::atomic<std::uint64_t> shows{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        switch ((i + t) % 4) {
          case 0:
            (void)overlay.show_compact();
            ++shows;
            break;
          case 1:
            (void)overlay.show_capture_overlay(480, 200, true, true);
            ++shows;
            break;
          case 2: (void)overlay.fit_capture_overlay(i % 220); break;
          case 3: (void)overlay.hide_overlay_if_current(overlay.overlay_generation()); break;
        }
      }
      --running;
    });
  }
  int main_ops = 0;
  const bool finished = spin_until(
      [&] {
        // The event-loop thread takes overlay_lock itself between iterations.
        (void)overlay.show_compact();
        ++shows;
        (void)overlay.hide_capture_overlay();
        ++main_ops;
        return running.load() == 0;
      },
      120s);
  for (auto& w : workers) w.join();
  ASSERT_TRUE(finished);
  EXPECT_GT(main_ops, 0);
  EXPECT_EQ(overlay.overlay_generation(), shows.load());
  ASSERT_TRUE(overlay.hide_capture_overlay());
  EXPECT_TRUE(spin_until([] { return !gtk_widget_get_visible(shell_->gtk_window("capture")); }));
  // A placement reaches the real window: the expanded card at the bottom centre
  // (this page holds no card: the test says it does).
  ASSERT_TRUE(overlay.show_capture_overlay(480, 200, true, false));
  ASSERT_TRUE(overlay.card_ready(overlay.overlay_generation()));
  overlay.card_drawn(overlay.overlay_generation());
  GdkWindow* gdk = nullptr;
  int gx = 0, gy = 0, gw = 0, gh = 0;
  auto monitor = shell_->window_monitor("capture");
  ASSERT_TRUE(monitor && *monitor);
  const int want_x = (*monitor)->x + (static_cast<int>((*monitor)->width) - 480) / 2;
  const int want_y = (*monitor)->y + static_cast<int>((*monitor)->height) - 224;
  EXPECT_TRUE(spin_until(
      [&] {
        gdk = gtk_widget_get_window(shell_->gtk_window("capture"));
        gdk_window_get_origin(gdk, &gx, &gy);
        gdk_window_get_geometry(gdk, nullptr, nullptr, &gw, &gh);
        return gx == want_x && gy == want_y && gw == 480 && gh == 200;
      },
      10s))
      << gx << "," << gy << " " << gw << "x" << gh;
  ASSERT_TRUE(overlay.hide_capture_overlay());
}

}  // namespace
}  // namespace orvane
