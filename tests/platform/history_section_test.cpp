// The settings window's history section with the front end compiled into the
// program, under an X server: a history whose list is a long reply reaches
// the page whole through the bridge's pieces, is shown, and is deleted from
// and cleared from the page, the commands running on the task pool.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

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
#include "support/gtk_loop.h"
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

TEST(HistorySection, ALongHistoryIsShownDeletedFromAndCleared) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X server (xvfb-run)";
  testing::TempDir dir;
  const AppPaths paths(dir.path() / "roaming", dir.path() / "local", dir.path() / "resources");
  const std::filesystem::path file = *history_file_path(paths);
  const std::vector<HistoryEntry> entries = long_history(60);
  ASSERT_TRUE(save_history(file, entries));
  const std::string stored_list = get_history(paths).dump();
  ASSERT_GT(reply_envelope(get_history(paths)).size(), 3 * kReplyPieceBytes);

  const AppContext context = build_app_context(embedded_asset_table());
  GtkShell shell(testing::embedded_shell_options(context));
  TaskRuntime runtime;
  CommandDispatcher dispatcher([](const json& v) { return settings_from_value(v); },
                               [&runtime](std::function<void()> t) { runtime.spawn_blocking(std::move(t)); });
  testing::CommandBodies bodies;
  // What the window asks at start, answered as a fresh install would.
  bodies["get_settings"] = [](const CommandArgs&) -> JsonResult { return settings_to_json(default_app_settings()); };
  bodies["get_update_status"] = [](const CommandArgs&) -> JsonResult {
    return json{{"state", "none"}, {"version", nullptr}, {"notes", nullptr}, {"progress", nullptr}, {"error", nullptr}};
  };
  bodies["get_secret_status"] = [](const CommandArgs&) -> JsonResult {
    return json{{"openrouter", false}, {"compatible", false}, {"soniox", false}};
  };
  bodies["list_audio_devices"] = [](const CommandArgs&) -> JsonResult { return json::array({"システム既定のマイク"}); };
  bodies["list_whisper_models"] = [](const CommandArgs&) -> JsonResult { return json::array(); };
  bodies["whisper_backend_status"] = [](const CommandArgs&) -> JsonResult {
    return json{{"downloaded", false}, {"bundled", false}, {"sizeBytes", 0}};
  };
  bodies["get_sound_effects_library"] = [&](const CommandArgs&) -> JsonResult {
    return json{{"folder", (dir.path() / "sounds").string()}, {"files", json::array()}};
  };
  bodies["get_history"] = [&](const CommandArgs&) -> JsonResult { return get_history(paths); };
  bodies["delete_history_entry"] = [&](const CommandArgs& a) -> JsonResult {
    return null_or_error(delete_history_entry(paths, a.text("id")));
  };
  bodies["clear_history"] = [&](const CommandArgs&) -> JsonResult { return null_or_error(clear_history(paths)); };
  testing::add_program_commands(dispatcher, std::move(bodies));
  shell.set_command_hook([&](CommandCall call) { return dispatcher.dispatch_command(std::move(call)); });
  shell.create_windows(context.windows);
  ASSERT_TRUE(shell.show_window("settings"));
  WebKitWebView* view = shell.web_view("settings");
  ASSERT_TRUE(spin_until([&] { return shell.page_loaded("settings"); }));
  ASSERT_EQ(wait_in_page(view, "document.querySelector('.settings-nav__item')", "return true;"), json(true));

  // The list as the page's call receives it: the stored list, byte for byte.
  const json listed = run_js(view, "return await window.orvaneNative.invoke('get_history');");
  EXPECT_EQ(listed.dump(), stored_list);

  // The section shows every entry with its whole text.
  const std::string nav =
      "[...document.querySelectorAll('.settings-nav__item')].find(b => b.textContent.includes('録音履歴')).click();";
  ASSERT_EQ(run_js(view, nav + "return 1;"), json(1));
  const json section = wait_in_page(view, "document.querySelector('.history-toolbar__count')?.textContent === '60 件'",
                                    "const items = [...document.querySelectorAll('.history-item')];"
                                    "return { count: items.length,"
                                    "  first: items[0].querySelector('.history-item__text').textContent,"
                                    "  last: items[59].querySelector('.history-item__text').textContent,"
                                    "  file: items[0].querySelector('.history-item__file')?.textContent ?? null };");
  ASSERT_TRUE(section.is_object()) << section.dump().substr(0, 300);
  EXPECT_EQ(section["count"], 60);
  // The page keeps line ends as they are; the shown text is the stored one.
  EXPECT_EQ(section["first"], entries[0].text);
  EXPECT_EQ(section["last"], entries[59].text);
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
  const auto left = load_history(file);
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
  EXPECT_EQ(testing::read_file(file), "[]");
  runtime.stop();
}

}  // namespace
}  // namespace orvane
