#include "platform/gtk/gtk_drag_source.h"

#include <X11/Xlibint.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlibint.h's own; they would stand for std::min and std::max below.
#undef min
#undef max

#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>

#include "platform/gtk/gtk_shell.h"

namespace orvane {

namespace {

// How often the follower is moved and a cancel request looked for: once a
// frame is smooth enough for a token under the pointer.
constexpr guint kFollowPeriodMs = 16;
// The token page's disc: 48 of the window's 64 pixels.
constexpr double kTokenDiscShare = 48.0 / 64.0;
// How long a release waits for the target to take the drop before the drag
// ends on what the target said last: a target that takes it says so well
// within this even on a loaded machine, and one that goes on refusing (or is
// gone) would otherwise hold the card.
constexpr guint kReleaseAnswerBoundMs = 3000;

// The XDND version a target window announces, 0 for none.
unsigned long xdnd_version(GdkDisplay* display, GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return 0;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long version = 0;
  gdk_x11_display_error_trap_push(display);
  if (XGetWindowProperty(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(window),
                         gdk_x11_get_xatom_by_name_for_display(display, "XdndAware"), 0, 1, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32)
    version = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  gdk_x11_display_error_trap_pop_ignored(display);
  return version;
}

// A conversion of the dragged text itself, not a question about it.
bool is_text_request(Display* display, Atom target) {
  char* name = XGetAtomName(display, target);
  const std::string_view n = name ? name : "";
  const bool text = !n.empty() && n != "TARGETS" && n != "MULTIPLE" && n != "TIMESTAMP" && n != "DELETE";
  if (name) XFree(name);
  return text;
}

int scale_at(GdkDisplay* display, int x, int y) {
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

GdkDevice* pointer_device(GdkDisplay* display) {
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// The drag's grab takes the pointer, and with it the release, from the
// window of ours that got the press (the one holding GDK's implicit grab),
// so that window is told the press is over as the drag takes it. A web
// view left thinking the button down takes the next press on a card for a
// second button of this one: no pointerdown, and no drag.
void end_press_of_own_window(GdkDisplay* display, GdkDevice* pointer) {
  GdkWindow* window = nullptr;
  gboolean owner_events = FALSE;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const gboolean grabbed = gdk_device_grab_info_libgtk_only(display, pointer, &window, &owner_events);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!grabbed || !window || gdk_window_is_destroyed(window) ||
      gdk_window_get_window_type(window) == GDK_WINDOW_FOREIGN)
    return;
  gpointer widget = nullptr;
  gdk_window_get_user_data(window, &widget);
  if (!widget) return;
  int x = 0, y = 0, origin_x = 0, origin_y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gdk_window_get_origin(window, &origin_x, &origin_y);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
  event->button.window = GDK_WINDOW(g_object_ref(window));
  event->button.send_event = TRUE;
  event->button.time = gtk_get_current_event_time();
  event->button.x = x - origin_x;
  event->button.y = y - origin_y;
  event->button.x_root = x;
  event->button.y_root = y;
  event->button.button = 1;
  event->button.state = GDK_BUTTON1_MASK;
  gdk_event_set_device(event, pointer);
  gtk_main_do_event(event);
  gdk_event_free(event);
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

  // GDK decides at the release on the target's last answer. After a quick
  // hand that answer is about an earlier point or has not come yet, and the
  // position of the release point may never have been sent: the drag would
  // end over a target that takes the text, or the drop would overtake the
  // answer a target (Firefox) is still working out and be refused. So the
  // release is held, the target told where the pointer is, and the release
  // given back to GDK once the target has answered that position taking the
  // drop (or the bound ran out): the drop always follows that answer.
  enum class Release { NotYet, Held, Given };
  Release release = Release::NotYet;
  double release_x = 0, release_y = 0;
  guint32 release_time = 0;
  bool asking = false;    // the release point's position is out, unanswered
  unsigned asked_at = 0;  // answers counted when it went out
  guint bound = 0;

  // GDK's own filter takes the target's answers (XdndStatus) before any
  // filter of ours and says nothing of an answer that changes no action;
  // they are counted as Xlib reads them, and looked at once GDK has taken
  // them in (an idle runs after GDK's events).
  static inline Drag* listening = nullptr;
  static inline Bool (*wire_to_event)(Display*, XEvent*, xEvent*) = nullptr;
  Window source_xid = None, dest_xid = None;
  Atom status_atom = None;
  unsigned answers = 0;
  guint answer_idle = 0;
  int xi_opcode = -1;
  // From the drop on: whether the target fetched the text, and the XDND
  // version it announces.
  bool dropped = false;
  bool fetched = false;
  unsigned long target_version = 0;

  GdkDisplay* display() const { return gdk_window_get_display(gdk_drag_context_get_source_window(context)); }

  static GdkFilterReturn on_xevent(GdkXEvent* native, GdkEvent*, gpointer self) {
    return static_cast<Drag*>(self)->filter(static_cast<XEvent*>(native));
  }

  GdkFilterReturn filter(XEvent* x) {
    if (ended || !context) return GDK_FILTER_CONTINUE;
    Display* xd = gdk_x11_display_get_xdisplay(display());
    if (x->type == SelectionRequest) {
      if (dropped &&
          x->xselectionrequest.selection == gdk_x11_get_xatom_by_name_for_display(display(), "XdndSelection") &&
          is_text_request(xd, x->xselectionrequest.target))
        fetched = true;
      return GDK_FILTER_CONTINUE;
    }
    if (x->type != GenericEvent || x->xcookie.extension != xi_opcode || !x->xcookie.data) return GDK_FILTER_CONTINUE;
    const auto* e = static_cast<const XIDeviceEvent*>(x->xcookie.data);
    if (e->event != source_xid) return GDK_FILTER_CONTINUE;
    // The drop is at the release point: a move after it would send GDK's
    // position of another point, one the drop could overtake.
    if (x->xcookie.evtype == XI_Motion && release == Release::Held) return GDK_FILTER_REMOVE;
    if (x->xcookie.evtype != XI_ButtonRelease || e->detail != 1 || release != Release::NotYet)
      return GDK_FILTER_CONTINUE;
    release = Release::Held;
    release_x = e->root_x;
    release_y = e->root_y;
    release_time = static_cast<guint32>(e->time);
    bound = g_timeout_add(kReleaseAnswerBoundMs, &Drag::on_bound, this);
    catch_up();
    return GDK_FILTER_REMOVE;
  }

  // Tells the target under the release point where the pointer is, as a
  // motion there would have; gives the release back when there is no
  // answer to wait for.
  void catch_up() {
    const unsigned before = answers;
    const int scale = scale_at(display(), static_cast<int>(release_x), static_cast<int>(release_y));
    const int x = static_cast<int>(release_x) / scale, y = static_cast<int>(release_y) / scale;
    GdkWindow* dest = nullptr;
    GdkDragProtocol protocol = GDK_DRAG_PROTO_NONE;
    gdk_drag_find_window_for_screen(context, gdk_drag_context_get_drag_window(context),
                                    gdk_window_get_screen(gdk_drag_context_get_source_window(context)), x, y, &dest,
                                    &protocol);
    // While an earlier position's answer is awaited GDK sends no new one;
    // that answer brings the next try.
    const bool waiting = gdk_drag_motion(context, dest, protocol, x, y, GDK_ACTION_COPY, GDK_ACTION_COPY, release_time);
    const bool local = dest && gdk_window_get_window_type(dest) != GDK_WINDOW_FOREIGN;
    if (dest) g_object_unref(dest);
    GdkWindow* target = gdk_drag_context_get_dest_window(context);
    dest_xid = target ? gdk_x11_window_get_xid(target) : None;
    // No target there, or one of ours (answered within this process):
    // nothing to wait for.
    if (!target || local) {
      give_back();
    } else if (!waiting) {
      asking = true;
      asked_at = before;
    }
  }

  // Counts an answer of the drag's target as Xlib reads it. Runs inside
  // Xlib with the display locked: nothing here may call Xlib or GDK.
  static Bool on_wire(Display* xd, XEvent* event, xEvent* wire) {
    const Bool kept = wire_to_event(xd, event, wire);
    Drag* drag = listening;
    if (kept && drag && event->type == ClientMessage && event->xclient.message_type == drag->status_atom &&
        event->xclient.window == drag->source_xid && drag->dest_xid != None &&
        static_cast<Window>(event->xclient.data.l[0]) == drag->dest_xid) {
      ++drag->answers;
      if (!drag->answer_idle) drag->answer_idle = g_idle_add(&Drag::on_answer, drag);
    }
    return kept;
  }

  void listen() {
    Display* xd = gdk_x11_display_get_xdisplay(display());
    source_xid = gdk_x11_window_get_xid(gdk_drag_context_get_source_window(context));
    status_atom = gdk_x11_get_xatom_by_name_for_display(display(), "XdndStatus");
    listening = this;
    wire_to_event = XESetWireToEvent(xd, ClientMessage, &Drag::on_wire);
  }

  void stop_listening() {
    XESetWireToEvent(gdk_x11_display_get_xdisplay(display()), ClientMessage, wire_to_event);
    listening = nullptr;
    if (answer_idle) g_source_remove(answer_idle);
    answer_idle = 0;
  }

  static gboolean on_answer(gpointer self) {
    auto* drag = static_cast<Drag*>(self);
    drag->answer_idle = 0;
    drag->answered();
    return G_SOURCE_REMOVE;
  }

  // The target answered, and GDK has taken the answer in. While the release
  // is held: an answer to an earlier position lets the release point be
  // asked; the answer to the release point's drops if it takes the text,
  // and otherwise the release point is asked again at the next tick.
  void answered() {
    if (release != Release::Held) return;
    if (!asking) {
      catch_up();
    } else if (answers != asked_at) {
      asking = false;
      if (gdk_drag_context_get_selected_action(context) != 0) give_back();
    }
  }

  static gboolean on_bound(gpointer self) {
    auto* drag = static_cast<Drag*>(self);
    drag->bound = 0;
    drag->give_back();
    return G_SOURCE_REMOVE;
  }

  // GDK gets the release: it drops on the target's answer or cancels.
  void give_back() {
    if (release != Release::Held) return;
    release = Release::Given;
    if (bound) g_source_remove(bound);
    bound = 0;
    GdkWindow* source = gdk_drag_context_get_source_window(context);
    target_version = xdnd_version(display(), gdk_drag_context_get_dest_window(context));
    GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
    event->button.window = GDK_WINDOW(g_object_ref(source));
    event->button.time = release_time;
    event->button.x = event->button.x_root = release_x;
    event->button.y = event->button.y_root = release_y;
    event->button.button = 1;
    event->button.state = GDK_BUTTON1_MASK;
    gdk_event_set_device(event, gdk_drag_context_get_device(context));
    gdk_event_put(event);
    gdk_event_free(event);
  }

  static void on_drop_performed(GdkDragContext*, gint, gpointer self) { static_cast<Drag*>(self)->dropped = true; }

  // Whether the target took the text: it said so at the end of the drop
  // (only XDND 5 carries that answer), or it fetched the text during the
  // drop, the one sign older targets give and one that some that answer
  // "not taken" give all the same.
  bool taken() const {
    if (!dropped) return false;
    return fetched || (target_version >= 5 && gdk_drag_drop_succeeded(context));
  }

  static void on_begin(GtkWidget*, GdkDragContext* context, gpointer) {
    // The token window is the picture under the pointer. GTK puts any icon
    // in a window of its own, at least 24 px, raised over the token at each
    // move and opaque without a compositor, so that window is cut to nothing
    // before GTK maps it; the blank icon keeps GTK's default one out.
    if (GdkWindow* icon_window = gdk_drag_context_get_drag_window(context)) {
      cairo_region_t* nothing = cairo_region_create();
      gdk_window_shape_combine_region(icon_window, nothing, 0, 0);
      cairo_region_destroy(nothing);
    }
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
    if (drag->bound) g_source_remove(drag->bound);
    drag->bound = 0;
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
    // A release point refused is asked again, as a moving hand would: some
    // targets (Chromium) answer each position with what their page said
    // about an earlier one, and tell nothing when the page has spoken.
    if (drag->release == Release::Held && !drag->asking) drag->catch_up();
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
  if (GdkDevice* pointer = pointer_device(display)) end_press_of_own_window(display, pointer);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(targets, 0);
  drag.context = gtk_drag_begin_with_coordinates(source, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);

  std::expected<End, std::string> result = End::Cancelled;
  if (!drag.context) {
    result = std::unexpected(std::string("the pointer could not be grabbed"));
  } else {
    g_object_ref(drag.context);
    int event = 0, error = 0;
    if (!XQueryExtension(gdk_x11_display_get_xdisplay(display), "XInputExtension", &drag.xi_opcode, &event, &error))
      drag.xi_opcode = -1;
    const gulong context_handlers[] = {
        g_signal_connect(drag.context, "drop-performed", G_CALLBACK(&Drag::on_drop_performed), &drag),
    };
    drag.listen();
    gdk_window_add_filter(nullptr, &Drag::on_xevent, &drag);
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
    gdk_window_remove_filter(nullptr, &Drag::on_xevent, &drag);
    drag.stop_listening();
    for (gulong id : context_handlers) g_signal_handler_disconnect(drag.context, id);
    if (drag.bound) g_source_remove(drag.bound);
    if (drag.failed && drag.failure == GTK_DRAG_RESULT_USER_CANCELLED && !drag.cancel_sent) {
      result = End::Escape;
    } else {
      result = drag.taken() ? End::Dropped : End::Cancelled;
    }
    g_object_unref(drag.context);
  }
  for (gulong id : handlers) g_signal_handler_disconnect(source, id);
  return result;
}

}  // namespace orvane
