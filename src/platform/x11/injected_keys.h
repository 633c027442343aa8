#pragma once
// Keys this process types itself through XTest (the Ctrl+V of a paste), so
// the chord hook can tell them from the user's: the sender notes a keycode
// right before it injects its press and release, and the hook, for a key
// event of the XTEST device, takes the matching note and ignores the event.
// Other XTest clients (xdotool, remote desktops) are never noted and count.
#include <chrono>
#include <cstddef>

namespace orvane::x11 {

void note_injected_key(unsigned keycode);
// True once for the press and once for the release of each note; a note the
// server never answers lapses after a short while, so no key stays ignored.
bool take_injected_key_event(unsigned keycode, bool press);

namespace detail {
using InjectedClock = std::chrono::steady_clock;
inline constexpr auto kInjectedKeyLifetime = std::chrono::milliseconds(1500);
void note_injected_key_at(unsigned keycode, InjectedClock::time_point now);
bool take_injected_key_event_at(unsigned keycode, bool press, InjectedClock::time_point now);
void forget_injected_keys();
// Notes not yet taken whole, lapsed ones left out.
std::size_t outstanding_injected_keys(InjectedClock::time_point now);
}  // namespace detail

}  // namespace orvane::x11
