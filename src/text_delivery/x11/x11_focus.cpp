#include "text_delivery/x11/x11_focus.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/x11/injected_keys.h"
#include "text_delivery/x11/x11_clients.h"
#include "text_delivery/x11/x11_errors.h"

namespace orvane::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the window manager gets to carry out an activation.
constexpr auto kActivationWait = 300ms;
constexpr auto kActivationPoll = 5ms;
constexpr auto kWindowManagerRecheck = 1s;

}  // namespace

struct X11Focus::Impl {
  // Callers come from the job's worker, the auto-paste worker and the event
  // loop; one at a time uses the connection.
  std::mutex mutex;
  Display* display = nullptr;
  Window root = None;
  Atom net_active = None, net_check = None, wm_state = None, net_pid = None, manager = None;
  bool xtest = false;
  bool wm_present = false;
  Clock::time_point wm_checked_until{};

  ~Impl() {
    if (display) {
      stop_swallowing_errors_of(display);
      XCloseDisplay(display);
    }
  }

  std::optional<Window> window_property(Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc =
        XGetWindowProperty(display, w, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
    std::optional<Window> out;
    if (rc == Success && type == XA_WINDOW && format == 32 && count == 1) out = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    return out;
  }

  bool has_property(Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc =
        XGetWindowProperty(display, w, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
    if (data) XFree(data);
    return rc == Success && type != None;
  }

  // An EWMH window manager names a window of its own that names itself.
  // Looked up again at most every second: a paste asks several times.
  bool window_manager_present() {
    const auto now = Clock::now();
    if (now < wm_checked_until) return wm_present;
    wm_present = false;
    if (auto check = window_property(root, net_check); check && *check != None) {
      auto self = window_property(*check, net_check);
      (void)take_last_error(display);
      wm_present = self && *self == *check;
    }
    wm_checked_until = now + kWindowManagerRecheck;
    return wm_present;
  }

  // The top-level window (a child of the root) that holds `w`.
  Window top_level(Window w) {
    while (w != None && w != root) {
      Window root_return = None, parent = None;
      Window* kids = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display, w, &root_return, &parent, &kids, &count)) return None;
      if (kids) XFree(kids);
      if (parent == root) return w;
      w = parent;
    }
    return None;
  }

