/*
 * Runs one native drag of the waiting paste and settles that paste by how the drag ended. The
 * paste is claimed and its text copied under the state lock, which is not held during the drag; a
 * token window is then shown at the pointer if possible. The drag state admits one drag at a time
 * and carries cancel requests into it. A drop completes the paste, Escape dismisses it, and a
 * plain cancel or a failed drag releases the claim, matched by generation so that a newer paste is
 * left alone.
 */
#include "capture/drag_paste.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/unicode_text.h"
#include "capture/capture_pipeline.h"
#include "capture/capture_texts.h"

namespace orvane {

namespace {

constexpr const char* kDragDisabledText = "ドラッグ＆ドロップは設定で無効になっています。";
constexpr const char* kAutoPasteBusyText = "自動貼り付けを確認中です。";
constexpr const char* kBlankDragText = "ドラッグする本文が空です。";
constexpr const char* kDragRunningText = "別のドラッグ操作が進行中です。";
constexpr const char* kDragFailedText = "ドラッグ&ドロップに失敗しました: {}";

// Adds in 64 bits and clamps, so a pointer near the edge of the range cannot overflow: -2147483600
// with offset -100 gives -2147483648.
std::int32_t saturating_offset(std::int32_t at, std::int64_t offset) {
  const std::int64_t v = static_cast<std::int64_t>(at) + offset;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

struct ShownToken {
  std::uint64_t generation = 0;
  // Empty when the window has no native handle; the token is then shown, but drag_text gets
  // nothing to move along.
  std::optional<DragSource::Follower> follower;
};

// Places the token at the pointer, tells it its colours and shows it. Any
// failure leaves the drag without a token.
std::optional<ShownToken> show_drag_token(const CaptureHandle& app, WindowControl& windows, DragSource& source,
                                          const std::string& accent, const std::string& custom) {
  const auto label = kDragTokenWindow;
  const auto at = source.pointer();
  if (!at || !windows.has_window(label)) return std::nullopt;
  const auto size = source.window_size(label);
  if (!size) return std::nullopt;
  // Taking a new number also stops hide retries left from an earlier showing, since they compare
  // it before acting: from 6 this showing becomes 7, and a retry for 6 gives up.
  const std::uint64_t generation = app->drag_token_generation.fetch_add(1) + 1;
  // Halved while unsigned, then widened before the minus, which would wrap otherwise. A token 121
  // wide gives dx -60, so a pointer at 500 puts its left edge at 440.
  const std::int64_t dx = -static_cast<std::int64_t>(size->width / 2);
  const std::int64_t dy = -static_cast<std::int64_t>(size->height / 2);
  const std::int32_t x = saturating_offset(at->x, dx);
  const std::int32_t y = saturating_offset(at->y, dy);
  if (!windows.set_window_focusable(label, false) || !source.pass_clicks_through(label) ||
      !windows.set_window_position(label, x, y))
    return std::nullopt;
  if (!app->services.events->emit_all(kDragTokenStateEvent, serialize_drag_token_state(DragTokenState{accent, custom})))
    return std::nullopt;
  if (!windows.show_window(label)) return std::nullopt;
  // Set again because a window manager may choose its own place when a window is mapped. The token
  // is visible by now, so a failure has to hide it.
  if (!windows.set_window_position(label, x, y)) {
    (void)windows.hide_window(label);
    return std::nullopt;
  }
  ShownToken token{generation, std::nullopt};
  if (auto handle = app->services.windows->native_window_handle(label))
    token.follower = DragSource::Follower{*handle, static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy)};
  return token;
}

// The paste waits again for another drag, an auto-paste or a dismissal.
void release_pending_paste(const CaptureHandle& app, std::uint64_t generation) {
  auto guard = app->services.state->lock();
  if (guard.poisoned()) return;
  // A paste that has since replaced this one carries another generation and keeps its own claim.
  if (guard->pending_paste && guard->pending_paste->overlay_generation == generation)
    guard->pending_paste->in_use = false;
}

}  // namespace

std::expected<std::string, std::string> drag_pending_paste(const CaptureHandle& app, WindowControl& windows,
                                                           DragSource& source, const std::string& accent_color,
                                                           const std::string& custom_accent_color) {
  std::string text;
  std::uint64_t paste_generation = 0;
  {
    auto guard = app->services.state->lock();
    if (guard.poisoned()) return std::unexpected(poisoned_state_error(guard));
    auto& st = *guard;
    if (!st.current_settings.pasteDragDropEnabled) return std::unexpected(std::string(kDragDisabledText));
    if (!st.pending_paste) return std::unexpected(std::string(kNoPendingPasteText));
    if (st.pending_paste->in_use) return std::unexpected(std::string(kAutoPasteBusyText));
    // Claimed under the same lock as the check, so two drags cannot both take the paste. From here
    // on a return has to settle the claim.
    st.pending_paste->in_use = true;
    text = st.pending_paste->text;
    paste_generation = st.pending_paste->overlay_generation;
  }

  const auto token = show_drag_token(app, windows, source, accent_color, custom_accent_color);
  // A hide of a token shown names its showing, so it never hides a newer one.
  const auto token_generation = token ? std::optional<std::uint64_t>(token->generation) : std::nullopt;
  const auto hide_token = [&] { (void)hide_drag_token_window(app, token_generation); };
  const auto fail = [&](std::string error) -> std::expected<std::string, std::string> {
    hide_token();
    release_pending_paste(app, paste_generation);
    return std::unexpected(std::move(error));
  };

  if (is_blank(text)) return fail(kBlankDragText);
  std::uint8_t idle = static_cast<std::uint8_t>(DragState::Idle);
  if (!app->drag_state.compare_exchange_strong(idle, static_cast<std::uint8_t>(DragState::Running)))
    return fail(kDragRunningText);

  // A button released before the command arrived starts no drag.
  const auto at = source.pointer();
  bool go = at && at->primary_down;
  // The lock was free while the token was being shown, so the paste may have been replaced or
  // released meanwhile.
  if (go) {
    auto guard = app->services.state->lock();
    go = !guard.poisoned() && guard->pending_paste && guard->pending_paste->overlay_generation == paste_generation &&
         guard->pending_paste->in_use;
  }
  DragSource::End end = DragSource::End::Cancelled;
  if (go) {
    auto dragged = source.drag_text(with_crlf_line_ends(text), token ? token->follower : std::nullopt, [&app] {
      return app->drag_state.load() == static_cast<std::uint8_t>(DragState::CancelRequested);
    });
    // Back to Idle before the result is looked at, so that a failed drag does not block the next
    // one.
    app->drag_state.store(static_cast<std::uint8_t>(DragState::Idle));
    if (!dragged) return fail(fmt::format(fmt::runtime(kDragFailedText), dragged.error()));
    end = *dragged;
  } else {
    app->drag_state.store(static_cast<std::uint8_t>(DragState::Idle));
  }

  switch (end) {
    case DragSource::End::Dropped: {
      hide_token();
      if (auto done = complete_pending_paste_delivery(app, paste_generation); !done)
        return std::unexpected(done.error());
      return std::string(kDragDroppedOutcome);
    }
    // The caller sees the same outcome as for Cancelled, but here the paste is dismissed instead
    // of waiting again.
    case DragSource::End::Escape: {
      if (auto dismissed = dismiss_pending_delivery(app); !dismissed) return std::unexpected(dismissed.error());
      return std::string(kDragCancelledOutcome);
    }
    case DragSource::End::Cancelled: break;
  }
  hide_token();
  release_pending_paste(app, paste_generation);
  return std::string(kDragCancelledOutcome);
}

}  // namespace orvane
