#include "platform/x11/x11_global_shortcuts.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace orvane {
namespace {

KeySym keysym_for(const std::string& key) {
  if (key.starts_with("Key") && key.size() == 4) return XK_a + (key[3] - 'A');
  if (key.starts_with("Digit") && key.size() == 6) return XK_0 + (key[5] - '0');
  if (key.starts_with("Numpad") && key.size() == 7) return XK_KP_0 + (key[6] - '0');
  if (key.size() >= 2 && key[0] == 'F' && key[1] >= '0' && key[1] <= '9') return XK_F1 + (std::stoi(key.substr(1)) - 1);
  static const std::map<std::string, KeySym> named{
      {"Space", XK_space},
      {"Enter", XK_Return},
      {"Tab", XK_Tab},
      {"Escape", XK_Escape},
      {"Backspace", XK_BackSpace},
      {"Delete", XK_Delete},
      {"Insert", XK_Insert},
      {"Home", XK_Home},
      {"End", XK_End},
      {"PageUp", XK_Prior},
      {"PageDown", XK_Next},
      {"ArrowUp", XK_Up},
      {"ArrowDown", XK_Down},
      {"ArrowLeft", XK_Left},
      {"ArrowRight", XK_Right},
      {"Comma", XK_comma},
      {"Period", XK_period},
      {"Slash", XK_slash},
      {"Semicolon", XK_semicolon},
      {"Quote", XK_apostrophe},
      {"BracketLeft", XK_bracketleft},
      {"BracketRight", XK_bracketright},
      {"Backslash", XK_backslash},
      {"Minus", XK_minus},
      {"Equal", XK_equal},
      {"Backquote", XK_grave},
      {"CapsLock", XK_Caps_Lock},
      {"PrintScreen", XK_Print},
      {"Pause", XK_Pause},
      {"NumpadAdd", XK_KP_Add},
      {"NumpadSubtract", XK_KP_Subtract},
      {"NumpadMultiply", XK_KP_Multiply},
      {"NumpadDivide", XK_KP_Divide},
      {"NumpadDecimal", XK_KP_Decimal},
      {"NumpadEnter", XK_KP_Enter},
  };
  auto it = named.find(key);
  return it == named.end() ? NoSymbol : it->second;
}

// X errors are reported through one process-wide handler. While a grab is
// checked, ours is installed; errors of other connections (the GTK shell's)
// go on to the handler that was there before.
std::mutex g_trap_mutex;
std::atomic<Display*> g_trap_display{nullptr};
std::atomic<int> g_trap_error{0};
XErrorHandler g_previous_handler = nullptr;

int trap_handler(Display* display, XErrorEvent* event) {
  if (display == g_trap_display.load()) {
    if (g_trap_error.load() == 0) g_trap_error.store(event->error_code);
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

unsigned modifier_mask_for(Display* display, KeySym sym) {
  KeyCode code = XKeysymToKeycode(display, sym);
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  for (int mod = 0; mod < 8 && !mask; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == code) {
        mask = 1u << mod;
        break;
      }
  XFreeModifiermap(map);
  return mask;
}

}  // namespace

std::string describe_shortcut(const ShortcutValue& value) {
  std::string out;
  if (value.modifiers & kModControl) out += "Control+";
  if (value.modifiers & kModAlt) out += "Alt+";
  if (value.modifiers & kModShift) out += "Shift+";
  if (value.modifiers & kModSuper) out += "Super+";
  return out + value.key;
}

struct X11GlobalShortcuts::Impl {
  struct Registration {
    ShortcutValue value;
    KeyCode code = 0;
    unsigned mods = 0;
    std::shared_ptr<Handler> handler;
  };
  // A press reported and not yet released. The first of them activated our
  // grab; the keyboard stays ours until its main key goes up, whatever the
  // modifiers do, so its KeyRelease comes here, and with detectable
  // auto-repeat (which every XKB server grants) a KeyPress of a key held is
  // a repeat. Keys pressed under that grab send their KeyRelease here only
  // while it lasts: when it ends, they are released with it.
  struct Held {
    KeyCode code = 0;
    ShortcutValue value;
    std::shared_ptr<Handler> handler;
  };

  PostToMain post_to_main;
  Display* display = nullptr;  // grabs and events, under `mutex`
  Window root = 0;
  unsigned alt_mask = Mod1Mask, super_mask = Mod4Mask;
  std::vector<unsigned> lock_variants;  // every combination of Caps, Num and Scroll lock
  unsigned lock_bits = 0;

  std::mutex mutex;
  std::map<std::uint32_t, Registration> registrations;
  // In the order of their presses; kept across a new registration, so that
  // a press goes on to its own release.
  std::vector<Held> held;  // under `mutex`

  int wake_pipe[2] = {-1, -1};
  std::atomic<bool> running{true};
  std::thread event_thread;

  ~Impl() {
    running = false;
    if (wake_pipe[1] >= 0) (void)!write(wake_pipe[1], "x", 1);
    if (event_thread.joinable()) event_thread.join();
    if (display) {
      std::lock_guard lock(mutex);
      for (auto& [id, reg] : registrations) ungrab(reg);
      XSync(display, False);
      XCloseDisplay(display);
    }
    for (int fd : wake_pipe)
      if (fd >= 0) close(fd);
  }

  unsigned x_modifiers(std::uint8_t m) const {
    unsigned x = 0;
    if (m & kModShift) x |= ShiftMask;
    if (m & kModControl) x |= ControlMask;
    if (m & kModAlt) x |= alt_mask;
    if (m & kModSuper) x |= super_mask;
    return x;
  }

  void ungrab(const Registration& reg) {
    for (unsigned variant : lock_variants) XUngrabKey(display, reg.code, reg.mods | variant, root);
  }

  // Caller holds `mutex`.
  std::expected<void, std::string> grab(const ShortcutValue& value, std::shared_ptr<Handler> handler) {
    if (registrations.contains(value.id))
      return std::unexpected(fmt::format("HotKey already registered: {}", describe_shortcut(value)));
    KeySym sym = keysym_for(value.key);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0)
      return std::unexpected(fmt::format("The key {} has no key code on this keyboard", describe_shortcut(value)));
    Registration reg{value, code, x_modifiers(value.modifiers), std::move(handler)};
    int error = 0;
    {
      std::lock_guard trap(g_trap_mutex);
      XSync(display, False);
      g_trap_error = 0;
      g_trap_display = display;
      g_previous_handler = XSetErrorHandler(trap_handler);
      for (unsigned variant : lock_variants)
        XGrabKey(display, code, reg.mods | variant, root, False, GrabModeAsync, GrabModeAsync);
      XSync(display, False);
      error = g_trap_error.load();
      if (error != 0) {
        ungrab(reg);
        XSync(display, False);
      }
      XSetErrorHandler(g_previous_handler);
      g_trap_display = nullptr;
    }
    if (error == BadAccess)
      return std::unexpected(fmt::format("{} is already grabbed by another program", describe_shortcut(value)));
    if (error != 0) {
      char text[256] = {};
      XGetErrorText(display, error, text, sizeof text);
      return std::unexpected(fmt::format("Failed to grab {}: {}", describe_shortcut(value), text));
    }
    registrations.emplace(value.id, std::move(reg));
    return {};
  }

  // Wakes the event thread: another thread's round trip on `display` may have
  // read key events into Xlib's queue, where poll() cannot see them.
  void wake() { (void)!write(wake_pipe[1], "x", 1); }
  struct WakeAfter {
    Impl& impl;
    ~WakeAfter() { impl.wake(); }
  };

  void run_events() {
    pthread_setname_np(pthread_self(), "orvane-shortcuts");
    const int xfd = ConnectionNumber(display);
    while (running) {
      {
        std::lock_guard lock(mutex);
        while (XPending(display) > 0) {
          XEvent event;
          XNextEvent(display, &event);
          if (event.type == KeyPress) pressed(event.xkey);
          else if (event.type == KeyRelease) released(event.xkey);
        }
      }
      // Idle, the thread sleeps here until the server sends something or
      // another thread wakes it: no timer.
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        char drained[64];
        while (read(wake_pipe[0], drained, sizeof drained) > 0) {
        }
      }
    }
  }

