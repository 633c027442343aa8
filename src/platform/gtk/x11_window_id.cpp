#include "platform/gtk/x11_window_id.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

namespace orvane {

std::optional<std::uintptr_t> x11_window_id(GtkWidget* window) {
  GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  return static_cast<std::uintptr_t>(gdk_x11_window_get_xid(gdk));
}

}  // namespace orvane
