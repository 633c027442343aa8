// Start-up and idle memory of the desktop shell, side by side with a bare
// GTK + WebKitGTK program that opens the same three pages.
//
//   shell_bench [runs]          prints both rows and the ratios
//   shell_bench --child orvane  the shell: related views, bridge, scheme
//   shell_bench --child bare    three plain web views, one web process each
//
// A child prints "loaded" once all three pages have finished loading; the
// driver times that from the spawn, waits for the tree to settle, and adds
// up the proportional set size (PSS) of the child and all its descendants.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "context/app_context.h"
#include "context/asset_table.h"
#include "platform/gtk/gtk_shell.h"
#include "support/embedded_shell.h"

extern char** environ;

namespace {

using namespace orvane;

int run_orvane_child() {
  const AppContext context = build_app_context(embedded_asset_table());
  GtkShell shell(orvane::testing::embedded_shell_options(context));
  std::set<std::string> loaded;
  shell.set_page_loaded_hook([&](const std::string& label) {
    loaded.insert(label);
    if (loaded.size() == 3) {
      std::printf("loaded\n");
      std::fflush(stdout);
    }
  });
  shell.create_windows(context.windows);
  return shell.run({});
}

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

int run_bare_child() {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "orvane", serve_bare, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "orvane");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                               "orvane");
  struct Page {
    const char* url;
    int w, h;
  };
  static int loaded = 0;
  for (const Page& p : {Page{"orvane://app/index.html", 980, 760}, Page{"orvane://app/index.html?view=capture", 298, 120},
                        Page{"orvane://app/index.html?view=drag-token", 64, 64}}) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), p.w, p.h);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                       if (e == WEBKIT_LOAD_FINISHED && ++loaded == 3) {
                         std::printf("loaded\n");
                         std::fflush(stdout);
                       }
                     }),
                     nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), p.url);
  }
  gtk_main();
  return 0;
}

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(e.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("PPid:")) out[std::stoi(name)] = std::stoi(line.substr(5));
    }
  }
  return out;
}

// PSS in KiB of the process and its descendants; the number of processes.
std::pair<long, int> tree_pss(pid_t root) {
  const auto parent = parents();
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, ppid] : parent) {
      if (tree.contains(ppid) && tree.insert(pid).second) grew = true;
    }
  }
  long total = 0;
  for (pid_t pid : tree) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.starts_with("Pss:")) total += std::stol(line.substr(4));
    }
  }
  return {total, static_cast<int>(tree.size())};
}

struct Sample {
  double load_ms;
  long pss_kib;
  int processes;
};

Sample measure(const std::string& self, const char* kind) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>("--child"), const_cast<char*>(kind),
                             nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  FILE* child = fdopen(out[0], "r");
  char line[64] = {};
  const bool ok = std::fgets(line, sizeof line, child) && std::string(line) == "loaded\n";
  const double load_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(4));  // idle after start-up
  auto [pss, processes] = tree_pss(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fclose(child);
  if (!ok) {
    std::fprintf(stderr, "%s child did not load its pages\n", kind);
    std::exit(1);
  }
  return {load_ms, pss, processes};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") {
    if (!gtk_init_check(&argc, &argv)) return 2;
    return std::string(argv[2]) == "bare" ? run_bare_child() : run_orvane_child();
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::map<std::string, std::vector<Sample>> samples;
  for (int i = 0; i < runs; ++i) {
    for (const char* kind : {"orvane", "bare"}) samples[kind].push_back(measure(self, kind));
  }
  auto column = [&](const char* kind, auto field) {
    std::vector<double> v;
    for (const Sample& s : samples[kind]) v.push_back(field(s));
    return median(v);
  };
  const auto load = [](const Sample& s) { return s.load_ms; };
  const auto pss = [](const Sample& s) { return s.pss_kib / 1024.0; };
  const auto procs = [](const Sample& s) { return static_cast<double>(s.processes); };
  std::printf("%-28s %12s %12s %8s\n", "median of runs", "orvane", "bare", "ratio");
  std::printf("%-28s %12.0f %12.0f %8.2f\n", "start to 3 pages loaded (ms)", column("orvane", load),
              column("bare", load), column("orvane", load) / column("bare", load));
  std::printf("%-28s %12.1f %12.1f %8.2f\n", "idle PSS of the tree (MiB)", column("orvane", pss),
              column("bare", pss), column("orvane", pss) / column("bare", pss));
  std::printf("%-28s %12.0f %12.0f\n", "processes in the tree", column("orvane", procs), column("bare", procs));
  return 0;
}
