#pragma once
// The display's clipboard as a GTK program on the test's side reads it.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace orvane::testing {

// What the clipboard holds as text once its owner next changes, after
// `act`; none when it does not change or holds no text. `run_until(done)`
// runs the main loop until `done` holds, false past its bound.
template <class RunUntil>
std::optional<std::string> clipboard_text_after(const std::function<void()>& act, RunUntil&& run_until) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  bool changed = false;
  const gulong handler =
      g_signal_connect(clipboard, "owner-change",
                       G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                       &changed);
  act();
  const bool owned = run_until([&] { return changed; });
  g_signal_handler_disconnect(clipboard, handler);
  if (!owned) return std::nullopt;
  struct Slot {
    bool done = false;
    std::optional<std::string> text;
  };
  // On the heap: an answer that comes after the bound must find it there.
  auto* slot = new Slot;
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        auto* s = static_cast<Slot*>(data);
        if (text) s->text = text;
        s->done = true;
      },
      slot);
  if (!run_until([&] { return slot->done; })) return std::nullopt;
  auto text = std::move(slot->text);
  delete slot;
  return text;
}

}  // namespace orvane::testing
