#pragma once
// The native drag of a waiting text, where the display can run one.
#include <memory>

#include "capture/capture_ports.h"

#if defined(_WIN32)
#include <windows.h>

#include <functional>
#include <optional>
#include <string_view>
#endif

namespace orvane {

#if defined(_WIN32)
// `window_of` finds the native window of a labelled window of ours.
std::unique_ptr<DragSource> make_drag_source(std::function<std::optional<HWND>(std::string_view label)> window_of);
#else
class DesktopShell;

// Null when the display cannot run such drags. Event-loop thread.
std::unique_ptr<DragSource> make_drag_source(const DesktopShell& desktop);
#endif

}  // namespace orvane
