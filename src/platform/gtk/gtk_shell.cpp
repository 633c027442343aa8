#include "platform/gtk/gtk_shell.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "platform/gtk/page_dialogs.h"
#include "platform/process_environment.h"

namespace orvane {

namespace {

using json = nlohmann::ordered_json;

// The script message handler "orvane" each window's content manager
// registers, as the page's bridge reaches it.
constexpr const char* kPageHandler =
    "window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvane";

void pin_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}
}  // namespace

struct GtkShell::Window {
  GtkShell* shell = nullptr;
  WindowDefinition definition;
  GtkWidget* window = nullptr;
  GtkWidget* layout = nullptr;  // the notice bar above the page
  GtkWidget* notice = nullptr;
  GtkWidget* notice_label = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GdkEvent* last_press = nullptr;
  bool loaded = false;
  int last_width = -1, last_height = -1;
  std::optional<std::pair<int, int>> move_on_show;  // logical pixels; event-loop thread only
  std::optional<std::string> notice_text;
  // Geometry as last requested or reported, logical pixels; under geometry_mutex_.
  double x = 0, y = 0, width = 0, height = 0;
  bool visible = false;
};

// A page's call waiting for its answer; answered once, on the event-loop thread.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  ~PendingReply() {
    if (reply) webkit_script_message_reply_unref(reply);
    if (context) g_object_unref(context);
  }
};

// GLib callbacks, with access to the shell's insides.
struct ShellCallbacks {
  static gboolean drain(gpointer data) {
    static_cast<GtkShell*>(data)->drain();
    return G_SOURCE_REMOVE;
  }

  static void scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto fail = [&] {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    };
    const std::optional<std::string_view> path = app_uri_path(uri ? uri : "");
    if (!path) return fail();
    if (!shell->options_.assets) return fail();
    auto asset = resolve_asset(*shell->options_.assets, *path);
    if (!asset) return fail();
    auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
    GInputStream* stream =
        g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), [](gpointer) {});
    g_object_set_data_full(G_OBJECT(stream), "orvane-bytes", bytes,
                           [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    const std::string mime = mime_type_for(asset->key);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kPageContentSecurityPolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    if (is_app_uri(uri) && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // A link the user followed to the outside opens in the system browser.
    const bool followed = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                          webkit_navigation_action_is_user_gesture(action);
    if (opens_in_browser(uri) && followed && window->shell->options_.open_external) {
      window->shell->options_.open_external(uri);
    }
    return TRUE;
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    std::string text;
    if (jsc_value_is_string(value)) {
      char* s = jsc_value_to_string(value);
      text = s ? s : "";
      g_free(s);
    }
    window->shell->handle_message(*window, text, jsc_value_get_context(value), reply);
    return TRUE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    WebBridge& bridge = window->shell->bridge_;
    const std::string& label = window->definition.label;
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
      bridge.document_changed(label, event == WEBKIT_LOAD_STARTED ? DocumentEvent::Started : DocumentEvent::Committed);
      window->loaded = false;
    } else if (event == WEBKIT_LOAD_FINISHED) {
      bridge.document_changed(label, DocumentEvent::Finished);
      window->loaded = true;
    }
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    const bool let_go = window->shell->close_hook_ ? window->shell->close_hook_(window->definition.label) : true;
    if (let_go) (void)window->shell->hide_window(window->definition.label);
    return TRUE;  // the windows live until exit
  }

  static gboolean configure_event(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    {
      std::lock_guard lock(window->shell->geometry_mutex_);
      window->x = x;
      window->y = y;
      window->width = w;
      window->height = h;
    }
    if (w != window->last_width || h != window->last_height) {
      const bool first = window->last_width < 0;
      window->last_width = w;
      window->last_height = h;
      if (!first) {
        // Only the window's own page hears its resizes.
        (void)window->shell->emit(window->definition.label, kWindowResizedEvent, json{{"width", w}, {"height", h}},
                                  true);
      }
    }
    return FALSE;
  }

  static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    if (window->last_press) gdk_event_free(window->last_press);
    window->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    return FALSE;
  }

  // The colour under a transparent window's page. Without a compositing
  // manager a window's alpha is never used: its transparent pixels show black.
  // The web view, drawing without GL, lays each update over what it drew
  // before, so a page that turns more transparent (a card that shrinks, fades
  // or gives way to another) kept the old pixels under its translucent parts.
  // An opaque black base looks the same there and replaces every pixel.
  static void set_page_base(GtkShell::Window& w) {
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(w.window));
    const GdkRGBA base{0, 0, 0, composited ? 0.0 : 1.0};
    webkit_web_view_set_background_color(w.view, &base);
  }

  static void composited_changed(GdkScreen*, gpointer data) {
    for (const auto& w : static_cast<GtkShell*>(data)->windows_) {
      if (w->definition.transparent) set_page_base(*w);
    }
  }

  static void monitors_changed(GdkDisplay*, GdkMonitor*, gpointer data) {
    static_cast<GtkShell*>(data)->refresh_monitors();
  }

  static void notice_response(GtkInfoBar* bar, gint, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    gtk_widget_hide(GTK_WIDGET(bar));
    window->notice_text.reset();
  }
};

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

