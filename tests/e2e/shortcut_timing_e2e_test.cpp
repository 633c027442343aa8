// Short taps and quick double presses of the review shortcut against the
// built program, on a desktop of the test's own: however the key events and
// the start of the microphone fall in time, every recording a press starts
// is stopped by its release (hold) or by the next press (toggle), and the
// microphone is left off; and a copy started while the last one ends has the
// shortcuts. "Recording" is read from outside, as a record stream on the
// test's own PulseAudio server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include "e2e/dictation_session.h"
#include "support/private_desktop.h"

// Xlib last: its macros (None, Bool) clash with GoogleTest.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace orvane {
namespace {

using namespace e2e;
using testing::eventually;
using testing::run_capture;

class ShortcutTiming : public Dictation {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "pactl"})
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    desktop_ = std::make_unique<testing::PrivateDesktop>(
        testing::DesktopOptions{.window_manager = false, .accessibility = false});
    ASSERT_TRUE(desktop_->ready()) << desktop_->log();
    desktop_->adopt();
    Dictation::SetUp();
  }

  // The program with the stand-in speech server and the review shortcut in
  // `input_mode`, set up: it shows its settings window only once its
  // shortcuts are registered. The window is closed as a user would, which
  // leaves it to the overlay alone.
  void start(DictationSession& session, const char* input_mode) {
    ASSERT_TRUE(session.pulse().wait_ready()) << read_file(session.pulse().log());
    AppSettings s = session.stand_in_settings(FAKE_WHISPER_SERVER, kSpokenAnswer);
    s.inputMode = input_mode;
    session.write_settings(s);
    session.start(/*autostart=*/false);
    set_up(session);
  }

  // Once the program's settings window is up, it is closed.
  void set_up(DictationSession& session) {
    std::optional<std::string> settings;
    ASSERT_TRUE(eventually([&] {
      settings = shown_window(session.program(), [](const Geometry& g) { return !compact(g) && !expanded(g); });
      return settings.has_value();
    })) << session.log_tail();
    close_window(std::stoul(*settings));
    ASSERT_TRUE(eventually([&] { return hidden(session.program()); })) << session.log_tail();
  }

  // What the window manager sends for its close button.
  static void close_window(Window window) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &event);
    XSync(d, False);
    XCloseDisplay(d);
  }

  // Whether another client could take the key combination now; it is
  // given back at once.
  static bool grabbable(KeySym key, unsigned modifiers) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    static int error;
    error = 0;
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
      error = e->error_code;
      return 0;
    });
    const Window root = DefaultRootWindow(d);
    const KeyCode code = XKeysymToKeycode(d, key);
    XGrabKey(d, code, modifiers, root, False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    const bool free = error == 0;
    XUngrabKey(d, code, modifiers, root);
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return free;
  }

  // The record streams the program has open on the session's sound server.
  static std::size_t record_streams(DictationSession& session) {
    return lines(run_capture("pactl --server=" + session.pulse().server() + " list short source-outputs 2>/dev/null"))
        .size();
  }

  static std::size_t answered(DictationSession& session) {
    const auto log = read_file(session.server_log());
    std::size_t n = 0;
    for (auto at = log.find("\"inference\""); at != std::string::npos; at = log.find("\"inference\"", at + 1)) ++n;
    return n;
  }

  static std::size_t note_lines(DictationSession& session) {
    return lines(read_file(session.vault() / today_note_name())).size();
  }

  static bool overlay_shown(DictationSession& session, int width) {
    for (const auto& w : windows_of(session.program(), true))
      if (auto g = geometry(w); g && g->width == width) return true;
    return false;
  }

  // What the program shows, by size; each window is saved as a picture.
  static std::string shown_windows(DictationSession& session) {
    std::string out;
    for (const auto& w : windows_of(session.program(), true)) {
      const auto g = geometry(w);
      out += " " + w + (g ? "=" + std::to_string(g->width) + "x" + std::to_string(g->height) : std::string());
      (void)save_window_png(w, std::filesystem::path(ORVANE_ARTIFACT_DIR) / ("e2e-timing-shown-" + w + ".png"));
    }
    return out.empty() ? " none" : out;
  }

  // After the keys of one dictation: the recording stopped, its review came
  // up and the microphone is off; the review is then approved with one more
  // press, which starts nothing, and the overlay goes.
  void expect_one_dictation(DictationSession& session, std::size_t n, const std::string& what) {
    SCOPED_TRACE(what);
    const bool reviewed = eventually([&] { return answered(session) == n && overlay_shown(session, 480); });
    ASSERT_TRUE(reviewed) << (record_streams(session) > 0 ? "the microphone is still recording" : "no review")
                          << "\nshown:" << shown_windows(session) << "\nspeech server:\n"
                          << read_file(session.server_log()) << session.log_tail();
    EXPECT_TRUE(eventually([&] { return record_streams(session) == 0; })) << "the microphone stayed on";
    if (n == 1) {
      // What the user sees of that dictation, once the page has drawn it.
      for (const auto& w : windows_of(session.program(), true)) {
        EXPECT_TRUE(eventually([&] { return window_has_drawing(w); }));
        (void)save_window_png(w, std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-tap-review.png");
      }
    }
    run_capture(std::string("xdotool key ") + kReviewKey);
    ASSERT_TRUE(eventually([&] { return note_lines(session) == n; })) << session.log_tail();
    ASSERT_TRUE(eventually([&] { return hidden(session.program()); })) << session.log_tail();
    EXPECT_EQ(answered(session), n) << "the approval recorded";
    EXPECT_EQ(record_streams(session), 0u);
  }

  std::unique_ptr<testing::PrivateDesktop> desktop_;
};

