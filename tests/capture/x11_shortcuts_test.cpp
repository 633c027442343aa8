// The X11 shortcut service against a real X server (run under xvfb-run),
// with xdotool pressing the keys as a user would.
#include <cstdlib>

#include <gtest/gtest.h>

#include "capture_doubles.h"
#include "platform/x11/x11_global_shortcuts.h"

// Xlib last: its macros (None, Bool) clash with GoogleTest.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace orvane {
namespace {

using testing::eventually;
using testing::MainLoop;

// One report as the handler received it, with the thread it ran on, so that a test can tell the
// event loop from the watcher.
struct Seen {
  std::string key;
  ShortcutState state;
  std::thread::id thread;
};

class X11Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (xvfb-run)";
    // The service uses this callback to move work onto the event loop's thread; that is how a
    // press comes to be reported there.
    auto created = X11GlobalShortcuts::create([this](std::function<void()> t) { main.post(std::move(t)); });
    ASSERT_TRUE(created) << created.error();
    service = std::move(*created);
  }
  GlobalShortcutService::Handler recorder() {
    return [this](const ShortcutValue& v, ShortcutState s) {
      // Presses and releases arrive on different threads, and the test thread reads the list
      // meanwhile, so each access takes the mutex.
      std::lock_guard lock(mutex);
      seen.push_back({v.key, s, std::this_thread::get_id()});
    };
  }
  std::vector<Seen> snapshot() {
    std::lock_guard lock(mutex);
    return seen;
  }
  static void xdotool(const std::string& args) {
    // std::system returns once xdotool has exited, but the handler may not have run by then, so
    // callers poll for the report. A failed ASSERT here leaves only this helper, not the calling
    // test.
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
  }
  std::size_t count() { return snapshot().size(); }

  MainLoop main;
  std::unique_ptr<X11GlobalShortcuts> service;
  std::mutex mutex;
  std::vector<Seen> seen;
};

TEST_F(X11Shortcuts, PressOnTheEventLoopReleaseOnTheWatcherOnceWhileHeld) {
  ASSERT_TRUE(service->register_all({*parse_shortcut("Control+Shift+M")}, recorder()));
  EXPECT_TRUE(service->is_registered("ctrl+shift+m"));

  xdotool("keydown ctrl+shift+m");
  ASSERT_TRUE(eventually([&] { return count() >= 1; }));
  // The absence of a report cannot be polled for. The pause gives a wrong second one time to
  // arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(count(), 1u) << "held keys give one press and no release";
  // Letting go of a modifier alone does not end the press.
  xdotool("keyup shift");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(count(), 1u);
  xdotool("keyup m");
  ASSERT_TRUE(eventually([&] { return count() >= 2; }));
  xdotool("keyup ctrl");

  auto s = snapshot();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].key, "KeyM");
  EXPECT_EQ(s[0].state, ShortcutState::Pressed);
  EXPECT_EQ(s[0].thread, main.id());
  EXPECT_EQ(s[1].state, ShortcutState::Released);
  EXPECT_NE(s[1].thread, main.id());
}

TEST_F(X11Shortcuts, LockKeysDoNotHideTheShortcut) {
  ASSERT_TRUE(service->register_all({*parse_shortcut("Control+Alt+J")}, recorder()));
  // X matches a key grab against the exact modifier state, lock bits included. A grab for
  // Control+Alt alone would stay silent while Caps Lock or Num Lock is on.
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    xdotool(std::string("key ") + lock);  // lock on
    std::size_t before = count();
    xdotool("key ctrl+alt+j");
    // A full keystroke gives two reports, a press and a release, so the first round takes the
    // count from 0 to 2 and the second from 2 to 4.
    EXPECT_TRUE(eventually([&] { return count() >= before + 2; })) << lock;
    xdotool(std::string("key ") + lock);  // lock off
  }
  std::size_t before = count();
  xdotool("key ctrl+alt+j");
  EXPECT_TRUE(eventually([&] { return count() >= before + 2; }));
}

TEST_F(X11Shortcuts, AGrabHeldByAnotherClientIsARegistrationFailure) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode k = XKeysymToKeycode(other, XK_k);
  XGrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  // XGrabKey is only queued on this connection. The sync makes the server carry it out before the
  // service tries the same key on its own connection.
  XSync(other, False);

  auto r = service->register_all(
      {*parse_shortcut("Control+Alt+H"), *parse_shortcut("Control+Alt+K"), *parse_shortcut("Control+Alt+L")},
      recorder());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("already grabbed by another program"), std::string::npos) << r.error();
  // The ones before the refused one stay, the ones after it were not tried.
  EXPECT_TRUE(service->is_registered("Control+Alt+H"));
  EXPECT_FALSE(service->is_registered("Control+Alt+K"));
  EXPECT_FALSE(service->is_registered("Control+Alt+L"));
  XCloseDisplay(other);

  // The same combination twice, under two spellings, is refused by the service.
  auto twice = service->register_all({*parse_shortcut("ctrl+alt+h")}, recorder());
  // Control+Alt+H is still held from the refused call above: register_all adds to the existing
  // grabs and takes nothing back when it fails.
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("already registered"), std::string::npos);
}

TEST_F(X11Shortcuts, UnregisteredShortcutsAreSilentAndEscapeHasItsOwnHandler) {
  ASSERT_TRUE(service->register_all({*parse_shortcut("Control+Alt+U")}, recorder()));
  ASSERT_TRUE(service->unregister_all());
  EXPECT_FALSE(service->is_registered("Control+Alt+U"));
  // Checked by the count of zero at the very end, which leaves a stray report the rest of the test
  // to turn up.
  xdotool("key ctrl+alt+u");

  // Atomic because the event loop's thread counts while the test thread reads.
  std::atomic<int> escapes{0};
  ASSERT_TRUE(service->register_one("Escape", [&](const ShortcutValue&, ShortcutState s) {
    if (s == ShortcutState::Pressed) ++escapes;
  }));
  EXPECT_TRUE(service->is_registered("Escape"));
  xdotool("key Escape");
  EXPECT_TRUE(eventually([&] { return escapes.load() == 1; }));
  ASSERT_TRUE(service->unregister_one("Escape"));
  EXPECT_FALSE(service->is_registered("Escape"));
  // Releasing a shortcut that is not held is an error, not a silent success.
  EXPECT_FALSE(service->unregister_one("Escape"));
  xdotool("key Escape");
  main.drain();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(escapes.load(), 1);
  EXPECT_EQ(count(), 0u);
}

}  // namespace
}  // namespace orvane
