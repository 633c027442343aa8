// Resident footprint and start-up of the desktop program, side by side with a
// bare GTK + WebKitGTK program that loads the same built pages with the same
// web-process sharing (the capture and drag-token views related to the
// settings view).
//
//   shell_bench [dictations] [--seconds N] [--kind review|paste|display]
//               [--dictations-only | --start-only] [--program PATH]
//               [--pause MS] [--starts N]
//       every situation below (100 dictations of each kind, 4 s recorded
//       each, 1000 ms between one dictation's end and the next press, 5
//       starts of each program, unless told); --program measures another
//       build of the program
//   shell_bench --child bare [--show]   the bare program (used by the driver)
//
// SHELL_BENCH_PROGRAM_LOG=FILE appends the programs' standard error (and so
// their web processes', with JSC_logGC=1 the engine's collections) to FILE.
//
// In the dictations the program runs with a small library preloaded that
// writes, beside the benchmark's own steps (presses, windows seen, lines in
// the note), the events sent to its pages, the pages' commands and the
// windows shown, hidden and resized. A dictation that does not complete
// prints that record from its first press, so it says where it stopped; the
// exit code is then 1. SHELL_BENCH_TRACE_LOG=FILE keeps the whole record
// (appended to FILE).
//
// Situations, each with a fresh user (home, XDG folders) under the caller's
// X server:
//   1. tray idle: started with --autostart, nothing shown, 60 s idle: the
//      footprint, the CPU time and the wake-ups of every thread of the tree
//      (their voluntary context switches), with the threads that woke most.
//      The goal is at most 1.5 times the bare program's wake-ups;
//   2. start: from the start of the process to the map of its settings
//      window, as the X server reports it; each program started in turn,
//      the median of each. The goal is at most 1.2 times the bare program's;
//   3. settings: the settings window shown on first start and left alone
//      10 s, then hidden for 30 s;
//   4. dictations: the program only, on a desktop of its own (Xvfb,
//      openbox) — in a row through a stand-in speech server, for each kind in
//      a fresh program: reviews approved into today's note, pastes into a
//      focused entry, and displays through a correction mode's shortcut (a
//      stand-in correction service on loopback); the figures after the 5th
//      and every 10th, and the growth between them. The goal is under 5 MiB
//      per process from the 5th to the 100th. The anonymous part is the one
//      to read for growth: the file-backed rest moves with how many other
//      processes on the machine map the same libraries.
// Figures are the proportional set size (PSS) of each process of the tree;
// the speech server is left out of the totals (its model is the user's).
// The loopback server and the whole-dictation tests' helpers first: X11's
// macros would spoil cpp-httplib and GoogleTest.
#include "support/loopback_http.h"
#include "e2e/dictation_session.h"
#include "support/private_desktop.h"
#include "support/process_tree.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "context/asset_table.h"
#include "platform/gtk/gtk_shell.h"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- the bare program ----

void serve_bare(WebKitURISchemeRequest* request, gpointer) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = uri.substr(std::strlen("orvane://app"));
  path = path.substr(0, path.find_first_of("?#"));
  auto asset = resolve_asset(embedded_asset_table(), path);
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->bytes.size()),
                                   mime_type_for(asset->key).c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Three windows of plain web views, the second and third related to the
// first so that one web process serves all; with `show` the first is shown.
int run_bare_child(bool show) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "orvane", serve_bare, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "orvane");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "orvane");
  struct Page {
    const char* url;
    int w, h;
  };
  WebKitWebView* first = nullptr;
  for (const Page& p :
       {Page{"orvane://app/index.html", 980, 760}, Page{"orvane://app/index.html?view=capture", 298, 120},
        Page{"orvane://app/index.html?view=drag-token", 64, 64}}) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Orvane");
    gtk_window_set_default_size(GTK_WINDOW(window), p.w, p.h);
    GtkWidget* view = first ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, nullptr))
                            : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    if (!first) first = WEBKIT_WEB_VIEW(view);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    gtk_widget_realize(window);
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), p.url);
    if (show && p.w == 980) gtk_widget_show(window);
  }
  gtk_main();
  return 0;
}

