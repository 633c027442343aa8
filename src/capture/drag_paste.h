#pragma once
// Dragging the waiting paste out of the capture card into another
// application's field: the body of start_pending_paste_drag.
#include <expected>
#include <string>
#include <string_view>

#include "base/line_ends.h"
#include "capture/capture_app.h"
#include "capture/capture_ports.h"
#include "platform/shell.h"

namespace orvane {

inline constexpr const char* kDragDroppedOutcome = "dropped";
inline constexpr const char* kDragCancelledOutcome = "cancelled";

// Runs on the event-loop thread and returns when the drag has ended:
// "dropped" (the paste is completed) or "cancelled", or an error text.
std::expected<std::string, std::string> drag_pending_paste(const CaptureHandle& app, WindowControl& windows,
                                                           DragSource& source, const std::string& accent_color,
                                                           const std::string& custom_accent_color);

}  // namespace orvane
