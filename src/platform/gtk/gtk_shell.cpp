/*
 * Sets up the web context, the page scheme and the monitor signals, runs the event loop, and
 * carries work from other threads onto it. Window requests go through post into queue_, and the
 * tasks of run_on_main into tasks_; both rely on one idle callback, whose drain empties the
 * requests before it takes each task. queue_mutex_ guards both queues and drain_scheduled_, while
 * draining_ needs no lock because it is touched on the event-loop thread alone.
 */
#include "platform/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "platform/gtk/gtk_shell_parts.h"

namespace orvane {

gboolean ShellCallbacks::drain(gpointer data) {
  static_cast<GtkShell*>(data)->drain();
  return G_SOURCE_REMOVE;
}

// The bridge's callbacks look up command_hook_ at each call, since the hook is set after
// construction; until then an application command comes back false, as an unknown name does. The
// constructing thread becomes the one on_main_thread compares with.
GtkShell::GtkShell(GtkShellOptions options)
    : options_(std::move(options)),
      bridge_(WebBridgeOptions{
          .grants = options_.grants,
          .version = options_.version,
          .product_name = options_.product_name,
          .identifier = options_.identifier,
          .app_command = [this](CommandCall call) { return command_hook_ && command_hook_(std::move(call)); },
          .window_command = [this](const CommandCall& call) { return handle_window_command(call); },
          .deliver = [this](const EventDelivery& delivery) { deliver(delivery); },
      }),
      main_thread_(std::this_thread::get_id()) {
  context_ = make_web_context(options_.web_process_folder);
  memory_ = std::make_unique<WebProcessMemory>(WebProcessMemory::Options{
      .on_request = releases_on_request(options_.web_process_folder),
      .views =
          [this] {
            std::vector<WebKitWebView*> views;
            for (const auto& w : windows_) {
              views.push_back(w->view);
              if (options_.share_web_process) break;  // one process serves all
            }
            return views;
          },
      .hold =
          [this] {
            return std::ranges::any_of(options_.keep_memory_while_shown,
                                       [this](const std::string& label) { return is_window_visible(label); });
          },
  });
  webkit_web_context_register_uri_scheme(context_, "orvane", &ShellCallbacks::scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "orvane");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "orvane");
  main_loop_ = g_main_loop_new(nullptr, FALSE);
  refresh_monitors();
  if (GdkDisplay* display = gdk_display_get_default()) {
    g_signal_connect(display, "monitor-added", G_CALLBACK(&ShellCallbacks::monitors_changed), this);
    g_signal_connect(display, "monitor-removed", G_CALLBACK(&ShellCallbacks::monitors_changed), this);
  }
  if (GdkScreen* screen = gdk_screen_get_default()) {
    g_signal_connect(screen, "composited-changed", G_CALLBACK(&ShellCallbacks::composited_changed), this);
  }
}

// memory_ goes first because its callbacks read windows_ and options_. The Window records go after
// their widgets, whose signal handlers hold raw pointers to them; the content manager's handlers
// are cut by hand because our own reference keeps it alive past the widget.
GtkShell::~GtkShell() {
  memory_.reset();
  if (GdkDisplay* display = gdk_display_get_default()) {
    g_signal_handlers_disconnect_by_data(display, this);
  }
  if (GdkScreen* screen = gdk_screen_get_default()) g_signal_handlers_disconnect_by_data(screen, this);
  for (auto& w : windows_) {
    if (w->content) g_signal_handlers_disconnect_by_data(w->content, w.get());
    if (w->window) gtk_widget_destroy(w->window);
    if (w->content) g_object_unref(w->content);
    if (w->last_press) gdk_event_free(w->last_press);
  }
  windows_.clear();
  {
    std::lock_guard lock(queue_mutex_);
    queue_.clear();
    tasks_.clear();
  }
  if (context_) g_object_unref(context_);
  if (main_loop_) g_main_loop_unref(static_cast<GMainLoop*>(main_loop_));
}

// Null for an unknown label. Each Window has its own heap allocation, so the pointer stays good
// when windows_ grows, and posted requests can carry it.
GtkShell::Window* GtkShell::find(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->definition.label == label) return w.get();
  }
  return nullptr;
}

bool GtkShell::has_window(std::string_view label) const { return find(label) != nullptr; }

