// The Control+Super chord read from the X server's raw key events, with keys
// pressed through XTest on the test's own connection.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/injected_keys.h"
#include "platform/x11/x11_modifier_hook.h"
#include "support/polling.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

class X11ModifierHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (xvfb-run)";
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    x11::detail::forget_injected_keys();
  }
  void TearDown() override {
    hook.stop();
    if (display) {
      for (KeySym s : {XK_Control_L, XK_Control_R, XK_Super_L, XK_Super_R, XK_d, XK_v}) key(s, false);
      XCloseDisplay(display);
    }
  }
  std::function<void(bool)> recorder() {
    return [this](bool released) {
      std::lock_guard lock(mutex);
      seen += released ? 'R' : 'P';
    };
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, CurrentTime);
    XSync(display, False);
  }
  std::string reports() {
    std::lock_guard lock(mutex);
    return seen;
  }
  // Waits until the hook has read every key event sent so far: a key of
  // ours typed last is taken by the hook only once it gets there.
  void wait_for_hook_to_catch_up() {
    x11::note_injected_key(XKeysymToKeycode(display, XK_d));
    key(XK_d, true);
    key(XK_d, false);
    ASSERT_TRUE(
        eventually([] { return x11::detail::outstanding_injected_keys(x11::detail::InjectedClock::now()) == 0; }, 10s));
  }
  bool reports_become(const std::string& want) {
    return eventually([&] { return reports() == want; }, 10s);
  }

  Display* display = nullptr;
  X11ModifierHook hook;
  std::mutex mutex;
  std::string seen;
};

TEST_F(X11ModifierHookTest, TheChordIsReportedOncePerPressAndRelease) {
  ASSERT_TRUE(hook.start(recorder()));
  struct Step {
    KeySym sym;
    bool down;
    const char* after;  // all reports so far
  };
  const Step steps[] = {
      {XK_Control_L, true, ""},
      {XK_Super_L, true, "P"},
      {XK_Super_L, true, "P"},  // auto-repeat
      {XK_d, true, "P"},        // other keys change nothing
      {XK_d, false, "P"},
      {XK_Super_L, false, "PR"},
      {XK_Control_L, false, "PR"},
      // The other order, and the right-hand keys.
      {XK_Super_R, true, "PR"},
      {XK_Control_R, true, "PRP"},
      // Ctrl up while Super stays down, then down again.
      {XK_Control_R, false, "PRPR"},
      {XK_Control_R, true, "PRPRP"},
      {XK_Control_R, false, "PRPRPR"},
      {XK_Super_R, false, "PRPRPR"},
  };
  for (const auto& s : steps) {
    key(s.sym, s.down);
    EXPECT_TRUE(reports_become(s.after)) << "after " << XKeysymToString(s.sym) << (s.down ? " down" : " up") << ": "
                                         << reports();
  }
  wait_for_hook_to_catch_up();
  EXPECT_EQ(reports(), "PRPRPR");
}

TEST_F(X11ModifierHookTest, ASecondStartReplacesTheFirstAndAStopEndsTheReports) {
  std::string first;
  ASSERT_TRUE(hook.start([&](bool r) {
    std::lock_guard lock(mutex);
    first += r ? 'R' : 'P';
  }));
  ASSERT_TRUE(hook.start(recorder()));
  key(XK_Control_L, true);
  key(XK_Super_L, true);
  ASSERT_TRUE(reports_become("P"));
  hook.stop();
  key(XK_Super_L, false);  // released during and after the stop: nothing more
  key(XK_Control_L, false);
  key(XK_Control_L, true);
  key(XK_Super_L, true);
  // A hook started afterwards reads on from here: once it has caught up,
  // whatever the stopped one could have reported would have been.
  X11ModifierHook later;
  std::string seen_later;
  ASSERT_TRUE(later.start([&](bool r) {
    std::lock_guard lock(mutex);
    seen_later += r ? 'R' : 'P';
  }));
  key(XK_Super_L, false);
  wait_for_hook_to_catch_up();
  EXPECT_EQ(reports(), "P");
  std::lock_guard lock(mutex);
  EXPECT_EQ(first, "");
  EXPECT_EQ(seen_later, "") << "a chord whose press it never saw";
  later.stop();
}

TEST_F(X11ModifierHookTest, AStopNeverWaitsForACallbackThatWaitsForTheStoppingThread) {
  // The callback waits for a reply from the thread that will stop the hook,
  // as the capture handler waits for the event loop.
  std::promise<void> reply;
  auto replied = reply.get_future().share();
  std::promise<void> entered;
  ASSERT_TRUE(hook.start([&, replied](bool) {
    entered.set_value();
    replied.wait();
  }));
  key(XK_Control_L, true);
  key(XK_Super_L, true);
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  hook.stop();  // returns although the callback still runs
  reply.set_value();
  // A new hook works at once.
  ASSERT_TRUE(hook.start(recorder()));
  key(XK_Super_L, false);
  key(XK_Control_L, false);
  key(XK_Control_L, true);
  key(XK_Super_L, true);
  EXPECT_TRUE(reports_become("P"));
}

