// Each window with the front end compiled into the program, shown on
// the X server and photographed (for the test artefacts), with canned
// answers to the commands the pages ask at start.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/capture_overlay.h"
#include "app/command_dispatcher.h"
#include "app/program_commands.h"
#include "config/settings_json.h"
#include "context/app_context.h"
#include "platform/gtk/gtk_shell.h"
#include "support/embedded_shell.h"
#include "support/gtk_loop.h"
#include "support/program_command_bodies.h"

namespace orvane {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

using testing::spin_for;
using testing::spin_until;

// What the web view itself renders, for comparison with the window's pixels.
void save_page(WebKitWebView* view, const std::string& name) {
  GAsyncResult* result = testing::await_async([&](GAsyncReadyCallback done, gpointer data) {
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                                 nullptr, done, data);
  });
  ASSERT_NE(result, nullptr) << name;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(view, result, nullptr);
  g_object_unref(result);
  ASSERT_NE(surface, nullptr) << name;
  std::filesystem::create_directories(ORVANE_ARTIFACT_DIR);
  const auto path = std::filesystem::path(ORVANE_ARTIFACT_DIR) / (name + ".png");
  EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
}

TEST(ShellScreenshots, EachWindowWithTheEmbeddedFrontEnd) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X server (xvfb-run)";
  const AppContext context = build_app_context(embedded_asset_table());
  GtkShell shell(testing::embedded_shell_options(context));
  std::vector<std::string> asked;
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
  bodies["resize_capture_overlay"] = [&](const CommandArgs& a) -> JsonResult {
    if (auto r = overlay.fit_capture_overlay(a.number("height")); !r) return std::unexpected(r.error());
    return json(nullptr);
  };
  testing::add_program_commands(dispatcher, std::move(bodies));
  shell.set_command_hook([&](CommandCall call) {
    asked.push_back(call.window_label + " " + call.name);
    return dispatcher.dispatch_command(std::move(call));
  });
  shell.create_windows(context.windows);
  ASSERT_TRUE(spin_until([&] {
    return shell.page_loaded("settings") && shell.page_loaded("capture") && shell.page_loaded("drag-token");
  }));
  spin_for(1500ms);  // the pages' first commands and paint

  ASSERT_TRUE(shell.show_window("settings"));
  ASSERT_TRUE(overlay.show_compact());
  (void)shell.emit_to("capture", "capture-state", {{"phase", "recording"}});
  (void)shell.emit_all("drag-token-state", {{"accentColor", "violet"}});
  ASSERT_TRUE(shell.set_window_position("drag-token", 100, 100));
  ASSERT_TRUE(shell.show_window("drag-token"));
  spin_for(2000ms);
  for (const char* label : {"settings", "capture", "drag-token"}) {
    ASSERT_TRUE(gtk_widget_get_mapped(shell.gtk_window(label))) << label;
    // The web view's own rendering: reading the window back from a bare X
    // server gives only its background.
    save_page(shell.web_view(label), std::string("window-") + label);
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
