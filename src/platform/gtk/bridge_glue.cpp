// The WebKit side of the pages' bridge: a page's messages in, its answers
// and the events out, and its document's life.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/gtk/gtk_shell_parts.h"

namespace orvane {

namespace {

using json = nlohmann::ordered_json;

// A page's call waiting for its answer; answered once, on the event-loop thread.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  // Covers a call that was never answered: the last holder to go releases both references. After
  // an answer both pointers are null, so nothing is released twice.
  ~PendingReply() {
    if (reply) webkit_script_message_reply_unref(reply);
    if (context) g_object_unref(context);
  }
};

}  // namespace

gboolean ShellCallbacks::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                           gpointer data) {
  auto* window = static_cast<GtkShell::Window*>(data);
  window->shell->handle_message(*window, value, reply);
  // TRUE tells WebKit the message is handled; the answer may come later, because handle_message
  // takes its own reference to the reply.
  return TRUE;
}

void ShellCallbacks::load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<GtkShell::Window*>(data);
  WebBridge& bridge = window->shell->bridge_;
  const std::string& label = window->definition.label;
  // A new load clears the loaded flag at its start and again at commit, and only the finish sets
  // it. Other load events, such as a redirect, change nothing here.
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
    bridge.document_changed(label, event == WEBKIT_LOAD_STARTED ? DocumentEvent::Started : DocumentEvent::Committed);
    window->loaded = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    bridge.document_changed(label, DocumentEvent::Finished);
    window->loaded = true;
  }
}

void GtkShell::deliver(const EventDelivery& delivery) {
  Window* w = find(delivery.label);
  // The window may have closed since the event was routed; the event is then dropped.
  if (!w) return;
  memory_->note_work();
  GVariantBuilder args;
  // The keys become the names of the script's arguments, so they must match event, payload and ids
  // in the call below. The values travel as strings rather than being pasted into the script, so
  // quotes in them need no escaping.
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(delivery.event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(delivery.payload.c_str()));
  g_variant_builder_add(&args, "{sv}", "ids", g_variant_new_string(delivery.ids.c_str()));
  // The test in the script lets a page that has not defined the function yet ignore the event
  // instead of throwing.
  webkit_web_view_call_async_javascript_function(
      w->view, "if (window.__orvaneDeliver) window.__orvaneDeliver(event, payload, ids);", -1,
      g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (v) g_object_unref(v);
        if (error) g_error_free(error);  // a page that is gone misses the event
      },
      nullptr);
}

std::expected<void, std::string> GtkShell::emit_to(std::string_view label, std::string_view event,
                                                   const json& payload) {
  return emit(std::string(label), event, payload);
}

std::expected<void, std::string> GtkShell::emit_all(std::string_view event, const json& payload) {
  return emit(std::nullopt, event, payload);
}

std::expected<void, std::string> GtkShell::emit(std::optional<std::string> target, std::string_view event,
                                                const json& payload, bool target_only) {
  // The payload is turned into text on the caller's thread, so the posted work keeps no reference
  // to the caller's json. A payload that cannot be turned into text is reported here, before
  // anything is queued.
  auto text = WebBridge::event_text(event, payload);
  if (!text) return std::unexpected(std::move(text.error()));
  if (exiting_) return std::unexpected(std::string("the event loop has ended"));
  // Success means the event was queued, not that a page received it. The closure owns its strings
  // because the caller's views may be gone when it runs.
  post([this, target = std::move(target), name = std::string(event), text = std::move(*text), target_only] {
    std::optional<std::string_view> only;
    // This view points into the closure's own target, which outlives the call below.
    if (target_only && target) only = *target;
    bridge_.route_event(target, name, text, only);
  });
  return {};
}

namespace {

std::string string_of(JSCValue* value) {
  std::string text;
  if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The explicit size keeps text after an embedded NUL, which a plain C string would cut off.
    text.assign(data ? data : "", size);
    g_bytes_unref(bytes);
  }
  return text;
}

// The length of a script string in UTF-16 units, read without converting it.
// Every unit is at least one byte of UTF-8, so a string longer than a limit
// in units is longer in bytes too.
double units_of(JSCValue* string) {
  JSCValue* length = jsc_value_object_get_property(string, "length");
  // A length that cannot be read counts as 0, so such a message takes the ordinary path rather
  // than the oversized one.
  const double units = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  if (length) g_object_unref(length);
  return units;
}

}  // namespace

void GtkShell::handle_message(Window& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  memory_->note_work();
  // Keep the reply alive until answered, possibly from another thread.
  auto reply_holder = std::make_shared<PendingReply>();
  reply_holder->reply = webkit_script_message_reply_ref(reply);
  // The context is kept as well, since the answer string has to be created in it after this
  // function has returned.
  reply_holder->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  // Each copy of this function shares the one holder, so the reply lives as long as any copy does.
  // Off the event-loop thread the sending is handed over, which keeps the WebKit calls and the
  // check for an earlier answer on one thread, without a lock.
  auto answer = [this, reply_holder](std::string out) {
    auto send = [reply_holder, out = std::move(out)] {
      // A second answer finds the reply gone and does nothing.
      if (!reply_holder->reply) return;
      JSCValue* value = jsc_value_new_string(reply_holder->context, out.c_str());
      webkit_script_message_reply_return_value(reply_holder->reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply_holder->reply);
      reply_holder->reply = nullptr;
      g_object_unref(reply_holder->context);
      reply_holder->context = nullptr;
    };
    if (on_main_thread()) {
      send();
    } else {
      run_on_main(std::move(send));
    }
  };
  const char* address = webkit_web_view_get_uri(window.view);
  const std::string_view uri = address ? address : "";
  const std::string& label = window.definition.label;
  if (!jsc_value_is_string(message)) {
    // A message that is not a string still reaches the bridge, as empty text, along with the means
    // to answer it.
    bridge_.handle_message(label, uri, "", answer);
  } else if (units_of(message) > static_cast<double>(kBridgeMessageLimit)) {
    // Refused on its head alone: the whole text is neither converted nor
    // copied on the event loop.
    JSCValue* head = jsc_value_object_invoke_method(message, "slice", G_TYPE_INT, 0, G_TYPE_INT,
                                                    static_cast<int>(kBridgeMessageHead), G_TYPE_NONE);
    // If the slice fails, the refusal goes ahead with an empty head.
    const std::string head_text = head && jsc_value_is_string(head) ? string_of(head) : std::string();
    if (head) g_object_unref(head);
    bridge_.refuse_oversized(label, uri, head_text, answer);
  } else {
    GBytes* bytes = jsc_value_to_string_as_bytes(message);
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    // The view points into bytes, which are released right after, so it is valid only during this
    // call.
    bridge_.handle_message(label, uri, data ? std::string_view(data, size) : std::string_view(), answer);
    if (bytes) g_bytes_unref(bytes);
  }
}

}  // namespace orvane
