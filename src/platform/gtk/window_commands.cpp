// The window commands a page may call on its own window (minimize,
// maximize, close, drag, …).
#include <gtk/gtk.h>

#include <map>
#include <string_view>

#include "platform/gtk/gtk_shell_parts.h"

namespace orvane {

namespace {

using json = nlohmann::ordered_json;

}  // namespace

// Returns false without replying when the label has no window or the name is not in the table, so
// the caller can still answer. On true, the reply has been sent exactly once.
bool GtkShell::handle_window_command(const CommandCall& call) {
  Window* window = find(call.window_label);
  if (!window) return false;
  using Body = JsonResult (*)(GtkShell& shell, Window& window);
  // Built on the first call and then shared by every window, so the bodies capture nothing and get
  // the shell and window as arguments. The string_view keys stay valid because they point at
  // literals.
  static const std::map<std::string_view, Body, std::less<>> kWindowCommands = [] {
    auto toggle_maximize = [](GtkShell&, Window& w) -> JsonResult {
      GtkWindow* gw = GTK_WINDOW(w.window);
      if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
      else gtk_window_maximize(gw);
      return json(nullptr);
    };
    return std::map<std::string_view, Body, std::less<>>{
        {"plugin:window|minimize",
         [](GtkShell&, Window& w) -> JsonResult {
           // GTK passes this on to the window manager, so the null reply means asked, not yet
           // minimized.
           gtk_window_iconify(GTK_WINDOW(w.window));
           return json(nullptr);
         }},
        {"plugin:window|toggle_maximize", toggle_maximize},
        {"plugin:window|internal_toggle_maximize", toggle_maximize},
        {"plugin:window|is_maximized",
         [](GtkShell&, Window& w) -> JsonResult {
           return json(static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(w.window))));
         }},
        {"plugin:window|close",
         [](GtkShell& shell, Window& w) -> JsonResult {
           // The hook can refuse the close by returning false; with no hook set, the close goes
           // ahead. The window is hidden, not destroyed, and the page gets null either way.
           const bool let_go = shell.close_hook_ ? shell.close_hook_(w.definition.label) : true;
           if (let_go) (void)shell.hide_window(w.definition.label);
           return json(nullptr);
         }},
        {"plugin:window|start_dragging",
         [](GtkShell&, Window& w) -> JsonResult {
           if (!w.last_press) return std::unexpected(std::string("no mouse button is held for dragging"));
           auto* press = reinterpret_cast<GdkEventButton*>(w.last_press);
           // The drag continues from the stored press: its button, root position and time go to
           // the window manager, with fractional coordinates cut to whole pixels.
           gtk_window_begin_move_drag(GTK_WINDOW(w.window), static_cast<int>(press->button),
                                      static_cast<int>(press->x_root), static_cast<int>(press->y_root), press->time);
           return json(nullptr);
         }},
        {"plugin:window|is_visible",
         [](GtkShell& shell, Window& w) -> JsonResult { return json(shell.is_window_visible(w.definition.label)); }},
        {"plugin:window|is_focused",
         [](GtkShell&, Window& w) -> JsonResult {
           return json(static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w.window))));
         }},
        {"plugin:window|scale_factor",
         [](GtkShell&, Window& w) -> JsonResult { return json(gtk_widget_get_scale_factor(w.window)); }},
    };
  }();
  auto it = kWindowCommands.find(call.name);
  if (it == kWindowCommands.end()) return false;
  call.reply(it->second(*this, *window));
  return true;
}

}  // namespace orvane
