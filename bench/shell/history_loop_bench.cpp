// How long the event loop stalls while the settings page reads, deletes from
// and clears the history: the real shell with the built pages and the
// program's history commands, under the caller's X server (xvfb-run).
//
//   history_loop_bench [--rounds N] [--visits N]    (5 rounds, 3 visits unless told)
//
// For a full history of short texts (500 sentences) and of long ones (500
// entries of about 31 KB, near the file's size limit), the page asks as it
// does:
//   ask      window.orvaneNative.invoke("get_history"), the list checked
//   section  each visit: a click on "録音履歴" until the section shows the
//            list and the frame after it is painted, then a click back to
//            "一般"; the first visit to the long history shows the short one
//            read before until the long one is in, later ones the long one
//   scroll   each visit, before that click back: the list's scroller set to
//            its middle until the texts in view are laid out and painted
//   copy     the section shown, Ctrl+A and Ctrl+C in the window (the
//            editing commands they give) until the display's clipboard
//            holds the copy, checked to hold every text whole
//   delete   delete_history_entry of one stored id
//   clear    clear_history (the file is written again between rounds)
// The loop is timed by a high-priority GLib timeout every millisecond that
// notes how late it fires: the longest lateness while a step runs is the
// longest time one dispatch held the loop (windows, shortcuts and events wait
// that long). On a loaded machine much of a stall is the thread waiting for a
// processor (the scheduler's own count, /proc/thread-self/schedstat), which
// no code of ours shortens. Printed per step, over all rounds: the longest
// stall (and its median over the rounds); the longest held, a stall less that
// wait, the time the loop was working or blocked; the most processor time the
// loop's thread spent between two of the probe's turns; and the median time
// from the ask to the answer. HISTORY_BENCH_STEPS=1 prints each step's
// figures as it ends.
// The pages' side of each step: web, the processor time of the web process's
// main thread (the pages' scripts, style, layout and painting; the median
// over the rounds), and overlay, the longest the capture overlay's page,
// which shares that process, took to answer a script sent to it every 10 ms
// (a dictation's overlay updates no sooner). For the section and scroll
// steps, painted: the median time from the click (or the scroll) to the
// first painted frame that shows the texts in view, as the page's clock has
// it (a long text's box may hold only the start it shows); whole: until the
// texts in view are there whole (in view: within the content's scroller,
// below the window's title bar); and how long that thread waited for a
// processor meanwhile (median).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_dispatcher.h"
#include "app/program_commands.h"
#include "base/task_runtime.h"
#include "config/app_settings.h"
#include "config/settings_json.h"
#include "context/app_context.h"
#include "context/asset_table.h"
#include "platform/gtk/gtk_shell.h"
#include "services/history_store.h"
#include "services/user_data_commands.h"
#include "state/app_state.h"
#include "support/embedded_shell.h"
#include "support/gtk_clipboard.h"
#include "support/process_tree.h"
#include "support/program_command_bodies.h"

namespace {

using namespace orvane;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// ---- the loop's lateness ----

class LoopProbe {
 public:
  static constexpr auto kInterval = std::chrono::milliseconds(1);

