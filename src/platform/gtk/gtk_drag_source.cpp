#include "platform/gtk/gtk_drag_source.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/gtk/gtk_shell.h"

namespace orvane {

namespace {

// How often the follower is moved and a cancel request looked for: once a
// frame is smooth enough for a token under the pointer.
constexpr guint kFollowPeriodMs = 16;
// The token page's disc: 48 of the window's 64 pixels.
constexpr double kTokenDiscShare = 48.0 / 64.0;

int scale_at(GdkDisplay* display, int x, int y) {
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

GdkDevice* pointer_device(GdkDisplay* display) {
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

}  // namespace

struct GtkDragSource::Drag {
  std::string text;
  std::optional<Follower> follower;
  const std::function<bool()>* cancel_requested = nullptr;
  GMainLoop* loop = nullptr;
  GdkDragContext* context = nullptr;
  GtkWidget* follower_window = nullptr;
  int last_x = INT_MIN, last_y = INT_MIN;
  bool ended = false;
  bool failed = false;
  GtkDragResult failure = GTK_DRAG_RESULT_SUCCESS;
  bool cancel_sent = false;

  static void on_begin(GtkWidget*, GdkDragContext* context, gpointer) {
    // The token window is the picture under the pointer; GTK's own icon
    // would only sit beside it.
    cairo_surface_t* blank = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    gtk_drag_set_icon_surface(context, blank);
    cairo_surface_destroy(blank);
  }
  static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
    const auto* drag = static_cast<Drag*>(self);
    gtk_selection_data_set_text(data, drag->text.c_str(), static_cast<gint>(drag->text.size()));
  }
  static gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer self) {
    auto* drag = static_cast<Drag*>(self);
    drag->failed = true;
    drag->failure = result;
    return TRUE;  // no slide-back animation: the card shows again instead
  }
  static void on_end(GtkWidget*, GdkDragContext*, gpointer self) {
    auto* drag = static_cast<Drag*>(self);
    drag->ended = true;
    if (drag->loop) g_main_loop_quit(drag->loop);
  }
  static gboolean on_tick(gpointer self) {
    auto* drag = static_cast<Drag*>(self);
    if (drag->ended) return G_SOURCE_CONTINUE;  // removed by the drag itself
    if (!drag->cancel_sent && (*drag->cancel_requested)()) {
      drag->cancel_sent = true;
      gtk_drag_cancel(drag->context);
      return G_SOURCE_CONTINUE;
    }
    drag->follow();
    return G_SOURCE_CONTINUE;
  }

  void follow() {
    if (!follower_window) return;
    GdkDisplay* display = gtk_widget_get_display(follower_window);
    GdkDevice* pointer = pointer_device(display);
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (x == last_x && y == last_y) return;
    last_x = x;
    last_y = y;
    const int scale = scale_at(display, x, y);
    gtk_window_move(GTK_WINDOW(follower_window), x + static_cast<int>(std::floor(follower->dx / double(scale))),
                    y + static_cast<int>(std::floor(follower->dy / double(scale))));
  }
};

GtkDragSource::GtkDragSource(GtkShell& shell) : shell_(shell) {}

GtkDragSource::~GtkDragSource() {
  if (source_widget_) gtk_widget_destroy(static_cast<GtkWidget*>(source_widget_));
}

bool GtkDragSource::available() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
}

std::optional<DragSource::Pointer> GtkDragSource::pointer() {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* device = pointer_device(display);
  if (!device) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(device, nullptr, &x, &y);
  GdkModifierType mask{};
  gdk_device_get_state(device, gdk_screen_get_root_window(gdk_display_get_default_screen(display)), nullptr, &mask);
  const int scale = scale_at(display, x, y);
  // The X server maps a left-handed mouse already: button 1 is the primary.
  return Pointer{x * scale, y * scale, (mask & GDK_BUTTON1_MASK) != 0};
}

std::optional<DragSource::Size> GtkDragSource::window_size(std::string_view label) {
  GtkWidget* window = shell_.gtk_window(label);
  if (!window) return std::nullopt;
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window), &w, &h);
  if (w <= 0 || h <= 0) return std::nullopt;
  const int scale = std::max(1, gtk_widget_get_scale_factor(window));
  return Size{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
}

