#pragma once
// The global shortcuts and the modifier-chord hook, in the forms this build
// and display have.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "capture/capture_ports.h"
#include "capture/global_shortcuts.h"

namespace orvane {

#if !defined(_WIN32)
// Runs a task on the event-loop thread.
using PostToMain = std::function<void(std::function<void()>)>;

// The error says why the desktop offers no shortcut service; without one
// there is nothing to register.
std::expected<std::unique_ptr<GlobalShortcutService>, std::string> make_global_shortcuts(PostToMain post_to_main);
#endif

// Never null; it reaches the keyboard only once started.
std::unique_ptr<ModifierHook> make_chord_hook();

}  // namespace orvane