// ---- measuring ----

using orvane::testing::process_name;
using orvane::testing::process_tree;

std::string role_of(pid_t pid, pid_t root) {
  const std::string comm = process_name(pid);
  return pid == root                           ? "program"
         : comm.starts_with("WebKitWebProces") ? "web"
         : comm.starts_with("WebKitNetworkPr") ? "network"
                                               : comm;
}

// PSS in MiB by role: the program itself, the web process(es), the network
// process, and everything else apart from the speech server.
struct Footprint {
  std::map<std::string, double> mib;
  std::map<std::string, double> anon_mib;  // the part in anonymous memory
  double total() const {
    double t = 0;
    for (const auto& [role, v] : mib) t += v;
    return t;
  }
};

Footprint footprint(pid_t root) {
  const std::set<pid_t> tree = process_tree(root);
  Footprint f;
  for (pid_t pid : tree) {
    const std::string comm = process_name(pid);
    if (comm.find("whisper") != std::string::npos) continue;
    std::string role = pid == root                           ? "program"
                       : comm.starts_with("WebKitWebProces") ? "web"
                       : comm.starts_with("WebKitNetworkPr") ? "network"
                                                             : "other";
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.starts_with("Pss:")) f.mib[role] += std::stol(line.substr(4)) / 1024.0;
      if (line.starts_with("Pss_Anon:")) f.anon_mib[role] += std::stol(line.substr(9)) / 1024.0;
    }
  }
  return f;
}

std::string describe(const Footprint& f) {
  char out[160];
  std::snprintf(out, sizeof out, "%6.1f  (program %5.1f, web %5.1f, network %4.1f%s)", f.total(),
                f.mib.count("program") ? f.mib.at("program") : 0.0, f.mib.count("web") ? f.mib.at("web") : 0.0,
                f.mib.count("network") ? f.mib.at("network") : 0.0,
                f.mib.count("other") ? (", other " + std::to_string(static_cast<int>(f.mib.at("other")))).c_str() : "");
  return out;
}

// A fresh user for one run of either program, with a session bus of its
// own as a desktop session has: without one, each program would start a bus
// for its display (and leave it running), with one inherited it would reach
// the caller's session.
class User {
 public:
  User() {
    for (const char* sub : {"run", "data", "config", "cache", "vault"}) std::filesystem::create_directories(dir_ / sub);
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    env_ = orvane::testing::environment_without({"HOME=", "XDG_", "PULSE_", "DBUS_SESSION_BUS_ADDRESS=", "AT_SPI_"});
    env_.push_back("HOME=" + dir_.path().string());
    env_.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    env_.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
    env_.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
    env_.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
    // What the bus starts (the accessibility bus and its registry) knows it
    // too, so nothing falls back to starting a bus for the display.
    const auto socket = dir_ / "run" / "bus";
    env_.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket.string());
    bus_ = orvane::testing::spawn_child({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                         "--address=unix:path=" + socket.string()},
                                        env_, {}, true);
    if (!orvane::testing::eventually([&] { return std::filesystem::exists(socket); }, 20s, 10ms)) {
      std::fprintf(stderr, "the session bus did not start\n");
      std::exit(1);
    }
  }
  ~User() {
    stop();
    // The services the bus started go with it.
    if (bus_ > 0) {
      for (pid_t pid : process_tree(bus_))
        if (pid != bus_) kill(pid, SIGTERM);
    }
    end(bus_);
  }
  void add_env(std::string v) { env_.push_back(std::move(v)); }
  const orvane::testing::TempDir& dir() const { return dir_; }
  pid_t start(std::vector<std::string> argv) {
    orvane::testing::ChildOutput output;
    if (const char* log = std::getenv("SHELL_BENCH_PROGRAM_LOG")) output.err = log;
    pid_ = orvane::testing::spawn_child(std::move(argv), env_, output);
    return pid_;
  }
  void stop() { end(pid_); }
  pid_t pid() const { return pid_; }

 private:
  static void end(pid_t& pid) {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }

  orvane::testing::TempDir dir_;
  std::vector<std::string> env_;
  pid_t bus_ = -1;
  pid_t pid_ = -1;
};

