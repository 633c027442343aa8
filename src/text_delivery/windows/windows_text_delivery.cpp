/*
 * Puts text into another application's window by way of the clipboard and a synthesized Ctrl+V. In
 * "simple" mode deliver_text relies on a foreground check alone; otherwise it probes the focused
 * control up to four times and pastes once the verdict is Editable. Both ways end in paste_text,
 * which asks the caller's predicate before writing the clipboard and again before sending keys. A
 * probe fills one EditabilityProbe from Win32 window data and from UI Automation, and
 * editability_verdict judges the two together.
 */
#include "text_delivery/windows/windows_text_delivery.h"

#include <objbase.h>

#include "base/unicode_text.h"
#include "platform/windows/input_marker.h"
#include "platform/windows/windows_text.h"
#include "text_delivery/windows/mta_scope.h"

namespace orvane {
namespace {

// Returned by both focus checks in paste_text, so the message does not tell a caller whether the
// clipboard was written in between.
constexpr const char* kFocusChanged = "貼り付け先のフォーカスが変更されました。";

HWND to_hwnd(NativeWindowHandle handle) { return reinterpret_cast<HWND>(handle); }
NativeWindowHandle to_handle(HWND window) { return reinterpret_cast<NativeWindowHandle>(window); }

bool is_blank(const std::string& text) { return trim(text).empty(); }

}  // namespace

// False means only that no focused element was found. Once there is one the result is true, even
// if its properties cannot be read; enabled and valueWritable then hold 2, beside 1 for yes and 0
// for no.
bool probe_focused_element_automation(uia::IUIAutomation* automation, EditabilityProbe& probe) {
  uia::IUIAutomationElement* element = nullptr;
  if (FAILED(automation->GetFocusedElement(&element)) || !element) return false;
  BOOL enabled = FALSE;
  probe.enabled = SUCCEEDED(element->get_CurrentIsEnabled(&enabled)) ? (enabled ? 1 : 0) : 2;
  uia::IUIAutomationValuePattern* value = nullptr;
  if (SUCCEEDED(element->GetCurrentPatternAs(uia::kValuePatternId, uia::kIidValuePattern,
                                             reinterpret_cast<void**>(&value))) &&
      value) {
    BOOL read_only = FALSE;
    // The sense is inverted: read-only gives 0, not read-only gives 1. An element without the
    // Value pattern leaves the field as it was.
    probe.valueWritable = SUCCEEDED(value->get_CurrentIsReadOnly(&read_only)) ? (read_only ? 0 : 1) : 2;
    value->Release();
  }
  IUnknown* text_edit = nullptr;
  // Only the presence of the pattern matters, so a plain IUnknown is enough. A failed call counts
  // as 0 here, not as 2.
  probe.textEditPattern = SUCCEEDED(element->GetCurrentPatternAs(uia::kTextEditPatternId, uia::kIidTextEditPattern,
                                                                 reinterpret_cast<void**>(&text_edit))) &&
                                  text_edit
                              ? 1
                              : 0;
  if (text_edit) text_edit->Release();
  element->Release();
  return true;
}

// The fields are reset first, so every early return leaves "no caret, no match, Undecided" rather
// than values from before.
void probe_focused_window_class(HWND window, EditabilityProbe& probe) {
  probe.caretPresent = 0;
  probe.editClassMatched = 0;
  probe.classVerdict = Editability::Undecided;
  DWORD thread = GetWindowThreadProcessId(window, nullptr);
  if (!thread) return;
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(thread, &info)) return;
  probe.caretPresent = info.hwndCaret ? 1 : 0;
  // The caret flag is already stored and stays valid when the thread has no focused window.
  if (!info.hwndFocus) return;
  wchar_t name[128];
  int n = GetClassNameW(info.hwndFocus, name, 128);
  if (n <= 0) return;
  auto style = static_cast<unsigned long>(GetWindowLongPtrW(info.hwndFocus, GWL_STYLE));
  apply_class_verdict(probe, wide_to_utf8(std::wstring_view(name, static_cast<std::size_t>(n))), style);
}