  // The client window inside a top level: the one with WM_STATE, or the top
  // level itself where no window manager marks its clients.
  Window client_of(Window top) {
    if (top == None) return None;
    std::deque<std::pair<Window, int>> queue = {{top, 0}};
    while (!queue.empty()) {
      auto [w, depth] = queue.front();
      queue.pop_front();
      if (has_property(w, wm_state)) return w;
      if (depth >= 4) continue;
      Window root_return = None, parent = None;
      Window* kids = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display, w, &root_return, &parent, &kids, &count)) continue;
      for (unsigned i = 0; i < count; ++i) queue.push_back({kids[i], depth + 1});
      if (kids) XFree(kids);
    }
    return top;
  }

  // The client that holds the server's input focus, or None; with the
  // focus following the pointer, the one under it.
  Window input_focus_client() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == PointerRoot) {
      Window root_return = None, child = None;
      int rx, ry, wx, wy;
      unsigned mask;
      if (XQueryPointer(display, root, &root_return, &child, &rx, &ry, &wx, &wy, &mask)) focus = child;
      else focus = None;
    }
    Window found = focus != None && focus != root ? client_of(top_level(focus)) : None;
    if (take_last_error(display) != 0) return None;
    return found;
  }

  enum class Settled { On, Elsewhere, Unsettled };

  // Where the window manager's active window and the input focus stand for
  // `window` (with a window manager). Some toolkits keep the input focus on
  // a window of their own outside any managed client: only another managed
  // client holding it contradicts the window manager.
  Settled settled(Window window) {
    const bool named = active() == window;
    const Window focus = input_focus_client();
    const bool focused = focus == window;
    const bool other_client = focus != None && !focused && has_property(focus, wm_state);
    (void)take_last_error(display);
    if (named && !other_client) return Settled::On;
    if (!named && !focused) return Settled::Elsewhere;
    return Settled::Unsettled;
  }

  // Until the two agree, or `deadline`; with `on_only`, until they agree on
  // `window`.
  Settled wait_settled(Window window, Clock::time_point deadline, bool on_only = false) {
    while (true) {
      const Settled now = settled(window);
      if (now == Settled::On || (!on_only && now == Settled::Elsewhere) || Clock::now() >= deadline) return now;
      std::this_thread::sleep_for(kActivationPoll);
    }
  }

  std::optional<pid_t> net_wm_pid(Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc =
        XGetWindowProperty(display, w, net_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data);
    std::optional<pid_t> out;
    if (rc == Success && type == XA_CARDINAL && format == 32 && count == 1)
      out = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return out;
  }

  // Whether the window says it was made on this machine (WM_CLIENT_MACHINE).
  bool made_here(Window w) {
    XTextProperty machine{};
    if (!XGetWMClientMachine(display, w, &machine) || !machine.value) return false;
    const std::string name(reinterpret_cast<const char*>(machine.value), machine.nitems);
    XFree(machine.value);
    char host[256] = {};
    return gethostname(host, sizeof host - 1) == 0 && name == host;
  }

  // The server names the connection, and the process of a local one;
  // _NET_WM_PID is a process id only on the machine that made the window.
  std::optional<XClient> client(Window w) {
    if (w == None) return std::nullopt;
    auto found = client_owning(display, w);
    if (!found || found->pid <= 0) {
      if (auto pid = net_wm_pid(w); pid && *pid > 0 && made_here(w)) {
        if (!found) found = XClient{};
        found->pid = *pid;
      }
    }
    (void)take_last_error(display);
    return found;
  }

  Window active() {
    Window found = None;
    if (window_manager_present()) {
      if (auto w = window_property(root, net_active); w && *w != None) {
        // Window managers name the client itself; a frame is looked into.
        found = has_property(*w, wm_state) ? *w : client_of(top_level(*w));
        if (found == None) found = *w;
      }
    } else {
      return input_focus_client();
    }
    if (take_last_error(display) != 0) return None;
    return found;
  }
};

X11Focus::X11Focus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Focus::~X11Focus() = default;

std::expected<std::unique_ptr<X11Focus>, std::string> X11Focus::open(const char* display_name) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(display_name);
  if (!impl->display) return std::unexpected(std::string("cannot open the X display ") + XDisplayName(display_name));
  swallow_errors_of(impl->display);
  Display* d = impl->display;
  impl->root = DefaultRootWindow(d);
  impl->net_active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  impl->net_check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  impl->wm_state = XInternAtom(d, "WM_STATE", False);
  impl->net_pid = XInternAtom(d, "_NET_WM_PID", False);
  impl->manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
  int event_base, error_base, major, minor;
  impl->xtest = XTestQueryExtension(d, &event_base, &error_base, &major, &minor);
  return std::unique_ptr<X11Focus>(new X11Focus(std::move(impl)));
}

unsigned long X11Focus::active_window() {
  std::lock_guard lock(impl_->mutex);
  return impl_->active();
}

void X11Focus::bring_to_front(unsigned long window, const std::function<unsigned long()>& server_time,
                              std::chrono::milliseconds answer) {
  std::lock_guard lock(impl_->mutex);
  Impl& m = *impl_;
  if (window == None) return;
  const bool managed = m.window_manager_present();
  if (managed ? m.settled(window) == Impl::Settled::On : m.active() == window) return;
  const unsigned long time = server_time();
  if (managed) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m.net_active;
    event.xclient.format = 32;
    // Source 2: a pager acting for the user, which window managers obey.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = static_cast<long>(time);
    event.xclient.data.l[2] = 0;
    XSendEvent(m.display, m.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(m.display);
    if (m.wait_settled(window, Clock::now() + kActivationWait, true) == Impl::Settled::On) return;
  }
  XRaiseWindow(m.display, window);
  XSetInputFocus(m.display, window, RevertToParent, time);
  XSync(m.display, False);
  (void)take_last_error(m.display);
  // A busy window manager answers the request, or notes the focus we set,
  // only later; the checks that follow need its answer.
  if (managed) (void)m.wait_settled(window, Clock::now() + answer);
}

