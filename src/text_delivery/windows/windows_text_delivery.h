#pragma once
// Delivery into other applications on Windows: the target brought to the
// front, its focused control probed (window class and style, UI
// Automation), the text put on the clipboard, Ctrl+V sent with SendInput,
// the user's clipboard given back.
#include <windows.h>

#include <functional>

#include "capture/capture_ports.h"
#include "text_delivery/windows/clipboard_windows.h"
#include "text_delivery/windows/editability.h"
#include "text_delivery/windows/uia_declarations.h"

namespace orvane {

static_assert(sizeof(INPUT) == 40, "SendInput records are 40 bytes on x64");
static_assert(sizeof(GUITHREADINFO) == 72, "GetGUIThreadInfo expects the 72-byte record on x64");

// The one UI Automation object of a delivery, created by the first probe that
// needs it and released when the delivery ends.
class AutomationSlot {
 public:
  AutomationSlot() = default;
  ~AutomationSlot() { reset(); }
  AutomationSlot(const AutomationSlot&) = delete;
  AutomationSlot& operator=(const AutomationSlot&) = delete;
  uia::IUIAutomation* get() const { return automation_; }
  void set(uia::IUIAutomation* automation) {
    reset();
    automation_ = automation;
  }
  void reset() {
    if (automation_) automation_->Release();
    automation_ = nullptr;
  }

 private:
  uia::IUIAutomation* automation_ = nullptr;
};

// Fills textEditPattern, enabled and valueWritable from the element that has
// the keyboard focus; false when there is none to be had.
bool probe_focused_element_automation(uia::IUIAutomation* automation, EditabilityProbe& probe);
// The Win32 half: caretPresent, editClassMatched, classVerdict.
void probe_focused_window_class(HWND window, EditabilityProbe& probe);
Editability probe_focused_control_editability(HWND window, AutomationSlot& slot);

void bring_window_to_front(HWND window);

// The four keys of Ctrl+V, carrying our marker so our own hook ignores them.
std::array<INPUT, 4> paste_key_inputs();

struct WindowsDeliveryOptions {
  ClipboardPaths clipboard;
  // Called right after the text went onto the clipboard, before the 40 ms
  // wait: where tests make the user act during the paste.
  std::function<void()> after_clipboard_write;
  // Each probe's verdict, in order.
  std::function<void(Editability)> on_probe;
};

class WindowsTextDelivery : public TextDelivery {
 public:
  explicit WindowsTextDelivery(WindowsDeliveryOptions options = {});

  NativeWindowHandle foreground_window() override;
  std::optional<std::string> read_clipboard_text() override;
  DeliveryOutcome deliver_text(const std::string& text, std::optional<NativeWindowHandle> target,
                               const std::string& delivery_mode) override;
  std::pair<bool, NativeWindowHandle> foreground_is_foreign_editable(
      const std::vector<NativeWindowHandle>& own) override;
  Editability probe_focused_control_editability(NativeWindowHandle window) override;
  std::expected<void, std::string> paste_text(const std::string& text, bool bring_to_front, NativeWindowHandle target,
                                              const std::function<bool()>& focus_still_valid) override;

 private:
  Editability probe(HWND window, AutomationSlot& slot);

  WindowsDeliveryOptions options_;
};

}  // namespace orvane
