#include "capture_doubles.h"

#include <thread>

#include "capture/capture_commands.h"
#include "support/recording_shell.h"

namespace orvane {
namespace {

using testing::CaptureFixture;
using testing::eventually;
using namespace std::chrono_literals;

// The capture view's "dismiss_overlay", run as the dispatcher runs it.
class ViewDismissal : public CaptureFixture {
 public:
  // The view names the card it means by its show; by default the newest.
  std::expected<void, std::string> dismiss_from_view(std::optional<std::uint64_t> card = std::nullopt) {
    for (const auto& command : capture_commands()) {
      if (command.name != "dismiss_overlay") continue;
      CommandArgs args;
      args.add("generation", static_cast<double>(card.value_or(overlay.overlay_generation())));
      auto reply = command.body(CaptureCommandContext{app, shell, nullptr, nullptr}, args);
      if (!reply) return std::unexpected(reply.error());
      return {};
    }
    ADD_FAILURE() << "no dismiss_overlay command";
    return {};
  }
  void press() { handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt); }
  bool review_waits() { return state.lock()->pending_review.has_value(); }

  testing::RecordingShell shell;
};

// The view dismisses an outcome card a moment after it came; on a loaded
// machine that request can arrive once the next dictation has begun. Whatever
// step it lands in, that dictation still ends on its review, approved into
// the note.
TEST(ViewDismissalTable, ALateDismissalLeavesTheNextDictationToItsReview) {
  struct Case {
    const char* step;
    std::function<void(ViewDismissal&)> reach;  // runs the dictation up to the step
  };
  const Case cases[] = {
      {"recording",
       [](ViewDismissal& f) {
         f.press();
         ASSERT_TRUE(f.recording());
       }},
      {"transcribing",
       [](ViewDismissal& f) {
         f.transcriber.block = true;
         f.press();
         f.press();
         ASSERT_TRUE(eventually([&] { return f.transcriber.seen().size() == 1; }, 10s, 5ms));
       }},
      {"review",
       [](ViewDismissal& f) {
         f.press();
         f.press();
         ASSERT_TRUE(eventually([&] { return f.review_waits(); }, 10s, 5ms));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    ViewDismissal f;
    f.SetUp();
    c.reach(f);
    const auto calls_before = f.overlay.calls().size();
    ASSERT_TRUE(f.dismiss_from_view());
    EXPECT_TRUE(f.overlay.visible()) << "the capture keeps its card";
    EXPECT_EQ(f.overlay.calls().size(), calls_before);
    if (f.recording()) f.press();
    f.transcriber.block = false;
    const bool reviewed = eventually([&] { return f.review_waits() && f.phases().back() == "review"; }, 10s, 5ms);
    EXPECT_TRUE(reviewed) << "the dictation ended on no review";
    if (reviewed) {
      EXPECT_TRUE(f.overlay.visible());
      f.press();  // the approval
      EXPECT_EQ(f.review.saved, std::vector<std::string>{"こんにちは"});
    }
    f.TearDown();
  }
}

// The view's timed dismissal of an outcome card can arrive seconds late.
// Meanwhile a newer card may have come that waits for the user: a paste
// that could not be delivered, a displayed result. The late dismissal is
// not theirs: the text stays, and so does its card.
TEST_F(ViewDismissal, ALateDismissalLeavesTheNewerCardAlone) {
  report_capture_error(app, "失敗");
  const std::uint64_t error_card = overlay.overlay_generation();
  ASSERT_TRUE(eventually([&] { return !overlay.visible(); }, 10s, 5ms));
  delivery.outcome = DeliveryOutcome::NoTarget;
  handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  ASSERT_TRUE(recording());
  audio.feed(std::vector<float>(960, 0.25f));
  handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  ASSERT_TRUE(eventually([&] { return phases().back() == "paste-ready"; }, 10s, 5ms));

  ASSERT_TRUE(dismiss_from_view(error_card));
  EXPECT_TRUE(state.lock()->pending_paste) << "the waiting text was dropped";
  EXPECT_TRUE(busy());
  EXPECT_TRUE(overlay.visible());
  EXPECT_NE(overlay.calls().back(), "hide");

  // Its own card's dismissal still closes it.
  ASSERT_TRUE(dismiss_from_view(overlay.overlay_generation()));
  EXPECT_FALSE(state.lock()->pending_paste);
  EXPECT_EQ(overlay.calls().back(), "hide");
}

// A press while an outcome card is up starts the next dictation, and on a
// loaded desktop the microphone takes a while to open: the card's timed
// dismissal lands in that start. It is not the start's to close: nothing is
// hidden (a hide there could land after the recording's show), and the start
// ends in its recording on its card.
TEST_F(ViewDismissal, ALateDismissalLeavesAStartUnderWayToItsRecording) {
  (void)overlay.show_compact();  // "saved"
  const std::uint64_t saved_card = overlay.overlay_generation();
  audio.hold_opening(true);
  std::thread start([&] { press(); });
  ASSERT_TRUE(eventually([&] { return audio.opening(); }, 10s, 5ms));
  ASSERT_TRUE(state.lock()->starting);

  const auto calls_before = overlay.calls();
  ASSERT_TRUE(dismiss_from_view(saved_card));
  EXPECT_EQ(overlay.calls(), calls_before) << "the dismissal reached the overlay of a start under way";
  audio.hold_opening(false);
  start.join();
  ASSERT_TRUE(recording());
  EXPECT_TRUE(overlay.visible());
  EXPECT_NE(overlay.calls().back(), "hide");
  EXPECT_EQ(phases().back(), "recording");
}

// What the view does show it still closes: a waiting paste, a displayed
// result with an unseen review behind it, an outcome card.
TEST_F(ViewDismissal, ClosesTheCardsTheViewShows) {
  (void)overlay.show_overlay_focused();
  {
    auto g = state.lock();
    g->pending_paste = PendingPaste{"待機中の本文", overlay.overlay_generation(), false, false};
    g->busy = true;
  }
  ASSERT_TRUE(dismiss_from_view());
  EXPECT_EQ(overlay.calls().back(), "hide");
  EXPECT_FALSE(busy());
  EXPECT_FALSE(state.lock()->pending_paste);

  state.lock()->pending_review = PendingReview{"見ていない文", false, overlay.overlay_generation()};
  (void)overlay.show_capture_overlay(kExpandedOverlayWidth, kExpandedOverlayHeight, true, true);  // a displayed result
  ASSERT_TRUE(dismiss_from_view());
  EXPECT_EQ(overlay.calls().back(), "hide");
  EXPECT_FALSE(review_waits());
  ASSERT_EQ(history.entries().size(), 1u);
  EXPECT_EQ(history.entries()[0].target, "display") << "the unseen review stays in the history";

  (void)overlay.show_compact();  // "saved"
  ASSERT_TRUE(dismiss_from_view());
  EXPECT_EQ(overlay.calls().back(), "hide");
}

}  // namespace
}  // namespace orvane
