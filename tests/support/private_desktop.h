#pragma once
// A desktop of the test's own: an Xvfb display, optionally the openbox
// window manager, a D-Bus session with the accessibility bus, and the
// applications started on it, all ended with the desktop. Tests that put a
// window manager on screen or start the accessibility bus use one of these
// rather than the shared display of the test run.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/polling.h"
#include "support/temp_dir.h"

namespace orvane::testing {

inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline bool have_program(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

struct DesktopOptions {
  bool window_manager = true;
  bool accessibility = true;
};

class PrivateDesktop {
 public:
  explicit PrivateDesktop(DesktopOptions options = {}) {
    for (const char* sub : {"home", "run", "config", "cache", "data"}) std::filesystem::create_directories(dir_ / sub);
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    start_x();
    if (display_.empty()) return;
    env_ = environment_without({"DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "AT_SPI_BUS_ADDRESS=", "HOME=", "XDG_",
                                "NO_AT_BRIDGE=", "GTK_MODULES=", "WAYLAND_DISPLAY="});
    env_.push_back("DISPLAY=" + display_);
    env_.push_back("HOME=" + (dir_ / "home").string());
    env_.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    env_.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
    env_.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
    env_.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
    env_.push_back("GDK_BACKEND=x11");
    if (options.accessibility) start_bus();
    if (options.window_manager) start_window_manager();
  }

  ~PrivateDesktop() {
    // Before the server goes: Xlib ends a process whose connection breaks.
    if (display_connection_) {
      for (auto& slot : walkers()) {
        Display* ours = display_connection_;
        if (slot.compare_exchange_strong(ours, nullptr)) break;
      }
      XCloseDisplay(display_connection_);
    }
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      if (*it > 0 && kill(*it, SIGTERM) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (waitpid(*it, nullptr, WNOHANG) == 0) {
          if (std::chrono::steady_clock::now() > deadline) {
            kill(*it, SIGKILL);
            waitpid(*it, nullptr, 0);
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    }
  }

  bool ready() const { return !display_.empty() && (!wants_bus_ || !bus_address_.empty()); }
  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_address_; }
  const TempDir& dir() const { return dir_; }
  const std::vector<std::string>& env() const { return env_; }
  // The window manager's process, or -1 without one.
  pid_t window_manager() const { return window_manager_; }
  std::string log() const { return read_file(dir_ / "desktop.log"); }

  // Makes this process a client of the desktop: DISPLAY and the session bus.
  void adopt() const {
    setenv("DISPLAY", display_.c_str(), 1);
    if (!bus_address_.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("AT_SPI_BUS_ADDRESS");
  }

  // Starts a program found in PATH on the desktop; its output goes to `out`.
  pid_t start(std::vector<std::string> argv, std::vector<std::string> extra_env = {},
              std::filesystem::path out = "/dev/null") {
    auto env = env_;
    for (auto& e : extra_env) env.push_back(std::move(e));
    const auto log = dir_ / "desktop.log";
    pid_t pid = spawn_child(std::move(argv), env, {out, log}, true);
    if (pid > 0) children_.push_back(pid);
    return pid;
  }

  // Waits for a program started here to end; its exit code, or none.
  std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(30)) {
    int status = 0;
    if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit, std::chrono::milliseconds(10))) {
      return std::nullopt;
    }
    std::erase(children_, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs a shell command on the desktop and returns its standard output.
  std::string run(const std::string& command) {
    std::string line = "env -i";
    for (const auto& e : env_) line += " " + quoted(e);
    return run_capture(line + " sh -c " + quoted(command) + " 2>>" + (dir_ / "desktop.log").string());
  }

  // The test's own connection walks the window tree while applications
  // come and go: an error about a window that has just gone is an empty
  // answer there, not the end of the test process (Xlib's default handler
  // exits). Errors of other connections go to the handler before ours.
  Display* x() {
    if (!display_connection_) {
      display_connection_ = XOpenDisplay(display_.c_str());
      for (auto& slot : walkers()) {
        Display* none = nullptr;
        if (display_connection_ && slot.compare_exchange_strong(none, display_connection_)) break;
      }
      static const XErrorHandler previous = XSetErrorHandler([](Display* d, XErrorEvent* e) -> int {
        for (auto& slot : walkers())
          if (slot.load() == d) return 0;
        return previous ? previous(d, e) : 0;
      });
    }
    return display_connection_;
  }

  // The shown top-level client window of process `pid`, or 0.
  Window window_of(pid_t pid) {
    Display* d = x();
    const Atom net_pid = XInternAtom(d, "_NET_WM_PID", False);
    std::vector<std::pair<Window, int>> todo = {{DefaultRootWindow(d), 0}};
    while (!todo.empty()) {
      auto [w, depth] = todo.back();
      todo.pop_back();
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, w, net_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
              Success &&
          data && count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        XFree(data);
        XWindowAttributes attrs;
        if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable && attrs.width > 20) return w;
      } else if (data) {
        XFree(data);
      }
      if (depth >= 3) continue;
      Window root, parent, *kids = nullptr;
      unsigned n = 0;
      if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n; ++i) todo.push_back({kids[i], depth + 1});
        if (kids) XFree(kids);
      }
    }
    return 0;
  }

  Window wait_window_of(pid_t pid) {
    Window w = 0;
    eventually([&] { return (w = window_of(pid)) != 0; }, std::chrono::seconds(30), std::chrono::milliseconds(10));
    return w;
  }

  Window clipboard_owner() {
    Display* d = x();
    return XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False));
  }

 private:
  void start_x() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const std::string log = (dir_ / "desktop.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> argv = {"Xvfb",        "-displayfd", "3",   "-screen", "0",
                                     "1280x800x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      return;
    }
    children_.push_back(pid);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }

  void start_bus() {
    wants_bus_ = true;
    const auto socket = dir_ / "run" / "bus";
    start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string()});
    if (!eventually([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(20),
                    std::chrono::milliseconds(10))) {
      return;
    }
    const std::string address = "unix:path=" + socket.string();
    env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    // The launcher registers org.a11y.Bus and starts the accessibility bus,
    // whose registry it activates.
    start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
    if (!eventually(
            [&] {
              return run("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
                         "org.a11y.Bus.GetAddress")
                         .find("unix:") != std::string::npos;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(10)))
      return;
    bus_address_ = address;
  }

  void start_window_manager() {
    window_manager_ = start({"openbox", "--sm-disable"});
    Display* d = x();
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    eventually(
        [&] {
          Atom type;
          int format;
          unsigned long count, after;
          unsigned char* data = nullptr;
          const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                                &count, &after, &data) == Success &&
                             data && count == 1;
          if (data) XFree(data);
          return found;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(10));
    // openbox names itself before it manages new windows, and one mapped in
    // between stays unmanaged for good. It is ready once it has taken a
    // window: a probe not taken in time gives way to a new one, each given
    // longer, as a loaded machine answers late.
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (auto wait = std::chrono::milliseconds(100); std::chrono::steady_clock::now() < deadline; wait *= 2) {
      const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
      XMapWindow(d, probe);
      XSync(d, False);
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const bool taken = eventually(
          [&] {
            Atom type = None;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            XGetWindowProperty(d, probe, wm_state, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data);
            if (data) XFree(data);
            return type != None;
          },
          std::min(wait, left), std::chrono::milliseconds(10));
      XDestroyWindow(d, probe);
      XSync(d, False);
      if (taken) break;
    }
  }

  TempDir dir_;
  std::string display_;
  std::string bus_address_;
  bool wants_bus_ = false;
  pid_t window_manager_ = -1;
  std::vector<std::string> env_;
  std::vector<pid_t> children_;
  // Connections of the desktops alive in this process; a fixed table, as
  // the handler may run on any thread that uses Xlib.
  static std::array<std::atomic<Display*>, 8>& walkers() {
    static std::array<std::atomic<Display*>, 8> table{};
    return table;
  }
  Display* display_connection_ = nullptr;
};

}  // namespace orvane::testing
