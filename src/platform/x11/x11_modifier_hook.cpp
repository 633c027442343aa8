#include "platform/x11/x11_modifier_hook.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/x11/injected_keys.h"

namespace orvane {

namespace {

constexpr const char* kHookStartFailedText = "Windowsキーボードフックを開始できませんでした。";
constexpr const char* kHookTimeoutText = "Windowsキーボードフックの準備がタイムアウトしました: ";
constexpr auto kReadyWait = std::chrono::seconds(2);

enum class KeyKind { Ctrl, Super, Other };

KeyKind classify(Display* display, int keycode) {
  if (keycode < 8 || keycode > 255) return KeyKind::Other;
  switch (XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0)) {
    case XK_Control_L:
    case XK_Control_R: return KeyKind::Ctrl;
    case XK_Super_L:
    case XK_Super_R: return KeyKind::Super;
    default: return KeyKind::Other;
  }
}

// Whether a Ctrl key and a Super key are really down now: a release the
// hook never saw (a grab elsewhere, a lost connection) leaves a flag set.
std::pair<bool, bool> chord_keys_down(Display* display) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  bool ctrl = false, super = false;
  for (int code = 8; code < 256; ++code) {
    if (!(keys[code / 8] & (1 << (code % 8)))) continue;
    const KeyKind kind = classify(display, code);
    ctrl = ctrl || kind == KeyKind::Ctrl;
    super = super || kind == KeyKind::Super;
  }
  return {ctrl, super};
}

// The slave keyboards that XTest types through: our own Ctrl+V comes from one.
std::vector<int> xtest_keyboards(Display* display) {
  std::vector<int> ids;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    if (devices[i].use == XISlaveKeyboard && devices[i].name && std::strstr(devices[i].name, "XTEST"))
      ids.push_back(devices[i].deviceid);
  }
  if (devices) XIFreeDeviceInfo(devices);
  return ids;
}

}  // namespace

// One running hook: the reader thread with its wake pipe, the worker that
// runs the callback, and the flags they share. Shared by the owner and both
// threads, so a worker left to finish its callback never touches freed
// memory.
struct X11ModifierHook::Session {
  std::function<void(bool)> on_chord;
  std::atomic<bool> stopped{false};
  std::atomic<bool> in_callback{false};
  std::atomic<bool> ctrl{false};
  std::atomic<bool> super{false};
  std::atomic<bool> chord{false};
  int wake[2] = {-1, -1};
  std::thread thread;
  std::vector<int> xtest_ids;

  // Reports wait here for the worker: the reader only records key state, so
  // a callback that opens the microphone or waits for the event loop never
  // holds up the reading of keys.
  std::mutex reports_mutex;
  std::condition_variable reports_ready;
  std::deque<bool> reports;
  std::thread worker;

