// The orvane:// scheme served from the asset table, and which navigations a
// page may make.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "platform/gtk/gtk_shell_parts.h"

namespace orvane {

// Answers one request from the asset table. Every path must finish the request, with a response or
// with the not-found error, or the page would go on waiting for it.
void ShellCallbacks::scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto fail = [&] {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  const std::optional<std::string_view> path = app_uri_path(uri ? uri : "");
  if (!path) return fail();
  if (!shell->options_.assets) return fail();
  auto asset = resolve_asset(*shell->options_.assets, *path);
  if (!asset) return fail();
  // WebKit reads the stream after this function returns, so the bytes move to the heap. The stream
  // does not free them itself (its destroy callback is empty); they are attached to it as object
  // data and deleted when it is finalized.
  auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "orvane-bytes", bytes,
                         [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  // The type follows the key of the asset that was found, not the path asked for; moving the bytes
  // out above left the key intact.
  const std::string mime = mime_type_for(asset->key);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kPageContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only our own references are dropped; the request and the response keep what they still need.
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean ShellCallbacks::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer data) {
  auto* window = static_cast<GtkShell::Window*>(data);
  // FALSE leaves other decisions, such as those about responses, to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  // An app address loads only as a navigation in place. Asked for as a new window, it falls
  // through and is ignored.
  if (is_app_uri(uri) && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // From here on nothing loads in the view, whether or not the link is passed on.
  webkit_policy_decision_ignore(decision);
  // A link the user followed to the outside opens in the system browser.
  const bool followed = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                        webkit_navigation_action_is_user_gesture(action);
  // A script that sets the page's location is not a clicked link, so it cannot open the browser;
  // without an open_external handler the link is simply dropped.
  if (opens_in_browser(uri) && followed && window->shell->options_.open_external) {
    window->shell->options_.open_external(uri);
  }
  return TRUE;
}

}  // namespace orvane
