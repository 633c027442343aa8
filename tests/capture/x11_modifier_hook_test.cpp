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
  }
  void TearDown() override {
    hook.stop();
    if (display) {
      for (KeySym s : {XK_Control_L, XK_Control_R, XK_Super_L, XK_Super_R, XK_d}) key(s, false);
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
    EXPECT_TRUE(reports_become(s.after)) << "after " << XKeysymToString(s.sym) << (s.down ? " down" : " up")
                                         << ": " << reports();
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(reports(), "PRPRPR");
}

TEST_F(X11ModifierHookTest, ASecondStartReplacesTheFirstAndAStopEndsTheReports) {
  std::string first;
  ASSERT_TRUE(hook.start([&](bool r) { std::lock_guard lock(mutex); first += r ? 'R' : 'P'; }));
  ASSERT_TRUE(hook.start(recorder()));
  key(XK_Control_L, true);
  key(XK_Super_L, true);
  ASSERT_TRUE(reports_become("P"));
  hook.stop();
  key(XK_Super_L, false);  // released during and after the stop: nothing more
  key(XK_Control_L, false);
  key(XK_Control_L, true);
  key(XK_Super_L, true);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(reports(), "P");
  std::lock_guard lock(mutex);
  EXPECT_EQ(first, "");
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

TEST(X11ModifierHook, ADisplayThatCannotBeOpenedIsAStartFailure) {
  X11ModifierHook hook(":4711");
  auto started = hook.start([](bool) {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Windowsキーボードフックを開始できませんでした。");
}

}  // namespace
}  // namespace orvane
