#include "platform/gtk/page_dialogs.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace orvane {
namespace {

// The page waits for its answer while the event loop goes on: the dialog is
// answered from its own signals, never from a nested loop.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer data) {
  if (webkit_script_dialog_get_dialog_type(script) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(script));
  gtk_window_set_title(GTK_WINDOW(dialog), static_cast<const std::string*>(data)->c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), kConfirmCancelText, GTK_RESPONSE_CANCEL);
  GtkWidget* accept = gtk_dialog_add_button(GTK_DIALOG(dialog), kConfirmAcceptText, GTK_RESPONSE_ACCEPT);
  gtk_style_context_add_class(gtk_widget_get_style_context(accept), GTK_STYLE_CLASS_DESTRUCTIVE_ACTION);
  // Enter keeps what is there.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);

  // Whatever ends the dialog (a button, Escape, its close button, the end of
  // its window) answers the page once; only the accept button consents.
  webkit_script_dialog_ref(script);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer s) {
                     webkit_script_dialog_confirm_set_confirmed(static_cast<WebKitScriptDialog*>(s),
                                                                response == GTK_RESPONSE_ACCEPT);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   script);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer s) {
                     auto* answered = static_cast<WebKitScriptDialog*>(s);
                     webkit_script_dialog_close(answered);
                     webkit_script_dialog_unref(answered);
                   }),
                   script);
  gtk_widget_show(dialog);
  return TRUE;
}

}  // namespace

void answer_page_confirms(WebKitWebView* view, const std::string& title) {
  auto* kept = new std::string(title);
  g_object_set_data_full(G_OBJECT(view), "orvane-dialog-title", kept,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  g_signal_connect(view, "script-dialog", G_CALLBACK(&on_script_dialog), kept);
}

}  // namespace orvane