void GtkShell::refresh_monitors() {
  std::vector<MonitorInfo> monitors;
  if (GdkDisplay* display = gdk_display_get_default()) {
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(monitor, &r);
      const int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
      monitors.push_back({r.x * s, r.y * s, static_cast<std::uint32_t>(r.width * s),
                          static_cast<std::uint32_t>(r.height * s), static_cast<double>(s)});
    }
  }
  std::lock_guard lock(geometry_mutex_);
  monitors_ = std::move(monitors);
}

void GtkShell::create_windows(const std::vector<WindowDefinition>& definitions) {
  WebKitWebView* first_view = nullptr;
  for (const WindowDefinition& def : definitions) {
    auto w = std::make_unique<Window>();
    w->shell = this;
    w->definition = def;
    const std::string token = bridge_.add_page(def.label);

    w->content = webkit_user_content_manager_new();
    const std::string script = page_bridge_script(kPageHandler, token, def.label);
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                           nullptr);
    webkit_user_content_manager_add_script(w->content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "orvane", nullptr);
    g_signal_connect(w->content, "script-message-with-reply-received::orvane",
                     G_CALLBACK(&ShellCallbacks::on_script_message), w.get());

    GtkWidget* view_widget = nullptr;
    if (first_view && options_.share_web_process) {
      view_widget = GTK_WIDGET(
          g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view, "user-content-manager", w->content, nullptr));
    } else {
      view_widget = GTK_WIDGET(
          g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", w->content, nullptr));
    }
    w->view = WEBKIT_WEB_VIEW(view_widget);
    if (!first_view) first_view = w->view;
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    answer_page_confirms(w->view, options_.product_name);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = window;
    gtk_window_set_title(GTK_WINDOW(window), def.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), def.decorations);
    // A window the user may not resize is pinned by equal minimum and maximum
    // size hints; it stays resizable for the native side's own requests.
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(def.width), static_cast<int>(def.height));
    if (!def.resizable) {
      pin_size(GTK_WINDOW(window), static_cast<int>(def.width), static_cast<int>(def.height));
    } else if (def.min_width || def.min_height) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(def.min_width.value_or(0));
      hints.min_height = static_cast<int>(def.min_height.value_or(0));
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (def.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(window), def.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), def.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), def.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window), def.focusable);
    if (def.transparent) {
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
        gtk_widget_set_visual(window, visual);
      }
      gtk_widget_set_app_paintable(window, TRUE);
      ShellCallbacks::set_page_base(*w);
    }
    if (options_.window_icon.pixels && options_.window_icon.width > 0) {
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(options_.window_icon.pixels, GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(options_.window_icon.width),
                                                 static_cast<int>(options_.window_icon.height),
                                                 static_cast<int>(options_.window_icon.width * 4), nullptr, nullptr);
      gtk_window_set_icon(GTK_WINDOW(window), icon);
      g_object_unref(icon);
    }

    // The notice sits above the page, not over it: a bar laid over the web
    // view kept button releases from reaching the page while it was shown.
    w->layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    w->notice = gtk_info_bar_new_with_buttons("閉じる", GTK_RESPONSE_CLOSE, nullptr);
    gtk_info_bar_set_message_type(GTK_INFO_BAR(w->notice), GTK_MESSAGE_ERROR);
    w->notice_label = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(w->notice_label), TRUE);
    gtk_label_set_selectable(GTK_LABEL(w->notice_label), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(w->notice))), w->notice_label);
    gtk_widget_set_no_show_all(w->notice, TRUE);
    gtk_box_pack_start(GTK_BOX(w->layout), w->notice, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->layout), view_widget, TRUE, TRUE, 0);
    g_signal_connect(w->notice, "response", G_CALLBACK(&ShellCallbacks::notice_response), w.get());
    gtk_container_add(GTK_CONTAINER(window), w->layout);
    gtk_widget_show_all(w->layout);
    gtk_widget_realize(window);

    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&ShellCallbacks::decide_policy), w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&ShellCallbacks::load_changed), w.get());
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(&ShellCallbacks::button_press), w.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(&ShellCallbacks::delete_event), w.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(&ShellCallbacks::configure_event), w.get());

    {
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(window), &x, &y);
      std::lock_guard lock(geometry_mutex_);
      w->x = x;
      w->y = y;
      w->width = def.width;
      w->height = def.height;
    }
    const std::string url = std::string(kAppOrigin) + "/" + def.url;
    webkit_web_view_load_uri(w->view, url.c_str());
    windows_.push_back(std::move(w));
  }
}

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
  if (on_main_thread() && !draining_) drain_requests();
  if (schedule) g_idle_add_full(G_PRIORITY_HIGH, &ShellCallbacks::drain, this, nullptr);
}

