/*
 * Checks what happens to a review or a paste that waits for the user after its job is done. The
 * tests mostly place the waiting entry straight into the shared state, then call the commands,
 * press Escape or start the auto-paste watcher. Each show of the overlay has a generation number,
 * and delayed work carries the number it was started for, so a late hide or completion cannot act
 * on a newer show. The error card and the drag token window are tested for the same rule. Timers
 * and key releases run in the background, hence the polling.
 */
#include "capture_doubles.h"

namespace orvane {
namespace {

using testing::CaptureFixture;
using namespace std::chrono_literals;
using testing::eventually;

class Pending : public CaptureFixture {
 public:
  // With 400 ms between a failed hide and its retry, a test has time to repair the overlay or show
  // a new one before the retry runs.
  void adjust(CaptureServices& s) override { s.timings.paste_hide_retry = std::chrono::milliseconds(400); }
  // A paste waiting as the job leaves it, Escape registered.
  std::uint64_t park_paste(std::string text = "待機中の本文") {
    (void)overlay.show_overlay_focused();
    // Read after the show, so the number belongs to the show this paste waits under.
    auto gen = overlay.overlay_generation();
    {
      // The guard ends with this block, before the event loop is drained, so work that runs there
      // can take the state itself.
      auto g = state.lock();
      g->pending_paste = PendingPaste{std::move(text), gen, true, false};
      g->busy = true;
    }
    // Escape has to be registered on the event-loop thread; tests below compare the registering
    // thread's id with that of main. Draining makes sure the key is held when this returns.
    main.post([this] { (void)register_escape_key(app); });
    main.drain();
    return gen;
  }
  // Leaves the state poisoned: the exception unwinds while the guard is held, and commands that
  // read the state afterwards report an error. The exception itself stops here.
  void poison() {
    try {
      auto g = state.lock();
      throw 1;
    } catch (int) {
    }
  }
};

TEST_F(Pending, ReviewCommands) {
  EXPECT_EQ(update_pending_review_text(app, "x").error(), "確認待ちのメモが見つかりません。");
  EXPECT_EQ(approve_pending_review_with_text(app, "x").error(), "確認待ちのメモが見つかりません。");
  EXPECT_TRUE(review.saved.empty());

  state.lock()->pending_review = PendingReview{"元", true, std::nullopt};
  ASSERT_TRUE(update_pending_review_text(app, "  編集後 "));
  // The edit is stored as typed, blanks included, and replaces the text alone; the proofreading
  // flag set above survives it.
  EXPECT_EQ(state.lock()->pending_review->text, "  編集後 ");
  EXPECT_TRUE(state.lock()->pending_review->proofreading_applied);
  ASSERT_TRUE(approve_pending_review_with_text(app, ""));
  EXPECT_EQ(review.saved, std::vector<std::string>{""}) << "an empty text goes to the note writer, which reports it";

  // Rejecting without a review still shows, emits and hides.
  ASSERT_TRUE(reject_pending_review(app));
  EXPECT_EQ(phases().back(), "rejected");
  EXPECT_TRUE(eventually([&] { return overlay.calls().back() == "hide-if-current"; }, 10s, 5ms));

  state.lock()->pending_review = PendingReview{"元", false, std::nullopt};
  // With the overlay failing, the rejection returns the window's error, yet the review must not
  // stay behind.
  overlay.set_failing(true);
  EXPECT_EQ(reject_pending_review(app).error(), "window failed");
  EXPECT_FALSE(state.lock()->pending_review) << "dropped all the same";
  // The one phase is from the first rejection; the failed one returned its error without emitting.
  EXPECT_EQ(phases().size(), 1u);
}

TEST_F(Pending, CommandsReportAPoisonedState) {
  poison();
  const std::string poisoned = "アプリケーションの状態を読み取れませんでした。";
  EXPECT_EQ(reject_pending_review(app).error(), poisoned);
  EXPECT_EQ(update_pending_review_text(app, "x").error(), poisoned);
  EXPECT_EQ(complete_pending_paste_delivery(app, std::nullopt).error(), poisoned);
  // The dismissal is the exception among these commands: it succeeds even when the state cannot be
  // read.
  EXPECT_TRUE(dismiss_pending_delivery(app)) << "the dismissal still hides";
}

TEST_F(Pending, CompletionActsOnlyOnItsGeneration) {
  EXPECT_EQ(complete_pending_paste_delivery(app, std::nullopt).error(), "ドラッグ待機中の本文が見つかりません。");
  auto gen = park_paste();
  // A number that does not match is refused and changes nothing: the paste still waits and no
  // history entry is written.
  EXPECT_EQ(complete_pending_paste_delivery(app, gen + 1).error(), "ドラッグ待機中の本文が変更されました。");
  EXPECT_TRUE(state.lock()->pending_paste);
  EXPECT_TRUE(history.entries().empty());

  // With the right generation the paste is finished as a whole: the entry is dropped, busy is
  // cleared, one applied history entry is added, the overlay is hidden and Escape is given back.
  ASSERT_TRUE(complete_pending_paste_delivery(app, gen));
  EXPECT_FALSE(state.lock()->pending_paste);
  EXPECT_FALSE(busy());
  ASSERT_EQ(history.entries().size(), 1u);
  EXPECT_EQ(history.entries()[0].target, "paste");
  EXPECT_TRUE(history.entries()[0].applied);
  EXPECT_EQ(overlay.calls().back(), "hide-if-current");
  EXPECT_TRUE(eventually([&] { return !shortcuts.is_registered("Escape"); }, 10s, 5ms));
  for (auto id : shortcuts.register_threads()) EXPECT_EQ(id, main.id());
}

TEST_F(Pending, ACompletionWhoseHideFailedRetriesOnlyForItsOwnShow) {
  auto gen = park_paste();
  overlay.set_failing(true);
  // The completion succeeds although its hide fails, since the hide is tried again later on its
  // own.
  ASSERT_TRUE(complete_pending_paste_delivery(app, gen));
  overlay.set_failing(false);
  ASSERT_TRUE(eventually([&] { return overlay.calls().back() == "hide-if-current"; }, 10s, 5ms));

  gen = park_paste();
  overlay.set_failing(true);
  ASSERT_TRUE(complete_pending_paste_delivery(app, gen));
  overlay.set_failing(false);
  (void)overlay.show_compact();  // a new capture shows the overlay meanwhile
  // The retry still carries the old generation. The compact show has raised it, so the retry finds
  // a newer show and leaves it visible.
  ASSERT_TRUE(eventually([&] { return overlay.calls().back() == "hide-if-current skipped"; }, 10s, 5ms));
  EXPECT_TRUE(overlay.visible());
}

TEST_F(Pending, DismissalDropsWhatWaitsAndReleasesEscape) {
  state.lock()->pending_review = PendingReview{"メモ", false, std::nullopt};
  state.lock()->busy = true;  // whoever set it, a review dismissal leaves it
  ASSERT_TRUE(dismiss_pending_delivery(app));
  EXPECT_FALSE(state.lock()->pending_review);
  EXPECT_TRUE(busy());
  state.lock()->busy = false;

  park_paste();
  ASSERT_TRUE(shortcuts.is_registered("Escape"));
  // Dismissing a waiting paste clears busy, unlike the review above, and writes no history because
  // nothing was delivered.
  ASSERT_TRUE(dismiss_pending_delivery(app));
  EXPECT_FALSE(state.lock()->pending_paste);
  EXPECT_FALSE(busy());
  EXPECT_TRUE(history.entries().empty());
  EXPECT_EQ(app->drag_state.load(), 0) << "no drag ran, none is asked to cancel";
  EXPECT_TRUE(eventually([&] { return !shortcuts.is_registered("Escape"); }, 10s, 5ms));
  EXPECT_EQ(overlay.calls().back(), "hide");
}

TEST_F(Pending, EscapeDismissesOnlyOnAPressWhileAPasteWaits) {
  park_paste();
  main.post([&] { shortcuts.trigger("Escape", ShortcutState::Released); });
  main.drain();
  // Waiting for background work to finish gives a wrongly started dismissal time to show itself
  // before the paste is checked.
  ASSERT_TRUE(settled_down());
  EXPECT_TRUE(state.lock()->pending_paste) << "a release does nothing";
  main.post([&] { shortcuts.trigger("Escape", ShortcutState::Pressed); });
  ASSERT_TRUE(eventually([&] { return !state.lock()->pending_paste; }, 10s, 5ms));
  EXPECT_FALSE(busy());
  EXPECT_TRUE(eventually([&] { return !shortcuts.is_registered("Escape"); }, 10s, 5ms));
}

TEST_F(Pending, AFailedEscapeReleaseIsRetriedAndThenAtTheNextChance) {
  park_paste();
  // Three failures use up all three tries, so the attempt made by the later key press is the first
  // that can succeed.
  shortcuts.fail_unregisters(3);
  ASSERT_TRUE(dismiss_pending_delivery(app));
  // Given up: marked for the next chance, with no try left waiting.
  ASSERT_TRUE(eventually([&] { return app->escape_lock.lock()->release_failed; }, 10s, 5ms));
  EXPECT_EQ(shortcuts.unregister_attempts(), 3) << "three tries, then it gives up for now";
  EXPECT_TRUE(shortcuts.is_registered("Escape"));
  // The swallowed Escape press is the next chance.
  main.post([&] { shortcuts.trigger("Escape", ShortcutState::Pressed); });
  EXPECT_TRUE(eventually([&] { return !shortcuts.is_registered("Escape"); }, 10s, 5ms));
  for (auto id : shortcuts.register_threads()) EXPECT_EQ(id, main.id());
}

TEST_F(Pending, AnErrorHideLeavesANewerShowAlone) {
  report_capture_error(app, "失敗");
  (void)overlay.show_compact();  // the next capture starts within the delay
  // The hide belongs to the error's own show, and the compact show has since taken its place.
  ASSERT_TRUE(eventually([&] { return overlay.calls().back() == "hide-if-current skipped"; }, 10s, 5ms));
  EXPECT_TRUE(overlay.visible());
  // Two errors: each hide belongs to its own show; the last one hides.
  report_capture_error(app, "一");
  report_capture_error(app, "二");
  // The first error's hide is out of date once the second card shows, so it is the second one's
  // that ends the card.
  ASSERT_TRUE(eventually([&] { return !overlay.visible(); }, 10s, 5ms));
  EXPECT_EQ(phases().back(), "error");
}

// A loaded desktop may draw the card well after the native side showed it;
// the card is on screen for the error delay from when it is drawn, so its
// message can be read however late the page paints.
TEST_F(Pending, AnErrorCardStaysItsDelayFromWhenTheViewDrewIt) {
  const auto delay = app->services.timings.error_hide_delay;
  // From here the view reports no drawing by itself; the card_drawn call below is the only report.
  overlay.set_view_draws(false);
  report_capture_error(app, "失敗");
  // The page is slower than the delay itself: twice the delay passes on the
  // run time's clock, where the hide's timer runs, before it draws the card.
  ASSERT_TRUE(run_time_passed(2 * delay));
  EXPECT_TRUE(overlay.visible()) << "gone before it was drawn";
  overlay.card_drawn(overlay.overlay_generation());
  // The error card is this fixture's first show, so its generation is 1.
  const auto drawn = *overlay.time_of("drawn 1");
  ASSERT_TRUE(eventually([&] { return !overlay.visible(); }, 10s, 5ms));
  const auto hidden = overlay.time_of("hide-if-current");
  ASSERT_TRUE(hidden);
  // Twice the delay had already gone by since the show, so a hide timed from the show would have
  // come too soon. This compares the drawing time with the hide time.
  EXPECT_GE(*hidden - drawn, delay);
}

// A view that never answers (its web process ended) does not keep the card
// on screen for ever.
TEST_F(Pending, ACardTheViewNeverDrawsGoesAfterTheBound) {
  // Must be set before the error is reported, as the wait for the drawing starts with the card.
  app->services.timings.card_drawn_bound = 150ms;
  overlay.set_view_draws(false);
  report_capture_error(app, "失敗");
  const auto shown = *overlay.time_of("show 298x121");
  ASSERT_TRUE(eventually([&] { return !overlay.visible(); }, 10s, 5ms));
  // Only the lower limit is measured closely: the card may not go before the bound has passed. The
  // ten-second poll covers the other side.
  EXPECT_GE(*overlay.time_of("hide-if-current") - shown, 150ms);
}

TEST_F(Pending, ReportCaptureErrorOnAPoisonedStateStillShowsTheError) {
  state.lock()->busy = true;
  poison();
  report_capture_error(app, "失敗しました");
  // The report could not read the state, so it leaves busy as it was; the event and the timed hide
  // still happen.
  EXPECT_TRUE(state.lock()->busy);
  // The whole text is compared, so the order of the keys counts too: phase, then message.
  EXPECT_EQ(events.named(kCaptureStateEvent).back().payload.dump(), R"({"phase":"error","message":"失敗しました"})");
  EXPECT_TRUE(eventually([&] { return !overlay.visible(); }, 10s, 5ms));
}

TEST_F(Pending, DragTokenHidesByGenerationWithBoundedRetries) {
  app->drag_token_generation = 5;
  // 4 is not the current 5, so the call reports success without touching the window.
  ASSERT_TRUE(hide_drag_token_window(app, 4));
  EXPECT_EQ(windows.hides.load(), 0) << "an older showing's hide does nothing";
  EXPECT_EQ(app->drag_token_generation.load(), 5u);

  // Ten failures outlast one hide and its three retries, so the count of 4 comes from the retry
  // limit and not from a hide that worked.
  windows.hide_failures_left = 10;
  EXPECT_EQ(hide_drag_token_window(app, 5).error(), "hide failed");
  ASSERT_TRUE(eventually([&] { return windows.hides.load() == 4; }, 10s, 5ms));
  const auto retry = app->services.timings.drag_token_hide_retry;
  // A fifth hide would fall within these three further intervals.
  ASSERT_TRUE(run_time_passed(3 * retry));
  EXPECT_EQ(windows.hides.load(), 4) << "one hide and three retries";

  // Four of the ten failures are used and six remain, so the next hide fails as well and starts
  // its own retries.
  windows.hides = 0;
  EXPECT_FALSE(hide_drag_token_window(app, std::nullopt));
  app->drag_token_generation.fetch_add(1);  // a new showing overtakes the retries
  ASSERT_TRUE(run_time_passed(4 * retry));
  // Without a number the hide applies to the current showing, and its retries stay tied to that
  // one. Raising the generation ends them, so just the first attempt is counted.
  EXPECT_EQ(windows.hides.load(), 1);

  windows.drag_token_exists = false;
  EXPECT_EQ(hide_drag_token_window(app, std::nullopt).error(), "ドラッグ追従ウィンドウが見つかりません。");
}

class AutoPaste : public Pending {};

TEST_F(AutoPaste, PastesIntoAForeignEditableFieldAndCompletes) {
  // The setting has to be on before the watcher starts, because a watcher that finds it off ends.
  set_settings([](AppSettings& s) { s.pasteAutoPasteOnFocus = true; });
  auto gen = park_paste("自動で貼る");
  delivery.foreground = 0x2;  // our settings window: nothing happens
  delivery.foreign_editable = true;
  spawn_auto_paste_watcher(app, gen);
  // Three checks without a paste show that the watcher looked at this window and passed it over,
  // not that it had yet to run.
  ASSERT_TRUE(eventually([&] { return delivery.focus_checks.load() >= 3; }, 10s, 5ms));
  EXPECT_TRUE(delivery.pasted_texts().empty());
  app->drag_state = 1;  // a drag runs: the watcher holds back
  delivery.foreground = 0x500;
  // Nothing is expected to happen here, so there is no event to poll for and a fixed wait is used.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(delivery.pasted_texts().empty());
  app->drag_state = 0;
  ASSERT_TRUE(eventually([&] { return !state.lock()->pending_paste; }, 10s, 5ms));
  EXPECT_EQ(delivery.pasted_texts(), std::vector<std::string>{"自動で貼る"});
  EXPECT_FALSE(busy());
  ASSERT_EQ(history.entries().size(), 1u);
  EXPECT_EQ(history.entries()[0].target, "paste");
  EXPECT_TRUE(eventually([&] { return !shortcuts.is_registered("Escape"); }, 10s, 5ms));
}

// A window that did not take the text is not sent the keys again while the
// focus stays there; once the focus has been elsewhere it is tried again.
TEST_F(AutoPaste, AFailedAttemptKeepsWatchingAndReleasesTheClaim) {
  set_settings([](AppSettings& s) { s.pasteAutoPasteOnFocus = true; });
  auto gen = park_paste();
  delivery.foreground = 0x500;
  delivery.foreign_editable = true;
  delivery.paste_ok = false;
  spawn_auto_paste_watcher(app, gen);
  ASSERT_TRUE(eventually([&] { return delivery.paste_attempts.load() >= 1; }, 10s, 5ms));
  // The claim is released after the attempt.
  EXPECT_TRUE(eventually(
      [&] {
        auto g = state.lock();
        return g->pending_paste && !g->pending_paste->in_use;
      },
      10s, 5ms));
  // Counted after the claim is free again, so the three further checks are ones in which the
  // watcher could have taken the paste and sent the keys a second time.
  const int checks = delivery.focus_checks.load();
  ASSERT_TRUE(eventually([&] { return delivery.focus_checks.load() >= checks + 3; }, 10s, 5ms));
  EXPECT_EQ(delivery.paste_attempts.load(), 1) << "the same window was sent the keys again";

  delivery.paste_ok = true;
  delivery.foreground = 0x600;
  delivery.foreign_editable = false;
  const int elsewhere = delivery.focus_checks.load();
  // Two more checks are awaited because one may already have been under way with the old window
  // when the focus moved.
  ASSERT_TRUE(eventually([&] { return delivery.focus_checks.load() >= elsewhere + 2; }, 10s, 5ms));
  delivery.foreground = 0x500;
  delivery.foreign_editable = true;
  EXPECT_TRUE(eventually([&] { return !state.lock()->pending_paste; }, 10s, 5ms));
  // One failed attempt and one good one: the return to the same window counts as a new chance.
  EXPECT_EQ(delivery.paste_attempts.load(), 2);
}

TEST_F(AutoPaste, TheWatcherEndsOnAStaleGenerationOrWhenTheSettingIsOff) {
  struct Case {
    const char* name;
    std::function<void(AutoPaste&)> change;
  };
  const Case cases[] = {
      {"setting turned off",
       [](AutoPaste& f) { f.set_settings([](AppSettings& s) { s.pasteAutoPasteOnFocus = false; }); }},
      {"replaced by a newer paste", [](AutoPaste& f) { f.park_paste("新しい"); }},
      {"dismissed", [](AutoPaste& f) { (void)dismiss_pending_delivery(f.app); }},
  };
  // Each case builds its own fixture and sets it up by hand, so a watcher or paste from one case
  // cannot reach the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutoPaste f;
    f.SetUp();
    f.set_settings([](AppSettings& s) { s.pasteAutoPasteOnFocus = true; });
    auto gen = f.park_paste();
    f.delivery.foreground = 0x500;  // a foreign window, but nothing editable
    spawn_auto_paste_watcher(f.app, gen);
    // The watcher must be seen running before the change, or its end would prove nothing.
    ASSERT_TRUE(eventually([&] { return f.delivery.focus_checks.load() >= 2; }, 10s, 5ms));
    c.change(f);
    // The watcher holds a blocking-pool thread until it ends.
    EXPECT_TRUE(f.settled_down()) << "the watcher goes on";
    EXPECT_TRUE(f.delivery.pasted_texts().empty());
    f.TearDown();
  }
}

}  // namespace
}  // namespace orvane
