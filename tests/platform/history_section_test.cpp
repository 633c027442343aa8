// The settings window's history section with the front end compiled into the
// program, under an X server: a history whose list is a long reply reaches
// the page whole through the bridge's pieces, is shown, and is deleted from
// and cleared from the page, the commands running on the task pool.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "app/command_dispatcher.h"
#include "app/program_commands.h"
#include "base/task_runtime.h"
#include "config/settings_json.h"
#include "context/app_context.h"
#include "context/web_bridge.h"
#include "platform/gtk/gtk_shell.h"
#include "services/history_store.h"
#include "support/embedded_shell.h"
#include "support/gtk_clipboard.h"
#include "support/gtk_loop.h"
#include "support/private_desktop.h"
#include "support/program_command_bodies.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using json = nlohmann::ordered_json;
using testing::spin_until;

// Runs `body` (an async function body returning a JSON-able value) in the page.
json run_js(WebKitWebView* view, const std::string& body) {
  const std::string script = "return JSON.stringify(await (async () => {" + body + "})());";
  GAsyncResult* result = testing::await_async([&](GAsyncReadyCallback done, gpointer data) {
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, done,
                                                   data);
  });
  if (!result) return json{{"scriptError", "no answer"}};
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
  g_object_unref(result);
  if (!value) {
    json failure = {{"scriptError", error ? error->message : "script failed"}};
    if (error) g_error_free(error);
    return failure;
  }
  char* text = jsc_value_to_string(value);
  json answer = json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  g_object_unref(value);
  return answer;
}

// Waits in the page until `condition` (a script expression) holds.
json wait_in_page(WebKitWebView* view, const std::string& condition, const std::string& then) {
  return run_js(view, "while (!(" + condition + ")) await new Promise(r => setTimeout(r, 20)); " + then);
}

void save_snapshot(WebKitWebView* view, const std::string& name) {
  GAsyncResult* result = testing::await_async([&](GAsyncReadyCallback done, gpointer data) {
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, done,
                                 data);
  });
  ASSERT_NE(result, nullptr);
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(view, result, nullptr);
  g_object_unref(result);
  ASSERT_NE(surface, nullptr);
  std::filesystem::create_directories(ORVANE_ARTIFACT_DIR);
  const auto path = std::filesystem::path(ORVANE_ARTIFACT_DIR) / (name + ".png");
  EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
}

// Texts that a cut of the reply could spoil: characters of one to four
// bytes, the line separator, quotation marks, reverse solidi, line ends.
std::vector<HistoryEntry> long_history(std::size_t count) {
  std::vector<HistoryEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text = "会議のメモ " + std::to_string(i) + "\n";
    while (text.size() < 16'000) text += "次の打ち合わせは火曜日。\u2028 \"引用\" \\ é 😀 tab\tend\r\n";
    entries.push_back({"id-" + std::to_string(i), "2025-03-07 09:40:12", i % 2 == 0 ? "obsidian" : "paste",
                       std::move(text), i % 3 == 0,
                       i % 2 == 0 ? std::optional<std::string>("2025-03-07.md") : std::nullopt});
  }
  return entries;
}

// The settings window of the built pages with the program's history
// commands over a stored history, the history section shown.
class HistoryWindow {
 public:
  explicit HistoryWindow(std::vector<HistoryEntry> entries)
      : entries_(std::move(entries)),
        paths_(dir_.path() / "roaming", dir_.path() / "local", dir_.path() / "resources"),
        file_(*history_file_path(paths_)),
        context_(build_app_context(embedded_asset_table())),
        shell_(testing::embedded_shell_options(context_)),
        dispatcher_([](const json& v) { return settings_from_value(v); },
                    [this](std::function<void()> t) { runtime_.spawn_blocking(std::move(t)); }) {}
  ~HistoryWindow() { runtime_.stop(); }

  // Opens the window; false (with the reason in `failure`) when it cannot.
  bool open() {
    if (!save_history(file_, entries_)) return fail("the history could not be stored");
    testing::CommandBodies bodies;
    // What the window asks at start, answered as a fresh install would.
    bodies["get_settings"] = [](const CommandArgs&) -> JsonResult { return settings_to_json(default_app_settings()); };
    bodies["get_update_status"] = [](const CommandArgs&) -> JsonResult {
      return json{
          {"state", "none"}, {"version", nullptr}, {"notes", nullptr}, {"progress", nullptr}, {"error", nullptr}};
    };
    bodies["get_secret_status"] = [](const CommandArgs&) -> JsonResult {
      return json{{"openrouter", false}, {"compatible", false}, {"soniox", false}};
    };
    bodies["list_audio_devices"] = [](const CommandArgs&) -> JsonResult {
      return json::array({"システム既定のマイク"});
    };
    bodies["list_whisper_models"] = [](const CommandArgs&) -> JsonResult { return json::array(); };
    bodies["whisper_backend_status"] = [](const CommandArgs&) -> JsonResult {
      return json{{"downloaded", false}, {"bundled", false}, {"sizeBytes", 0}};
    };
    bodies["get_sound_effects_library"] = [this](const CommandArgs&) -> JsonResult {
      return json{{"folder", (dir_.path() / "sounds").string()}, {"files", json::array()}};
    };
    bodies["get_history"] = [this](const CommandArgs&) -> JsonResult { return get_history(paths_); };
    bodies["delete_history_entry"] = [this](const CommandArgs& a) -> JsonResult {
      return null_or_error(delete_history_entry(paths_, a.text("id")));
    };
    bodies["clear_history"] = [this](const CommandArgs&) -> JsonResult { return null_or_error(clear_history(paths_)); };
    testing::add_program_commands(dispatcher_, std::move(bodies));
    shell_.set_command_hook([this](CommandCall call) { return dispatcher_.dispatch_command(std::move(call)); });
    shell_.create_windows(context_.windows);
    if (!shell_.show_window("settings")) return fail("the settings window did not show");
    if (!spin_until([&] { return shell_.page_loaded("settings"); })) return fail("the settings page did not load");
    if (wait_in_page(view(), "document.querySelector('.settings-nav__item')", "return true;") != json(true))
      return fail("the settings page did not start");
    return true;
  }