  // On the loop's thread: the scheduler's record opened is that thread's.
  LoopProbe() : schedstat_(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {
    reset();
    source_ =
        g_timeout_add_full(G_PRIORITY_HIGH, static_cast<guint>(kInterval.count()), &LoopProbe::tick, this, nullptr);
  }
  ~LoopProbe() {
    g_source_remove(source_);
    if (schedstat_ >= 0) close(schedstat_);
  }

  void reset() {
    worst_ = held_ = busiest_ = Clock::duration::zero();
    last_ = Clock::now();
    last_times_ = times();
  }
  // The longest the loop answered late.
  double worst_ms() const { return Ms(std::max(worst_, since_last().gap)).count(); }
  // The same less the time the thread waited for a processor: how long the
  // loop itself was held, working or blocked.
  double held_ms() const { return Ms(std::max(held_, since_last().held)).count(); }
  // The most processor time the loop's thread spent between two answers.
  double busiest_ms() const { return Ms(std::max(busiest_, since_last().busy)).count(); }

 private:
  struct Times {
    Clock::duration on_cpu{}, waiting{};  // waiting: for a processor
  };
  struct Gap {
    Clock::duration gap, held, busy;
  };
  Times times() const {
    char text[128] = {};
    long long on_cpu = 0, waiting = 0;
    if (schedstat_ >= 0 && pread(schedstat_, text, sizeof text - 1, 0) > 0) {
      std::sscanf(text, "%lld %lld", &on_cpu, &waiting);
    }
    return {std::chrono::nanoseconds(on_cpu), std::chrono::nanoseconds(waiting)};
  }
  // A step that ends inside a stall is noted once the loop is back.
  Gap since_last() const { return measure(Clock::now(), times()); }
  Gap measure(Clock::time_point now, const Times& t) const {
    const auto gap = now - last_ - kInterval;
    const auto held = std::max(Clock::duration::zero(), gap - (t.waiting - last_times_.waiting));
    return {gap, held, t.on_cpu - last_times_.on_cpu};
  }
  static gboolean tick(gpointer data) {
    auto* self = static_cast<LoopProbe*>(data);
    const auto now = Clock::now();
    const Times t = self->times();
    const Gap g = self->measure(now, t);
    self->worst_ = std::max(self->worst_, g.gap);
    self->held_ = std::max(self->held_, g.held);
    self->busiest_ = std::max(self->busiest_, g.busy);
    self->last_ = now;
    self->last_times_ = t;
    return G_SOURCE_CONTINUE;
  }

  int schedstat_ = -1;
  guint source_ = 0;
  Clock::time_point last_;
  Times last_times_;
  Clock::duration worst_{}, held_{}, busiest_{};
};

// ---- the page ----

// Runs the loop until `done`; false when a peer that is gone leaves it
// waiting past a bound no loaded desktop comes near.
bool run_loop_until(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::minutes(10);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// An async function body run in the page; its result comes back as JSON.
// Results are kept small: the benchmark's own transfer is not the page's.
json run_js(WebKitWebView* view, const std::string& body) {
  const std::string script = "return JSON.stringify(await (async () => {" + body + "})());";
  struct Slot {
    bool done = false;
    json value;
  };
  // On the heap: an answer that comes after the bound must find it there.
  auto* slot = new Slot;
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Slot*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (v) {
          char* text = jsc_value_to_string(v);
          s->value = json::parse(text ? text : "null", nullptr, false);
          g_free(text);
          g_object_unref(v);
        } else {
          s->value = json{{"scriptError", error ? error->message : "failed"}};
        }
        if (error) g_error_free(error);
        s->done = true;
      },
      slot);
  if (!run_loop_until([&] { return slot->done; })) return json{{"scriptError", "no answer"}};
  json value = std::move(slot->value);
  delete slot;
  return value;
}

// Select-all and copy in the window, as Ctrl+A and Ctrl+C do: the text the
// display's clipboard holds once its owner changes; none when it does not.
std::optional<std::string> copy_of_window(WebKitWebView* view) {
  return orvane::testing::clipboard_text_after(
      [view] {
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
      },
      run_loop_until);
}

// ---- the shared web process ----

// The web process of the three related views: a descendant of this process.
pid_t web_process() {
  for (pid_t pid : orvane::testing::process_tree(getpid())) {
    if (orvane::testing::process_name(pid).starts_with("WebKitWebProces")) return pid;
  }
  return 0;
}

// The scheduler's count for a process's main thread, which runs the pages'
// scripts, style, layout and painting.
struct ThreadTimes {
  double on_cpu_ms = 0, waiting_ms = 0;
  static ThreadTimes of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long on_cpu = 0, waiting = 0;
    in >> on_cpu >> waiting;
    return {on_cpu / 1e6, waiting / 1e6};
  }
};

// Sends the capture page a script whenever the last one has answered (at most
// every 10 ms) and notes the longest wait for an answer.
class OverlayPing {
 public:
  explicit OverlayPing(WebKitWebView* view) : view_(view) { source_ = g_timeout_add(10, &OverlayPing::tick, this); }
  ~OverlayPing() {
    g_source_remove(source_);
    // The answer in flight calls back into this object.
    run_loop_until([this] { return !in_flight_; });
  }
  void reset() {
    longest_ = Clock::duration::zero();
    answers_ = 0;
  }
  // Counts the wait of a script still unanswered.
  double longest_ms() const {
    return Ms(std::max(longest_, in_flight_ ? Clock::now() - sent_ : Clock::duration::zero())).count();
  }
  int answers() const { return answers_; }

 private:
  static gboolean tick(gpointer data) {
    auto* self = static_cast<OverlayPing*>(data);
    if (self->in_flight_) return G_SOURCE_CONTINUE;
    self->in_flight_ = true;
    self->sent_ = Clock::now();
    webkit_web_view_call_async_javascript_function(
        self->view_, "return 1;", -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* ping = static_cast<OverlayPing*>(data);
          if (JSCValue* v =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
            g_object_unref(v);
          }
          ping->longest_ = std::max(ping->longest_, Clock::now() - ping->sent_);
          ++ping->answers_;
          ping->in_flight_ = false;
        },
        self);
    return G_SOURCE_CONTINUE;
  }

  WebKitWebView* view_;
  guint source_ = 0;
  bool in_flight_ = false;
  Clock::time_point sent_;
  Clock::duration longest_{};
  int answers_ = 0;
};

