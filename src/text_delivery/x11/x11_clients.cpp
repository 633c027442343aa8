/*
 * Asks the X server, through the X-Resource extension, which client owns a resource, and gathers
 * the separate XID and PID entries of the answer into one XClient.
 */
#include "text_delivery/x11/x11_clients.h"

#include <X11/extensions/XRes.h>

namespace orvane::x11 {

std::optional<XClient> client_owning(Display* display, XID resource) {
  int event_base = 0, error_base = 0;
  if (resource == None || !XResQueryExtension(display, &event_base, &error_base)) return std::nullopt;
  XResClientIdSpec spec{resource, XRES_CLIENT_ID_XID_MASK | XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return std::nullopt;
  XClient client;
  for (long i = 0; i < count; ++i) {
    if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_XID) client.base = values[i].spec.client;
    else if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) client.pid = XResGetClientPid(&values[i]);
  }
  XResClientIdsDestroy(count, values);
  // Either identifier is enough: a client whose process the server does not give is still
  // returned.
  if (client.base == 0 && client.pid <= 0) return std::nullopt;
  return client;
}

}  // namespace orvane::x11
