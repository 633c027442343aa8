/*
 * Checks the lock around the shared application data: how it becomes poisoned, what callers get
 * afterwards, and how a thread waits for the settings. Most accesses use a temporary guard that is
 * released at the end of its statement, which lets the next statement lock again.
 */
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace orvane {
namespace {

// The guard is destroyed while the exception is still unwinding, and that is what poisons the
// lock. The exception ends here, so the test goes on.
void poison(AppState& state) {
  try {
    auto guard = state.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(AppState, FreshStateHoldsTheGivenSettingsAndNothingElse) {
  AppState state(default_app_settings());
  auto data = state.lock();
  ASSERT_FALSE(data.poisoned());
  EXPECT_EQ(data->current_settings, default_app_settings());
  EXPECT_FALSE(data->busy);
  EXPECT_FALSE(data->pending_paste);
  EXPECT_FALSE(data->whisper_server);
  EXPECT_FALSE(state.settings_ready());
}

TEST(AppState, UnwindingHolderPoisonsTheLockForGood) {
  AppState state(default_app_settings());
  poison(state);
  EXPECT_TRUE(state.is_poisoned());
  auto data = state.lock();
  ASSERT_TRUE(data.poisoned());
  // Moving the guard in hands over the lock as well, so it is free once the message has been
  // built.
  EXPECT_EQ(poisoned_state_error(std::move(data)), "アプリケーションの状態を読み取れませんでした。");
  // Released by the error: taking it again does not dead-lock.
  EXPECT_TRUE(state.lock().poisoned());
}

TEST(AppState, ReturningNormallyDoesNotPoison) {
  AppState state(default_app_settings());
  {
    auto data = state.lock();
    data->busy = true;
  }
  // An exception caught inside the locked scope does not count either.
  {
    auto data = state.lock();
    try {
      throw std::runtime_error("handled");
    } catch (...) {
    }
  }
  EXPECT_FALSE(state.lock().poisoned());
  EXPECT_TRUE(state.lock()->busy);
}

TEST(AppState, PendingPasteExists) {
  AppState state(default_app_settings());
  EXPECT_FALSE(pending_paste_exists(state.lock()));
  state.lock()->pending_paste = PendingPaste{"text", 3, false, false};
  EXPECT_TRUE(pending_paste_exists(state.lock()));
  poison(state);
  // The paste stored above was not removed; a poisoned lock alone makes the answer false.
  EXPECT_FALSE(pending_paste_exists(state.lock()));
}

TEST(AppState, WaitForSettingsReady) {
  AppState state(default_app_settings());
  std::thread setter([&] {
    state.lock()->current_settings.shortcut = "Alt+K";
    state.mark_settings_ready();
  });
  state.wait_settings_ready();
  EXPECT_EQ(state.lock()->current_settings.shortcut, "Alt+K");
  setter.join();
}

}  // namespace
}  // namespace orvane
