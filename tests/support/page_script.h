#pragma once
// Running script in a web view's page from a test thread that owns the GTK
// main loop.
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <string>

#include "support/gtk_loop.h"

namespace orvane::testing {

// Runs `body` (an async function body returning a JSON-able value) in the
// page: its value, {"scriptError": message} when it threw, or a discarded
// value when no answer came.
inline nlohmann::ordered_json run_js(WebKitWebView* view, const std::string& body) {
  using json = nlohmann::ordered_json;
  const std::string script = "return JSON.stringify(await (async () => {" + body + "})());";
  GAsyncResult* result = await_async([&](GAsyncReadyCallback done, gpointer data) {
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, done,
                                                   data);
  });
  if (!result) return json(json::value_t::discarded);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
  g_object_unref(result);
  if (!value) {
    const std::string message = error ? error->message : "script failed";
    if (error) g_error_free(error);
    return json{{"scriptError", message}};
  }
  char* text = jsc_value_to_string(value);
  const std::string answer = text ? text : "null";
  g_free(text);
  g_object_unref(value);
  return json::parse(answer, nullptr, false);
}

}  // namespace orvane::testing
