#pragma once
// The extra information our own SendInput calls carry, so that the keyboard
// hook can tell the Ctrl+V we inject from keys the user presses.
#include <cstdint>

namespace orvane {

inline constexpr std::uintptr_t kOrvaneInjectedInput = 0x4F52564E;  // "ORVN"

}  // namespace orvane