  // Enters the history section and waits until it counts every entry.
  json show_section() {
    const std::string nav =
        "[...document.querySelectorAll('.settings-nav__item')].find(b => b.textContent.includes('録音履歴')).click();";
    if (run_js(view(), nav + "return 1;") != json(1)) return json("no navigation item");
    const std::string count = std::to_string(entries_.size()) + " 件";
    return wait_in_page(view(),
                        "document.querySelector('.history-toolbar__count')?.textContent === " + json(count).dump(),
                        "return document.querySelectorAll('.history-item').length;");
  }

  WebKitWebView* view() { return shell_.web_view("settings"); }
  const std::vector<HistoryEntry>& entries() const { return entries_; }
  const AppPaths& paths() const { return paths_; }
  const std::filesystem::path& file() const { return file_; }
  const std::string& failure() const { return failure_; }

 private:
  bool fail(std::string why) {
    failure_ = std::move(why);
    return false;
  }

  testing::TempDir dir_;
  std::vector<HistoryEntry> entries_;
  AppPaths paths_;
  std::filesystem::path file_;
  AppContext context_;
  GtkShell shell_;
  TaskRuntime runtime_;
  CommandDispatcher dispatcher_;
  std::string failure_;
};

// Each test process has a desktop of its own: an X server, a session bus and
// an accessibility bus, made before GTK first opens the display.
class HistorySection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = new testing::PrivateDesktop({.window_manager = false, .accessibility = true});
    if (!desktop_->ready()) return;
    desktop_->adopt();
    gtk_ready_ = gtk_init_check(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(desktop_->ready()) << desktop_->log();
    ASSERT_TRUE(gtk_ready_) << "no display at " << desktop_->display();
  }

  // The window over `entries`, open; null (a failure noted) when it cannot be.
  std::unique_ptr<HistoryWindow> open(std::vector<HistoryEntry> entries) {
    auto window = std::make_unique<HistoryWindow>(std::move(entries));
    if (window->open()) return window;
    ADD_FAILURE() << window->failure();
    return nullptr;
  }

  static inline testing::PrivateDesktop* desktop_ = nullptr;
  static inline bool gtk_ready_ = false;
};

TEST_F(HistorySection, ALongHistoryIsShownDeletedFromAndCleared) {
  const auto window = open(long_history(60));
  ASSERT_TRUE(window);
  const auto& entries = window->entries();
  const std::string stored_list = get_history(window->paths()).dump();
  ASSERT_GT(reply_envelope(get_history(window->paths())).size(), 3 * kReplyPieceBytes);
  WebKitWebView* view = window->view();

  // The list as the page's call receives it: the stored list, byte for byte.
  const json listed = run_js(view, "return await window.orvaneNative.invoke('get_history');");
  EXPECT_EQ(listed.dump(), stored_list);

  // The section shows every entry with its whole text from the frame that
  // first shows the list.
  ASSERT_EQ(window->show_section(), json(60));
  const json section = run_js(view,
                              "const items = [...document.querySelectorAll('.history-item')];"
                              "return { texts: items.map(i => i.querySelector('.history-item__text').textContent),"
                              "  file: items[0].querySelector('.history-item__file')?.textContent ?? null };");
  ASSERT_TRUE(section.is_object()) << section.dump().substr(0, 300);
  ASSERT_EQ(section["texts"].size(), 60u);
  // The page keeps line ends as they are; the shown text is the stored one.
  for (std::size_t i = 0; i < 60; ++i) EXPECT_EQ(section["texts"][i], entries[i].text) << "entry " << i;
  EXPECT_EQ(section["file"], "2025-03-07.md");
  save_snapshot(view, "history-section");

  // "削除" of the first entry: gone from the page once gone from the file.
  ASSERT_EQ(run_js(view,
                   "document.querySelector('.history-item .history-item__actions button:last-child').click();"
                   "return 1;"),
            json(1));
  EXPECT_EQ(
      wait_in_page(view, "document.querySelector('.history-toolbar__count')?.textContent === '59 件'",
                   "return document.querySelector('.history-item__text').textContent.startsWith('会議のメモ 1\\n');"),
      json(true));
  const auto left = load_history(window->file());
  ASSERT_EQ(left.size(), 59u);
  EXPECT_EQ(left.front().id, "id-1");

  // "すべて削除", confirmed: the file holds "[]" once the page says so.
  EXPECT_EQ(run_js(view,
                   "window.confirm = () => true;"
                   "[...document.querySelectorAll('.history-toolbar button')].find(b => b.textContent.includes("
                   "'すべて削除')).click(); return 1;"),
            json(1));
  EXPECT_EQ(wait_in_page(view, "document.querySelector('.history-empty')?.textContent === '録音履歴はまだありません。'",
                         "return true;"),
            json(true));
  EXPECT_EQ(testing::read_file(window->file()), "[]");
}