// Closes a window as its title bar's close button would: GTK hides ours.
void request_close(const std::string& window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

std::vector<std::string> program_argv(const std::string& program, const std::string& self, const char* kind,
                                      bool show) {
  if (std::string(kind) == "orvane") {
    std::vector<std::string> argv{program};
    if (!show) argv.push_back("--autostart");
    return argv;
  }
  std::vector<std::string> argv{self, "--child", "bare"};
  if (show) argv.push_back("--show");
  return argv;
}

bool windows_up(pid_t pid) { return e2e::windows_of(pid, false).size() >= 3; }

// CPU time (clock ticks) of the tree's processes.
long tree_ticks(pid_t root) {
  long ticks = 0;
  for (pid_t pid : process_tree(root)) {
    std::string stat = orvane::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) continue;
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::stol(f);
      if (i == 15) stime = std::stol(f);
    }
    ticks += utime + stime;
  }
  return ticks;
}

// Wake-ups: each thread's voluntary context switches (a sleep that ended),
// by process and thread, with the thread's role and name.
struct Thread {
  std::string name;
  long switches = 0;
};
using Wakeups = std::map<std::pair<pid_t, pid_t>, Thread>;

Wakeups tree_wakeups(pid_t root) {
  Wakeups out;
  for (pid_t pid : process_tree(root)) {
    const std::string role = role_of(pid, root);
    const auto tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
      const pid_t tid = std::stoi(task.path().filename());
      std::string comm = orvane::testing::read_file(task.path() / "comm");
      if (!comm.empty() && comm.back() == '\n') comm.pop_back();
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:"))
          out[{pid, tid}] = {role + "/" + comm, std::stol(line.substr(24))};
      }
    }
  }
  return out;
}

struct Idle {
  Footprint footprint;
  long ticks = 0;                                     // CPU clock ticks of the tree over the idle time
  long wakeups = 0;                                   // wake-ups of all its threads over the idle time
  std::vector<std::pair<long, std::string>> busiest;  // wake-ups by thread, most first
};

constexpr auto kIdle = 60s;

// Start-up goes on after the windows are up (the pages, the first
// collections), longer on a loaded machine: idle begins with the first 2 s
// in which the tree used under 2 % of a core.
void settle(pid_t pid) {
  const long quiet = std::max(1L, sysconf(_SC_CLK_TCK) * 2 / 50);
  const auto give_up = Clock::now() + 60s;
  for (long before = tree_ticks(pid); Clock::now() < give_up;) {
    std::this_thread::sleep_for(2s);
    const long now = tree_ticks(pid);
    if (now - before <= quiet) return;
    before = now;
  }
  std::fprintf(stderr, "still busy after a minute: measuring all the same\n");
}

Idle tray_idle(const std::string& program, const std::string& self, const char* kind) {
  User user;
  const pid_t pid = user.start(program_argv(program, self, kind, false));
  if (!orvane::testing::eventually([&] { return windows_up(pid); }, 60s)) {
    std::fprintf(stderr, "%s: the windows never came up\n", kind);
    std::exit(1);
  }
  settle(pid);
  const long before = tree_ticks(pid);
  const Wakeups woken_before = tree_wakeups(pid);
  std::this_thread::sleep_for(kIdle);
  Idle out;
  out.ticks = tree_ticks(pid) - before;
  // A thread that started during the idle time counts from zero; one that
  // ended is gone with what it did.
  for (const auto& [id, thread] : tree_wakeups(pid)) {
    auto earlier = woken_before.find(id);
    const long n = thread.switches - (earlier == woken_before.end() ? 0 : earlier->second.switches);
    out.wakeups += n;
    if (n > 0) out.busiest.emplace_back(n, thread.name);
  }
  std::ranges::sort(out.busiest, std::greater<>());
  out.footprint = footprint(pid);
  return out;
}

