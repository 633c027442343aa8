#pragma once
// The X window id of a GTK window (kept apart: Xlib's macros clash with
// ordinary C++ names).
#include <cstdint>
#include <optional>

typedef struct _GtkWidget GtkWidget;

namespace orvane {

// None when the window is not realized or not on an X11 display.
std::optional<std::uintptr_t> x11_window_id(GtkWidget* window);

}  // namespace orvane