// ---- the history ----

std::vector<HistoryEntry> full_history(bool long_texts) {
  const std::string sentence = "会議のメモです。次の打ち合わせは来週の火曜日、午後三時から。";
  std::string text = sentence;
  if (long_texts) {
    text.clear();
    while (text.size() + sentence.size() < 30'800) text += sentence + (text.size() % 7 == 0 ? "\n" : "");
  }
  std::vector<HistoryEntry> entries;
  for (int i = 0; i < 500; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "0b7a4c1e-2f3d-4a5b-8c6d-%012d", i);
    entries.push_back({id, "2025-03-07 09:40:12", i % 3 == 0 ? "obsidian" : "paste", text + std::to_string(i),
                       i % 2 == 0, i % 3 == 0 ? std::optional<std::string>("2025-03-07.md") : std::nullopt});
  }
  return entries;
}

// ---- stand-ins for what the history commands never touch ----

class NoKeys : public KeyProtector {
 public:
  std::expected<std::string, std::string> protect(std::string_view) const override {
    return std::unexpected(std::string("no keys here"));
  }
  std::expected<std::string, std::string> unprotect(std::string_view) const override {
    return std::unexpected(std::string("no keys here"));
  }
};
class NoFolder : public FolderPicker {
 public:
  std::optional<std::filesystem::path> pick_folder() override { return std::nullopt; }
};
class NoSound : public SoundSink {
 public:
  bool ensure_open() override { return false; }
  void play(std::unique_ptr<SoundSource>, float) override {}
};