  ~Session() {
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  void report(bool released) {
    {
      std::lock_guard lock(reports_mutex);
      reports.push_back(released);
    }
    reports_ready.notify_one();
  }

  void run_worker() {
    pthread_setname_np(pthread_self(), "orvane-chord");
    std::unique_lock lock(reports_mutex);
    while (true) {
      reports_ready.wait(lock, [&] { return stopped.load() || !reports.empty(); });
      if (stopped.load()) return;
      const bool released = reports.front();
      reports.pop_front();
      lock.unlock();
      // in_callback is raised before stopped is read, and stop() raises
      // stopped before it reads in_callback: one of the two sees the other.
      in_callback.store(true);
      if (!stopped.load()) on_chord(released);
      in_callback.store(false);
      lock.lock();
    }
  }

  // Key events read from the connection but not yet applied, in order.
  struct KeyEvent {
    KeyKind kind;
    bool down;
  };
  std::deque<KeyEvent> queued;
  int opcode = 0;

  // Moves every event the connection holds into `queued`, leaving out other
  // keys and the keys we typed ourselves.
  void fetch(Display* display) {
    while (XPending(display) > 0) {
      XEvent ev;
      XNextEvent(display, &ev);
      if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != opcode) continue;
      if (!XGetEventData(display, &ev.xcookie)) continue;
      const int type = ev.xcookie.evtype;
      if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
        const bool press = type == XI_RawKeyPress;
        const bool ours = std::ranges::find(xtest_ids, raw->sourceid) != xtest_ids.end() &&
                          x11::take_injected_key_event(static_cast<unsigned>(raw->detail), press);
        const KeyKind kind = classify(display, raw->detail);
        if (!ours && kind != KeyKind::Other) queued.push_back({kind, press});
      }
      XFreeEventData(display, &ev.xcookie);
    }
  }

  bool released_later(KeyKind kind) const {
    return std::ranges::any_of(queued, [&](const KeyEvent& e) { return e.kind == kind && !e.down; });
  }

  void key(Display* display, KeyKind kind, bool down) {
    if (down) {
      (kind == KeyKind::Ctrl ? ctrl : super).store(true);
      if (ctrl.load() && super.load() && !chord.load()) {
        // A key the server reports up was either released after this press
        // (its release then waits behind it: the query's round trip brought
        // in every earlier event) or released unseen, which leaves a stale
        // flag that must not make a chord.
        const auto [ctrl_down, super_down] = chord_keys_down(display);
        fetch(display);
        if (!ctrl_down && !released_later(KeyKind::Ctrl)) ctrl.store(false);
        if (!super_down && !released_later(KeyKind::Super)) super.store(false);
        if (ctrl.load() && super.load() && !chord.exchange(true)) report(false);
      }
    } else {
      const bool was_chord = chord.exchange(false);
      (kind == KeyKind::Ctrl ? ctrl : super).store(false);
      if (was_chord) report(true);
    }
  }

  void end_worker();

  void run(std::promise<std::expected<void, std::string>> ready, const std::string& display_name) {
    pthread_setname_np(pthread_self(), "orvane-modifier");
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    int event = 0, error = 0, major = 2, minor = 2;
    if (!display || !XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
      if (display) XCloseDisplay(display);
      ready.set_value(std::unexpected(std::string(kHookStartFailedText)));
      return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    xtest_ids = xtest_keyboards(display);
    XSync(display, False);
    ready.set_value({});

    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (!stopped.load()) {
      fetch(display);
      while (!queued.empty() && !stopped.load()) {
        const KeyEvent e = queued.front();
        queued.pop_front();
        key(display, e.kind, e.down);
      }
      if (stopped.load()) break;
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    }
    XCloseDisplay(display);
  }
};

X11ModifierHook::X11ModifierHook(std::string display_name) : display_name_(std::move(display_name)) {}

X11ModifierHook::~X11ModifierHook() { stop(); }

std::expected<void, std::string> X11ModifierHook::start(std::function<void(bool released)> on_chord) {
  stop();
  auto session = std::make_shared<Session>();
  session->on_chord = std::move(on_chord);
  if (::pipe2(session->wake, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(std::string(std::strerror(errno)));
  std::promise<std::expected<void, std::string>> ready;
  auto report = ready.get_future();
  try {
    session->worker = std::thread([session] { session->run_worker(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  try {
    session->thread = std::thread(
        [session, r = std::move(ready), name = display_name_]() mutable { session->run(std::move(r), name); });
  } catch (const std::system_error& e) {
    session->end_worker();
    return std::unexpected(std::string(e.what()));
  }
  if (report.wait_for(kReadyWait) != std::future_status::ready) {
    // A thread that gets going later sees the flag and ends by itself.
    session->stopped.store(true);
    session->thread.detach();
    session->end_worker();
    return std::unexpected(std::string(kHookTimeoutText) + "timed out waiting on channel");
  }
  auto started = report.get();
  if (!started) {
    session->thread.join();
    session->end_worker();
    return started;
  }
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
  return {};
}

void X11ModifierHook::stop() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    session = std::move(session_);
  }
  if (!session) return;
  session->stopped.store(true);
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(session->wake[1], &byte, 1);
  // The reader never runs a callback, so it ends at once.
  session->thread.join();
  session->end_worker();
}

void X11ModifierHook::Session::end_worker() {
  {
    std::lock_guard lock(reports_mutex);
    stopped.store(true);
  }
  reports_ready.notify_all();
  // A callback may be waiting for the very thread that stops the hook (the
  // capture handler shows the overlay through the event loop): never join it.
  if (in_callback.load() || worker.get_id() == std::this_thread::get_id()) worker.detach();
  else worker.join();
}

}  // namespace orvane