  // Both handed to the event loop in the order the server sent them, so a
  // release never overtakes its press. Caller holds `mutex`.
  void post(const Held& h, ShortcutState state) {
    post_to_main([handler = h.handler, value = h.value, state] { (*handler)(value, state); });
  }

  void pressed(const XKeyEvent& key) {
    const auto code = static_cast<KeyCode>(key.keycode);
    if (std::ranges::any_of(held, [&](const Held& h) { return h.code == code; })) return;  // auto-repeat
    const unsigned state = key.state & ~lock_bits & (ShiftMask | ControlMask | alt_mask | super_mask);
    for (auto& [id, reg] : registrations) {
      if (reg.code != code || reg.mods != state) continue;
      held.push_back(Held{code, reg.value, reg.handler});
      post(held.back(), ShortcutState::Pressed);
      return;
    }
  }

  // A modifier's release finds nothing held and ends nothing.
  void released(const XKeyEvent& key) {
    const auto it = std::ranges::find(held, static_cast<KeyCode>(key.keycode), &Held::code);
    if (it == held.end()) return;
    if (it != held.begin()) {
      post(*it, ShortcutState::Released);
      held.erase(it);
      return;
    }
    // The grab ends with this key: what was pressed under it will not be
    // heard of again.
    for (const Held& h : held) post(h, ShortcutState::Released);
    held.clear();
  }
};

