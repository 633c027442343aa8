// Preloaded into the program by the shell benchmark: writes what passes
// between the native side and its pages to the file SHELL_BENCH_TRACE names,
// one line each, stamped with the monotonic clock the benchmark reads too —
// the events sent to a page (but the level meter's), the commands a page
// sends, and the windows shown, hidden and resized. The program itself is
// left as built: each traced function goes on to the library's own.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <glib-object.h>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

static int trace_fd = -1;

__attribute__((constructor)) static void open_trace(void) {
  const char* path = getenv("SHELL_BENCH_TRACE");
  if (path && *path) trace_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // The web processes and the speech server run untraced.
  unsetenv("LD_PRELOAD");
  unsetenv("SHELL_BENCH_TRACE");
}

// One write per line, so that lines of several threads never mix.
static void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void trace(const char* format, ...) {
  if (trace_fd < 0) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[1024];
  int n = snprintf(line, sizeof line, "%ld.%03ld program ", (long)now.tv_sec, now.tv_nsec / 1000000);
  va_list args;
  va_start(args, format);
  int m = vsnprintf(line + n, sizeof line - (size_t)n - 1, format, args);
  va_end(args);
  n += m < 0 ? 0 : (m > (int)(sizeof line) - n - 2 ? (int)(sizeof line) - n - 2 : m);
  line[n++] = '\n';
  (void)!write(trace_fd, line, (size_t)n);
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

// ---- events to the pages ----

typedef void (*CallAsync)(void*, const char*, gssize, GVariant*, const char*, const char*, void*, void*, void*);

void webkit_web_view_call_async_javascript_function(void* view, const char* body, gssize length, GVariant* arguments,
                                                    const char* world, const char* source, void* cancellable,
                                                    void* callback, void* data) {
  static CallAsync real;
  if (!real) real = (CallAsync)next("webkit_web_view_call_async_javascript_function");
  const char* event = NULL;
  const char* payload = NULL;
  if (arguments && g_variant_is_of_type(arguments, G_VARIANT_TYPE_VARDICT)) {
    (void)g_variant_lookup(arguments, "event", "&s", &event);
    (void)g_variant_lookup(arguments, "payload", "&s", &payload);
  }
  if (event && strcmp(event, "audio-level") != 0) trace("event %s view=%p %.600s", event, view, payload ? payload : "");
  real(view, body, length, arguments, world, source, cancellable, callback, data);
}

// ---- commands from the pages ----

typedef gboolean (*ScriptMessage)(void*, void*, void*, gpointer);
struct Wrapped {
  ScriptMessage handler;
  gpointer data;
};

static gboolean traced_message(void* content, void* value, void* reply, gpointer data) {
  struct Wrapped* w = data;
  static char* (*to_string)(void*);
  if (!to_string) to_string = (char* (*)(void*))dlsym(RTLD_DEFAULT, "jsc_value_to_string");
  char* text = to_string ? to_string(value) : NULL;
  // The command's name, and the page's height for a resize; never the token.
  const char* cmd = text ? strstr(text, "\"cmd\":\"") : NULL;
  const char* height = text ? strstr(text, "\"height\":") : NULL;
  if (cmd) {
    cmd += 7;
    trace("command %.*s%s%.*s content=%p", (int)strcspn(cmd, "\""), cmd, height ? " height=" : "",
          height ? (int)strspn(height + 9, "0123456789.-") : 0, height ? height + 9 : "", content);
  }
  g_free(text);
  return w->handler(content, value, reply, w->data);
}

typedef gulong (*ConnectData)(gpointer, const gchar*, GCallback, gpointer, GClosureNotify, GConnectFlags);

gulong g_signal_connect_data(gpointer instance, const gchar* signal, GCallback handler, gpointer data,
                             GClosureNotify destroy, GConnectFlags flags) {
  static ConnectData real;
  if (!real) real = (ConnectData)next("g_signal_connect_data");
  if (trace_fd >= 0 && signal && strncmp(signal, "script-message-with-reply-received", 34) == 0 && !destroy &&
      !(flags & G_CONNECT_SWAPPED)) {
    struct Wrapped* w = malloc(sizeof *w);  // lives as long as the page's connection
    w->handler = (ScriptMessage)handler;
    w->data = data;
    return real(instance, signal, (GCallback)traced_message, w, NULL, flags);
  }
  return real(instance, signal, handler, data, destroy, flags);
}

// ---- the windows ----

static int toplevel(GtkWidget* widget) {
  static int (*is_toplevel)(GtkWidget*);
  if (!is_toplevel) is_toplevel = (int (*)(GtkWidget*))next("gtk_widget_is_toplevel");
  return widget && is_toplevel && is_toplevel(widget);
}

void gtk_widget_show(GtkWidget* widget) {
  static void (*real)(GtkWidget*);
  if (!real) real = (void (*)(GtkWidget*))next("gtk_widget_show");
  if (toplevel(widget)) trace("show window=%p", (void*)widget);
  real(widget);
}

void gtk_widget_hide(GtkWidget* widget) {
  static void (*real)(GtkWidget*);
  if (!real) real = (void (*)(GtkWidget*))next("gtk_widget_hide");
  if (toplevel(widget)) trace("hide window=%p", (void*)widget);
  real(widget);
}

void gtk_window_resize(GtkWindow* window, int width, int height) {
  static void (*real)(GtkWindow*, int, int);
  if (!real) real = (void (*)(GtkWindow*, int, int))next("gtk_window_resize");
  trace("resize window=%p %dx%d", (void*)window, width, height);
  real(window, width, height);
}