// A new automation object goes into the slot only after it has yielded a focused element.
// Otherwise it is released here, and the next probe creates another.
Editability probe_focused_control_editability(HWND window, AutomationSlot& slot) {
  EditabilityProbe probe;
  probe_focused_window_class(window, probe);
  if (slot.get()) {
    probe_focused_element_automation(slot.get(), probe);
  } else {
    uia::IUIAutomation* automation = nullptr;
    HRESULT hr = CoCreateInstance(uia::kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, uia::kIidIUIAutomation,
                                  reinterpret_cast<void**>(&automation));
    if (SUCCEEDED(hr) && automation) {
      if (probe_focused_element_automation(automation, probe)) {
        slot.set(automation);
      } else {
        automation->Release();
      }
    }
  }
  return editability_verdict(probe);
}

// Windows restricts which threads may change the foreground window, so our input state is joined
// to the target's for the switch. No result is reported; callers check the foreground themselves.
void bring_window_to_front(HWND window) {
  if (GetForegroundWindow() == window) return;
  DWORD target_thread = GetWindowThreadProcessId(window, nullptr);
  DWORD own_thread = GetCurrentThreadId();
  bool attached = target_thread && target_thread != own_thread && AttachThreadInput(own_thread, target_thread, TRUE);
  BringWindowToTop(window);
  SetForegroundWindow(window);
  // Detach only what was attached, or the two threads would go on sharing input state.
  if (attached) AttachThreadInput(own_thread, target_thread, FALSE);
}

std::array<INPUT, 4> paste_key_inputs() {
  std::array<INPUT, 4> inputs{};
  // Ctrl must go down before V and come up after it. Letter keys have their capital's character
  // code as virtual key, hence 'V'.
  const WORD keys[4] = {VK_CONTROL, 'V', 'V', VK_CONTROL};
  const DWORD flags[4] = {0, 0, KEYEVENTF_KEYUP, KEYEVENTF_KEYUP};
  for (int i = 0; i < 4; ++i) {
    inputs[i].type = INPUT_KEYBOARD;
    inputs[i].ki.wVk = keys[i];
    inputs[i].ki.wScan = 0;
    inputs[i].ki.dwFlags = flags[i];
    inputs[i].ki.time = 0;
    inputs[i].ki.dwExtraInfo = kOrvaneInjectedInput;
  }
  return inputs;
}

WindowsTextDelivery::WindowsTextDelivery(WindowsDeliveryOptions options) : options_(std::move(options)) {}

NativeWindowHandle WindowsTextDelivery::foreground_window() { return to_handle(GetForegroundWindow()); }

// Blank text counts as no text, but other text is returned untrimmed.
std::optional<std::string> WindowsTextDelivery::read_clipboard_text() {
  auto text = read_clipboard_unicode_text();
  if (!text) return std::nullopt;
  std::string utf8 = wide_to_utf8(*text);
  if (is_blank(utf8)) return std::nullopt;
  return utf8;
}

Editability WindowsTextDelivery::probe(HWND window, AutomationSlot& slot) {
  // Qualified to reach the free function; the member of the same name would hide it.
  Editability verdict = orvane::probe_focused_control_editability(window, slot);
  if (options_.on_probe) options_.on_probe(verdict);
  return verdict;
}

Editability WindowsTextDelivery::probe_focused_control_editability(NativeWindowHandle window) {
  MtaScope apartment;
  AutomationSlot slot;
  return probe(to_hwnd(window), slot);
}

// Only Editable counts as true, so an Undecided control gives false. The handle is 0 only when
// there is no foreground window.
std::pair<bool, NativeWindowHandle> WindowsTextDelivery::foreground_is_foreign_editable(
    const std::vector<NativeWindowHandle>& own) {
  HWND foreground = GetForegroundWindow();
  if (!foreground) return {false, 0};
  for (auto handle : own) {
    if (to_hwnd(handle) == foreground) return {false, to_handle(foreground)};
  }
  Editability verdict;
  {
    MtaScope apartment;
    AutomationSlot slot;
    verdict = probe(foreground, slot);
  }
  return {verdict == Editability::Editable, to_handle(foreground)};
}

