/*
 * Chooses what delivers finished text into other applications. On Windows the choice is fixed at
 * compile time; elsewhere X11 delivery is tried at run time, and a fallback without any target
 * takes over when it cannot be created.
 */
#include "compose/text_delivery_factory.h"

#if defined(_WIN32)
#include "text_delivery/windows/windows_text_delivery.h"
#else
#include "text_delivery/x11/atspi_focus.h"
#include "text_delivery/x11/x11_text_delivery.h"
#endif

namespace orvane {

#if defined(_WIN32)

std::unique_ptr<TextDelivery> make_text_delivery() { return std::make_unique<WindowsTextDelivery>(); }

#else

namespace {

constexpr const char* kNoTextDeliveryText = "このデスクトップでは他のアプリへの貼り付けをまだ利用できません。";

// Without an X display to deliver into: no target is ever known, so a
// finished text waits for drag and drop or is shown instead.
class UnavailableTextDelivery : public TextDelivery {
 public:
  NativeWindowHandle foreground_window() override { return 0; }
  std::optional<std::string> read_clipboard_text() override { return std::nullopt; }
  DeliveryOutcome deliver_text(const std::string&, std::optional<NativeWindowHandle>, const std::string&) override {
    return DeliveryOutcome::NoTarget;
  }
  std::pair<bool, NativeWindowHandle> foreground_is_foreign_editable(const std::vector<NativeWindowHandle>&) override {
    return {false, 0};
  }
  // Undecided instead of a refusal, since no control was examined.
  Editability probe_focused_control_editability(NativeWindowHandle) override { return Editability::Undecided; }
  // Fails at once with a text for the user; the clipboard is not touched and the callback is not
  // called.
  std::expected<void, std::string> paste_text(const std::string&, bool, NativeWindowHandle,
                                              const std::function<bool()>&) override {
    return std::unexpected(std::string(kNoTextDeliveryText));
  }
};

}  // namespace

std::unique_ptr<TextDelivery> make_text_delivery() {
  // A failed creation is not reported: its reason is dropped here and the fallback answers
  // instead. The focus helper is handed over by ownership either way.
  if (auto x11 = X11TextDelivery::create(std::make_unique<x11::AtspiFocus>())) return std::move(*x11);
  return std::make_unique<UnavailableTextDelivery>();
}

#endif

}  // namespace orvane
