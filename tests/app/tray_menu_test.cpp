#include "app/tray_menu.h"

#include <gtest/gtest.h>

#include "config/settings_json.h"
#include "support/recording_emitter.h"
#include "support/recording_shell.h"

namespace orvane {
namespace {

using testing::RecordingEmitter;
using testing::RecordingTray;

ProofreadingMode mode(std::string id, std::string name, bool obsidian, std::string prompt = "prompt") {
  ProofreadingMode m = builtin_proofreading_mode();
  m.id = std::move(id);
  m.name = std::move(name);
  m.useForObsidian = obsidian;
  m.prompt = std::move(prompt);
  return m;
}

AppSettings settings_with_modes() {
  AppSettings s = default_app_settings();
  // "b" is kept out of the submenu by its flag, and the default "c" is not the first item. A mark
  // placed by position instead of by id would show up.
  s.proofreadingModes = {mode("a", "モードA", true, "prompt A"), mode("b", "モードB", false, "prompt B"),
                         mode("c", "モードC", true, "prompt C")};
  s.defaultProofreadingMode = "c";
  return s;
}

TEST(TrayMenu, ModelFromTheSettings) {
  auto menu = build_tray_menu(settings_with_modes());
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->items.size(), 4u);
  const TrayMenuItem& sub = menu->items[0];
  EXPECT_EQ(sub.kind, TrayMenuItem::Kind::Submenu);
  EXPECT_EQ(sub.id, "text-correction-modes");
  EXPECT_EQ(sub.text, "テキスト補正");
  ASSERT_EQ(sub.children.size(), 2u);  // b is not for the daily note
  EXPECT_EQ(sub.children[0].id, "proofreading-mode:a");
  EXPECT_EQ(sub.children[0].text, "モードA");
  EXPECT_FALSE(sub.children[0].checked);
  // "c" is third in the settings but second here: filtering out "b" closes the gap and keeps the
  // order.
  EXPECT_EQ(sub.children[1].id, "proofreading-mode:c");
  EXPECT_TRUE(sub.children[1].checked);
  EXPECT_EQ(sub.children[1].kind, TrayMenuItem::Kind::Check);
  EXPECT_EQ(menu->items[1].kind, TrayMenuItem::Kind::Separator);
  EXPECT_EQ(menu->items[2].id, "show");
  EXPECT_EQ(menu->items[2].text, "設定を開く");
  EXPECT_EQ(menu->items[3].id, "quit");
  EXPECT_EQ(menu->items[3].text, "終了");
  for (const auto& item : menu->items) EXPECT_TRUE(item.enabled);
}

TEST(TrayMenu, EmptySubmenuAndNoCheckMark) {
  AppSettings s = settings_with_modes();
  for (auto& m : s.proofreadingModes) m.useForObsidian = false;
  EXPECT_TRUE(build_tray_menu(s)->items[0].children.empty());
  s = settings_with_modes();
  // A default that matches no shown item leaves the menu without a mark; it does not fall back to
  // the first item.
  for (const std::string id : {"b" /* not in the submenu */, "C" /* byte for byte */}) {
    s.defaultProofreadingMode = id;
    const auto menu = build_tray_menu(s);
    ASSERT_TRUE(menu);
    for (const auto& item : menu->items[0].children) EXPECT_FALSE(item.checked) << id;
  }
}

// The callbacks capture this, so a harness must stay where it was built and not be copied or
// moved.
struct TrayHarness {
  AppState state{settings_with_modes()};
  RecordingEmitter events;
  RecordingTray tray;
  // Holds successful writes; a refused one returns before it is added.
  std::vector<AppSettings> written;
  std::optional<std::string> write_error;
  int shown = 0;
  // Empty until quit is asked for, which keeps "not asked" apart from exit code 0.
  std::optional<int> exit_code;
  TrayContext ctx{state,
                  events,
                  tray,
                  [this](const AppSettings& s) -> std::expected<void, std::string> {
                    if (write_error) return std::unexpected(*write_error);
                    written.push_back(s);
                    return {};
                  },
                  [this]() -> std::expected<void, std::string> {
                    ++shown;
                    return {};
                  },
                  [this](int code) { exit_code = code; },
                  [](const AppSettings& s) { return settings_to_json(s); }};
  // Records the first menu, so tray.menus starts with one entry and each rebuild adds another.
  TrayHarness() {
    (void)tray.create_icon({"main-tray", {}, "Orvane", true}, *build_tray_menu(settings_with_modes()),
                           [this](const std::string& id) { on_tray_menu_event(ctx, id); });
  }
  // Returns a copy; the lock is let go with the call, before a later click needs it.
  AppSettings current() { return state.lock()->current_settings; }
};

TEST(TrayMenu, ClicksAreRoutedByItemId) {
  TrayHarness h;
  h.tray.click("show");
  EXPECT_EQ(h.shown, 1);
  h.tray.click("other");
  h.tray.click("Show");
  h.tray.click("proofreading-mode");  // 17 bytes: not a mode item
  EXPECT_EQ(h.shown, 1);
  EXPECT_TRUE(h.written.empty());
  EXPECT_FALSE(h.exit_code);
  h.tray.click("proofreading-mode:");  // empty id: no such mode, dropped
  EXPECT_TRUE(h.written.empty());
  h.tray.click("quit");
  EXPECT_EQ(h.exit_code, 0);
}

TEST(TrayMenu, ChoosingAModeWritesAnnouncesAndRebuilds) {
  TrayHarness h;
  AppSettings s = h.current();
  // A prompt that belongs to no mode, to show that choosing one replaces it with the mode's own.
  s.proofreadingPrompt = "typed by hand";
  h.state.lock()->current_settings = s;
  h.tray.click("proofreading-mode:a");
  ASSERT_EQ(h.written.size(), 1u);
  EXPECT_EQ(h.written[0].defaultProofreadingMode, "a");
  EXPECT_EQ(h.written[0].proofreadingPrompt, "prompt A");
  EXPECT_EQ(h.current().defaultProofreadingMode, "a");
  auto updates = h.events.named("settings-updated");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].target, "capture");
  EXPECT_EQ(updates[0].payload["defaultProofreadingMode"], "a");
  // The menu from the constructor and one rebuild.
  ASSERT_EQ(h.tray.menus.size(), 2u);
  EXPECT_TRUE(h.tray.menus.back().items[0].children[0].checked);

  // The mode already checked: written and announced again.
  h.tray.click("proofreading-mode:a");
  EXPECT_EQ(h.written.size(), 2u);
  EXPECT_EQ(h.events.named("settings-updated").size(), 2u);
  EXPECT_EQ(h.tray.menus.size(), 3u);

  // A mode outside the submenu can still be chosen by id.
  EXPECT_TRUE(select_tray_proofreading_mode(h.ctx, "b"));
  EXPECT_EQ(h.current().proofreadingPrompt, "prompt B");
}

