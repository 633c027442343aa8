// Where the capture overlay really is on an X server, as another client sees
// it, through the phases of captures: every show puts it flush with the
// bottom edge, also after it was hidden with another card size. With openbox
// and with no window manager; each run plays the program in a child process
// on a desktop of its own, which the test reads through its own connection.
// Before Xlib, whose macros (None, Bool) clash with GoogleTest.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app/capture_overlay.h"
#include "context/app_context.h"
#include "platform/gtk/gtk_shell.h"
#include "support/embedded_shell.h"
#include "support/gtk_loop.h"
#include "support/private_desktop.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

struct Seen {
  int x = 0, y = 0, w = 0, h = 0;
  bool viewable = false;
  bool operator==(const Seen&) const = default;
};

std::string text_of(const Seen& s) {
  std::ostringstream out;
  out << s.x << "," << s.y << " " << s.w << "x" << s.h << (s.viewable ? " shown" : " hidden");
  return out.str();
}

// The window as the X server has it: absolute position, size, mapped or not.
Seen seen_by_server(Display* d, ::Window xid) {
  Seen s;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, xid, &a)) return s;
  ::Window child;
  XTranslateCoordinates(d, xid, DefaultRootWindow(d), 0, 0, &s.x, &s.y, &child);
  s.w = a.width;
  s.h = a.height;
  s.viewable = a.map_state == IsViewable;
  return s;
}

// The private desktop's screen (see PrivateDesktop).
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

Seen at_bottom(int w, int h, int margin = 0) {
  return {(kScreenWidth - w) / 2, kScreenHeight - h - margin, w, h, true};
}

struct Step {
  const char* what;
  std::function<std::expected<void, std::string>(CaptureOverlay&)> act;
  Seen want;  // a hidden step only waits for the unmap
};

// Runs in the child: the shell with the front end compiled into the program,
// the overlay driven through a table of phases; one line per step, "ok" or
// what the server showed, written to `report`.
int play_phases(const std::string& display, const std::filesystem::path& report) {
  setenv("DISPLAY", display.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  GtkShell::prepare_process_environment();
  if (!gtk_init_check(nullptr, nullptr)) return 3;
  const AppContext context = build_app_context(embedded_asset_table());
  GtkShell shell(testing::embedded_shell_options(context));
  shell.create_windows(context.windows);
  if (!testing::spin_until([&] { return shell.page_loaded("capture"); })) return 4;
  CaptureOverlay overlay(shell);
  Display* reader = XOpenDisplay(display.c_str());
  if (!reader) return 5;
  const ::Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(shell.gtk_window("capture")));
  const Seen hidden{};

  const std::vector<Step> steps = {
      {"first compact show", [](auto& o) { return o.show_compact(); }, at_bottom(298, 121)},
      {"error card grows", [](auto& o) { return o.fit_capture_overlay(106); }, at_bottom(298, 154)},
      {"hidden", [](auto& o) { return o.hide_capture_overlay(); }, hidden},
      {"next recording", [](auto& o) { return o.show_compact(); }, at_bottom(298, 121)},
      {"same height again", [](auto& o) { return o.fit_capture_overlay(73); }, at_bottom(298, 121)},
      {"tallest card", [](auto& o) { return o.fit_capture_overlay(400); }, at_bottom(298, 268)},
      {"hidden", [](auto& o) { return o.hide_capture_overlay(); }, hidden},
      {"recording after the tall card", [](auto& o) { return o.show_compact(); }, at_bottom(298, 121)},
      {"review", [](auto& o) { return o.show_capture_overlay(480, 200, true, true); }, at_bottom(480, 200, 24)},
      {"hidden", [](auto& o) { return o.hide_capture_overlay(); }, hidden},
      {"recording after the review", [](auto& o) { return o.show_compact(); }, at_bottom(298, 121)},
      {"hidden", [](auto& o) { return o.hide_capture_overlay(); }, hidden},
      {"pending text fitted while hidden", [](auto& o) { return o.fit_capture_overlay(100); }, hidden},
      {"pending text shown", [](auto& o) { return o.show_overlay_unfocused(); }, at_bottom(298, 148)},
  };
  std::ofstream out(report);
  for (const Step& step : steps) {
    if (auto done = step.act(overlay); !done) {
      out << step.what << ": " << done.error() << "\n";
      continue;
    }
    Seen now;
    const bool reached = testing::spin_until([&] {
      now = seen_by_server(reader, xid);
      return step.want.viewable ? now == step.want : !now.viewable;
    }, 15s);
    if (!reached) {
      out << step.what << ": " << text_of(now) << "\n";
      continue;
    }
    // What the overlay's cache believes decides the next placement.
    if (const auto cached = overlay.cached_geometry(); step.want.viewable && cached) {
      const Seen believed{cached->position ? cached->position->x : -1, cached->position ? cached->position->y : -1,
                          static_cast<int>(cached->width), static_cast<int>(cached->height), true};
      if (believed != now) {
        out << step.what << ": the cache holds " << text_of(believed) << "\n";
        continue;
      }
    }
    out << step.what << ": ok\n";
  }
  out.close();
  XCloseDisplay(reader);
  return 0;
}

class OverlayPlacement : public ::testing::TestWithParam<bool> {};

TEST_P(OverlayPlacement, EveryShowSitsOnTheBottomEdge) {
  for (const char* tool : {"Xvfb", "openbox"}) {
    if (!testing::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  testing::PrivateDesktop desktop({.window_manager = GetParam(), .accessibility = false});
  ASSERT_TRUE(desktop.ready()) << desktop.log();
  testing::TempDir dir;
  const auto report = dir / "report";
  const pid_t program = fork();
  if (program == 0) _exit(play_phases(desktop.display(), report));
  ASSERT_GT(program, 0);
  int status = 0;
  ASSERT_TRUE(testing::soon([&] { return waitpid(program, &status, WNOHANG) == program; }, 300s));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<std::string> want = {
      "first compact show: ok",
      "error card grows: ok",
      "hidden: ok",
      "next recording: ok",
      "same height again: ok",
      "tallest card: ok",
      "hidden: ok",
      "recording after the tall card: ok",
      "review: ok",
      "hidden: ok",
      "recording after the review: ok",
      "hidden: ok",
      "pending text fitted while hidden: ok",
      "pending text shown: ok",
  };
  std::vector<std::string> got;
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) got.push_back(line);
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, OverlayPlacement, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openbox" : "none"; });

}  // namespace
}  // namespace orvane
