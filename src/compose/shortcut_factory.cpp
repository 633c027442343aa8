/*
 * Chooses the Windows or the X11 modifier hook at compile time, and outside Windows also makes the
 * X11 shortcut service, whose creation can fail with a text.
 */
#include "compose/shortcut_factory.h"

#if defined(_WIN32)
#include "platform/windows/modifier_hook_windows.h"
#else
#include "platform/x11/x11_global_shortcuts.h"
#include "platform/x11/x11_modifier_hook.h"
#endif

namespace orvane {

#if defined(_WIN32)

std::unique_ptr<ModifierHook> make_chord_hook() { return std::make_unique<WindowsModifierHook>(); }

#else

std::expected<std::unique_ptr<GlobalShortcutService>, std::string> make_global_shortcuts(PostToMain post_to_main) {
  auto x11 = X11GlobalShortcuts::create(std::move(post_to_main));
  if (!x11) return std::unexpected(std::move(x11.error()));
  // Moves the concrete pointer out of its result; the return converts it to the interface type.
  return std::move(*x11);
}

std::unique_ptr<ModifierHook> make_chord_hook() { return std::make_unique<X11ModifierHook>(); }

#endif

}  // namespace orvane