std::expected<void, std::string> GtkDragSource::pass_clicks_through(std::string_view label) {
  GtkWidget* window = shell_.gtk_window(label);
  GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
  if (!gdk) return std::unexpected(std::string("the window is not realized"));
  // An empty input shape lets clicks through, and the XDND search skips a
  // window so shaped. A window manager's frame would catch both again, so
  // the window is left to no manager (it takes effect at the next map).
  if (!gtk_widget_get_mapped(window)) gdk_window_set_override_redirect(gdk, TRUE);
  cairo_region_t* nothing = cairo_region_create();
  gtk_widget_input_shape_combine_region(window, nothing);
  cairo_region_destroy(nothing);
  // Without a compositor the transparent corners come out black: the window
  // is cut to the disc its page draws in the middle.
  if (!gdk_screen_is_composited(gtk_widget_get_screen(window))) {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    const double r = std::min(w, h) * (kTokenDiscShare / 2);
    cairo_region_t* disc = cairo_region_create();
    for (int y = 0; y < h; ++y) {
      const double dy = y + 0.5 - h / 2.0;
      if (std::abs(dy) >= r) continue;
      const double half = std::sqrt(r * r - dy * dy);
      const cairo_rectangle_int_t row{static_cast<int>(std::floor(w / 2.0 - half)), y,
                                      static_cast<int>(std::ceil(2 * half)), 1};
      cairo_region_union_rectangle(disc, &row);
    }
    gtk_widget_shape_combine_region(window, disc);
    cairo_region_destroy(disc);
  }
  return {};
}

std::expected<DragSource::End, std::string> GtkDragSource::drag_text(const std::string& text,
                                                                     const std::optional<Follower>& follower,
                                                                     const std::function<bool()>& cancel_requested) {
  if (!available()) return std::unexpected(std::string("no X11 display"));
  if (!source_widget_) source_widget_ = g_object_ref_sink(gtk_invisible_new());
  GtkWidget* source = static_cast<GtkWidget*>(source_widget_);
  GdkDisplay* display = gtk_widget_get_display(source);

  Drag drag;
  drag.text = text;
  drag.follower = follower;
  drag.cancel_requested = &cancel_requested;
  if (follower) {
    if (GdkWindow* gdk = gdk_x11_window_lookup_for_display(display, static_cast<Window>(follower->window))) {
      gpointer widget = nullptr;
      gdk_window_get_user_data(gdk, &widget);
      if (widget && GTK_IS_WINDOW(widget)) drag.follower_window = GTK_WIDGET(widget);
    }
  }

  const gulong handlers[] = {
      g_signal_connect(source, "drag-begin", G_CALLBACK(&Drag::on_begin), &drag),
      g_signal_connect(source, "drag-data-get", G_CALLBACK(&Drag::on_data_get), &drag),
      g_signal_connect(source, "drag-failed", G_CALLBACK(&Drag::on_failed), &drag),
      g_signal_connect(source, "drag-end", G_CALLBACK(&Drag::on_end), &drag),
  };
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(targets, 0);
  drag.context = gtk_drag_begin_with_coordinates(source, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);

  std::expected<End, std::string> result = End::Cancelled;
  if (!drag.context) {
    result = std::unexpected(std::string("the pointer could not be grabbed"));
  } else {
    g_object_ref(drag.context);
    drag.follow();
    const guint tick = g_timeout_add(kFollowPeriodMs, &Drag::on_tick, &drag);
    // The drag's own loop, as modal as the platform's elsewhere: the event
    // loop goes on serving windows, timers and other threads' requests.
    if (!drag.ended) {
      drag.loop = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(drag.loop);
      g_main_loop_unref(drag.loop);
      drag.loop = nullptr;
    }
    g_source_remove(tick);
    if (drag.failed) {
      result = drag.failure == GTK_DRAG_RESULT_USER_CANCELLED && !drag.cancel_sent ? End::Escape : End::Cancelled;
    } else {
      result = gdk_drag_drop_succeeded(drag.context) ? End::Dropped : End::Cancelled;
    }
    g_object_unref(drag.context);
  }
  for (gulong id : handlers) g_signal_handler_disconnect(source, id);
  return result;
}

}  // namespace orvane