TEST_F(ShortcutTiming, ShortTapsInHoldModeNeverLeaveTheMicrophoneRecording) {
  DictationSession session;
  ASSERT_NO_FATAL_FAILURE(start(session, "hold"));
  std::size_t n = 0;
  for (int round = 0; round < 2; ++round) {
    for (const char* hold : {"0.02", "0.035", "0.05", "0.065", "0.08"}) {
      run_capture(std::string("xdotool keydown ") + kReviewKey + " sleep " + hold + " keyup " + kReviewKey);
      ASSERT_NO_FATAL_FAILURE(expect_one_dictation(session, ++n, std::string("a tap of ") + hold + " s"));
    }
  }
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

// Quit and start again at once, with a speech server slow to end: the
// ending copy gives its keys up before it waits for the server, and the new
// copy, rather than hand over to a copy on its way out, waits for its end;
// then the shortcuts are the new copy's.
TEST_F(ShortcutTiming, ACopyStartedWhileTheLastOneEndsHasTheShortcuts) {
  DictationSession session;
  ASSERT_NO_FATAL_FAILURE(start(session, "toggle"));
  const auto script = session.dir() / "whisper-script.json";
  const std::string ends_at_once = read_file(script);
  auto slow = nlohmann::json::parse(ends_at_once);
  slow["sigterm"] = "log";
  testing::write_file(script, slow.dump());
  run_capture(std::string("xdotool key --delay 10 ") + kReviewKey + " " + kReviewKey);
  ASSERT_NO_FATAL_FAILURE(expect_one_dictation(session, 1, "before the restart"));

  const pid_t ending = session.program();
  ASSERT_EQ(kill(ending, SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return read_file(session.server_log()).find("\"term\"") != std::string::npos; }))
      << session.log_tail();
  EXPECT_TRUE(grabbable(XK_m, ControlMask | ShiftMask)) << "the ending copy still holds the shortcut";
  testing::write_file(script, ends_at_once);
  session.start(/*autostart=*/false);
  ASSERT_NO_FATAL_FAILURE(set_up(session));
  int status = 0;
  ASSERT_EQ(waitpid(ending, &status, 0), ending);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;

  run_capture(std::string("xdotool key --delay 10 ") + kReviewKey + " " + kReviewKey);
  ASSERT_NO_FATAL_FAILURE(expect_one_dictation(session, 2, "after the restart"));
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

TEST_F(ShortcutTiming, DoublePressesTenMillisecondsApartInToggleModeStartAndStop) {
  DictationSession session;
  ASSERT_NO_FATAL_FAILURE(start(session, "toggle"));
  for (std::size_t n = 1; n <= 8; ++n) {
    run_capture(std::string("xdotool key --delay 10 ") + kReviewKey + " " + kReviewKey);
    ASSERT_NO_FATAL_FAILURE(expect_one_dictation(session, n, "double press " + std::to_string(n)));
  }
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

}  // namespace
}  // namespace orvane
