#pragma once
// The native drag of a text on GTK: an XDND drag source offering the text in
// the usual text forms (UTF-8 first), carried by the button already down,
// with a window of ours kept at the pointer while it runs.
#include <memory>

#include "capture/capture_ports.h"

namespace orvane {

class GtkShell;

class GtkDragSource : public DragSource {
 public:
  explicit GtkDragSource(GtkShell& shell);
  ~GtkDragSource() override;

  // Whether this display can run such drags (GDK on X11). Event-loop thread.
  static bool available();

  // Event-loop thread only, as all of GTK.
  std::optional<Pointer> pointer() override;
  std::optional<Size> window_size(std::string_view label) override;
  std::expected<void, std::string> pass_clicks_through(std::string_view label) override;
  std::expected<End, std::string> drag_text(const std::string& text, const std::optional<Follower>& follower,
                                            const std::function<bool()>& cancel_requested) override;

  struct Drag;  // one running drag; defined in the source

 private:
  GtkShell& shell_;
  void* source_widget_ = nullptr;  // GtkWidget, made at the first drag
};

}  // namespace orvane