X11GlobalShortcuts::X11GlobalShortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11GlobalShortcuts::~X11GlobalShortcuts() = default;

std::expected<std::unique_ptr<X11GlobalShortcuts>, std::string> X11GlobalShortcuts::create(PostToMain post_to_main,
                                                                                           const char* display_name) {
  auto impl = std::make_unique<Impl>();
  impl->post_to_main = std::move(post_to_main);
  impl->display = XOpenDisplay(display_name);
  if (!impl->display) return std::unexpected(std::string("Failed to open the X display for global shortcuts"));
  if (pipe2(impl->wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return std::unexpected(std::string("Failed to create the shortcut wake pipe"));
  impl->root = DefaultRootWindow(impl->display);
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(impl->display, True, &detectable);
  if (unsigned m = modifier_mask_for(impl->display, XK_Alt_L)) impl->alt_mask = m;
  if (unsigned m = modifier_mask_for(impl->display, XK_Super_L)) impl->super_mask = m;
  std::vector<unsigned> locks{LockMask};
  for (KeySym sym : {XK_Num_Lock, XK_Scroll_Lock}) {
    unsigned m = modifier_mask_for(impl->display, sym);
    if (m && m != impl->alt_mask && m != impl->super_mask && std::find(locks.begin(), locks.end(), m) == locks.end())
      locks.push_back(m);
  }
  for (unsigned m : locks) impl->lock_bits |= m;
  for (unsigned combo = 0; combo < (1u << locks.size()); ++combo) {
    unsigned variant = 0;
    for (std::size_t i = 0; i < locks.size(); ++i)
      if (combo & (1u << i)) variant |= locks[i];
    impl->lock_variants.push_back(variant);
  }
  Impl* raw = impl.get();
  impl->event_thread = std::thread([raw] { raw->run_events(); });
  return std::unique_ptr<X11GlobalShortcuts>(new X11GlobalShortcuts(std::move(impl)));
}

std::expected<void, std::string> X11GlobalShortcuts::unregister_all() {
  std::lock_guard lock(impl_->mutex);
  Impl::WakeAfter wake{*impl_};
  for (auto& [id, reg] : impl_->registrations) impl_->ungrab(reg);
  XSync(impl_->display, False);
  impl_->registrations.clear();
  return {};
}

std::expected<void, std::string> X11GlobalShortcuts::register_all(const std::vector<ShortcutValue>& shortcuts,
                                                                  Handler handler) {
  auto shared = std::make_shared<Handler>(std::move(handler));
  std::lock_guard lock(impl_->mutex);
  Impl::WakeAfter wake{*impl_};
  for (const auto& value : shortcuts)
    if (auto r = impl_->grab(value, shared); !r) return r;
  return {};
}

bool X11GlobalShortcuts::is_registered(std::string_view text) {
  auto value = parse_shortcut(text);
  if (!value) return false;
  std::lock_guard lock(impl_->mutex);
  return impl_->registrations.contains(value->id);
}

std::expected<void, std::string> X11GlobalShortcuts::register_one(std::string_view text, Handler handler) {
  auto value = parse_shortcut(text);
  if (!value) return std::unexpected(value.error());
  std::lock_guard lock(impl_->mutex);
  Impl::WakeAfter wake{*impl_};
  return impl_->grab(*value, std::make_shared<Handler>(std::move(handler)));
}

std::expected<void, std::string> X11GlobalShortcuts::unregister_one(std::string_view text) {
  auto value = parse_shortcut(text);
  if (!value) return std::unexpected(value.error());
  std::lock_guard lock(impl_->mutex);
  Impl::WakeAfter wake{*impl_};
  auto it = impl_->registrations.find(value->id);
  if (it == impl_->registrations.end())
    return std::unexpected(fmt::format("HotKey not registered: {}", describe_shortcut(*value)));
  impl_->ungrab(it->second);
  XSync(impl_->display, False);
  impl_->registrations.erase(it);
  return {};
}

}  // namespace orvane
