#pragma once
// X errors of the delivery's own connections (a requestor window that went
// away, a focus request on an unmapped window) are expected and swallowed;
// errors of every other connection go on to the handler installed before.
typedef struct _XDisplay Display;

namespace orvane::x11 {

// Registers the connection; the first call installs the chaining handler.
void swallow_errors_of(Display* display);
void stop_swallowing_errors_of(Display* display);
// The last error code seen on the connection since the previous call, or 0.
int take_last_error(Display* display);

}  // namespace orvane::x11
