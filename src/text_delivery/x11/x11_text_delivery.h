#pragma once
// Delivery into other X11 applications: the focus from the window manager,
// the text through our own CLIPBOARD (and PRIMARY where the keys may paste
// it) and the application's paste keys typed with XTest, the paste counted
// only once the application fetched the text from us, the user's selections
// saved whole and given back after that, and the focused control judged
// through AT-SPI in the "uia" mode.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_ports.h"
#include "text_delivery/x11/atspi_focus.h"
#include "text_delivery/x11/x11_clipboard.h"
#include "text_delivery/x11/x11_focus.h"

namespace orvane {

struct DeliveryWaits {
  std::chrono::milliseconds between_probes{25};
  int probes = 4;
  std::chrono::milliseconds before_second_check{40};
  std::chrono::milliseconds after_keys{140};
  int clipboard_attempts = 8;
  std::chrono::milliseconds between_clipboard_attempts{20};
  // The paste counts only once the target has fetched the text itself, and
  // the user's clipboard is given back only then (and not before the 140
  // ms), or when this much time after the keys has passed without it: the
  // paste failed. A busy application takes a second or more to fetch, and
  // must not be served the user's old clipboard meanwhile.
  std::chrono::milliseconds fetch_bound{4000};
  // How long a focus check waits for a window manager that has not yet
  // taken note of where the focus is.
  std::chrono::milliseconds focus_answer{2000};
  // Reading and saving the user's clipboard.
  x11::ClipboardLimits clipboard{};
};

class X11TextDelivery : public TextDelivery {
 public:
  // `focus` fills the accessibility side of a probe (null: nothing is
  // reached, so only the window's own kind decides).
  static std::expected<std::unique_ptr<X11TextDelivery>, std::string> create(
      std::unique_ptr<x11::AccessibleFocus> focus, DeliveryWaits waits = {}, const char* display = nullptr);

  NativeWindowHandle foreground_window() override;
  std::optional<std::string> read_clipboard_text() override;
  DeliveryOutcome deliver_text(const std::string& text, std::optional<NativeWindowHandle> target,
                               const std::string& delivery_mode) override;
  std::pair<bool, NativeWindowHandle> foreground_is_foreign_editable(
      const std::vector<NativeWindowHandle>& own) override;
  Editability probe_focused_control_editability(NativeWindowHandle window) override;
  std::expected<void, std::string> paste_text(const std::string& text, bool bring_to_front, NativeWindowHandle target,
                                              const std::function<bool()>& focus_still_valid) override;

  void bring_window_to_front(NativeWindowHandle window);
  x11::X11Clipboard& clipboard() { return *clipboard_; }

 private:
  X11TextDelivery() = default;
  Editability probe(NativeWindowHandle window, bool& terminal);
  std::expected<void, std::string> paste(const std::string& text, bool bring_to_front, NativeWindowHandle target,
                                         const std::function<bool()>& focus_still_valid, x11::PasteKeys keys);
  // Called as the keys have gone: whether `target` fetches one of `serials`
  // (past what `before_keys` had seen) within the bound, the text held on
  // for a second fetch after a late one.
  bool wait_for_target_fetch(const std::vector<std::uint64_t>& serials,
                             const std::vector<x11::X11Clipboard::Served>& before_keys,
                             const std::optional<x11::XClient>& target, const std::optional<x11::XClient>& manager);
  std::unique_ptr<x11::X11Clipboard> clipboard_;
  std::unique_ptr<x11::X11Focus> focus_;
  std::unique_ptr<x11::AccessibleFocus> accessible_;
  DeliveryWaits waits_;
};

}  // namespace orvane
