/*
 * Reaches past GDK to the X server for a window's id and shape, doing nothing for a window that is
 * null, unrealized or not on X11.
 */
#include "platform/gtk/x11_window_id.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>

namespace orvane {

std::optional<std::uintptr_t> x11_window_id(GtkWidget* window) {
  GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  return static_cast<std::uintptr_t>(gdk_x11_window_get_xid(gdk));
}

void set_x11_shape_empty(GtkWidget* window, bool empty) {
  GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  const ::Window id = GDK_WINDOW_XID(gdk);
  for (int kind : {ShapeBounding, ShapeInput}) {
    // Setting zero rectangles leaves an empty region, whereas a mask of None removes the shape
    // altogether.
    if (empty) XShapeCombineRectangles(display, id, kind, 0, 0, nullptr, 0, ShapeSet, YXBanded);
    else XShapeCombineMask(display, id, kind, 0, 0, None, ShapeSet);
  }
}

}  // namespace orvane