// The state is changed before the write and not rolled back, so a refusal leaves "a" in memory.
// With no event and no rebuild, the recorded menu still marks "c".
TEST(TrayMenu, FailedWriteKeepsTheChoiceInMemoryOnly) {
  TrayHarness h;
  h.write_error = "テキスト補正モード「モードA」のプロンプトを入力してください。";
  auto r = select_tray_proofreading_mode(h.ctx, "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), *h.write_error);
  EXPECT_EQ(h.current().defaultProofreadingMode, "a");
  EXPECT_EQ(h.current().proofreadingPrompt, "prompt A");
  EXPECT_TRUE(h.events.events().empty());
  EXPECT_EQ(h.tray.menus.size(), 1u);
}

TEST(TrayMenu, UnknownModeAndPoisonedState) {
  TrayHarness h;
  EXPECT_EQ(select_tray_proofreading_mode(h.ctx, "zzz").error(), "テキスト補正モードが見つかりません。");
  // The id is looked up before anything changes, so the old default survives.
  EXPECT_EQ(h.current().defaultProofreadingMode, "c");
  try {
    auto guard = h.state.lock();
    // Thrown while the guard is held: unwinding releases it mid-exception, which poisons the
    // state, and later uses are refused with the error below.
    throw std::runtime_error("poison");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(select_tray_proofreading_mode(h.ctx, "a").error(), "アプリケーションの状態を読み取れませんでした。");
  // Cannot read the settings now, so it returns without adding a menu: the constructor's is still
  // the one recorded.
  refresh_tray_menu(h.state, h.tray);  // reports nothing, changes nothing
  EXPECT_EQ(h.tray.menus.size(), 1u);
}

}  // namespace
}  // namespace orvane
