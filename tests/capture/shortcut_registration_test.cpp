#include "capture_doubles.h"

namespace orvane {
namespace {

using testing::CaptureFixture;

class ShortcutRegistration : public CaptureFixture {
 public:
  static ProofreadingMode mode(std::string id, std::string shortcut, std::string output) {
    ProofreadingMode m = builtin_proofreading_mode();
    m.id = std::move(id);
    // Built from m.id because id has already been moved from. The error texts below quote this
    // name, so mode "a" appears there as モードa.
    m.name = "モード" + m.id;
    m.shortcut = std::move(shortcut);
    m.outputMode = std::move(output);
    return m;
  }

 protected:
  std::expected<void, std::string> apply(const std::function<void(AppSettings&)>& f) {
    // Each call edits fresh defaults, so changes never carry over from one call to the next. What
    // an earlier call registered does carry over.
    AppSettings s = default_app_settings();
    f(s);
    return register_shortcuts(app, s);
  }
};

TEST_F(ShortcutRegistration, DefaultsGiveOneGrabAndTheChordHook) {
  ASSERT_TRUE(apply([](AppSettings&) {}));
  // The one grab is the main shortcut. The paste side runs through the hook and takes no grab.
  EXPECT_EQ(shortcuts.registered_count(), 1u);
  EXPECT_TRUE(shortcuts.is_registered("Control+Shift+M"));
  EXPECT_TRUE(hook.running());
  // A press and release of the main shortcut reach the handler with the review target.
  set_settings([](AppSettings& s) { s.inputMode = "hold"; });
  // Holds the transcription that the release sets off, so the state does not move on while it is
  // read. It is let go again at the end of the test.
  transcriber.block = true;
  ASSERT_TRUE(shortcuts.trigger("Control+Shift+M", ShortcutState::Pressed));
  EXPECT_EQ(state.lock()->capture_target, CaptureTarget::Review);
  ASSERT_TRUE(shortcuts.trigger("Control+Shift+M", ShortcutState::Released));
  EXPECT_FALSE(recording());
  transcriber.block = false;
}

TEST_F(ShortcutRegistration, ChecksFailBeforeAnythingChanges) {
  ASSERT_TRUE(apply([](AppSettings&) {}));
  // Counting the calls also catches an unregister followed by an identical registration, which the
  // list of grabs alone would not show.
  const auto calls_before = shortcuts.calls().size();
  struct Case {
    const char* name;
    std::function<void(ShortcutRegistration&, AppSettings&)> edit;
    std::string error;
  };
  const Case cases[] = {
      {"equal after trimming",
       [](auto&, AppSettings& s) {
         // The main and paste shortcuts are compared as trimmed text, so these two are equal.
         // Ctrl+Shift+M beside Control+Shift+M gets past this check, as the test of refused grabs
         // shows.
         s.shortcut = " Control+Shift+M ";
         s.pasteShortcut = "Control+Shift+M";
       },
       "Obsidian用と貼り付け用のショートカットは別のキーにしてください。"},
      {"main modifier-only", [](auto&, AppSettings& s) { s.shortcut = "Ctrl + Win"; },
       "Obsidian用ショートカットには通常のキーを1つ追加してください。"},
      {"main does not parse", [](auto&, AppSettings& s) { s.shortcut = "Control++M"; },
       "Obsidian用ショートカットが正しくありません: Found empty token while parsing hotkey: Control++M"},
      {"paste does not parse", [](auto&, AppSettings& s) { s.pasteShortcut = "Control++P"; },
       "貼り付け用ショートカットが正しくありません: Found empty token while parsing hotkey: Control++P"},
      {"mode does not parse",
       [](auto& f, AppSettings& s) { s.proofreadingModes.push_back(f.mode("a", "Control++Q", "paste")); },
       "テキスト補正モード「モードa」のショートカットが正しくありません: Found empty token while parsing hotkey: Control++Q"},
      {"mode duplicates the main shortcut under another spelling",
       [](auto& f, AppSettings& s) { s.proofreadingModes.push_back(f.mode("a", "ctrl+shift+m", "paste")); },
       "テキスト補正モード「モードa」のショートカットが重複しています。"},
      {"two modes with one combination",
       [](auto& f, AppSettings& s) {
         // Modes are compared by combination, not by text: Alt+1 and alt+1 are the same, and the
         // later mode, b, is the one named in the error.
         s.proofreadingModes.push_back(f.mode("a", "Alt+1", "paste"));
         s.proofreadingModes.push_back(f.mode("b", "alt+1", "display"));
       },
       "テキスト補正モード「モードb」のショートカットが重複しています。"},
  };
  for (const auto& c : cases) {
    auto r = apply([&](AppSettings& s) { c.edit(*this, s); });
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  EXPECT_EQ(shortcuts.calls().size(), calls_before) << "the earlier registration stays as it was";
  EXPECT_TRUE(hook.running());
}

TEST_F(ShortcutRegistration, ModesGetTargetsAndBlankOnesAreSkipped) {
  ASSERT_TRUE(apply([&](AppSettings& s) {
    s.pasteShortcut = "Control+Alt+P";
    s.proofreadingModes.push_back(mode("d", "Alt+D", "Display"));  // capital D: paste
    s.proofreadingModes.push_back(mode("e", "Alt+E", "display"));
    s.proofreadingModes.push_back(mode("o", "Alt+O", "obsidian"));
    // The text is an ideographic space between ordinary ones, so the blank test has to know more
    // than ASCII white space.
    s.proofreadingModes.push_back(mode("blank", " \u3000 ", "display"));
  }));
  EXPECT_FALSE(hook.running()) << "a paste shortcut with a main key needs no hook";
  // The main shortcut, the paste shortcut and the modes d, e and o make five; the blank mode adds
  // none.
  EXPECT_EQ(shortcuts.registered_count(), 5u);
  transcriber.block = true;
  struct Case {
    const char* key;
    CaptureTarget target;
    std::optional<std::string> mode;
  };
  for (const Case& c :
       {Case{"Alt+D", CaptureTarget::Paste, "d"}, Case{"Alt+E", CaptureTarget::Display, "e"},
        Case{"Alt+O", CaptureTarget::Review, "o"}, Case{"Control+Alt+P", CaptureTarget::Paste, std::nullopt}}) {
    ASSERT_TRUE(shortcuts.trigger(c.key, ShortcutState::Pressed)) << c.key;
    EXPECT_EQ(state.lock()->capture_target, c.target) << c.key;
    EXPECT_EQ(state.lock()->mode_by_own_shortcut, c.mode.has_value()) << c.key;
    EXPECT_EQ(state.lock()->capture_mode_id, c.mode) << c.key;
    // The same shortcut again stops it (toggle is the default input mode).
    ASSERT_TRUE(shortcuts.trigger(c.key, ShortcutState::Pressed));
    EXPECT_FALSE(recording());
    // The held transcription keeps the pipeline busy after the stop. Clearing the flag by hand
    // lets the next case's press begin a recording of its own.
    state.lock()->busy = false;
  }
  transcriber.block = false;
}

TEST_F(ShortcutRegistration, ARefusedGrabKeepsTheEarlierOnesAndNamesTheCause) {
  // Grabs are made in the order main, paste, modes. The refusal hits the second, so the main
  // shortcut stays and Alt+E is not registered.
  shortcuts.refuse("Control+Alt+P");
  auto r = apply([&](AppSettings& s) {
    s.pasteShortcut = "Control+Alt+P";
    s.proofreadingModes.push_back(mode("e", "Alt+E", "display"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ショートカットを登録できませんでした: HotKey already registered");
  EXPECT_TRUE(shortcuts.is_registered("Control+Shift+M"));
  EXPECT_FALSE(shortcuts.is_registered("Alt+E"));
  EXPECT_FALSE(hook.running());

  // Two texts for one combination pass the checks; the service refuses the second.
  auto same = apply([](AppSettings& s) {
    s.shortcut = "Ctrl+Shift+M";
    s.pasteShortcut = "Control+Shift+M";
  });
  ASSERT_FALSE(same);
  EXPECT_TRUE(same.error().starts_with("ショートカットを登録できませんでした: "));
  EXPECT_TRUE(shortcuts.is_registered("Control+Shift+M"));
}

TEST_F(ShortcutRegistration, AModifierOnlyPasteShortcutMeansTheChordAndEscapeSurvivesASave) {
  // The waiting paste is the reason Escape is registered as well. Without it the count below would
  // be one.
  state.lock()->pending_paste = PendingPaste{"待機中", 0, false, false};
  ASSERT_TRUE(apply([](AppSettings& s) { s.pasteShortcut = "Shift+Alt"; }));
  EXPECT_TRUE(hook.running());
  EXPECT_EQ(shortcuts.registered_count(), 2u) << "the main shortcut and Escape";
  EXPECT_TRUE(shortcuts.is_registered("Escape"));
  EXPECT_FALSE(shortcuts.is_registered("Shift+Alt+A"));
}

}  // namespace
}  // namespace orvane
