// The chord hook against real low-level keyboard input: SendInput drives the
// keys, as a keyboard would, and our own marked Ctrl+V passes unnoticed.
#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/windows/modifier_hook_windows.h"
#include "text_delivery/windows/windows_text_delivery.h"
#include "windows_test_support.h"

namespace orvane {
namespace {

INPUT key(WORD vk, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return input;
}

void send(std::vector<INPUT> inputs) {
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
}

class ChordHook : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = hook_.start([this](bool released) {
      std::lock_guard lock(lock_);
      reports_.push_back(released);
    });
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override { hook_.stop(); }

  std::vector<bool> reports() {
    std::lock_guard lock(lock_);
    return reports_;
  }
  // Waits until `count` reports have arrived; a sentinel chord after the keys
  // under test shows that nothing else was reported in between.
  bool wait_for_reports(std::size_t count) {
    return testing::wait_until([&] { return reports().size() >= count; });
  }
  void sentinel_chord() {
    send({key(VK_RCONTROL, false), key(VK_RWIN, false), key(VK_RWIN, true), key(VK_RCONTROL, true)});
  }

  WindowsModifierHook hook_;
  std::mutex lock_;
  std::vector<bool> reports_;
};

TEST_F(ChordHook, EachPressAndReleaseIsReportedOnce) {
  const struct {
    const char* name;
    std::vector<INPUT> keys;
    std::vector<bool> expected;
  } cases[] = {
      {"Ctrl then Windows, Windows up first",
       {key(VK_LCONTROL, false), key(VK_LWIN, false), key(VK_LWIN, true), key(VK_LCONTROL, true)},
       {false, true}},
      {"Windows then Ctrl, with auto-repeat and another key",
       {key(VK_LWIN, false), key(VK_CONTROL, false), key(VK_CONTROL, false), key(VK_CONTROL, false), key('D', false),
        key('D', true), key(VK_CONTROL, true), key(VK_LWIN, true)},
       {false, true}},
      {"Ctrl let go and pressed again while Windows stays down",
       {key(VK_LWIN, false), key(VK_LCONTROL, false), key(VK_LCONTROL, true), key(VK_LCONTROL, false),
        key(VK_LCONTROL, true), key(VK_LWIN, true)},
       {false, true, false, true}},
      {"Shift with Alt is no chord",
       {key(VK_SHIFT, false), key(VK_MENU, false), key(VK_MENU, true), key(VK_SHIFT, true)},
       {}},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    send(c.keys);
    sentinel_chord();
    std::vector<bool> expected = c.expected;
    expected.push_back(false);
    expected.push_back(true);
    ASSERT_TRUE(wait_for_reports(seen + expected.size()));
    auto all = reports();
    EXPECT_EQ(std::vector<bool>(all.begin() + static_cast<long>(seen), all.end()), expected);
    seen = all.size();
  }
}

TEST_F(ChordHook, OurOwnInjectedCtrlVIsNotTheUsersCtrl) {
  // The user holds the Windows key while our delivery sends Ctrl+V.
  send({key(VK_LWIN, false)});
  auto paste = paste_key_inputs();
  send(std::vector<INPUT>(paste.begin(), paste.end()));
  send({key(VK_LWIN, true)});
  sentinel_chord();
  ASSERT_TRUE(wait_for_reports(2));
  EXPECT_EQ(reports(), (std::vector<bool>{false, true}));
}

TEST_F(ChordHook, NothingIsReportedAfterAStopAndARestartInstallsOneHook) {
  hook_.stop();
  send({key(VK_LCONTROL, false), key(VK_LWIN, false), key(VK_LWIN, true), key(VK_LCONTROL, true)});
  // A second start replaces the first; the chord is then reported once.
  SetUp();
  SetUp();
  sentinel_chord();
  ASSERT_TRUE(wait_for_reports(2));
  EXPECT_EQ(reports(), (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace orvane