TEST_F(X11ModifierHookTest, AChordTypedWithXdotoolIsReportedOnceForItsPressAndOnceForItsRelease) {
  ASSERT_TRUE(hook.start(recorder()));
  ASSERT_EQ(std::system("xdotool keydown Control_L keydown Super_L"), 0);
  EXPECT_TRUE(reports_become("P")) << reports();
  ASSERT_EQ(std::system("xdotool keyup Super_L keyup Control_L"), 0);
  EXPECT_TRUE(reports_become("PR")) << reports();
  // A second chord shows that nothing more came of the first.
  ASSERT_EQ(std::system("xdotool keydown Super_R keydown Control_R"), 0);
  EXPECT_TRUE(reports_become("PRP")) << reports();
  ASSERT_EQ(std::system("xdotool keyup Control_R keyup Super_R"), 0);
  EXPECT_TRUE(reports_become("PRPR")) << reports();
}

// Key repeat never reaches the raw events the hook reads: each chord,
// however close to the last, is a press and a release of its own.
TEST_F(X11ModifierHookTest, ChordsTenMillisecondsApartAreEachReported) {
  ASSERT_TRUE(hook.start(recorder()));
  ASSERT_EQ(std::system("xdotool key --delay 10 ctrl+super ctrl+super"), 0);
  EXPECT_TRUE(reports_become("PRPR")) << reports();
  wait_for_hook_to_catch_up();
  EXPECT_EQ(reports(), "PRPR");
}

TEST_F(X11ModifierHookTest, OurOwnCtrlVWhileSuperIsHeldMakesNoChord) {
  ASSERT_TRUE(hook.start(recorder()));
  const unsigned ctrl = XKeysymToKeycode(display, XK_Control_L);
  const unsigned v = XKeysymToKeycode(display, XK_v);
  key(XK_Super_L, true);
  // What the paste does: note each key, then press and release it by XTest.
  x11::note_injected_key(ctrl);
  x11::note_injected_key(v);
  key(XK_Control_L, true);
  key(XK_v, true);
  key(XK_v, false);
  key(XK_Control_L, false);
  wait_for_hook_to_catch_up();
  EXPECT_EQ(reports(), "");
  // The user's own Ctrl still makes the chord, once.
  key(XK_Control_R, true);
  EXPECT_TRUE(reports_become("P")) << reports();
  key(XK_Control_R, false);
  EXPECT_TRUE(reports_become("PR")) << reports();
  key(XK_Super_L, false);
  // Nothing noted is left over to swallow a later key of the user's.
  EXPECT_FALSE(x11::take_injected_key_event(ctrl, true));
  EXPECT_FALSE(x11::take_injected_key_event(v, true));
}

// A chord typed faster than the hook reads it: when the hook asks the server,
// both keys are up again, yet the press and the release did happen.
TEST_F(X11ModifierHookTest, AChordOverBeforeTheHookReadsItIsStillReported) {
  ASSERT_TRUE(hook.start(recorder()));
  const std::pair<KeySym, bool> burst[] = {{XK_Control_L, true},
                                           {XK_Super_L, true},
                                           {XK_Super_L, false},
                                           {XK_Control_L, false}};
  for (auto [sym, down] : burst) XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, CurrentTime);
  XSync(display, False);
  EXPECT_TRUE(reports_become("PR")) << reports();
}

TEST_F(X11ModifierHookTest, AReleaseTheHookMissedMakesNoPhantomChord) {
  ASSERT_TRUE(hook.start(recorder()));
  const unsigned super = XKeysymToKeycode(display, XK_Super_L);
  key(XK_Super_L, true);
  // Read before the note below, which a later read would take for itself.
  wait_for_hook_to_catch_up();
  // The release goes by unseen: it is taken for the release of a key of ours
  // whose press was already accounted for.
  x11::note_injected_key(super);
  ASSERT_TRUE(x11::take_injected_key_event(super, true));
  key(XK_Super_L, false);
  // Ctrl alone, with Super really up: no chord.
  key(XK_Control_L, true);
  key(XK_Control_L, false);
  wait_for_hook_to_catch_up();
  EXPECT_EQ(reports(), "");
  // A real chord afterwards is reported as usual.
  key(XK_Super_R, true);
  key(XK_Control_R, true);
  EXPECT_TRUE(reports_become("P")) << reports();
  key(XK_Control_R, false);
  EXPECT_TRUE(reports_become("PR")) << reports();
  key(XK_Super_R, false);
}

TEST(X11ModifierHook, ADisplayThatCannotBeOpenedIsAStartFailure) {
  X11ModifierHook hook(":4711");
  auto started = hook.start([](bool) {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Windowsキーボードフックを開始できませんでした。");
}

}  // namespace
}  // namespace orvane