// A text as a copy of the page gives it: the rendered line breaks, so a
// stored CR LF comes as LF.
std::string as_copied(std::string text) {
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
  return text;
}

TEST_F(HistorySection, SelectAllAndCopyGiveEveryTextWhole) {
  const auto window = open(long_history(60));
  ASSERT_TRUE(window);
  ASSERT_EQ(window->show_section(), json(60));
  // Ctrl+A and Ctrl+C in the window: most of the texts are far below the view.
  const auto copied = testing::clipboard_text_after(
      [&] {
        webkit_web_view_execute_editing_command(window->view(), WEBKIT_EDITING_COMMAND_SELECT_ALL);
        webkit_web_view_execute_editing_command(window->view(), WEBKIT_EDITING_COMMAND_COPY);
      },
      [](const auto& done) { return spin_until(done); });
  ASSERT_TRUE(copied) << "nothing was copied";
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < 60; ++i) {
    if (copied->find(as_copied(window->entries()[i].text)) == std::string::npos) missing.push_back(i);
  }
  EXPECT_EQ(missing, std::vector<std::size_t>{}) << "entries whose text is not whole in the copy";
}

// The accessibility tree of this process as a screen reader reads it, from
// a reader of its own (this process answers for its windows on its main
// loop, which spins meanwhile): its nodes in document order.
json accessibility_tree(const testing::PrivateDesktop& desktop) {
  const auto out = desktop.dir().path() / "tree.json";
  std::filesystem::remove(out);
  const pid_t reader = testing::spawn_child({ATSPI_TREE, std::to_string(getpid())}, desktop.env(),
                                            {out, desktop.dir().path() / "desktop.log"});
  if (reader <= 0) return json();
  int status = 0;
  if (!spin_until([&] { return waitpid(reader, &status, WNOHANG) == reader; })) {
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    return json();
  }
  return json::parse(testing::read_file(out), nullptr, false);
}

// The list items of the tree, each with the text of its text box (the
// paragraph below it).
std::vector<std::string> item_texts(const json& tree) {
  std::vector<std::string> texts;
  if (!tree.is_array()) return texts;
  int item_depth = -1;
  for (const auto& node : tree) {
    const int depth = node.value("depth", 0);
    if (item_depth >= 0 && depth <= item_depth) item_depth = -1;
    if (node.value("role", "") == "list item") {
      item_depth = depth;
      texts.emplace_back();
    } else if (item_depth >= 0 && depth == item_depth + 1 && node.value("role", "") == "paragraph") {
      texts.back() = node.value("text", "");
    }
  }
  return texts;
}

TEST_F(HistorySection, ItemsAreInTheAccessibilityTree) {
  const auto window = open(long_history(60));
  ASSERT_TRUE(window);
  ASSERT_EQ(window->show_section(), json(60));
  const auto& entries = window->entries();
  // Every item, and the texts on screen whole, as a screen reader finds them.
  std::vector<std::string> texts;
  const bool listed = spin_until([&] {
    texts = item_texts(accessibility_tree(*desktop_));
    return texts.size() == 60 && texts[0] == entries[0].text && texts[1] == entries[1].text;
  });
  ASSERT_TRUE(listed) << texts.size() << " items; the first text begins "
                      << (texts.empty() ? "" : texts[0].substr(0, 80));

  // An item brought into view, as a reader moving through the list does.
  ASSERT_EQ(run_js(window->view(),
                   "const s = document.querySelector('.app-window-content');"
                   "const item = document.querySelectorAll('.history-item')[40];"
                   "s.scrollTop += item.getBoundingClientRect().top - s.getBoundingClientRect().top; return 1;"),
            json(1));
  EXPECT_TRUE(spin_until([&] {
    texts = item_texts(accessibility_tree(*desktop_));
    return texts.size() == 60 && texts[40] == entries[40].text;
  })) << "the text of the item in view: "
      << (texts.size() > 40 ? texts[40].substr(0, 80) : "(no item)");
}

}  // namespace
}  // namespace orvane
