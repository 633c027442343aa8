#include "platform/x11/injected_keys.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>

namespace orvane::x11 {

namespace {

struct Note {
  unsigned keycode;
  bool press_pending;
  bool release_pending;
  detail::InjectedClock::time_point expires;
};

// A paste types two keys; a handful of notes outstanding is already unusual.
constexpr std::size_t kMaxNotes = 64;

std::mutex notes_mutex;
// NOLINTNEXTLINE(bugprone-throwing-static-initialization): out of memory at start-up ends the program either way
std::deque<Note> notes;

void drop_lapsed(detail::InjectedClock::time_point now) {
  std::erase_if(notes, [now](const Note& n) { return n.expires <= now; });
}

}  // namespace

namespace detail {

void note_injected_key_at(unsigned keycode, InjectedClock::time_point now) {
  std::lock_guard lock(notes_mutex);
  drop_lapsed(now);
  if (notes.size() >= kMaxNotes) notes.pop_front();
  notes.push_back({keycode, true, true, now + kInjectedKeyLifetime});
}

bool take_injected_key_event_at(unsigned keycode, bool press, InjectedClock::time_point now) {
  std::lock_guard lock(notes_mutex);
  drop_lapsed(now);
  // The oldest note first: events arrive in the order the keys were sent.
  auto it = std::ranges::find_if(notes, [&](const Note& n) {
    return n.keycode == keycode && (press ? n.press_pending : n.release_pending && !n.press_pending);
  });
  if (it == notes.end()) return false;
  (press ? it->press_pending : it->release_pending) = false;
  if (!it->press_pending && !it->release_pending) notes.erase(it);
  return true;
}

void forget_injected_keys() {
  std::lock_guard lock(notes_mutex);
  notes.clear();
}

std::size_t outstanding_injected_keys(InjectedClock::time_point now) {
  std::lock_guard lock(notes_mutex);
  drop_lapsed(now);
  return notes.size();
}

}  // namespace detail

void note_injected_key(unsigned keycode) { detail::note_injected_key_at(keycode, detail::InjectedClock::now()); }

bool take_injected_key_event(unsigned keycode, bool press) {
  return detail::take_injected_key_event_at(keycode, press, detail::InjectedClock::now());
}

}  // namespace orvane::x11
