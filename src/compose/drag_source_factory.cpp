/*
 * Chooses the drag source at compile time: the Windows one finds windows through the caller's
 * look-up, the other is bound to the GTK shell and made only if GTK drags are available.
 */
#include "compose/drag_source_factory.h"

#if defined(_WIN32)
#include "platform/windows/drag_source_windows.h"
#else
#include "compose/desktop_shell.h"
#include "platform/gtk/gtk_drag_source.h"
#endif

namespace orvane {

#if defined(_WIN32)

std::unique_ptr<DragSource> make_drag_source(std::function<std::optional<HWND>(std::string_view label)> window_of) {
  return std::make_unique<WindowsDragSource>(std::move(window_of));
}

#else

std::unique_ptr<DragSource> make_drag_source(const DesktopShell& desktop) {
  if (!GtkDragSource::available()) return nullptr;
  return std::make_unique<GtkDragSource>(desktop.backend());
}

#endif

}  // namespace orvane