bool X11Focus::holds_focus(unsigned long window, std::chrono::milliseconds answer) {
  std::lock_guard lock(impl_->mutex);
  Impl& m = *impl_;
  if (window == None) return false;
  if (!m.window_manager_present()) return m.active() == window;
  return m.wait_settled(window, Clock::now() + answer) == Impl::Settled::On;
}

PasteKeys X11Focus::paste_keys_for(unsigned long window) {
  std::lock_guard lock(impl_->mutex);
  if (window == None) return PasteKeys::ControlV;
  ApplicationFacts facts;
  if (auto client = impl_->client(window); client && client->pid > 0) facts = process_facts(client->pid);
  XClassHint hint{};
  if (XGetClassHint(impl_->display, window, &hint)) {
    facts.instance = hint.res_name ? hint.res_name : "";
    facts.class_name = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  (void)take_last_error(impl_->display);
  return x11::paste_keys_for(facts);
}

std::optional<XClient> X11Focus::client_of(unsigned long window) {
  std::lock_guard lock(impl_->mutex);
  return impl_->client(window);
}

std::optional<XClient> X11Focus::clipboard_manager() {
  std::lock_guard lock(impl_->mutex);
  const Window owner = XGetSelectionOwner(impl_->display, impl_->manager);
  if (owner == None) return std::nullopt;
  auto found = client_owning(impl_->display, owner);
  (void)take_last_error(impl_->display);
  // Known to run, but not who it is: only its window's connection is.
  if (!found) return XClient{owner, 0, std::nullopt};
  return found;
}

bool X11Focus::send_paste_keys(PasteKeys keys) {
  std::lock_guard lock(impl_->mutex);
  Display* d = impl_->display;
  if (!impl_->xtest) return false;
  std::vector<KeyCode> modifiers;
  KeySym key = XK_v;
  switch (keys) {
    case PasteKeys::ControlV: modifiers = {XKeysymToKeycode(d, XK_Control_L)}; break;
    case PasteKeys::ControlShiftV:
      modifiers = {XKeysymToKeycode(d, XK_Control_L), XKeysymToKeycode(d, XK_Shift_L)};
      break;
    case PasteKeys::ShiftInsert:
      modifiers = {XKeysymToKeycode(d, XK_Shift_L)};
      key = XK_Insert;
      break;
  }
  const KeyCode main = XKeysymToKeycode(d, key);
  if (main == 0 || std::find(modifiers.begin(), modifiers.end(), KeyCode{0}) != modifiers.end()) return false;
  for (KeyCode m : modifiers) note_injected_key(m);
  note_injected_key(main);
  bool sent = true;
  for (KeyCode m : modifiers) sent = sent && XTestFakeKeyEvent(d, m, True, CurrentTime);
  sent = sent && XTestFakeKeyEvent(d, main, True, CurrentTime) && XTestFakeKeyEvent(d, main, False, CurrentTime);
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
    sent = sent && XTestFakeKeyEvent(d, *m, False, CurrentTime);
  XSync(d, False);
  return sent && take_last_error(d) == 0;
}

std::optional<pid_t> X11Focus::window_pid(unsigned long window) {
  std::lock_guard lock(impl_->mutex);
  auto client = impl_->client(window);
  if (!client || client->pid <= 0) return std::nullopt;
  return client->pid;
}

}  // namespace orvane::x11