std::string busiest_text(const Idle& idle) {
  std::string out;
  for (std::size_t i = 0; i < idle.busiest.size() && i < 6; ++i)
    out += (i ? ", " : "") + idle.busiest[i].second + " " + std::to_string(idle.busiest[i].first);
  return out;
}

struct Shown {
  Footprint shown, hidden;
};

// Whether `window`, or a frame's child, is a top-level window of `pid`.
bool owned_by(Display* display, Window window, pid_t pid) {
  const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  auto has_pid = [&](Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, w, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                                          &data) == Success &&
                       data && count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    if (data) XFree(data);
    return found;
  };
  if (has_pid(window)) return true;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  bool found = false;
  if (XQueryTree(display, window, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = has_pid(children[i]);
    if (children) XFree(children);
  }
  return found;
}

// From the program's start to the map of its first window, as the X server
// reports it (a poll of the window list would add its own period).
std::optional<double> start_to_visible(const std::string& program, const std::string& self, const char* kind) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  User user;
  const auto begin = Clock::now();
  const pid_t pid = user.start(program_argv(program, self, kind, true));
  std::optional<double> ms;
  const auto give_up = begin + 60s;
  while (!ms && Clock::now() < give_up) {
    if (XPending(display) == 0) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      (void)poll(&fd, 1, 100);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && owned_by(display, event.xmap.window, pid))
      ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  }
  XCloseDisplay(display);
  return ms;
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

Shown settings_shown(const std::string& program, const std::string& self, const char* kind) {
  User user;
  Shown out;
  const pid_t pid = user.start(program_argv(program, self, kind, true));
  std::optional<std::string> window;
  if (!orvane::testing::eventually(
          [&] { return (window = e2e::shown_window(pid, [](const e2e::Geometry&) { return true; })).has_value(); },
          60s)) {
    std::fprintf(stderr, "%s: the settings window was never shown\n", kind);
    std::exit(1);
  }
  std::this_thread::sleep_for(10s);
  out.shown = footprint(pid);
  request_close(*window);
  if (!orvane::testing::eventually([&] { return e2e::hidden(pid); }, 20s))
    std::fprintf(stderr, "%s: still shown\n", kind);
  std::this_thread::sleep_for(30s);
  out.hidden = footprint(pid);
  return out;
}

// One dictation run's record: the program's lines (the preloaded library)
// and the benchmark's, in one file, each stamped with the monotonic clock.
class Trace {
 public:
  explicit Trace(std::filesystem::path file)
      : file_(std::move(file)), fd_(::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)) {}
  ~Trace() {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::filesystem::path& file() const { return file_; }
  void note(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (fd_ < 0) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[512];
    int n =
        std::snprintf(line, sizeof line, "%ld.%03ld bench   ", static_cast<long>(now.tv_sec), now.tv_nsec / 1000000);
    va_list args;
    va_start(args, format);
    const int m = std::vsnprintf(line + n, sizeof line - n - 1, format, args);
    va_end(args);
    n = std::min<int>(n + std::max(m, 0), sizeof line - 2);
    line[n++] = '\n';
    (void)!::write(fd_, line, n);
  }
  std::uintmax_t size() const {
    std::error_code ec;
    const auto n = std::filesystem::file_size(file_, ec);
    return ec ? 0 : n;
  }
  // The record from `offset` on.
  std::string since(std::uintmax_t offset) const {
    const std::string all = orvane::testing::read_file(file_);
    return offset < all.size() ? all.substr(offset) : std::string();
  }

 private:
  std::filesystem::path file_;
  int fd_;
};

