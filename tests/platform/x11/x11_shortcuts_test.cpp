// The X11 shortcut service against a real X server (run under xvfb-run),
// with xdotool pressing the keys as a user would.
#include <cstdlib>

#include <gtest/gtest.h>

#include "capture/capture_doubles.h"
#include "platform/x11/x11_global_shortcuts.h"

// Xlib last: its macros (None, Bool) clash with GoogleTest.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::MainLoop;

// An event loop busy with something else: what is posted to it waits until
// the test lets it go on.
class HeldLoop {
 public:
  explicit HeldLoop(MainLoop& loop) : loop_(loop) {}
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (held_) waiting_.push_back(std::move(task));
    else loop_.post(std::move(task));
  }
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }
  void go_on() {
    std::lock_guard lock(mutex_);
    held_ = false;
    for (auto& task : waiting_) loop_.post(std::move(task));
    waiting_.clear();
  }

 private:
  MainLoop& loop_;
  std::mutex mutex_;
  bool held_ = true;
  std::vector<std::function<void()>> waiting_;
};

struct Seen {
  std::string key;
  ShortcutState state;
  std::thread::id thread;
};

class X11Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (xvfb-run)";
    auto created = X11GlobalShortcuts::create([this](std::function<void()> t) { main.post(std::move(t)); });
    ASSERT_TRUE(created) << created.error();
    service = std::move(*created);
  }
  GlobalShortcutService::Handler recorder() {
    return [this](const ShortcutValue& v, ShortcutState s) {
      std::lock_guard lock(mutex);
      seen.push_back({v.key, s, std::this_thread::get_id()});
    };
  }
  std::vector<Seen> snapshot() {
    std::lock_guard lock(mutex);
    return seen;
  }
  static void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }
  std::size_t count() { return snapshot().size(); }
  // The reports so far as "P KeyM", "R KeyM", ...
  std::vector<std::string> reports() {
    std::vector<std::string> out;
    for (const auto& e : snapshot()) out.push_back((e.state == ShortcutState::Pressed ? "P " : "R ") + e.key);
    return out;
  }
  bool reports_become(const std::vector<std::string>& want) {
    return eventually([&] { return reports() == want; }, 10s, 5ms);
  }

  MainLoop main;
  std::unique_ptr<X11GlobalShortcuts> service;
  std::mutex mutex;
  std::vector<Seen> seen;
};

// Keys pressed by XTest on the test's own connection, in one burst: the
// service reads them as fast as the server sends them.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }
  void send(std::initializer_list<std::pair<KeySym, bool>> keys) {
    for (auto [sym, down] : keys) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

// The server repeats a held key every few milliseconds while this lives.
class FastAutoRepeat {
 public:
  explicit FastAutoRepeat(Display* display) : display_(display) {
    XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &delay_, &interval_);
    XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, 5, 5);
    XSync(display_, False);
  }
  ~FastAutoRepeat() {
    XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delay_, interval_);
    XSync(display_, False);
  }

 private:
  Display* display_;
  unsigned delay_ = 660, interval_ = 40;
};

TEST_F(X11Shortcuts, AHeldShortcutIsOnePressOnTheEventLoopAndEndsOnlyWithItsMainKey) {
  ASSERT_TRUE(service->register_all({*parse_shortcut("Control+Shift+M"), *parse_shortcut("Control+F12")}, recorder()));
  EXPECT_TRUE(service->is_registered("ctrl+shift+m"));
  Keyboard keyboard;
  FastAutoRepeat repeat(keyboard.display());

  xdotool("keydown ctrl+shift+m");
  ASSERT_TRUE(reports_become({"P KeyM"}));
  // Letting go of a modifier alone does not end the press, nor does the
  // key's auto-repeat. Control+F12, typed under the held grab, comes after
  // every event before it.
  xdotool("keyup shift");
  xdotool("key F12");
  EXPECT_TRUE(reports_become({"P KeyM", "P F12", "R F12"})) << ::testing::PrintToString(reports());
  xdotool("keyup m");
  EXPECT_TRUE(reports_become({"P KeyM", "P F12", "R F12", "R KeyM"})) << ::testing::PrintToString(reports());
  xdotool("keyup ctrl");

  for (const auto& e : snapshot()) EXPECT_EQ(e.thread, main.id());
}

