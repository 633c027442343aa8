#include "capture_doubles.h"

namespace orvane {
namespace {

using testing::CaptureFixture;
using testing::eventually;

enum class Expect { Nothing, Start, Stop, Approve, ReplacePaste };

struct HandlerCase {
  const char* name;
  std::function<void(CaptureFixture&)> setup;
  CaptureTarget target;
  bool released;
  std::optional<std::string> mode;
  Expect expect;
};

class CaptureHandler : public CaptureFixture {
 public:
  void start_as(CaptureTarget target) {
    handle_capture_shortcut(app, target, false, std::nullopt);
    ASSERT_TRUE(recording());
  }
  void modes(const char* input, const char* paste) {
    set_settings([&](AppSettings& s) {
      s.inputMode = input;
      s.pasteInputMode = paste;
    });
  }
  void review_on_screen() {
    (void)overlay.show_capture_overlay(480, 200, true, true);
    state.lock()->pending_review = PendingReview{"メモ", false, overlay.overlay_generation()};
  }
  void paste_pending() {
    auto g = state.lock();
    g->pending_paste = PendingPaste{"貼り付け", overlay.overlay_generation(), false, false};
    g->busy = true;
  }
};

class CaptureHandlerTable : public CaptureHandler {};

TEST_F(CaptureHandlerTable, DecidesByStateTargetEventAndInputMode) {
  using T = CaptureTarget;
  auto idle = [](CaptureFixture&) {};
  auto as = [](CaptureFixture& f) -> CaptureHandler& { return static_cast<CaptureHandler&>(f); };
  const HandlerCase cases[] = {
      {"idle press starts", idle, T::Review, false, std::nullopt, Expect::Start},
      {"idle release does nothing", idle, T::Review, true, std::nullopt, Expect::Nothing},
      {"idle display press with a mode starts", idle, T::Display, false, "m1", Expect::Start},
      {"drag running ignores everything",
       [](CaptureFixture& f) { static_cast<CaptureHandler&>(f).app->drag_state = 1; }, T::Review, false, std::nullopt,
       Expect::Nothing},
      {"review on screen: main press approves", [&](CaptureFixture& f) { as(f).review_on_screen(); }, T::Review, false,
       std::nullopt, Expect::Approve},
      {"review on screen: a mode's obsidian shortcut records instead",
       [&](CaptureFixture& f) { as(f).review_on_screen(); }, T::Review, false, "m1", Expect::Start},
      {"review pending but another show replaced it: main press records",
       [&](CaptureFixture& f) {
         as(f).review_on_screen();
         (void)as(f).overlay.show_compact();
       },
       T::Review, false, std::nullopt, Expect::Start},
      {"review pending: main release does nothing", [&](CaptureFixture& f) { as(f).review_on_screen(); }, T::Review,
       true, std::nullopt, Expect::Nothing},
      {"paste pending: paste press replaces it", [&](CaptureFixture& f) { as(f).paste_pending(); }, T::Paste, false,
       std::nullopt, Expect::ReplacePaste},
      {"paste pending: a mode's paste press replaces it too", [&](CaptureFixture& f) { as(f).paste_pending(); },
       T::Paste, false, "m1", Expect::ReplacePaste},
      {"paste pending (busy): review press ignored", [&](CaptureFixture& f) { as(f).paste_pending(); }, T::Review,
       false, std::nullopt, Expect::Nothing},
      {"busy: paste press ignored",
       [](CaptureFixture& f) { static_cast<CaptureHandler&>(f).state.lock()->busy = true; }, T::Paste, false,
       std::nullopt, Expect::Nothing},
      {"paste recording: review press ignored", [&](CaptureFixture& f) { as(f).start_as(T::Paste); }, T::Review, false,
       std::nullopt, Expect::Nothing},
      {"review recording: display press ignored", [&](CaptureFixture& f) { as(f).start_as(T::Review); }, T::Display,
       false, "m1", Expect::Nothing},
      {"hold: release stops",
       [&](CaptureFixture& f) {
         as(f).modes("hold", "hold");
         as(f).start_as(T::Review);
       },
       T::Review, true, std::nullopt, Expect::Stop},
      {"hold: second press does nothing",
       [&](CaptureFixture& f) {
         as(f).modes("hold", "hold");
         as(f).start_as(T::Review);
       },
       T::Review, false, std::nullopt, Expect::Nothing},
      {"toggle: press stops",
       [&](CaptureFixture& f) {
         as(f).modes("toggle", "toggle");
         as(f).start_as(T::Review);
       },
       T::Review, false, std::nullopt, Expect::Stop},
      {"toggle: release does nothing",
       [&](CaptureFixture& f) {
         as(f).modes("toggle", "toggle");
         as(f).start_as(T::Review);
       },
       T::Review, true, std::nullopt, Expect::Nothing},
      {"paste recording follows pasteInputMode (toggle) not inputMode (hold)",
       [&](CaptureFixture& f) {
         as(f).modes("hold", "toggle");
         as(f).start_as(T::Paste);
       },
       T::Paste, true, std::nullopt, Expect::Nothing},
      {"toggle paste recording stopped by a mode's paste shortcut",
       [&](CaptureFixture& f) {
         as(f).modes("hold", "toggle");
         as(f).start_as(T::Paste);
       },
       T::Paste, false, "m1", Expect::Stop},
      {"display recording follows inputMode",
       [&](CaptureFixture& f) {
         as(f).modes("hold", "toggle");
         as(f).start_as(T::Display);
       },
       T::Display, true, "m1", Expect::Stop},
      {"an input mode outside the set never stops",
       [&](CaptureFixture& f) {
         as(f).modes("Hold", "toggle");
         as(f).start_as(T::Review);
       },
       T::Review, true, std::nullopt, Expect::Nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureHandler f;
    f.SetUp();
    f.transcriber.block = true;  // the job must not clear the busy flag under the check
    c.setup(f);
    const bool was_recording = f.recording();
    const bool was_busy = f.busy();
    const auto phases_before = f.phases().size();
    handle_capture_shortcut(f.app, c.target, c.released, c.mode);
    switch (c.expect) {
      case Expect::Nothing:
        EXPECT_EQ(f.recording(), was_recording);
        EXPECT_EQ(f.busy(), was_busy);
        EXPECT_EQ(f.phases().size(), phases_before);
        EXPECT_TRUE(f.review.saved.empty());
        break;
      case Expect::Start:
        EXPECT_TRUE(f.recording());
        EXPECT_EQ(f.state.lock()->capture_target, c.target);
        EXPECT_EQ(f.phases().back(), "recording");
        EXPECT_TRUE(f.review.saved.empty());
        break;
      case Expect::Stop:
        EXPECT_FALSE(f.recording());
        EXPECT_TRUE(f.busy());
        break;
      case Expect::Approve:
        EXPECT_EQ(f.review.saved, std::vector<std::string>{"メモ"});
        EXPECT_FALSE(f.recording());
        break;
      case Expect::ReplacePaste:
        EXPECT_FALSE(f.state.lock()->pending_paste);
        EXPECT_TRUE(f.recording());
        EXPECT_EQ(f.state.lock()->capture_target, CaptureTarget::Paste);
        EXPECT_EQ(f.state.lock()->capture_mode_id, c.mode);
        EXPECT_FALSE(f.busy()) << "the dismissal clears it, the new recording does not set it";
        break;
    }
    f.transcriber.block = false;
    f.TearDown();
  }
}

TEST_F(CaptureHandler, APoisonedStateIgnoresEveryEvent) {
  try {
    auto g = state.lock();
    throw 1;
  } catch (int) {
  }
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  EXPECT_TRUE(phases().empty());
  EXPECT_EQ(audio.live_streams(), 0);
}

TEST_F(CaptureHandler, TheChordFromTheHookRecordsForPaste) {
  set_settings([](AppSettings& s) { s.pasteInputMode = "hold"; });
  AppSettings settings = state.lock()->current_settings;
  ASSERT_TRUE(register_shortcuts(app, settings));
  ASSERT_TRUE(hook.running());
  transcriber.block = true;
  hook.chord(false);
  EXPECT_TRUE(recording());
  EXPECT_EQ(state.lock()->capture_target, CaptureTarget::Paste);
  hook.chord(true);
  EXPECT_FALSE(recording());
  EXPECT_TRUE(busy());
  transcriber.block = false;
}

}  // namespace
}  // namespace orvane
