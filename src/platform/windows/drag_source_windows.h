#pragma once
// The pending text dragged with OLE drag and drop (DoDragDrop) from our
// windows into another application.
#include <windows.h>

#include <functional>

#include "capture/capture_ports.h"

namespace orvane {

class WindowsDragSource : public DragSource {
 public:
  // Finds the native window of a labelled window of ours.
  using WindowOf = std::function<std::optional<HWND>(std::string_view label)>;
  explicit WindowsDragSource(WindowOf window_of);

  std::optional<Pointer> pointer() override;
  std::optional<Size> window_size(std::string_view label) override;
  std::expected<void, std::string> pass_clicks_through(std::string_view label) override;
  // The text goes over as UTF-16 exactly as given; the effect starts as
  // DROPEFFECT_NONE, so a cancel or a failed call never reads as a drop.
  // The error is the failed call's text (OLE start, or DoDragDrop's code).
  std::expected<End, std::string> drag_text(const std::string& text, const std::optional<Follower>& follower,
                                            const std::function<bool()>& cancel_requested) override;

 private:
  WindowOf window_of_;
};

}  // namespace orvane
