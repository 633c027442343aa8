/*
 * Pastes text into another X11 application by borrowing the user's selections: it saves what they
 * hold, owns them with the text, types the paste keys, waits for the target to fetch, then puts
 * the saved content back. deliver_text decides whether to try, from the window focus alone in
 * "simple" mode and otherwise after an accessibility probe finds an editable control. Both ways
 * end in paste, which checks the focus before it touches a selection and again shortly before the
 * keys. Its error strings become a plain PasteFailed in deliver_text, while callers of paste_text
 * get them whole.
 */
#include "text_delivery/x11/x11_text_delivery.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/unicode_text.h"
#include "text_delivery/editability_probe.h"

namespace orvane {
namespace {

constexpr const char* kBlankPasteText = "貼り付ける本文が空です。";
constexpr const char* kFocusChangedText = "貼り付け先のフォーカスが変更されました。";
constexpr const char* kKeysNotSentText = "貼り付けキーをアクティブなアプリへ送信できませんでした。";
// Ends in a colon because the clipboard's own error is appended to it.
constexpr const char* kClipboardNotSetText = "クリップボードへ本文を設定できませんでした: ";
constexpr const char* kNotTakenText = "貼り付け先のアプリが本文を受け取りませんでした。";
constexpr const char* kOwnerSilentText = "クリップボードを持つアプリが応答しないため、貼り付けを見送りました。";

}  // namespace

// Both connections are opened before the object exists, so a failure returns that connection's
// error and leaves no half-built delivery behind.
std::expected<std::unique_ptr<X11TextDelivery>, std::string> X11TextDelivery::create(
    std::unique_ptr<x11::AccessibleFocus> focus, DeliveryWaits waits, const char* display) {
  auto clipboard = x11::X11Clipboard::open(display, waits.clipboard);
  if (!clipboard) return std::unexpected(clipboard.error());
  auto x = x11::X11Focus::open(display);
  if (!x) return std::unexpected(x.error());
  // Plain new, since std::make_unique cannot reach the private constructor.
  std::unique_ptr<X11TextDelivery> d(new X11TextDelivery());
  d->clipboard_ = std::move(*clipboard);
  d->focus_ = std::move(*x);
  d->accessible_ = std::move(focus);
  d->waits_ = waits;
  return d;
}

NativeWindowHandle X11TextDelivery::foreground_window() { return focus_->active_window(); }

// A failed read and blank text both come back as nullopt, so the caller cannot tell them apart.
std::optional<std::string> X11TextDelivery::read_clipboard_text() {
  auto text = clipboard_->read_text();
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

void X11TextDelivery::bring_window_to_front(NativeWindowHandle window) {
  focus_->bring_to_front(window, [this] { return clipboard_->server_time(); }, waits_.focus_answer);
}

// `terminal` is left untouched when there is no accessibility side, no window or no process id, so
// callers set it to false first. In those cases the verdict comes from an empty probe.
Editability X11TextDelivery::probe(NativeWindowHandle window, bool& terminal) {
  EditabilityProbe probe;
  if (accessible_ && window != 0) {
    if (auto pid = focus_->window_pid(window)) (void)accessible_->probe_focused_object(*pid, probe, terminal);
  }
  return editability_verdict(probe);
}

Editability X11TextDelivery::probe_focused_control_editability(NativeWindowHandle window) {
  bool terminal = false;
  return probe(window, terminal);
}

// Our own windows and 0 are answered without a probe. The handle is returned either way, and an
// undecided control counts as not editable.
std::pair<bool, NativeWindowHandle> X11TextDelivery::foreground_is_foreign_editable(
    const std::vector<NativeWindowHandle>& own) {
  const NativeWindowHandle foreground = foreground_window();
  if (foreground == 0 || std::find(own.begin(), own.end(), foreground) != own.end()) return {false, foreground};
  return {probe_focused_control_editability(foreground) == Editability::Editable, foreground};
}

// Blank text is judged before the target, so blank text without a target gives PasteFailed, not
// NoTarget. The window is raised before probing because the probe looks at the focused object.
DeliveryOutcome X11TextDelivery::deliver_text(const std::string& text, std::optional<NativeWindowHandle> target,
                                              const std::string& delivery_mode) {
  if (is_blank(text)) return DeliveryOutcome::PasteFailed;
  if (!target || *target == 0) return DeliveryOutcome::NoTarget;
  const NativeWindowHandle window = *target;
  bring_window_to_front(window);
  if (delivery_mode == "simple") {
    auto pasted =
        paste_text(text, true, window, [this, window] { return focus_->holds_focus(window, waits_.focus_answer); });
    return pasted ? DeliveryOutcome::Delivered : DeliveryOutcome::PasteFailed;
  }
  Editability verdict = Editability::Undecided;
  // With the defaults, four probes have three sleeps of 25 ms between them. Only the last verdict
  // outlives the loop: NotEditable followed by Undecided ends as InspectionUnavailable, and so
  // does a probe count of 0.
  for (int i = 0; i < waits_.probes; ++i) {
    bool terminal = false;
    verdict = probe(window, terminal);
    if (verdict == Editability::Editable) {
      x11::PasteKeys keys = focus_->paste_keys_for(window);
      // A terminal that only its focused object names as one.
      if (terminal && keys == x11::PasteKeys::ControlV) keys = x11::PasteKeys::ControlShiftV;
      // Goes to paste directly, because paste_text would look the keys up again and lose the
      // terminal correction made above.
      auto pasted = paste(
          text, true, window,
          [this, window] {
            // The window focus is asked first, so a lost window skips the probe. The probe then
            // catches focus that moved to a non-editable control inside the same window.
            return focus_->holds_focus(window, waits_.focus_answer) &&
                   probe_focused_control_editability(window) == Editability::Editable;
          },
          keys);
      // The first editable verdict settles the matter: a failed paste is not tried again by the
      // remaining probes.
      return pasted ? DeliveryOutcome::Delivered : DeliveryOutcome::PasteFailed;
    }
    if (i + 1 < waits_.probes) std::this_thread::sleep_for(waits_.between_probes);
  }
  return verdict == Editability::NotEditable ? DeliveryOutcome::NoTarget : DeliveryOutcome::InspectionUnavailable;
}

std::expected<void, std::string> X11TextDelivery::paste_text(const std::string& text, bool bring_to_front,
                                                             NativeWindowHandle target,
                                                             const std::function<bool()>& focus_still_valid) {
  return paste(text, bring_to_front, target, focus_still_valid, focus_->paste_keys_for(target));
}

// With the defaults, a fetch 90 ms after the keys is seen at 140 ms and ends the wait at once. One
// at 1000 ms keeps the text available until requests pause for 140 ms, but not past 4000 ms.
bool X11TextDelivery::wait_for_target_fetch(const std::vector<std::uint64_t>& serials,
                                            const std::vector<x11::X11Clipboard::Served>& before_keys,
                                            const std::optional<x11::XClient>& target,
                                            const std::optional<x11::XClient>& manager) {
  const auto keys_sent = std::chrono::steady_clock::now();
  const auto taken = [&] {
    // Without a known target client no fetch can be matched, so the wait ends in failure at the
    // bound or when the selections are lost.
    if (!target) return false;
    for (const auto& b : before_keys) {
      const auto fetches = clipboard_->text_fetches(b.serial);
      // Starting at `seen` skips what was fetched before the keys: with 2 seen, the scan begins at
      // the third fetch.
      for (std::size_t i = b.seen; i < fetches.size(); ++i)
        if (x11::fetched_for_target(fetches[i].client, *target, manager)) return true;
    }
    return false;
  };
  const auto time_left = [&] {
    // The cast drops fractions, so less than a millisecond left reads as 0 and ends the wait.
    return std::chrono::duration_cast<std::chrono::milliseconds>(keys_sent + waits_.fetch_bound -
                                                                 std::chrono::steady_clock::now());
  };
  // What each selection has served so far, and whether any is still ours.
  const auto served_now = [&] {
    std::pair<std::vector<x11::X11Clipboard::Served>, bool> now{{}, false};
    for (std::uint64_t serial : serials) {
      now.first.push_back({serial, clipboard_->text_requests(serial)});
      // One selection still held is enough to go on: a new PRIMARY copy does not end the wait
      // while CLIPBOARD is ours.
      now.second = now.second || clipboard_->still_holds(serial);
    }
    return now;
  };
  std::this_thread::sleep_for(waits_.after_keys);
  bool delivered = taken();
  const bool on_time = delivered;
  while (!delivered) {
    const auto left = time_left();
    if (left.count() <= 0) break;
    const auto [now, held] = served_now();
    // Another copy replaced the text: nothing more can be fetched from us.
    if (!held) break;
    (void)clipboard_->wait_text_request(now, left);
    // Another client's request can end the wait above too, so the fetches are examined again
    // before the paste counts.
    delivered = taken();
  }
  // An application may fetch twice for one paste (a look at the text, then
  // the paste itself). A fetch within the wait after the keys leaves the
  // rest of that wait for the second; after a late one, the text stays
  // until fetches have paused that long.
  while (delivered && !on_time) {
    const auto left = time_left();
    if (left.count() <= 0) break;
    const auto [now, held] = served_now();
    // Each further request starts the pause anew: after fetches at 1000 and 1100 ms the text is
    // held until about 1240 ms.
    if (!held || !clipboard_->wait_text_request(now, std::min(left, waits_.after_keys))) break;
  }
  return delivered;
}

// Returns before the first own() leave the selections as they were; each return after one was
// taken goes through restore first.
std::expected<void, std::string> X11TextDelivery::paste(const std::string& text, bool bring_to_front,
                                                        NativeWindowHandle target,
                                                        const std::function<bool()>& focus_still_valid,
                                                        x11::PasteKeys keys) {
  if (is_blank(text)) return std::unexpected(std::string(kBlankPasteText));
  using x11::Selection;
  // Where the keys may paste PRIMARY, both selections carry the text.
  std::vector<Selection> selections = {Selection::Clipboard};
  if (x11::reads_primary(keys)) selections.push_back(Selection::Primary);
  // Everything the user had, to be served again afterwards. A copy its
  // owner does not give in time stays with that owner: taking the selection
  // would lose it.
  auto saved_or = clipboard_->save(selections);
  if (!saved_or) return std::unexpected(std::string(kOwnerSilentText));
  const std::vector<std::optional<x11::ClipboardContent>>& saved = *saved_or;
  if (bring_to_front) bring_window_to_front(target);
  if (!focus_still_valid()) return std::unexpected(std::string(kFocusChangedText));

  std::vector<std::uint64_t> serials;
  // Only what we put there is replaced: a copy made meanwhile stays.
  auto restore = [&] {
    // serials[i], selections[i] and saved[i] belong together. serials may be shorter: if PRIMARY
    // cannot be taken, only CLIPBOARD is given back. A failed restore does not change the result
    // of the paste.
    for (std::size_t i = 0; i < serials.size(); ++i) (void)clipboard_->replace_if_held(serials[i], saved[i]);
  };
  for (Selection which : selections) {
    // Starts as an error, so zero attempts also end in the failure branch.
    std::expected<std::uint64_t, std::string> owned = std::unexpected(std::string());
    for (int attempt = 0; attempt < waits_.clipboard_attempts; ++attempt) {
      // Marked secret: clipboard managers keep a dictation out of their history.
      owned = clipboard_->own(x11::text_content(text, true), which);
      if (owned) break;
      if (attempt + 1 < waits_.clipboard_attempts) std::this_thread::sleep_for(waits_.between_clipboard_attempts);
    }
    if (!owned) {
      restore();
      return std::unexpected(kClipboardNotSetText + owned.error());
    }
    serials.push_back(*owned);
  }

  std::this_thread::sleep_for(waits_.before_second_check);
  // XTest keys go to whatever has the focus, not to a named window, so the focus is checked again
  // after the time spent taking the selections.
  if (!focus_still_valid()) {
    restore();
    return std::unexpected(std::string(kFocusChangedText));
  }
  // Fetches from before the keys (a clipboard manager copying the new
  // selection, an application looking ahead) are not the paste.
  std::vector<x11::X11Clipboard::Served> before_keys;
  before_keys.reserve(serials.size());
  for (std::uint64_t serial : serials) before_keys.push_back({serial, clipboard_->text_requests(serial)});
  // Both clients are looked up before the keys, so that these queries do not delay the start of
  // the fetch timer.
  const std::optional<x11::XClient> target_client = focus_->client_of(target);
  const std::optional<x11::XClient> manager = focus_->clipboard_manager();
  if (!focus_->send_paste_keys(keys)) {
    restore();
    return std::unexpected(std::string(kKeysNotSentText));
  }
  const bool delivered = wait_for_target_fetch(serials, before_keys, target_client, manager);
  restore();
  // This message also covers a selection lost to another copy before the fetch, and a target whose
  // client could not be determined.
  if (!delivered) return std::unexpected(std::string(kNotTakenText));
  return {};
}

}  // namespace orvane
