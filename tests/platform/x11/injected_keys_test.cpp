// The note of keys this process types itself: each note hides one press and
// one release of its key, in that order, and lapses on its own.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/x11/injected_keys.h"

namespace orvane::x11 {
namespace {

using namespace std::chrono_literals;
using detail::InjectedClock;

// The notes belong to the process, not to the fixture, so they are cleared on both sides of each
// test. Times are offsets from one t0, which lets the tests reach past the lifetime without
// sleeping.
class InjectedKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { detail::forget_injected_keys(); }
  void TearDown() override { detail::forget_injected_keys(); }
  InjectedClock::time_point t0 = InjectedClock::now();
};

TEST_F(InjectedKeysTest, EachNoteHidesOnePressAndOneReleaseOfItsKeyOnly) {
  struct Case {
    const char* name;
    std::vector<unsigned> noted;
    // keycode, press, whether the event is ours
    std::vector<std::tuple<unsigned, bool, bool>> events;
  };
  // In the row with a second press, the single note of 37 covers the first down and the first up;
  // the extra down and the extra up find nothing left and count as the user's.
  const Case cases[] = {
      {"a paste's Ctrl+V", {37, 55}, {{37, true, true}, {55, true, true}, {55, false, true}, {37, false, true}}},
      {"the user's keys count", {37}, {{133, true, false}, {37, true, true}, {133, false, false}, {37, false, true}}},
      {"a second press of the key is the user's",
       {37},
       {{37, true, true}, {37, true, false}, {37, false, true}, {37, false, false}}},
      {"a release before its press is not taken", {37}, {{37, false, false}, {37, true, true}, {37, false, true}}},
      {"two notes of one key, two pairs",
       {55, 55},
       {{55, true, true}, {55, false, true}, {55, true, true}, {55, false, true}, {55, true, false}}},
      {"nothing noted", {}, {{37, true, false}, {37, false, false}}},
  };
  for (const auto& c : cases) {
    // SetUp runs once for the whole table, so each row has to drop what the row before left over.
    detail::forget_injected_keys();
    for (unsigned k : c.noted) detail::note_injected_key_at(k, t0);
    int i = 0;
    for (auto [key, press, ours] : c.events) {
      // Taking an event uses up that half of the note, so the events must be played in the listed
      // order.
      EXPECT_EQ(detail::take_injected_key_event_at(key, press, t0 + 10ms), ours)
          << c.name << ", event " << i << " (" << key << (press ? " down" : " up") << ")";
      ++i;
    }
  }
}

TEST_F(InjectedKeysTest, ANoteTheServerNeverAnswersLapses) {
  detail::note_injected_key_at(37, t0);
  EXPECT_TRUE(detail::take_injected_key_event_at(37, true, t0 + 100ms));
  // The release never came: a later press and release of the key are the user's.
  const auto later = t0 + detail::kInjectedKeyLifetime + 1ms;
  // The press was taken in time, yet the waiting release half lapses as well.
  EXPECT_FALSE(detail::take_injected_key_event_at(37, false, later));
  // The same for a note of which nothing was taken: its press half is gone after the lifetime.
  detail::note_injected_key_at(55, t0);
  EXPECT_FALSE(detail::take_injected_key_event_at(55, true, later));
}

TEST_F(InjectedKeysTest, NotesStayBoundedWhenNothingTakesThem) {
  // All notes and takes share t0, so none can lapse in between; what keeps the count of presses at
  // 64 or less is the bound on stored notes, not time.
  for (int i = 0; i < 1000; ++i) detail::note_injected_key_at(37, t0);
  int taken = 0;
  while (detail::take_injected_key_event_at(37, true, t0)) ++taken;
  EXPECT_GT(taken, 0);
  EXPECT_LE(taken, 64);
}

TEST_F(InjectedKeysTest, SendersAndTheHookMayRunOnDifferentThreads) {
  constexpr int kPerThread = 2000;
  std::vector<std::thread> senders;
  for (unsigned key : {37u, 55u}) {
    // Each thread has a key of its own, captured by value, so neither can take the other's events.
    // A note lost between threads would leave its loop spinning.
    senders.emplace_back([key] {
      for (int i = 0; i < kPerThread; ++i) {
        note_injected_key(key);
        while (!take_injected_key_event(key, true)) std::this_thread::yield();
        while (!take_injected_key_event(key, false)) std::this_thread::yield();
      }
    });
  }
  for (auto& t : senders) t.join();
  // With 2000 notes per key all taken as pairs, one more press of either key must find nothing.
  EXPECT_FALSE(take_injected_key_event(37, true));
  EXPECT_FALSE(take_injected_key_event(55, true));
}

}  // namespace
}  // namespace orvane::x11
