#pragma once
// The X window id of a GTK window, and what is asked of the X server
// directly (kept apart: Xlib's macros clash with ordinary C++ names).
#include <cstdint>
#include <optional>

typedef struct _GtkWidget GtkWidget;

namespace orvane {

// None when the window is not realized or not on an X11 display.
std::optional<std::uintptr_t> x11_window_id(GtkWidget* window);

// Gives the window an empty shape on the X server at once (nothing of it
// drawn, no pointer caught), or its whole rectangle back. GDK is not told:
// it keeps painting the window as unshaped.
void set_x11_shape_empty(GtkWidget* window, bool empty);

}  // namespace orvane
