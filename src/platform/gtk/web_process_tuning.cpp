// How the web engine draws and collects, settled through the variables it
// reads before any thread starts.
#include <dlfcn.h>

#include <cstdlib>
#include <string_view>

#include "platform/gtk/gtk_shell.h"
#include "platform/process_environment.h"

namespace orvane {
namespace {

// Without compositing this process draws nothing with GL, yet opening the X
// display (GDK's GL visual probe) and the first web view (WebKit's EGL
// display) would each load the GL driver, which on Mesa maps its compiler
// runtime: about 20 MiB resident for nothing. The web process is started
// later with the user's environment and keeps its own GL.
void keep_gl_out_of_this_process() {
  set_own_environment_variable("GDK_GL", "disable");
  // The EGL dispatcher reads its vendor list once per process: load it while
  // it names no vendor, then give the variables back before anything starts.
  if (std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES") || std::getenv("__EGL_VENDOR_LIBRARY_DIRS")) return;
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!egl) return;
  using GetDisplay = void* (*)(void*);
  auto get_display = reinterpret_cast<GetDisplay>(dlsym(egl, "eglGetDisplay"));
  if (get_display) {
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", 1);
    (void)get_display(nullptr);
    unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  }
}

}  // namespace

void GtkShell::prepare_process_environment() {
  set_own_environment_variable("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  // Every collection a full one. With the web process's critical releases
  // (web_process_memory.h), the generational collector went on with
  // young collections only: the cards a dictation swaps out stayed reachable
  // from old script objects, and the web process climbed past 130 MiB within
  // 40 dictations on a busy machine. Our script heap is about 9 MiB, so a
  // full collection costs milliseconds. The web process takes the engine's
  // options from its environment.
  set_own_environment_variable("JSC_useGenerationalGC", "0");
  // WebKit reads any value but "0" as compositing off.
  const char* off = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  if (off != nullptr && std::string_view(off) != "0") keep_gl_out_of_this_process();
}

}  // namespace orvane