std::expected<void, std::string> WindowsTextDelivery::paste_text(const std::string& text, bool bring_to_front,
                                                                 NativeWindowHandle target,
                                                                 const std::function<bool()>& focus_still_valid) {
  if (is_blank(text)) return std::unexpected(std::string("貼り付ける本文が空です。"));
  // Saved before our write replaces the user's content.
  SavedClipboard saved = save_clipboard();
  if (bring_to_front) bring_window_to_front(to_hwnd(target));
  if (!focus_still_valid()) return std::unexpected(std::string(kFocusChanged));
  if (auto written = set_clipboard_text(utf8_to_wide(text), options_.clipboard); !written) {
    return std::unexpected(written.error());
  }
  // Read right after our write, so the number stands for the clipboard as we left it.
  const DWORD ours = GetClipboardSequenceNumber();
  if (options_.after_clipboard_write) options_.after_clipboard_write();
  Sleep(40);
  // Focus may have moved during the wait. No key has been sent yet, so giving the clipboard back
  // undoes the attempt.
  if (!focus_still_valid()) {
    (void)restore_clipboard(saved, ours, options_.clipboard);
    return std::unexpected(std::string(kFocusChanged));
  }
  auto inputs = paste_key_inputs();
  UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  if (sent == inputs.size()) {
    // SendInput only queues the keys; the target reads the clipboard when it handles them.
    // Restoring at once could make it paste the old content.
    Sleep(140);
    (void)restore_clipboard(saved, ours, options_.clipboard);
    return {};
  }
  (void)restore_clipboard(saved, ours, options_.clipboard);
  return std::unexpected(std::string("貼り付けキーをアクティブなアプリへ送信できませんでした。"));
}

DeliveryOutcome WindowsTextDelivery::deliver_text(const std::string& text, std::optional<NativeWindowHandle> target,
                                                  const std::string& delivery_mode) {
  if (is_blank(text)) return DeliveryOutcome::PasteFailed;
  if (!target) return DeliveryOutcome::NoTarget;
  HWND window = to_hwnd(*target);
  // Needed before probing, since UI Automation reports the element focused on the whole desktop,
  // not the one in a given window.
  bring_window_to_front(window);
  auto focused_on_target = [window] {
    HWND foreground = GetForegroundWindow();
    return foreground != nullptr && foreground == window;
  };
  if (delivery_mode == "simple") {
    return paste_text(text, true, *target, focused_on_target) ? DeliveryOutcome::Delivered
                                                              : DeliveryOutcome::PasteFailed;
  }
  // The slot is declared after the apartment, so the automation object is released before the
  // scope ends.
  MtaScope apartment;
  AutomationSlot slot;
  Editability verdict = Editability::Undecided;
  // Any verdict but Editable is tried again, with at most 3 waits of 25 ms, 75 ms in all.
  for (int attempt = 0; attempt < 4; ++attempt) {
    verdict = probe(window, slot);
    if (verdict == Editability::Editable) {
      // Probes afresh at each of paste_text's checks: Editable on the second attempt, then a full
      // paste, makes four probes.
      auto verified = [&] { return focused_on_target() && probe(window, slot) == Editability::Editable; };
      return paste_text(text, true, *target, verified) ? DeliveryOutcome::Delivered : DeliveryOutcome::PasteFailed;
    }
    if (attempt < 3) Sleep(25);
  }
  // Only the last verdict counts: three NotEditable followed by Undecided give
  // InspectionUnavailable.
  return verdict == Editability::NotEditable ? DeliveryOutcome::NoTarget : DeliveryOutcome::InspectionUnavailable;
}

}  // namespace orvane