// Window requests and event deliveries (plain GTK and WebKit calls that take
// none of the program's locks) are kept apart from posted tasks: a request
// made on the event-loop thread runs the requests queued before it and
// itself at once, but never a task, which might want a lock its caller holds.
void GtkShell::post(std::function<void()> op) {
  bool schedule = false;
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(op));
    if (!drain_scheduled_) {
      drain_scheduled_ = true;
      schedule = true;
    }
  }
  // On the event-loop thread the request has run by the time post returns. Made from inside
  // another request it only queues, and the outer drain_requests loop runs it next in turn.
  if (on_main_thread() && !draining_) drain_requests();
  // Needed even when the queue was just emptied here: drain_scheduled_ is now true and only drain
  // clears it, so without the idle callback no later work would wake the loop.
  if (schedule) g_idle_add_full(G_PRIORITY_HIGH, &ShellCallbacks::drain, this, nullptr);
}

void GtkShell::drain_requests() {
  draining_ = true;
  while (true) {
    std::function<void()> op;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) break;
      // Moved out so that the lock is free while op runs; op may call post, which takes the same
      // non-recursive mutex.
      op = std::move(queue_.front());
      queue_.pop_front();
    }
    op();
  }
  draining_ = false;
}

void GtkShell::drain() {
  if (draining_) {
    // Reached from inside a request (a nested loop): come back afterwards.
    g_idle_add_full(G_PRIORITY_HIGH, &ShellCallbacks::drain, this, nullptr);
    return;
  }
  // Requests are emptied again before each task. With tasks t1 and t2 waiting, a request r posted
  // by another thread while t1 runs gives the order t1, r, t2.
  while (true) {
    drain_requests();
    std::function<void()> task;
    {
      std::lock_guard lock(queue_mutex_);
      if (tasks_.empty()) {
        if (queue_.empty()) {
          // Cleared under the lock that saw both queues empty, so work added afterwards finds the
          // flag false and schedules a new callback instead of being stranded.
          drain_scheduled_ = false;
          break;
        }
        continue;  // requests came in while the last task ran
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

// The task is queued even when called on the event-loop thread, so it never runs inside the
// caller. A set flag means a drain is pending or running and will reach it.
void GtkShell::run_on_main(std::function<void()> task) {
  {
    std::lock_guard lock(queue_mutex_);
    tasks_.push_back(std::move(task));
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
  }
  g_idle_add_full(G_PRIORITY_HIGH, &ShellCallbacks::drain, this, nullptr);
}

void GtkShell::request_exit(int code) {
  exit_code_ = code;
  exiting_ = true;
  // Quitting as a task lets earlier tasks finish first, and lets an exit requested before run
  // still count: a quit made before g_main_loop_run would be lost.
  run_on_main([this] { g_main_loop_quit(static_cast<GMainLoop*>(main_loop_)); });
}

int GtkShell::run(const std::function<void()>& on_exit) {
  g_main_loop_run(static_cast<GMainLoop*>(main_loop_));
  exiting_ = true;
  if (on_exit) on_exit();
  return exit_code_.load();
}

void GtkShell::show_notice(const std::string& label, const std::string& text) {
  // The strings are captured by value because the request may run after the caller has returned.
  // An unknown label is dropped silently.
  post([this, label, text] {
    Window* w = find(label);
    if (!w) return;
    w->notice_text = text;
    ShellCallbacks::make_notice(*w);
    gtk_label_set_text(GTK_LABEL(w->notice_label), text.c_str());
    gtk_widget_show_all(w->notice);
  });
}

std::optional<std::string> GtkShell::notice_text(const std::string& label) const {
  Window* w = find(label);
  return w ? w->notice_text : std::nullopt;
}

// The bar is hidden, not destroyed, so the next notice reuses it; clearing the text makes
// notice_text report none again.
void ShellCallbacks::notice_response(GtkInfoBar* bar, gint, gpointer data) {
  auto* window = static_cast<GtkShell::Window*>(data);
  gtk_widget_hide(GTK_WIDGET(bar));
  window->notice_text.reset();
}

GtkWidget* GtkShell::gtk_window(std::string_view label) const {
  Window* w = find(label);
  return w ? w->window : nullptr;
}

WebKitWebView* GtkShell::web_view(std::string_view label) const {
  Window* w = find(label);
  return w ? w->view : nullptr;
}

bool GtkShell::page_loaded(std::string_view label) const {
  Window* w = find(label);
  return w && w->loaded;
}

}  // namespace orvane
