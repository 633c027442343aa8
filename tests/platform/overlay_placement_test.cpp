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
#include <optional>
#include <sstream>

#include <fmt/format.h>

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

// A hidden overlay comes up once its view has drawn the show's card; no
// page answers here, so the test says so in its place.
std::expected<void, std::string> held(CaptureOverlay& o, std::expected<void, std::string> shown) {
  if (!shown) return shown;
  if (auto ready = o.card_ready(o.overlay_generation()); !ready) return ready;
  o.card_drawn(o.overlay_generation());
  return {};
}

struct Step {
  const char* what;
  std::function<std::expected<void, std::string>(CaptureOverlay&)> act;
  Seen want;  // a hidden step only waits for the unmap
};

// Runs in the child: the shell with the front end compiled into the program,
// the overlay driven through a table of phases; one line per step, "ok" or
// what the server showed, written to `report`.
// The program's shell with the front end compiled into it, on `display`.
struct Program {
  explicit Program(const std::string& display)
      : ready((setenv("DISPLAY", display.c_str(), 1), setenv("GDK_BACKEND", "x11", 1),
               GtkShell::prepare_process_environment(), gtk_init_check(nullptr, nullptr))) {
    if (!ready) return;
    context.emplace(build_app_context(embedded_asset_table()));
    shell.emplace(testing::embedded_shell_options(*context));
    shell->create_windows(context->windows);
    ready = testing::spin_until([&] { return shell->page_loaded("capture"); });
    overlay.emplace(*shell);
  }
  bool ready;
  std::optional<AppContext> context;
  std::optional<GtkShell> shell;
  std::optional<CaptureOverlay> overlay;
};

int play_phases(const std::string& display, const std::filesystem::path& report) {
  Program program(display);
  if (!program.ready) return 3;
  GtkShell& shell = *program.shell;
  CaptureOverlay& overlay = *program.overlay;
  Display* reader = XOpenDisplay(display.c_str());
  if (!reader) return 5;
  const ::Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(shell.gtk_window("capture")));
  const Seen hidden{};

  const std::vector<Step> steps = {
      {"first compact show", [](auto& o) { return held(o, o.show_compact()); }, at_bottom(298, 121)},
      {"error card grows", [](auto& o) { return o.fit_capture_overlay(106); }, at_bottom(298, 154)},
      {"hidden", [](auto& o) { return o.hide_capture_overlay(); }, hidden},
      {"next recording", [](auto& o) { return held(o, o.show_compact()); }, at_bottom(298, 121)},
      {"same height again", [](auto& o) { return o.fit_capture_overlay(73); }, at_bottom(298, 121)},
      {"tallest card", [](auto& o) { return o.fit_capture_overlay(400); }, at_bottom(298, 268)},
      {"hidden", [](auto& o) { return o.hide_capture_overlay(); }, hidden},
      {"recording after the tall card", [](auto& o) { return held(o, o.show_compact()); }, at_bottom(298, 121)},
      {"review", [](auto& o) { return held(o, o.show_capture_overlay(480, 200, true, true)); },
       at_bottom(480, 200, 24)},
      {"hidden", [](auto& o) { return o.hide_capture_overlay(); }, hidden},
      {"recording after the review", [](auto& o) { return held(o, o.show_compact()); }, at_bottom(298, 121)},
      {"hidden", [](auto& o) { return o.hide_capture_overlay(); }, hidden},
      {"pending text fitted while hidden", [](auto& o) { return o.fit_capture_overlay(100); }, hidden},
      {"pending text shown", [](auto& o) { return held(o, o.show_overlay_unfocused()); }, at_bottom(298, 148)},
  };
  std::ofstream out(report);
  for (const Step& step : steps) {
    if (auto done = step.act(overlay); !done) {
      out << step.what << ": " << done.error() << "\n";
      continue;
    }
    Seen now;
    const bool reached = testing::spin_until(
        [&] {
          now = seen_by_server(reader, xid);
          return step.want.viewable ? now == step.want : !now.viewable;
        },
        15s);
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

// The colour the X server shows at one point of the screen, as 0xRRGGBB.
std::uint32_t screen_pixel(int x, int y) {
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!pixbuf) return 0xFFFFFFFF;
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
  const std::uint32_t rgb = static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
  g_object_unref(pixbuf);
  return rgb;
}

// Runs in the child: the recording card on screen, then a phase without a
// card. The window keeps its size, so the web view draws the change as an
// update over what it showed before; the card's place must come back to
// what a transparent pixel shows on a screen without a compositing manager.
int play_card_that_goes(const std::string& display, const std::filesystem::path& report) {
  Program program(display);
  if (!program.ready) return 3;
  GtkShell& shell = *program.shell;
  std::ofstream out(report);
  if (gdk_screen_is_composited(gdk_screen_get_default())) {
    out << "composited\n";
    return 0;
  }
  if (!held(*program.overlay, program.overlay->show_compact())) return 4;
  (void)shell.emit_to("capture", "capture-state", {{"phase", "recording"}});
  // The card's middle, left of the level meter's bars.
  const Seen card = at_bottom(298, 121);
  const int x = card.x + 40, y = card.y + card.h / 2;
  std::uint32_t now = 0;
  const bool drawn = testing::spin_until([&] { return (now = screen_pixel(x, y)) >= 0xC0C0C0; }, 30s);
  out << "card drawn: " << (drawn ? "ok" : fmt::format("{:06x}", now)) << "\n";
  (void)shell.emit_to("capture", "capture-state", {{"phase", "idle"}});
  const bool gone = testing::spin_until([&] { return (now = screen_pixel(x, y)) == 0; }, 15s);
  out << "card gone: " << (gone ? "ok" : fmt::format("{:06x}", now)) << "\n";
  return 0;
}

// Plays `child` (which writes its report) in a process of its own on a new
// desktop; the report's lines.
std::vector<std::string> play_on_desktop(bool window_manager,
                                         int (*child)(const std::string&, const std::filesystem::path&)) {
  testing::PrivateDesktop desktop({.window_manager = window_manager, .accessibility = false});
  EXPECT_TRUE(desktop.ready()) << desktop.log();
  if (!desktop.ready()) return {};
  testing::TempDir dir;
  const auto report = dir / "report";
  const pid_t program = fork();
  if (program == 0) _exit(child(desktop.display(), report));
  EXPECT_GT(program, 0);
  int status = 0;
  EXPECT_TRUE(testing::eventually([&] { return waitpid(program, &status, WNOHANG) == program; }, 300s, 10ms));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> lines;
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool have_desktop_programs() { return testing::have_program("Xvfb") && testing::have_program("openbox"); }

class OverlayPlacement : public ::testing::TestWithParam<bool> {};

TEST_P(OverlayPlacement, EveryShowSitsOnTheBottomEdge) {
  if (!have_desktop_programs()) GTEST_SKIP() << "Xvfb and openbox are needed";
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
  EXPECT_EQ(play_on_desktop(GetParam(), play_phases), want);
}

TEST(OverlayPixels, ACardThatGoesLeavesNothingBehind) {
  if (!have_desktop_programs()) GTEST_SKIP() << "Xvfb and openbox are needed";
  const auto lines = play_on_desktop(false, play_card_that_goes);
  if (lines == std::vector<std::string>{"composited"}) GTEST_SKIP() << "the screen has a compositing manager";
  EXPECT_EQ(lines, (std::vector<std::string>{"card drawn: ok", "card gone: ok"}));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, OverlayPlacement, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openbox" : "none"; });

}  // namespace
}  // namespace orvane