// The phases the capture window was sent, in order, from a part of the record.
std::string phases_in(const std::string& record) {
  std::string out;
  std::istringstream in(record);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("\"phase\":\"");
    if (line.find(" event capture-state ") == std::string::npos || at == std::string::npos) continue;
    const auto begin = at + 9;
    out += (out.empty() ? "" : " ") + line.substr(begin, line.find('"', begin) - begin);
  }
  return out;
}

// The three kinds of dictation a user meets, each in a program of its own.
enum class Kind { Review, Paste, Display };

const char* kind_name(Kind kind) {
  return kind == Kind::Review  ? "review, approved into today's note"
         : kind == Kind::Paste ? "paste into a focused entry"
                               : "display through a correction mode's shortcut";
}

constexpr const char* kPasteChord = "ctrl+super";    // the default paste shortcut, toggled
constexpr const char* kDisplayKey = "ctrl+shift+d";  // the display mode's own shortcut
constexpr const char* kDisplayShortcut = "Control+Shift+D";

// The stand-in correction service: every request gets the same answer.
class CorrectionStandIn {
 public:
  CorrectionStandIn() {
    http_.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
      const nlohmann::json reply{
          {"choices", {{{"message", {{"role", "assistant"}, {"content", e2e::kSpokenAnswer}}}}}}};
      res.set_content(reply.dump(), "application/json");
    });
  }
  std::string base() const { return http_.url("/v1"); }

 private:
  orvane::testing::LoopbackHttpServer http_;
};

struct Row {
  int after = 0;
  Footprint f;
};

double role(const Footprint& f, const char* name) { return f.mib.count(name) ? f.mib.at(name) : 0.0; }
double anon(const Footprint& f, const char* name) { return f.anon_mib.count(name) ? f.anon_mib.at(name) : 0.0; }

std::string row_text(const Footprint& f) {
  char out[160];
  std::snprintf(out, sizeof out, "program %6.1f (anon %5.1f)   web %6.1f (anon %5.1f)   network %5.1f",
                role(f, "program"), anon(f, "program"), role(f, "web"), anon(f, "web"), role(f, "network"));
  return out;
}