void GtkShell::drain_requests() {
  draining_ = true;
  while (true) {
    std::function<void()> op;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) break;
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
  while (true) {
    drain_requests();
    std::function<void()> task;
    {
      std::lock_guard lock(queue_mutex_);
      if (tasks_.empty()) {
        if (queue_.empty()) {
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

void GtkShell::run_on_main(std::function<void()> task) {
  {
    std::lock_guard lock(queue_mutex_);
    tasks_.push_back(std::move(task));
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
  }
  g_idle_add_full(G_PRIORITY_HIGH, &ShellCallbacks::drain, this, nullptr);
}

namespace {
std::unexpected<std::string> no_window(std::string_view label) {
  return std::unexpected(fmt::format("window not found: {}", label));
}
}  // namespace

std::expected<void, std::string> GtkShell::show_window(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  {
    std::lock_guard lock(geometry_mutex_);
    w->visible = true;
  }
  post([this, w] {
    memory_->note_work();
    gtk_widget_show(w->window);
    if (auto at = std::exchange(w->move_on_show, std::nullopt)) {
      gtk_window_move(GTK_WINDOW(w->window), at->first, at->second);
    }
  });
  return {};
}

std::expected<void, std::string> GtkShell::hide_window(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  {
    std::lock_guard lock(geometry_mutex_);
    w->visible = false;
  }
  post([this, w] {
    gtk_widget_hide(w->window);
    memory_->note_work();
  });
  return {};
}

std::expected<void, std::string> GtkShell::focus_window(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  post([w] {
    gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
    if (GdkWindow* gdk = gtk_widget_get_window(w->window)) gdk_window_focus(gdk, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
  });
  return {};
}

std::expected<void, std::string> GtkShell::set_window_focusable(std::string_view label, bool focusable) {
  Window* w = find(label);
  if (!w) return no_window(label);
  post([w, focusable] {
    gtk_window_set_accept_focus(GTK_WINDOW(w->window), focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(w->window), focusable);
  });
  return {};
}

std::expected<void, std::string> GtkShell::set_window_size(std::string_view label, double width, double height) {
  Window* w = find(label);
  if (!w) return no_window(label);
  if (!(width >= 1 && height >= 1) || width > 100000 || height > 100000) {
    return std::unexpected(fmt::format("invalid window size {} x {}", width, height));
  }
  const int iw = static_cast<int>(std::lround(width));
  const int ih = static_cast<int>(std::lround(height));
  {
    std::lock_guard lock(geometry_mutex_);
    w->width = iw;
    w->height = ih;
  }
  post([this, w, iw, ih] {
    memory_->note_work();
    if (!w->definition.resizable) pin_size(GTK_WINDOW(w->window), iw, ih);
    gtk_window_resize(GTK_WINDOW(w->window), iw, ih);
  });
  return {};
}

std::expected<void, std::string> GtkShell::set_window_position(std::string_view label, std::int32_t x, std::int32_t y) {
  Window* w = find(label);
  if (!w) return no_window(label);
  double scale = 1;
  {
    std::lock_guard lock(geometry_mutex_);
    for (const MonitorInfo& m : monitors_) {
      if (x >= m.x && y >= m.y && x < m.x + static_cast<std::int64_t>(m.width) &&
          y < m.y + static_cast<std::int64_t>(m.height)) {
        scale = m.scale;
        break;
      }
    }
    w->x = x / scale;
    w->y = y / scale;
  }
  const int lx = static_cast<int>(std::floor(x / scale));
  const int ly = static_cast<int>(std::floor(y / scale));
  post([w, lx, ly] {
    gtk_window_move(GTK_WINDOW(w->window), lx, ly);
    if (gtk_widget_get_mapped(w->window)) return;
    // GTK keeps a hidden window's move for its next map but drops it there
    // when it equals the last position GTK itself requested, not counting
    // moves made while the window was shown: the window would come back
    // where such a move left it. So the server's window is placed now, and
    // once more after the map, since a window manager that lets go of the
    // hidden window puts it back where its frame was.
    if (GdkWindow* gdk = gtk_widget_get_window(w->window)) gdk_window_move(gdk, lx, ly);
    w->move_on_show = std::pair{lx, ly};
  });
  return {};
}

std::expected<std::optional<MonitorInfo>, std::string> GtkShell::window_monitor(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  std::lock_guard lock(geometry_mutex_);
  if (monitors_.empty()) return std::optional<MonitorInfo>{};
  // The monitor under the window's centre; else the one nearest to it.
  const MonitorInfo* best = nullptr;
  double best_distance = 0;
  for (const MonitorInfo& m : monitors_) {
    const double cx = (w->x + w->width / 2) * m.scale;
    const double cy = (w->y + w->height / 2) * m.scale;
    const double dx = std::max({0.0, m.x - cx, cx - (m.x + static_cast<double>(m.width))});
    const double dy = std::max({0.0, m.y - cy, cy - (m.y + static_cast<double>(m.height))});
    const double distance = dx * dx + dy * dy;
    if (!best || distance < best_distance) {
      best = &m;
      best_distance = distance;
    }
  }
  return std::optional<MonitorInfo>{*best};
}

bool GtkShell::is_window_visible(std::string_view label) const {
  Window* w = find(label);
  if (!w) return false;
  std::lock_guard lock(geometry_mutex_);
  return w->visible;
}

void GtkShell::request_exit(int code) {
  exit_code_ = code;
  exiting_ = true;
  run_on_main([this] { g_main_loop_quit(static_cast<GMainLoop*>(main_loop_)); });
}

int GtkShell::run(const std::function<void()>& on_exit) {
  g_main_loop_run(static_cast<GMainLoop*>(main_loop_));
  exiting_ = true;
  if (on_exit) on_exit();
  return exit_code_.load();
}

void GtkShell::show_notice(const std::string& label, const std::string& text) {
  post([this, label, text] {
    Window* w = find(label);
    if (!w) return;
    w->notice_text = text;
    gtk_label_set_text(GTK_LABEL(w->notice_label), text.c_str());
    gtk_widget_set_no_show_all(w->notice, FALSE);
    gtk_widget_show_all(w->notice);
  });
}

std::optional<std::string> GtkShell::notice_text(const std::string& label) const {
  Window* w = find(label);
  return w ? w->notice_text : std::nullopt;
}

void GtkShell::deliver(const EventDelivery& delivery) {
  Window* w = find(delivery.label);
  if (!w) return;
  memory_->note_work();
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(delivery.event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(delivery.payload.c_str()));
  g_variant_builder_add(&args, "{sv}", "ids", g_variant_new_string(delivery.ids.c_str()));
  webkit_web_view_call_async_javascript_function(
      w->view, "if (window.__orvaneDeliver) window.__orvaneDeliver(event, payload, ids);", -1,
      g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (v) g_object_unref(v);
        if (error) g_error_free(error);  // a page that is gone misses the event
      },
      nullptr);
}

std::expected<void, std::string> GtkShell::emit_to(std::string_view label, std::string_view event,
                                                   const json& payload) {
  return emit(std::string(label), event, payload);
}

std::expected<void, std::string> GtkShell::emit_all(std::string_view event, const json& payload) {
  return emit(std::nullopt, event, payload);
}

std::expected<void, std::string> GtkShell::emit(std::optional<std::string> target, std::string_view event,
                                                const json& payload, bool target_only) {
  auto text = WebBridge::event_text(event, payload);
  if (!text) return std::unexpected(std::move(text.error()));
  if (exiting_) return std::unexpected(std::string("the event loop has ended"));
  post([this, target = std::move(target), name = std::string(event), text = std::move(*text), target_only] {
    std::optional<std::string_view> only;
    if (target_only && target) only = *target;
    bridge_.route_event(target, name, text, only);
  });
  return {};
}

void GtkShell::handle_message(Window& window, const std::string& text, JSCContext* context,
                              WebKitScriptMessageReply* reply) {
  memory_->note_work();
  // Keep the reply alive until answered, possibly from another thread.
  auto reply_holder = std::make_shared<PendingReply>();
  reply_holder->reply = webkit_script_message_reply_ref(reply);
  reply_holder->context = JSC_CONTEXT(g_object_ref(context));
  auto answer = [this, reply_holder](std::string out) {
    auto send = [reply_holder, out = std::move(out)] {
      if (!reply_holder->reply) return;
      JSCValue* value = jsc_value_new_string(reply_holder->context, out.c_str());
      webkit_script_message_reply_return_value(reply_holder->reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply_holder->reply);
      reply_holder->reply = nullptr;
      g_object_unref(reply_holder->context);
      reply_holder->context = nullptr;
    };
    if (on_main_thread()) {
      send();
    } else {
      run_on_main(std::move(send));
    }
  };
  const char* uri = webkit_web_view_get_uri(window.view);
  bridge_.handle_message(window.definition.label, uri ? uri : "", text, std::move(answer));
}

bool GtkShell::handle_window_command(const CommandCall& call) {
  Window* window = find(call.window_label);
  if (!window) return false;
  using Body = JsonResult (*)(GtkShell& shell, Window& window);
  static const std::map<std::string_view, Body, std::less<>> kWindowCommands = [] {
    auto toggle_maximize = [](GtkShell&, Window& w) -> JsonResult {
      GtkWindow* gw = GTK_WINDOW(w.window);
      if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
      else gtk_window_maximize(gw);
      return json(nullptr);
    };
    return std::map<std::string_view, Body, std::less<>>{
        {"plugin:window|minimize",
         [](GtkShell&, Window& w) -> JsonResult {
           gtk_window_iconify(GTK_WINDOW(w.window));
           return json(nullptr);
         }},
        {"plugin:window|toggle_maximize", toggle_maximize},
        {"plugin:window|internal_toggle_maximize", toggle_maximize},
        {"plugin:window|is_maximized",
         [](GtkShell&, Window& w) -> JsonResult {
           return json(static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(w.window))));
         }},
        {"plugin:window|close",
         [](GtkShell& shell, Window& w) -> JsonResult {
           const bool let_go = shell.close_hook_ ? shell.close_hook_(w.definition.label) : true;
           if (let_go) (void)shell.hide_window(w.definition.label);
           return json(nullptr);
         }},
        {"plugin:window|start_dragging",
         [](GtkShell&, Window& w) -> JsonResult {
           if (!w.last_press) return std::unexpected(std::string("no mouse button is held for dragging"));
           auto* press = reinterpret_cast<GdkEventButton*>(w.last_press);
           gtk_window_begin_move_drag(GTK_WINDOW(w.window), static_cast<int>(press->button),
                                      static_cast<int>(press->x_root), static_cast<int>(press->y_root), press->time);
           return json(nullptr);
         }},
        {"plugin:window|is_visible",
         [](GtkShell& shell, Window& w) -> JsonResult { return json(shell.is_window_visible(w.definition.label)); }},
        {"plugin:window|is_focused",
         [](GtkShell&, Window& w) -> JsonResult {
           return json(static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w.window))));
         }},
        {"plugin:window|scale_factor",
         [](GtkShell&, Window& w) -> JsonResult { return json(gtk_widget_get_scale_factor(w.window)); }},
    };
  }();
  auto it = kWindowCommands.find(call.name);
  if (it == kWindowCommands.end()) return false;
  call.reply(it->second(*this, *window));
  return true;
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
