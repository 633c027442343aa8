#pragma once
// The X client behind a window, as the server itself reports it through the
// X-Resource extension: which connection made the window, and the process
// of that connection when it is a local one.
#include <X11/Xlib.h>

#include <optional>

#include "text_delivery/x11/application_kind.h"

namespace orvane::x11 {

// None when the server does not know the resource or lacks the extension.
// One round trip; the caller swallows the display's errors.
std::optional<XClient> client_owning(Display* display, XID resource);

}  // namespace orvane::x11