TEST_F(X11Shortcuts, PressesInQuickSuccessionAreEachReportedWithTheirRelease) {
  ASSERT_TRUE(service->register_all({*parse_shortcut("Control+Shift+M")}, recorder()));
  const std::vector<std::string> twice = {"P KeyM", "R KeyM", "P KeyM", "R KeyM"};
  // Two presses 10 ms apart, as a user who double-taps.
  xdotool("key --delay 10 ctrl+shift+m ctrl+shift+m");
  EXPECT_TRUE(reports_become(twice)) << ::testing::PrintToString(reports());
  // And with nothing between them at all.
  Keyboard keyboard;
  keyboard.send({{XK_Control_L, true},
                 {XK_Shift_L, true},
                 {XK_m, true},
                 {XK_m, false},
                 {XK_m, true},
                 {XK_m, false},
                 {XK_Shift_L, false},
                 {XK_Control_L, false}});
  auto four = twice;
  four.insert(four.end(), twice.begin(), twice.end());
  EXPECT_TRUE(reports_become(four)) << ::testing::PrintToString(reports());
}

// The grab a press activates lasts until its own main key goes up; a
// shortcut pressed under it loses its KeyRelease when that grab ends first,
// so its release is reported then.
TEST_F(X11Shortcuts, AShortcutPressedUnderAnothersGrabIsReleasedWithIt) {
  ASSERT_TRUE(
      service->register_all({*parse_shortcut("Control+Shift+M"), *parse_shortcut("Control+Shift+N")}, recorder()));
  Keyboard keyboard;
  keyboard.send({{XK_Control_L, true}, {XK_Shift_L, true}, {XK_m, true}, {XK_n, true}, {XK_m, false}});
  EXPECT_TRUE(reports_become({"P KeyM", "P KeyN", "R KeyM", "R KeyN"})) << ::testing::PrintToString(reports());
  keyboard.send({{XK_n, false}, {XK_n, true}, {XK_n, false}, {XK_Shift_L, false}, {XK_Control_L, false}});
  EXPECT_TRUE(reports_become({"P KeyM", "P KeyN", "R KeyM", "R KeyN", "P KeyN", "R KeyN"}))
      << ::testing::PrintToString(reports());
}

TEST_F(X11Shortcuts, APressHeldAcrossANewRegistrationIsReleasedToItsOwnHandler) {
  ASSERT_TRUE(service->register_all({*parse_shortcut("Control+Shift+M")}, recorder()));
  xdotool("keydown ctrl+shift+m");
  ASSERT_TRUE(reports_become({"P KeyM"}));
  std::atomic<int> later{0};
  ASSERT_TRUE(service->unregister_all());
  ASSERT_TRUE(service->register_all({*parse_shortcut("Control+Shift+M")},
                                    [&](const ShortcutValue&, ShortcutState) { ++later; }));
  xdotool("keyup m keyup shift keyup ctrl");
  EXPECT_TRUE(reports_become({"P KeyM", "R KeyM"}));
  // The new registration's handler gets the next press.
  xdotool("key ctrl+shift+m");
  EXPECT_TRUE(eventually([&] { return later.load() == 2; }, 10s, 5ms));
  EXPECT_EQ(count(), 2u);
}

TEST_F(X11Shortcuts, ATapWhileTheEventLoopIsBusyArrivesAsPressThenRelease) {
  HeldLoop held(main);
  auto created = X11GlobalShortcuts::create([&held](std::function<void()> t) { held.post(std::move(t)); });
  ASSERT_TRUE(created) << created.error();
  auto& busy_service = *created;
  ASSERT_TRUE(busy_service->register_all({*parse_shortcut("Control+Shift+H")}, recorder()));

  xdotool("key ctrl+shift+h");
  // The loop stays busy until the release has been seen: it then waits
  // behind the press (or, wrongly, has already reached the handler).
  ASSERT_TRUE(eventually([&] { return held.waiting() >= 2 || count() > 0; }, 10s, 5ms));
  held.go_on();
  ASSERT_TRUE(eventually([&] { return count() >= 2; }, 10s, 5ms));
  main.drain();

  auto s = snapshot();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].state, ShortcutState::Pressed);
  EXPECT_EQ(s[1].state, ShortcutState::Released);
  for (const auto& e : s) EXPECT_EQ(e.thread, main.id());
}

