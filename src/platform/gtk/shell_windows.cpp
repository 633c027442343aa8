// The labelled windows: how they are made, shown, hidden, focused, sized and
// placed, and the geometry and monitors they report.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "platform/gtk/gtk_shell_parts.h"
#include "platform/gtk/page_dialogs.h"
#include "platform/gtk/x11_window_id.h"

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

std::unexpected<std::string> no_window(std::string_view label) {
  return std::unexpected(fmt::format("window not found: {}", label));
}

// A definition's top-level window, not yet shown, with the program's icon.
GtkWidget* new_toplevel(const WindowDefinition& def, const RgbaImage& icon_image) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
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
  }
  if (icon_image.pixels && icon_image.width > 0) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(icon_image.pixels, GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon_image.width), static_cast<int>(icon_image.height),
                                               static_cast<int>(icon_image.width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  return window;
}

}  // namespace

gboolean ShellCallbacks::delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<GtkShell::Window*>(data);
  const bool let_go = window->shell->close_hook_ ? window->shell->close_hook_(window->definition.label) : true;
  if (let_go) (void)window->shell->hide_window(window->definition.label);
  return TRUE;  // the windows live until exit
}

gboolean ShellCallbacks::configure_event(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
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
      (void)window->shell->emit(window->definition.label, kWindowResizedEvent, json{{"width", w}, {"height", h}}, true);
    }
  }
  return FALSE;
}

gboolean ShellCallbacks::button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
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
void ShellCallbacks::set_page_base(GtkShell::Window& w) {
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(w.window));
  const GdkRGBA base{0, 0, 0, composited ? 0.0 : 1.0};
  webkit_web_view_set_background_color(w.view, &base);
}

void ShellCallbacks::composited_changed(GdkScreen*, gpointer data) {
  for (const auto& w : static_cast<GtkShell*>(data)->windows_) {
    if (w->definition.transparent) set_page_base(*w);
  }
}

void ShellCallbacks::monitors_changed(GdkDisplay*, GdkMonitor*, gpointer data) {
  static_cast<GtkShell*>(data)->refresh_monitors();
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

    GtkWidget* window = new_toplevel(def, options_.window_icon);
    w->window = window;
    if (def.transparent) ShellCallbacks::set_page_base(*w);

    // The notice bar goes above the page when there is one (make_notice).
    w->layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(w->layout), view_widget, TRUE, TRUE, 0);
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

// Made on the first notice, not with the window: most runs show none, and
// three bars were a part of the start. It sits above the page, not over it:
// a bar laid over the web view kept button releases from reaching the page
// while it was shown.
void ShellCallbacks::make_notice(GtkShell::Window& w) {
  if (w.notice) return;
  w.notice = gtk_info_bar_new_with_buttons("閉じる", GTK_RESPONSE_CLOSE, nullptr);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(w.notice), GTK_MESSAGE_ERROR);
  w.notice_label = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(w.notice_label), TRUE);
  gtk_label_set_selectable(GTK_LABEL(w.notice_label), TRUE);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(w.notice))), w.notice_label);
  gtk_box_pack_start(GTK_BOX(w.layout), w.notice, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(w.layout), w.notice, 0);
  g_signal_connect(w.notice, "response", G_CALLBACK(&ShellCallbacks::notice_response), &w);
}

void ShellCallbacks::map(GtkShell::Window& w) {
  gtk_widget_show(w.window);
  if (auto at = std::exchange(w.move_on_show, std::nullopt))
    gtk_window_move(GTK_WINDOW(w.window), at->first, at->second);
}

// An empty shape keeps a mapped window off the screen and lets the pointer
// through, with or without a compositing manager, while its page draws as in
// a shown window. It is given on the server only: GDK, seeing no shape of
// its own, goes on painting the window (a page composited with GL draws
// its next frame only once the last was painted). Nothing of it is kept on
// the server meanwhile, so once the shape goes it is painted again at once
// (paint_now).
void ShellCallbacks::set_unseen(GtkShell::Window& w, bool unseen) {
  if (w.unseen == unseen) return;
  w.unseen = unseen;
  set_x11_shape_empty(w.window, unseen);
}

// What the page has drawn so far, painted and on the display before this
// returns: a window coming out of an empty shape goes from what was under
// it to its page in one burst of requests.
void ShellCallbacks::paint_now(GtkShell::Window& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (!gdk || !gtk_widget_get_mapped(w.window)) return;
  gdk_window_invalidate_rect(gdk, nullptr, TRUE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_process_updates(gdk, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gdk_display_sync(gdk_window_get_display(gdk));
}

std::expected<void, std::string> GtkShell::show_window(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  {
    std::lock_guard lock(geometry_mutex_);
    w->visible = true;
  }
  post([this, w] {
    memory_->note_work();
    const bool unseen = w->unseen;
    ShellCallbacks::set_unseen(*w, false);
    ShellCallbacks::map(*w);
    if (unseen) ShellCallbacks::paint_now(*w);
  });
  return {};
}

std::expected<void, std::string> GtkShell::show_window_unseen(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  {
    std::lock_guard lock(geometry_mutex_);
    w->visible = false;
  }
  post([this, w] {
    memory_->note_work();
    // Shaped before it is mapped, so that no frame of it reaches the screen.
    ShellCallbacks::set_unseen(*w, true);
    ShellCallbacks::map(*w);
  });
  return {};
}

std::expected<void, std::string> GtkShell::reveal_window(std::string_view label, std::function<void()> on_screen) {
  Window* w = find(label);
  if (!w) return no_window(label);
  {
    std::lock_guard lock(geometry_mutex_);
    w->visible = true;
  }
  post([w, on_screen = std::move(on_screen)] {
    ShellCallbacks::set_unseen(*w, false);
    ShellCallbacks::map(*w);
    ShellCallbacks::paint_now(*w);
    if (on_screen) on_screen();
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

}  // namespace orvane