// `count` dictations of one kind in a row, each recording `seconds` of
// silence, `pause` between one's end and the next press; the figures after
// the 5th and every 10th. False when one did not complete.
bool dictations(const std::string& program, Kind kind, int count, int seconds, std::chrono::milliseconds pause) {
  std::printf("\n4. %d dictations: %s (%d s recorded each)\n", count, kind_name(kind), seconds);
  orvane::testing::PrivateDesktop desktop;
  if (!desktop.ready()) {
    std::fprintf(stderr, "the private desktop did not start\n%s\n", desktop.log().c_str());
    std::exit(1);
  }
  desktop.adopt();
  User user;
  orvane::testing::PulsePipeServer pulse(user.dir() / "pulse");
  if (!pulse.wait_ready()) {
    std::fprintf(stderr, "the private sound server did not start\n");
    std::exit(1);
  }
  user.add_env("PULSE_SERVER=" + pulse.server());
  user.add_env("PULSE_SOURCE=" + pulse.source());
  std::atomic<bool> stop{false};
  std::thread microphone([&] {  // silence in real time: the stand-in answers any recording
    const std::string silence(orvane::testing::PulsePipeServer::kRate / 20 * 2, '\0');
    for (auto next = Clock::now(); !stop; next += 50ms) {
      (void)pulse.write_samples(silence.data(), silence.size());
      std::this_thread::sleep_until(next);
    }
  });
  CorrectionStandIn correction;
  const auto script = user.dir() / "whisper-script.json";
  orvane::testing::write_file(script, nlohmann::json{{"mode", "ok"}, {"text", e2e::kSpokenAnswer}}.dump());
  AppSettings s = default_app_settings();
  s.proofreadingEnabled = false;
  s.obsidianFolder = (user.dir() / "vault").string();
  s.inputMode = "toggle";
  s.pasteInputMode = "toggle";
  s.pasteDeliveryMode = "simple";
  s.soundEffects = false;
  s.transcriptionProvider = "whisper.cpp";
  s.whisperModel = "custom";
  s.whisperCppBinary = FAKE_WHISPER_SERVER;
  s.whisperCppModel = script.string();
  ProofreadingMode display;
  display.id = "bench-display";
  display.name = "表示";
  display.prompt = "整えてください。";
  display.shortcut = kDisplayShortcut;
  display.provider = "openai-compatible";
  display.compatibleBaseUrl = correction.base();
  display.compatibleModel = "stand-in";
  display.compatibleHeaders = "{}";
  display.reasoningEffort = "none";
  display.outputMode = "display";
  s.proofreadingModes.push_back(display);
  const auto app_data = user.dir() / "data/app.orvane.desktop";
  std::filesystem::create_directories(app_data);
  orvane::testing::write_file(app_data / "settings.json", settings_to_json(s).dump(2));

  // The paste goes into an entry of another application that has the focus.
  pid_t entry = -1;
  if (kind == Kind::Paste) {
    entry = desktop.start({"zenity", "--entry", "--title=Notiz", "--text=Diktat"});
    if (desktop.wait_window_of(entry) == 0) {
      std::fprintf(stderr, "the entry never came up\n%s\n", desktop.log().c_str());
      std::exit(1);
    }
  }

  const char* kept = std::getenv("SHELL_BENCH_TRACE_LOG");
  Trace trace(kept && *kept ? std::filesystem::path(kept) : user.dir() / "trace.log");
  user.add_env(std::string("LD_PRELOAD=") + SHELL_BENCH_TRACE_LIBRARY);
  user.add_env("SHELL_BENCH_TRACE=" + trace.file().string());
  const pid_t pid = user.start({program, "--autostart"});
  if (!orvane::testing::eventually([&] { return windows_up(pid); }, 60s)) {
    std::fprintf(stderr, "the windows never came up\n");
    std::exit(1);
  }
  std::this_thread::sleep_for(10s);
  std::printf("  before         %s\n", row_text(footprint(pid)).c_str());
  const auto note = user.dir() / "vault" / e2e::today_note_name();
  const auto history = app_data / "history.json";
  auto key = [&](const char* keys, const char* why) {
    trace.note("press %s (%s)", keys, why);
    orvane::testing::run_capture(std::string("xdotool key --clearmodifiers ") + keys);
  };
  auto entries = [&](const char* target) {
    auto list = nlohmann::json::parse(orvane::testing::read_file(history), nullptr, false);
    std::size_t n = 0;
    if (list.is_array())
      for (const auto& e : list) n += e.is_object() && e.value("target", "") == target;
    return n;
  };
  const char* press = kind == Kind::Review ? e2e::kReviewKey : kind == Kind::Paste ? kPasteChord : kDisplayKey;
  std::vector<Row> rows;
  bool all_done = true;
  for (int i = 1; i <= count; ++i) {
    const std::uintmax_t record_start = trace.size();
    trace.note("dictation %d", i);
    // Start (again until the grab is there), record, stop.
    // Names the first wait that ran out, and whether a window was shown then;
    // each step reached goes into the record.
    auto stage = [&](const char* what, bool reached) {
      if (!reached) {
        std::string shown = "nothing is shown";
        if (auto w = e2e::shown_window(pid, [](const e2e::Geometry&) { return true; })) {
          const auto g = e2e::geometry(*w);
          shown = "a window is shown" +
                  (g ? " (" + std::to_string(g->width) + "x" + std::to_string(g->height) + ")" : std::string());
        }
        trace.note("no %s; %s", what, shown.c_str());
        std::fprintf(stderr, "dictation %d: no %s; %s\n", i, what, shown.c_str());
      } else {
        trace.note("saw %s", what);
      }
      return reached;
    };
    // Only the first press may find no grab yet: a press again later would
    // stop a recording whose card went missing, and hide where it stopped.
    bool recording = false;
    for (int tries = 0; tries < (i == 1 ? 5 : 1) && !recording; ++tries) {
      key(press, tries == 0 ? "start" : "start again");
      recording = orvane::testing::eventually([&] { return e2e::shown_window(pid, e2e::compact).has_value(); }, 10s);
      if (recording) trace.note("saw the compact window");
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    key(press, "stop");
    bool done = stage("recording card", recording);
    const std::size_t n = static_cast<std::size_t>(i);
    switch (kind) {
      case Kind::Review:
        done =
            done &&
            stage("review card",
                  orvane::testing::eventually([&] { return e2e::shown_window(pid, e2e::expanded).has_value(); }, 60s));
        if (done) key(e2e::kReviewKey, "approve");
        done = done &&
               stage("line in the note",
                     orvane::testing::eventually(
                         [&] { return orvane::testing::lines(orvane::testing::read_file(note)).size() >= n; }, 30s)) &&
               stage("hidden overlay", orvane::testing::eventually([&] { return e2e::hidden(pid); }, 30s));
        break;
      case Kind::Paste:
        done = done &&
               stage("paste in the history", orvane::testing::eventually([&] { return entries("paste") >= n; }, 60s)) &&
               stage("hidden overlay", orvane::testing::eventually([&] { return e2e::hidden(pid); }, 30s));
        break;
      case Kind::Display:
        // The card stays until the next dictation replaces it.
        done =
            done &&
            stage("display in the history",
                  orvane::testing::eventually([&] { return entries("display") >= n; }, 60s)) &&
            stage("result card",
                  orvane::testing::eventually([&] { return e2e::shown_window(pid, e2e::expanded).has_value(); }, 30s));
        break;
    }
    if (!done) {
      // A moment for late steps to reach the record.
      std::this_thread::sleep_for(2s);
      const std::string record = trace.since(record_start);
      std::fprintf(stderr, "dictation %d did not complete; phases sent to the capture window: %s\n%s", i,
                   phases_in(record).c_str(), record.c_str());
      all_done = false;
      break;
    }
    trace.note("dictation %d complete: %s", i, phases_in(trace.since(record_start)).c_str());
    std::this_thread::sleep_for(pause);
    if (i == 5 || i % 10 == 0) {
      rows.push_back({i, footprint(pid)});
      std::printf("  after %3d      %s\n", i, row_text(rows.back().f).c_str());
      std::fflush(stdout);
    }
  }
  if (rows.size() >= 2) {
    const Footprint &first = rows.front().f, &last = rows.back().f;
    std::printf("  growth %d→%d   program %+6.1f (anon %+5.1f)   web %+6.1f (anon %+5.1f)\n", rows.front().after,
                rows.back().after, role(last, "program") - role(first, "program"),
                anon(last, "program") - anon(first, "program"), role(last, "web") - role(first, "web"),
                anon(last, "web") - anon(first, "web"));
  }
  user.stop();
  stop = true;
  microphone.join();
  return all_done;
}

void measure_starts(const std::string& program, const std::string& self, int starts) {
  std::printf("2. start to a visible settings window, %d times each, in turn\n", starts);
  std::vector<double> start_o, start_b;
  for (int i = 0; i < starts; ++i) {
    for (auto [kind, into] : {std::pair{"orvane", &start_o}, std::pair{"bare", &start_b}}) {
      if (auto ms = start_to_visible(program, self, kind)) into->push_back(*ms);
      else std::fprintf(stderr, "%s: no window was mapped\n", kind);
    }
  }
  std::ranges::sort(start_o);
  std::ranges::sort(start_b);
  auto runs = [](const std::vector<double>& v) {
    std::string out;
    for (double ms : v) out += (out.empty() ? "" : " ") + std::to_string(static_cast<int>(ms));
    return out;
  };
  std::printf("  orvane  median %4.0f ms  (%s)\n  bare    median %4.0f ms  (%s)\n", median(start_o),
              runs(start_o).c_str(), median(start_b), runs(start_b).c_str());
  std::printf("  ratio   %.2f (goal: 1.2 at most)\n\n", median(start_o) / std::max(1.0, median(start_b)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--child") {
    // The same drawing mode as the program, so the rows differ by what the
    // program adds, not by how the engine draws.
    GtkShell::prepare_process_environment();
    if (!gtk_init_check(&argc, &argv)) return 2;
    return run_bare_child(argc >= 4 && std::string(argv[3]) == "--show");
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs an X server (xvfb-run)\n");
    return 2;
  }
  int count = 100, seconds = 4, starts = 5;
  std::chrono::milliseconds pause{1000};
  bool dictations_only = false, start_only = false;
  std::vector<Kind> kinds{Kind::Review, Kind::Paste, Kind::Display};
  std::string program = ORVANE_PROGRAM;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dictations-only") dictations_only = true;
    else if (arg == "--start-only") start_only = true;
    else if (arg == "--seconds" && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--program" && i + 1 < argc) program = argv[++i];
    else if (arg == "--starts" && i + 1 < argc) starts = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--pause" && i + 1 < argc) pause = std::chrono::milliseconds(std::max(0, std::atoi(argv[++i])));
    else if (arg == "--kind" && i + 1 < argc) {
      const std::string name = argv[++i];
      if (name != "review" && name != "paste" && name != "display") {
        std::fprintf(stderr, "--kind: review, paste or display\n");
        return 2;
      }
      kinds = {name == "review" ? Kind::Review : name == "paste" ? Kind::Paste : Kind::Display};
    } else if (arg.find_first_not_of("0123456789") == std::string::npos) count = std::atoi(arg.c_str());
    else {
      std::fprintf(
          stderr,
          "usage: shell_bench [dictations] [--seconds N] [--kind review|paste|display] [--dictations-only] [--program PATH] [--pause MS] [--starts N] [--start-only]\n");
      return 2;
    }
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::printf("PSS in MiB (anon: its part in anonymous memory), %u cores\n", std::thread::hardware_concurrency());
  std::printf("program %s\n\n", program.c_str());

  if (start_only) {
    measure_starts(program, self, starts);
    return 0;
  }
  if (!dictations_only) {
    std::printf("1. tray idle (--autostart, %lld s once start-up has settled)\n",
                static_cast<long long>(kIdle.count()));
    const Idle idle_o = tray_idle(program, self, "orvane"), idle_b = tray_idle(program, self, "bare");
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& [name, idle] : {std::pair{"orvane", &idle_o}, std::pair{"bare  ", &idle_b}}) {
      std::printf("  %s  %s\n          CPU %ld ticks (%.2f %% of a core), %ld wake-ups\n          busiest: %s\n", name,
                  describe(idle->footprint).c_str(), idle->ticks, 100.0 * idle->ticks / tick / kIdle.count(),
                  idle->wakeups, busiest_text(*idle).c_str());
    }
    std::printf("  ratio   PSS %.2f, wake-ups %.2f (goal: 1.5 at most)\n\n",
                idle_o.footprint.total() / idle_b.footprint.total(),
                static_cast<double>(idle_o.wakeups) / std::max(1L, idle_b.wakeups));

    measure_starts(program, self, starts);

    std::printf("3. settings window shown 10 s, then hidden 30 s\n");
    const Shown shown_o = settings_shown(program, self, "orvane"), shown_b = settings_shown(program, self, "bare");
    std::printf("  shown   orvane %s\n          bare   %s\n          ratio  %.2f\n", describe(shown_o.shown).c_str(),
                describe(shown_b.shown).c_str(), shown_o.shown.total() / shown_b.shown.total());
    std::printf("  hidden  orvane %s\n          bare   %s\n          ratio  %.2f\n", describe(shown_o.hidden).c_str(),
                describe(shown_b.hidden).c_str(), shown_o.hidden.total() / shown_b.hidden.total());
  }
  std::fflush(stdout);
  bool all_done = true;
  if (count > 0) {
    for (Kind kind : kinds) all_done = dictations(program, kind, count, seconds, pause) && all_done;
  }
  return all_done ? 0 : 1;
}
