// Each window with the front end compiled into the program, shown on
// the X server and photographed (for the test artefacts), with canned
// answers to the commands the pages ask at start.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/capture_overlay.h"
#include "app/command_dispatcher.h"
#include "app/program_commands.h"
#include "config/settings_json.h"
#include "context/app_context.h"
#include "platform/gtk/gtk_shell.h"
#include "support/embedded_shell.h"
#include "support/gtk_loop.h"
#include "support/page_script.h"
#include "support/program_command_bodies.h"

namespace orvane {
namespace {

using json = nlohmann::ordered_json;

using testing::spin_until;

// True once the page has drawn `selector` with its fonts and pictures: the
// picture shows the page as its user first sees it.
bool page_drawn(WebKitWebView* view, const std::string& selector) {
  // Dumping the selector as JSON yields a quoted JavaScript string, so a selector with its own
  // quotes, such as main.capture-card[data-tone='recording'], stays one argument of querySelector.
  // Two nested animation frames are awaited because the first callback runs before its frame is
  // painted; by the second, that frame has been handled.
  const json answer = testing::run_js(view, R"(
    await document.fonts.ready;
    if (!document.querySelector()" + json(selector).dump() +
                                                R"()) return false;
    if (![...document.images].every((image) => image.complete)) return false;
    await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
    return true;)");
  // Only a plain true counts; any other answer means not drawn yet, and the polling caller asks
  // again.
  return answer == json(true);
}

// What the web view itself renders, for comparison with the window's pixels.
void save_page(WebKitWebView* view, const std::string& name) {
  // The snapshot call is asynchronous; await_async supplies its callback and hands back the
  // result, which this function must unref once the finish call has taken the surface out of it.
  GAsyncResult* result = testing::await_async([&](GAsyncReadyCallback done, gpointer data) {
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                                 nullptr, done, data);
  });
  // A failed ASSERT leaves only this helper, which has to return void for it; the calling test
  // carries on with its next statement.
  ASSERT_NE(result, nullptr) << name;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(view, result, nullptr);
  g_object_unref(result);
  ASSERT_NE(surface, nullptr) << name;
  // Cairo does not create missing directories, and this call is harmless when the directory
  // already exists, as it does from the second window on.
  std::filesystem::create_directories(ORVANE_ARTIFACT_DIR);
  const auto path = std::filesystem::path(ORVANE_ARTIFACT_DIR) / (name + ".png");
  EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
}

TEST(ShellScreenshots, EachWindowWithTheEmbeddedFrontEnd) {
  // Unlike gtk_init, the check variant returns false without a display instead of ending the
  // process, so the test can fail with a message.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X server (xvfb-run)";
  const AppContext context = build_app_context(embedded_asset_table());
  GtkShell shell(testing::embedded_shell_options(context));
  std::vector<std::string> asked;
  // The dispatcher keeps a reference to the shell through this lambda, so the shell is declared
  // first and destroyed after it.
  CommandDispatcher dispatcher([](const json& v) { return settings_from_value(v); },
                               [&shell](std::function<void()> t) { shell.run_on_main(std::move(t)); });
  testing::CommandBodies bodies;
  const json none_status = {
      {"state", "none"}, {"version", nullptr}, {"notes", nullptr}, {"progress", nullptr}, {"error", nullptr}};
  bodies["get_settings"] = [](const CommandArgs&) -> JsonResult { return settings_to_json(default_app_settings()); };
  bodies["get_update_status"] = [&](const CommandArgs&) -> JsonResult { return none_status; };
  bodies["get_secret_status"] = [](const CommandArgs&) -> JsonResult {
    return json{{"openrouter", false}, {"compatible", false}, {"soniox", true}};
  };
  bodies["list_audio_devices"] = [](const CommandArgs&) -> JsonResult { return json::array({"システム既定のマイク"}); };
  bodies["list_whisper_models"] = [](const CommandArgs&) -> JsonResult { return json::array(); };
  bodies["whisper_backend_status"] = [](const CommandArgs&) -> JsonResult {
    return json{{"downloaded", false}, {"bundled", false}, {"sizeBytes", 0}};
  };
  bodies["get_sound_effects_library"] = [](const CommandArgs&) -> JsonResult {
    return json{{"folder", "/home/you/.local/share/app.orvane.desktop/sounds"}, {"files", json::array()}};
  };
  bodies["get_history"] = [](const CommandArgs&) -> JsonResult { return json::array(); };
  CaptureOverlay overlay(shell);
  // The overlay commands go to the real overlay rather than to canned answers, because its show
  // depends on them. An overlay error becomes the command's error; success has no value to return
  // and answers null.
  bodies["resize_capture_overlay"] = [&](const CommandArgs& a) -> JsonResult {
    if (auto r = overlay.fit_capture_overlay(a.number("height")); !r) return std::unexpected(r.error());
    return json(nullptr);
  };
  // The generation ties an answer to one show: the test passes overlay_generation() along in
  // capture-state, and ready and then drawn are to come back with that number.
  bodies["capture_card_ready"] = [&](const CommandArgs& a) -> JsonResult {
    if (auto r = overlay.card_ready(static_cast<std::uint64_t>(a.number("generation"))); !r) {
      return std::unexpected(r.error());
    }
    return json(nullptr);
  };
  bodies["capture_card_drawn"] = [&](const CommandArgs& a) -> JsonResult {
    overlay.card_drawn(static_cast<std::uint64_t>(a.number("generation")));
    return json(nullptr);
  };
  // The bodies are moved away here, so every entry must be in place before this call.
  testing::add_program_commands(dispatcher, std::move(bodies));
  // Installed before the windows are created, so that commands asked while the pages load are
  // recorded and answered too.
  shell.set_command_hook([&](CommandCall call) {
    // The label and name are read before the call is moved into the dispatcher. An entry reads
    // like "capture capture_card_drawn".
    asked.push_back(call.window_label + " " + call.name);
    return dispatcher.dispatch_command(std::move(call));
  });
  shell.create_windows(context.windows);
  // Events are emitted only after all three pages have loaded, since a page still loading may have
  // no listener for them yet.
  ASSERT_TRUE(spin_until([&] {
    return shell.page_loaded("settings") && shell.page_loaded("capture") && shell.page_loaded("drag-token");
  }));

  ASSERT_TRUE(shell.show_window("settings"));
  // The overlay comes up once its page holds the card.
  ASSERT_TRUE(overlay.show_compact());
  (void)shell.emit_to("capture", "capture-state",
                      {{"phase", "recording"}, {"generation", overlay.overlay_generation()}});
  (void)shell.emit_all("drag-token-state", {{"accentColor", "violet"}});
  ASSERT_TRUE(shell.set_window_position("drag-token", 100, 100));
  ASSERT_TRUE(shell.show_window("drag-token"));
  // The capture and drag-token selectors name the state sent by the events above, so they match
  // only once the page has acted on its event: phase recording gives data-tone, accentColor violet
  // gives data-accent. Settings gets no event, so any child of its main area will do.
  const std::pair<const char*, const char*> drawn[] = {
      {"settings", ".app-shell .settings-main > *"},
      {"capture", "main.capture-card[data-tone='recording']"},
      {"drag-token", "main.drag-token-overlay[data-accent='violet']"},
  };
  for (const auto& [label, selector] : drawn) {
    // Mapping is awaited first because page_drawn waits for animation frames, which a web view may
    // hold back while its window is hidden.
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(shell.gtk_window(label)); })) << label;
    ASSERT_TRUE(spin_until([&] { return page_drawn(shell.web_view(label), selector); })) << label;
  }
  for (const char* label : {"settings", "capture", "drag-token"}) {
    // The web view's own rendering: reading the window back from a bare X
    // server gives only its background.
    save_page(shell.web_view(label), std::string("window-") + label);
    // A lower bound on size only, with no comparison of the picture's content. A missing file
    // makes file_size throw, which also fails the test.
    EXPECT_GT(std::filesystem::file_size(std::filesystem::path(ORVANE_ARTIFACT_DIR) /
                                         (std::string("window-") + label + ".png")),
              1000u);
  }
  // Every page reached the native side on its own.
  std::cout << "commands asked at start:";
  for (const auto& a : asked) std::cout << " [" << a << "]";
  std::cout << "\n";
  EXPECT_FALSE(asked.empty());
}

}  // namespace
}  // namespace orvane
