/*
 * Runs a text drag from start to finish and answers the pointer and window questions around it.
 * Windows are found by label through the function given at construction. drag_text blocks in
 * DoDragDrop, which calls back into the drop source, and then turns the result into dropped,
 * escaped or cancelled.
 */
#include "platform/windows/drag_source_windows.h"

#include <memory>

#include "platform/windows/drag_drop_objects.h"
#include "platform/windows/windows_text.h"

namespace orvane {

WindowsDragSource::WindowsDragSource(WindowOf window_of) : window_of_(std::move(window_of)) {}

std::optional<DragSource::Pointer> WindowsDragSource::pointer() {
  POINT at;
  if (!GetCursorPos(&at)) return std::nullopt;
  // GetAsyncKeyState reports physical buttons, so with swapped buttons the primary one is the
  // right.
  int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return Pointer{at.x, at.y, (GetAsyncKeyState(primary) & 0x8000) != 0};
}

std::optional<DragSource::Size> WindowsDragSource::window_size(std::string_view label) {
  auto window = window_of_(label);
  RECT rect;
  if (!window || !GetWindowRect(*window, &rect)) return std::nullopt;
  return Size{static_cast<std::uint32_t>(rect.right - rect.left), static_cast<std::uint32_t>(rect.bottom - rect.top)};
}

std::expected<void, std::string> WindowsDragSource::pass_clicks_through(std::string_view label) {
  auto window = window_of_(label);
  if (!window) return std::unexpected(std::string("no window ") + std::string(label));
  LONG_PTR style = GetWindowLongPtrW(*window, GWL_EXSTYLE);
  // Transparent and layered: the pointer and WindowFromPoint look through it,
  // so it is never the drop target either.
  if (!(style & WS_EX_LAYERED)) {
    SetWindowLongPtrW(*window, GWL_EXSTYLE, style | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE);
    // A window that has just become layered isn't drawn until its attributes are set; alpha 255
    // keeps it opaque.
    SetLayeredWindowAttributes(*window, 0, 255, LWA_ALPHA);
  } else {
    SetWindowLongPtrW(*window, GWL_EXSTYLE, style | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE);
  }
  return {};
}

std::expected<DragSource::End, std::string> WindowsDragSource::drag_text(
    const std::string& text, const std::optional<Follower>& follower, const std::function<bool()>& cancel_requested) {
  // S_FALSE, meaning OLE was already initialized on this thread, passes as success and still needs
  // the matching OleUninitialize.
  HRESULT started = OleInitialize(nullptr);
  if (FAILED(started)) return std::unexpected("OLEを初期化できませんでした: " + hresult_text(started));
  auto escape = std::make_shared<std::atomic<bool>>(false);
  std::optional<HWND> token;
  POINT offset{0, 0};
  if (follower && follower->window) {
    token = reinterpret_cast<HWND>(follower->window);
    offset = POINT{follower->dx, follower->dy};
  }
  auto* data = new TextDataObject(utf8_to_wide(text));
  auto* source = new DragDropSource(token, offset, escape, cancel_requested);
  DWORD effect = DROPEFFECT_NONE;
  HRESULT dragged = DoDragDrop(data->face(), source->face(), DROPEFFECT_COPY, &effect);
  // Released rather than deleted, since a drop target may still hold a reference.
  data->Release();
  source->Release();
  OleUninitialize();
  if (FAILED(dragged)) return std::unexpected(hresult_hex(dragged));
  // A drop the target refused leaves the effect at DROPEFFECT_NONE and ends as Cancelled.
  if (dragged == DRAGDROP_S_DROP && effect != DROPEFFECT_NONE) return End::Dropped;
  if (escape->load()) return End::Escape;
  return End::Cancelled;
}

}  // namespace orvane