struct Figures {
  std::vector<double> stalls, held, busy, answers, web, overlay, painted, whole, waited;
  void add(const LoopProbe& probe, double answer, double web_ms, const OverlayPing& ping) {
    stalls.push_back(probe.worst_ms());
    held.push_back(probe.held_ms());
    busy.push_back(probe.busiest_ms());
    answers.push_back(answer);
    web.push_back(web_ms);
    overlay.push_back(ping.longest_ms());
  }
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  static double most(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
  void print(const char* history, const char* step) const {
    std::printf(
        "%-6s %-8s stall %7.1f ms (median %6.1f)   held %6.1f ms   busy %6.1f ms   answer %8.1f ms   web %8.1f ms"
        "   overlay %8.1f ms\n",
        history, step, most(stalls), median(stalls), most(held), most(busy), median(answers), median(web),
        most(overlay));
    if (!painted.empty()) {
      std::printf(
          "%-6s %-8s painted %8.1f ms (longest %8.1f), whole %8.1f ms (longest %8.1f), the web process's main "
          "thread waiting %.1f ms\n",
          history, step, median(painted), most(painted), median(whole), most(whole), median(waited));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int rounds = 5;
  int visits = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--visits") == 0 && i + 1 < argc) visits = std::max(1, std::atoi(argv[++i]));
  }
  GtkShell::prepare_process_environment();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "history_loop_bench needs an X server (xvfb-run)\n");
    return 2;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-history-bench-XXXXXX").string();
  const std::filesystem::path root = mkdtemp(pattern.data());
  const AppPaths paths(root / "roaming", root / "local", root / "resources");
  const std::filesystem::path file = *history_file_path(paths);

  const AppContext context = build_app_context(embedded_asset_table());
  GtkShell shell(testing::embedded_shell_options(context));
  TaskRuntime runtime;
  AppState state(default_app_settings());
  NoKeys keys;
  NoFolder folder;
  NoSound sound;
  const UpdaterFactory no_updater = [] { return std::expected<Updater, std::string>(std::unexpected("no updates")); };
  // The program's table: the history's own commands as the program wires
  // them, settings answered at once, the rest declared.
  CommandDispatcher dispatcher([](const json& v) { return settings_from_value(v); },
                               [&runtime](std::function<void()> task) { runtime.spawn_blocking(std::move(task)); });
  dispatcher.add(user_data_commands(),
                 UserDataCommandContext{paths, state, shell, runtime, keys, folder, sound, no_updater});
  testing::CommandBodies bodies;
  bodies["get_settings"] = [](const CommandArgs&) -> JsonResult { return settings_to_json(default_app_settings()); };
  testing::add_program_commands(dispatcher, std::move(bodies));
  shell.set_command_hook([&dispatcher](CommandCall call) { return dispatcher.dispatch_command(std::move(call)); });
  shell.create_windows(context.windows);
  (void)shell.show_window("settings");
  WebKitWebView* view = shell.web_view("settings");
  if (!run_loop_until([&] { return shell.page_loaded("settings"); }) ||
      run_js(view,
             "while (!document.querySelector('.settings-nav__item')) await new Promise(r => setTimeout(r, 20));"
             "return true;") != json(true)) {
    std::fprintf(stderr, "the settings page did not load\n");
    return 1;
  }

  const pid_t web = web_process();
  if (web == 0 || !run_loop_until([&] { return shell.page_loaded("capture"); })) {
    std::fprintf(stderr, "no web process, or the capture page did not load\n");
    return 1;
  }
  OverlayPing ping(shell.web_view("capture"));
  LoopProbe probe;
  int failures = 0;
  auto step = [&](Figures& figures, const std::string& body, const std::function<bool(const json&)>& ok) {
    probe.reset();
    ping.reset();
    const ThreadTimes before = ThreadTimes::of(web);
    const auto start = Clock::now();
    const json answer = run_js(view, body);
    const double took = Ms(Clock::now() - start).count();
    const ThreadTimes after = ThreadTimes::of(web);
    figures.add(probe, took, after.on_cpu_ms - before.on_cpu_ms, ping);
    if (std::getenv("HISTORY_BENCH_STEPS")) {
      std::fprintf(stderr,
                   "  %.1f ms stall, %.1f ms held, %.1f ms busy, %.1f ms answer, %.1f ms web, %.1f ms overlay\n",
                   probe.worst_ms(), probe.held_ms(), probe.busiest_ms(), took, figures.web.back(),
                   figures.overlay.back());
    }
    if (!ok(answer)) {
      ++failures;
      std::fprintf(stderr, "unexpected answer: %s\n", answer.dump().substr(0, 300).c_str());
    }
    return answer;
  };
  // A step whose page answers with `painted`: the time from its start to the
  // frame painted after it, by the page's clock.
  auto page_step = [&](Figures& figures, const std::string& body, const std::function<bool(const json&)>& ok) {
    const ThreadTimes before = ThreadTimes::of(web);
    const json answer = step(figures, body, ok);
    const ThreadTimes after = ThreadTimes::of(web);
    const auto ms = [&](const char* key) {
      return answer.is_object() && answer[key].is_number() ? answer[key].get<double>() : -1;
    };
    figures.painted.push_back(ms("painted"));
    figures.whole.push_back(ms("whole"));
    figures.waited.push_back(after.waiting_ms - before.waiting_ms);
  };
  const auto nav = [](const char* label) {
    return std::string("[...document.querySelectorAll('.settings-nav__item')].find(b => b.textContent.includes('") +
           label + "')).click();";
  };
  for (const bool long_texts : {false, true}) {
    const char* name = long_texts ? "long" : "normal";
    const std::vector<HistoryEntry> entries = full_history(long_texts);
    if (auto saved = save_history(file, entries); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 1;
    }
    std::printf("%s history: %zu entries, %.1f MB\n", name, entries.size(),
                static_cast<double>(std::filesystem::file_size(file)) / 1e6);
    Figures ask, section, scroll, copy, remove, clear;
    for (int r = 0; r < rounds; ++r) {
      // Every other round one entry fewer, so a list read earlier is no answer.
      const std::size_t count = r % 2 == 0 ? 500 : 499;
      (void)save_history(file, std::vector<HistoryEntry>(entries.begin(), entries.begin() + count));
      // The list the page receives: every entry, in order, members as stored.
      step(ask,
           "const list = await window.orvaneNative.invoke('get_history');"
           "return [list.length, list[0].id, list[list.length - 1].text, Object.keys(list[0]).join(','),"
           " Object.keys(list[1]).join(',')];",
           [&](const json& a) {
             return a.is_array() && a.size() == 5 && a[0] == count && a[1] == entries[0].id &&
                    a[2] == entries[count - 1].text &&
                    a[3] == "id,timestamp,target,text,proofreadingApplied,fileName" &&
                    a[4] == "id,timestamp,target,text,proofreadingApplied";
           });
    }
    // The section shows a list read earlier until the new one is in: the
    // first entry's text tells this history's from the other's.
    (void)save_history(file, entries);
    // A frame callback that sees the list runs before that frame's layout;
    // the next one runs once it is painted. Shown: the first character of a
    // text has a box (the box may hold only the start of a long text, all
    // it shows); whole: every text in view is there to its last character
    // (each ends in its entry's number).
    const std::string page_checks =
        "const frame = () => new Promise(r => requestAnimationFrame(r));"
        "const shownText = (p) => {"
        "  const text = document.createTreeWalker(p, NodeFilter.SHOW_TEXT).nextNode();"
        "  if (!text || !text.parentElement.checkVisibility({ contentVisibilityAuto: true })) return false;"
        "  const range = document.createRange();"
        "  range.setStart(text, 0); range.setEnd(text, 1);"
        "  return range.getClientRects().length > 0;"
        "};"
        "const inView = () => {"
        "  const view = document.querySelector('.app-window-content').getBoundingClientRect();"
        "  return [...document.querySelectorAll('.history-item__text')].filter(p => {"
        "    const r = p.getBoundingClientRect(); return r.bottom > view.top && r.top < view.bottom; });"
        "};"
        "const wholeInView = () => inView().every(p => /[0-9]$/.test(p.textContent));"
        "const untilWhole = async () => { while (!wholeInView()) await frame(); await frame();"
        "  return performance.now() - start; };";
    const std::string first_start = json(entries[0].text).dump() + ".slice(0, 40)";
    for (int v = 0; v < visits; ++v) {
      page_step(section,
                page_checks + "const start = performance.now();" + nav("録音履歴") + "const first = " + first_start +
                    ";"
                    "const shown = () => (document.querySelector('.history-item__text')?.textContent ?? '')"
                    "  .startsWith(first) && document.querySelector('.history-toolbar__count')?.textContent === "
                    "'500 件' && inView().every(shownText);"
                    "while (!shown()) await frame();"
                    "await frame();"
                    "const painted = performance.now() - start;"
                    "return { count: document.querySelectorAll('.history-item').length, painted,"
                    "  whole: await untilWhole() };",
                [&](const json& a) { return a.is_object() && a["count"] == 500; });
      page_step(scroll,
                page_checks +
                    "const scroller = document.querySelector('.app-window-content');"
                    "const start = performance.now();"
                    "scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) / 2;"
                    "while (!inView().every(shownText)) await frame();"
                    "await frame();"
                    "const painted = performance.now() - start;"
                    "return { inView: inView().length, painted, whole: await untilWhole() };",
                [](const json& a) { return a.is_object() && a["inView"].is_number() && a["inView"] > 0; });
      run_js(view, nav("一般") + "return 1;");
    }
    {
      run_js(view, nav("録音履歴") +
                       "while (document.querySelector('.history-toolbar__count')?.textContent !== '500 件')"
                       "  await new Promise(r => setTimeout(r, 20));"
                       "return 1;");
      probe.reset();
      ping.reset();
      const ThreadTimes before = ThreadTimes::of(web);
      const auto start = Clock::now();
      const std::optional<std::string> copied = copy_of_window(view);
      const double took = Ms(Clock::now() - start).count();
      copy.add(probe, took, ThreadTimes::of(web).on_cpu_ms - before.on_cpu_ms, ping);
      // In the list's order, each after the one before.
      std::size_t whole = 0;
      for (std::size_t at = 0; copied && whole < entries.size(); ++whole) {
        at = copied->find(entries[whole].text, at);
        if (at == std::string::npos) break;
        at += entries[whole].text.size();
      }
      if (whole != entries.size()) {
        ++failures;
        std::fprintf(stderr, "the copy holds %zu of %zu texts whole\n", whole, entries.size());
      }
      run_js(view, nav("一般") + "return 1;");
    }
    for (int r = 0; r < rounds; ++r) {
      step(remove,
           "return await window.orvaneNative.invoke('delete_history_entry', { id: " + json(entries[r].id).dump() +
               " });",
           [](const json& a) { return a.is_null(); });
    }
    for (int r = 0; r < rounds; ++r) {
      (void)save_history(file, entries);
      step(clear, "return await window.orvaneNative.invoke('clear_history');",
           [&](const json& a) { return a.is_null(); });
    }
    ask.print(name, "ask");
    section.print(name, "section");
    scroll.print(name, "scroll");
    copy.print(name, "copy");
    remove.print(name, "delete");
    clear.print(name, "clear");
  }
  double load[3] = {};
  if (getloadavg(load, 3) == 3)
    std::printf("load average %.2f %.2f %.2f (%ld cores)\n", load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
  runtime.stop();
  std::filesystem::remove_all(root);
  return failures == 0 ? 0 : 1;
}
