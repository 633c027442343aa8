#pragma once
// The shell's insides, shared by the files that make it up: a labelled
// window and the GLib callbacks that reach into the shell.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/gtk/gtk_shell.h"

namespace orvane {

struct GtkShell::Window {
  GtkShell* shell = nullptr;
  WindowDefinition definition;
  GtkWidget* window = nullptr;
  GtkWidget* layout = nullptr;  // the notice bar above the page
  GtkWidget* notice = nullptr;  // null until the first notice
  GtkWidget* notice_label = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GdkEvent* last_press = nullptr;
  bool loaded = false;
  int last_width = -1, last_height = -1;
  std::optional<std::pair<int, int>> move_on_show;  // logical pixels; event-loop thread only
  bool unseen = false;                              // shown with an empty shape; event-loop thread only
  std::optional<std::string> notice_text;
  // Geometry as last requested or reported, logical pixels; under geometry_mutex_.
  double x = 0, y = 0, width = 0, height = 0;
  bool visible = false;
};

// GLib callbacks, with access to the shell's insides.
struct ShellCallbacks {
  static gboolean drain(gpointer data);
  static void scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean configure_event(GtkWidget* widget, GdkEventConfigure*, gpointer data);
  static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer data);
  static void set_page_base(GtkShell::Window& w);
  static void composited_changed(GdkScreen*, gpointer data);
  static void monitors_changed(GdkDisplay*, GdkMonitor*, gpointer data);
  static void notice_response(GtkInfoBar* bar, gint, gpointer data);
  static void make_notice(GtkShell::Window& w);
  static void map(GtkShell::Window& w);
  static void set_unseen(GtkShell::Window& w, bool unseen);
  static void paint_now(GtkShell::Window& w);
};

}  // namespace orvane