// The capture handler behind the real service, in hold mode.
class BusyLoopCapture : public testing::CaptureFixture {
 public:
  void adjust(CaptureServices& s) override {
    if (!std::getenv("DISPLAY")) return;
    auto created = X11GlobalShortcuts::create([this](std::function<void()> t) { held.post(std::move(t)); });
    ASSERT_TRUE(created) << created.error();
    x11 = std::move(*created);
    s.shortcuts = x11.get();
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (xvfb-run)";
    CaptureFixture::SetUp();
  }

  HeldLoop held{main};
  std::unique_ptr<X11GlobalShortcuts> x11;
};

TEST_F(BusyLoopCapture, AShortTapInHoldModeStopsTheRecordingItStarted) {
  AppSettings settings = default_app_settings();
  settings.shortcut = "Control+Alt+G";
  settings.inputMode = "hold";
  set_settings([&](AppSettings& s) { s = settings; });
  ASSERT_TRUE(register_shortcuts(app, settings));

  ASSERT_EQ(std::system("xdotool key ctrl+alt+g"), 0);
  // A loaded machine: the event loop gets to the press only after the key is
  // up again, with the release queued up behind it.
  ASSERT_TRUE(eventually([&] { return held.waiting() >= 2; }, 10s, 5ms));
  held.go_on();
  ASSERT_TRUE(eventually([&] { return !transcriber.seen().empty(); }, 10s, 5ms)) << "the microphone is still recording";
  EXPECT_FALSE(recording());
  EXPECT_EQ(audio.live_streams(), 0);
}

TEST_F(X11Shortcuts, LockKeysDoNotHideTheShortcut) {
  ASSERT_TRUE(service->register_all({*parse_shortcut("Control+Alt+J")}, recorder()));
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    xdotool(std::string("key ") + lock);  // lock on
    std::size_t before = count();
    xdotool("key ctrl+alt+j");
    EXPECT_TRUE(eventually([&] { return count() >= before + 2; }, 10s, 5ms)) << lock;
    xdotool(std::string("key ") + lock);  // lock off
  }
  std::size_t before = count();
  xdotool("key ctrl+alt+j");
  EXPECT_TRUE(eventually([&] { return count() >= before + 2; }, 10s, 5ms));
}

TEST_F(X11Shortcuts, AGrabHeldByAnotherClientIsARegistrationFailure) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode k = XKeysymToKeycode(other, XK_k);
  XGrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  auto r = service->register_all({*parse_shortcut("Control+Alt+H"), *parse_shortcut("Control+Alt+K"),
                                  *parse_shortcut("Control+Alt+L")},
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
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("already registered"), std::string::npos);
}

TEST_F(X11Shortcuts, UnregisteredShortcutsAreSilentAndEscapeHasItsOwnHandler) {
  ASSERT_TRUE(service->register_all({*parse_shortcut("Control+Alt+U")}, recorder()));
  ASSERT_TRUE(service->unregister_all());
  EXPECT_FALSE(service->is_registered("Control+Alt+U"));
  xdotool("key ctrl+alt+u");

  std::atomic<int> escapes{0};
  ASSERT_TRUE(service->register_one("Escape", [&](const ShortcutValue&, ShortcutState s) {
    if (s == ShortcutState::Pressed) ++escapes;
  }));
  EXPECT_TRUE(service->is_registered("Escape"));
  xdotool("key Escape");
  EXPECT_TRUE(eventually([&] { return escapes.load() == 1; }, 10s, 5ms));
  ASSERT_TRUE(service->unregister_one("Escape"));
  EXPECT_FALSE(service->is_registered("Escape"));
  EXPECT_FALSE(service->unregister_one("Escape"));
  xdotool("key Escape");
  // A shortcut typed last is reported after everything typed before it.
  ASSERT_TRUE(service->register_all({*parse_shortcut("Control+Alt+Y")}, recorder()));
  xdotool("key ctrl+alt+y");
  EXPECT_TRUE(reports_become({"P KeyY", "R KeyY"})) << ::testing::PrintToString(reports());
  EXPECT_EQ(escapes.load(), 1);
}

}  // namespace
}  // namespace orvane
