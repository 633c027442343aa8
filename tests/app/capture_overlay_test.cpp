#include "app/capture_overlay.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using testing::RecordingShell;

struct PlacementCase {
  MonitorInfo monitor;
  double w, h;
  std::int32_t pw, ph, margin, x, y;
};

TEST(OverlayGeometry, PlacementOnTheMonitor) {
  const MonitorInfo scaled{0, 0, 1920, 1080, 1.5};
  const MonitorInfo left{-1920, 0, 1920, 1080, 1.5};
  const MonitorInfo plain{0, 0, 1920, 1080, 1.0};
  const std::vector<PlacementCase> cases = {
      {scaled, 298, 121, 447, 181, 0, 736, 899},
      {scaled, 480, 200, 720, 300, 36, 600, 744},
      {left, 298, 121, 447, 181, 0, -1184, 899},
      {plain, 298, 121, 298, 121, 0, 811, 959},
      {plain, 480, 200, 480, 200, 24, 720, 856},
      {plain, 298.0000000001, 121, 298, 121, 24, 811, 935},    // another width: raised
      {plain, 298 + 1e-17, 121, 298, 121, 0, 811, 959},        // within 2^-52 of 298
      {{0, 0, 3, 3, 1.0}, 298, 121, 298, 121, 0, -147, -118},  // wider than the monitor
  };
  for (const auto& c : cases) {
    const OverlayPlacement p = place_on_monitor(c.monitor, c.w, c.h);
    EXPECT_EQ(p.pw, c.pw) << c.w;
    EXPECT_EQ(p.ph, c.ph) << c.w;
    EXPECT_EQ(p.margin, c.margin) << c.w;
    EXPECT_EQ(p.position, (OverlayPosition{c.x, c.y})) << c.w << "x" << c.h;
  }
  EXPECT_EQ(overlay_position(std::nullopt, 298, 121), std::nullopt);
}

TEST(OverlayGeometry, ConversionTruncatesAndSaturates) {
  EXPECT_EQ(to_i32_saturating(181.5), 181);
  EXPECT_EQ(to_i32_saturating(-1.9), -1);
  EXPECT_EQ(to_i32_saturating(NAN), 0);
  EXPECT_EQ(to_i32_saturating(1e300), INT32_MAX);
  EXPECT_EQ(to_i32_saturating(-1e300), INT32_MIN);
  // Arithmetic wraps at 32 bits rather than overflowing.
  const OverlayPlacement p = place_on_monitor({INT32_MAX, INT32_MAX, 100, 100, 1e300}, 298, 121);
  EXPECT_EQ(p.pw, INT32_MAX);
}

TEST(OverlayGeometry, CardHeightForText) {
  // 36 columns a line; a full-width character takes two.
  const std::vector<std::pair<std::string, double>> cases = {
      {"", 73},
      {" \n\t\r\n\u3000", 73},
      {"abc", 93},
      {std::string(36, 'x'), 93},
      {std::string(37, 'x'), 110},
      {"a\nb", 110},
      {"abc\n", 110},
      {"a\r\nb", 110},
      {"a\r\r\nb", 110},                             // only one carriage return is removed
      {"あいうえおかきくけこさしすせそたちつ", 93},  // 18 full-width characters fill a line
      {"あいうえおかきくけこさしすせそたちつて", 110},
      {"あいうえおかきくけこさしすせそたちab", 93},  // 17 wide + 2 narrow
      {"あいうえおかきくけこさしすせそたちabc", 110},
      {"ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀ", 93},  // 36 half-width kana are narrow
      {"😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", 93},  // 18 wide astral characters
      {"😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", 110},
      {std::string("\xE3\x81") + std::string(34, 'x'), 93},  // a cut sequence counts one column a byte
      {std::string("\xE3\x81") + std::string(35, 'x'), 110},
      {"1\n2\n3\n4\n5\n6\n7\n8", 212},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9", 220},
      {std::string(1000, 'x'), 220},
  };
  for (const auto& [text, height] : cases) EXPECT_EQ(overlay_height_for_text(text), height) << text;
}

TEST(OverlayGeometry, WindowHeightForCard) {
  for (auto [card, window] : std::vector<std::pair<double, double>>{
           {0, 121}, {73, 121}, {74, 122}, {100, 148}, {220, 268}, {500, 268}, {-10, 121}}) {
    EXPECT_EQ(overlay_window_height_for_card(card), window) << card;
  }
}

TEST(CaptureOverlay, RepeatedCompactShowsReachTheWindowOnce) {
  RecordingShell shell;
  CaptureOverlay overlay(shell);
  ASSERT_TRUE(overlay.show_compact());
  ASSERT_TRUE(overlay.card_ready(1));
  overlay.card_drawn(1);
  ASSERT_TRUE(overlay.show_compact());
  ASSERT_TRUE(overlay.card_ready(2));
  EXPECT_EQ(shell.count("size"), 1u);
  EXPECT_EQ(shell.count("position"), 1u);
  EXPECT_EQ(shell.requests().front(), "size capture 298x121");
  EXPECT_EQ(shell.requests()[1], "position capture 811,959");
  EXPECT_EQ(shell.count("show unseen capture"), 1u);
  EXPECT_EQ(shell.count("reveal capture"), 1u);
  EXPECT_EQ(shell.count("focus capture"), 0u);
  EXPECT_EQ(overlay.overlay_generation(), 2u);
}

// A window changes its size for a card; until the view has drawn at the
// new size the window would show the card before stretched or cut, or
// nothing where it grew. It is off screen meanwhile, and the card counts as
// on screen (an error card's delay starts) only from its frame at the size.
TEST(CaptureOverlay, ACardAtANewSizeCountsOnScreenFromItsFrameAtThatSize) {
  const double error_card = 120;
  const int tall = static_cast<int>(std::lround(overlay_window_height_for_card(error_card)));
  ASSERT_GT(tall, 121);
  struct Case {
    const char* name;
    bool up_before;  // the window shows a card when the error card comes
  };
  for (const Case c : {Case{"over a card on screen", true}, Case{"over a window off screen", false}}) {
    SCOPED_TRACE(c.name);
    RecordingShell shell;
    CaptureOverlay overlay(shell);
    ASSERT_TRUE(overlay.show_compact());
    if (c.up_before) {
      ASSERT_TRUE(overlay.card_ready(1));
      overlay.card_drawn(1, std::pair{298, 121});
      ASSERT_TRUE(shell.is_window_visible("capture"));
      ASSERT_TRUE(overlay.show_overlay_unfocused());
    }
    const std::uint64_t shown = overlay.overlay_generation();
    bool counted = false;
    overlay.when_card_drawn(shown, [&] { counted = true; });
    ASSERT_TRUE(overlay.fit_capture_overlay_for_view(error_card));
    EXPECT_TRUE(shell.is_window_visible("capture") == c.up_before) << "the card before stays as it is";
    ASSERT_TRUE(overlay.card_ready(shown));
    EXPECT_FALSE(shell.is_window_visible("capture"));
    EXPECT_EQ(shell.count(fmt::format("size capture 298x{}", tall)), 1u);
    // The view hears which of its frames brought the card up: it counts
    // its own dismissal from there.
    EXPECT_FALSE(overlay.card_drawn(shown, std::pair{298, 121}));
    EXPECT_FALSE(overlay.card_drawn(shown, std::pair{480, tall}));
    EXPECT_FALSE(shell.is_window_visible("capture")) << "drawn at another size";
    EXPECT_FALSE(counted);
    EXPECT_TRUE(overlay.card_drawn(shown, std::pair{298, tall}));
    EXPECT_TRUE(shell.is_window_visible("capture"));
    EXPECT_TRUE(counted);
    EXPECT_EQ(shell.count("reveal capture"), c.up_before ? 2u : 1u);
    EXPECT_EQ(shell.count("show unseen capture"), c.up_before ? 2u : 1u);

    // A show at the size the window has changes nothing on screen before
    // its card is drawn, whatever size that frame was told at.
    shell.clear_requests();
    ASSERT_TRUE(overlay.show_overlay_unfocused());
    ASSERT_TRUE(overlay.card_ready(overlay.overlay_generation()));
    EXPECT_EQ(shell.requests(), (std::vector<std::string>{"focusable capture false"}));
    shell.clear_requests();
    overlay.card_drawn(overlay.overlay_generation(), std::pair{298, 121});
    EXPECT_EQ(shell.requests(), (std::vector<std::string>{"reveal capture"}));

    // A hide ends the wait of one off screen for its size.
    ASSERT_TRUE(overlay.show_compact());
    ASSERT_TRUE(overlay.card_ready(overlay.overlay_generation()));
    ASSERT_FALSE(shell.is_window_visible("capture"));
    ASSERT_TRUE(overlay.hide_capture_overlay());
    shell.clear_requests();
    overlay.card_drawn(overlay.overlay_generation(), std::pair{298, 121});
    EXPECT_TRUE(shell.requests().empty());
  }
}

TEST(CaptureOverlay, ExpandedShowIsFocusableAndFocused) {
  RecordingShell shell;
  CaptureOverlay overlay(shell);
  ASSERT_TRUE(overlay.show_capture_overlay(480, 200, true, true));
  ASSERT_TRUE(overlay.card_ready(1));
  overlay.card_drawn(1);
  // Unseen, the window takes no focus; it does once it is on screen.
  EXPECT_EQ(shell.requests(), (std::vector<std::string>{"size capture 480x200", "position capture 720,856",
                                                        "focusable capture false", "show unseen capture",
                                                        "focusable capture true", "reveal capture", "focus capture"}));
  shell.clear_requests();
  // focus alone also makes the window focusable
  ASSERT_TRUE(overlay.show_capture_overlay(480, 200, false, true));
  ASSERT_TRUE(overlay.card_ready(2));
  EXPECT_EQ(shell.requests()[0], "focusable capture true");
}

// A card reaches the view after the show it belongs to, and a hidden page
// draws nothing: the hidden window is shown unseen, so that its page draws,
// and comes up only once the view has drawn that show's card, never with
// the card it drew before or with none.
TEST(CaptureOverlay, AHiddenWindowComesUpOnceTheViewHasDrawnItsCard) {
  RecordingShell shell;
  CaptureOverlay overlay(shell);
  ASSERT_TRUE(overlay.show_capture_overlay(480, 200, true, true));
  EXPECT_EQ(shell.count("show unseen capture"), 1u);
  EXPECT_EQ(shell.count("focusable capture false"), 1u) << "unseen, it takes no focus";
  EXPECT_EQ(shell.count("focus capture"), 0u);
  ASSERT_TRUE(overlay.card_ready(7));  // no show of that generation
  overlay.card_drawn(7);
  EXPECT_EQ(shell.count("reveal capture"), 0u);
  ASSERT_TRUE(overlay.show_compact());  // a newer show before the view answered
  ASSERT_TRUE(overlay.card_ready(1));
  overlay.card_drawn(1);
  EXPECT_EQ(shell.count("reveal capture"), 0u) << "the card of a replaced show";
  ASSERT_TRUE(overlay.card_ready(2));
  EXPECT_EQ(shell.count("reveal capture"), 0u) << "held, not yet drawn";
  EXPECT_FALSE(shell.is_window_visible("capture"));
  overlay.card_drawn(2);
  EXPECT_EQ(shell.count("reveal capture"), 1u);
  EXPECT_TRUE(shell.is_window_visible("capture"));
  EXPECT_EQ(shell.count("focus capture"), 0u) << "the compact show takes no focus";
  overlay.card_drawn(2);
  EXPECT_EQ(shell.count("show unseen capture"), 2u) << "one for each show over the hidden window";
  EXPECT_EQ(shell.count("show capture"), 0u);

  // Shown, the window keeps the card before, as it is, until the view holds
  // the next show's; then it takes that show's geometry, off screen, and
  // comes up with its focus once the view has drawn at that size.
  shell.clear_requests();
  ASSERT_TRUE(overlay.show_capture_overlay(480, 200, true, true));
  EXPECT_TRUE(shell.requests().empty());
  ASSERT_TRUE(overlay.card_ready(3));
  EXPECT_EQ(shell.requests(),
            (std::vector<std::string>{"show unseen capture", "size capture 480x200", "position capture 720,856"}));
  shell.clear_requests();
  overlay.card_drawn(3, std::pair{298, 121});
  EXPECT_TRUE(shell.requests().empty()) << "a frame from before the window grew";
  overlay.card_drawn(3, std::pair{480, 200});
  EXPECT_EQ(shell.requests(), (std::vector<std::string>{"focusable capture true", "reveal capture", "focus capture"}));

  // A hide ends a show that still waits: the card the view takes after it
  // brings nothing up.
  ASSERT_TRUE(overlay.hide_capture_overlay());
  ASSERT_TRUE(overlay.show_overlay_focused());
  ASSERT_TRUE(overlay.hide_overlay_if_current(overlay.overlay_generation()));
  ASSERT_TRUE(overlay.show_overlay_unfocused());
  ASSERT_TRUE(overlay.hide_capture_overlay());
  shell.clear_requests();
  for (std::uint64_t g : {4, 5}) {
    ASSERT_TRUE(overlay.card_ready(g));
    overlay.card_drawn(g);
  }
  EXPECT_TRUE(shell.requests().empty());
  EXPECT_FALSE(shell.is_window_visible("capture"));
}

// A card counts as drawn once it is on screen, and wakes who waits for it;
// a newer card drawn first drops the wait. One drawn in the unseen window
// of a newer show is not on screen.
TEST(CaptureOverlay, WaitsForADrawnCard) {
  RecordingShell shell;
  CaptureOverlay overlay(shell);
  std::vector<std::string> woken;
  ASSERT_TRUE(overlay.show_compact());
  overlay.when_card_drawn(1, [&] { woken.push_back("first"); });
  ASSERT_TRUE(overlay.card_ready(1));
  EXPECT_TRUE(woken.empty()) << "held, not drawn";
  overlay.card_drawn(1);
  EXPECT_EQ(woken, std::vector<std::string>{"first"});
  overlay.card_drawn(1);
  overlay.when_card_drawn(1, [&] { woken.push_back("already drawn"); });
  EXPECT_EQ(woken, (std::vector<std::string>{"first", "already drawn"}));

  // Over the card on screen.
  ASSERT_TRUE(overlay.show_compact());
  overlay.when_card_drawn(2, [&] { woken.push_back("replaced"); });
  ASSERT_TRUE(overlay.show_compact());
  overlay.when_card_drawn(3, [&] { woken.push_back("third"); });
  ASSERT_TRUE(overlay.card_ready(3));
  overlay.card_drawn(3);
  overlay.card_drawn(2);
  overlay.when_card_drawn(2, [&] { woken.push_back("late"); });
  EXPECT_EQ(woken, (std::vector<std::string>{"first", "already drawn", "third"}));

  // Over a hidden window.
  ASSERT_TRUE(overlay.hide_capture_overlay());
  ASSERT_TRUE(overlay.show_compact());
  ASSERT_TRUE(overlay.show_compact());
  overlay.when_card_drawn(5, [&] { woken.push_back("fifth"); });
  overlay.card_drawn(4);
  EXPECT_EQ(woken.size(), 3u) << "drawn unseen";
  EXPECT_FALSE(shell.is_window_visible("capture"));
  overlay.card_drawn(5);
  EXPECT_EQ(woken.back(), "fifth");
  EXPECT_TRUE(shell.is_window_visible("capture"));
}

TEST(CaptureOverlay, SecondPlacementRunsWhenTheMonitorBecameKnown) {
  RecordingShell shell;
  shell.set_monitor(std::nullopt);
  CaptureOverlay overlay(shell);
  ASSERT_TRUE(overlay.place_capture_overlay(298, 121));
  EXPECT_EQ(shell.requests(), (std::vector<std::string>{"size capture 298x121"}));
  EXPECT_FALSE(overlay.cached_geometry()->position);
  shell.set_monitor(MonitorInfo{0, 0, 1920, 1080, 1.0});
  ASSERT_TRUE(overlay.place_capture_overlay(298, 121));
  EXPECT_EQ(shell.count("size"), 2u);
  EXPECT_EQ(shell.count("position"), 1u);
  // A failed monitor query counts as no monitor.
  shell.set_monitor_failing(true);
  ASSERT_TRUE(overlay.place_capture_overlay(298, 121));
  EXPECT_FALSE(overlay.cached_geometry()->position);
}

TEST(CaptureOverlay, FailedSizeLeavesTheCacheAndFailedPositionIsDropped) {
  RecordingShell shell;
  CaptureOverlay overlay(shell);
  shell.fail_requests("size");
  auto r = overlay.place_capture_overlay(298, 121);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "size capture 298x121 failed");
  EXPECT_FALSE(overlay.cached_geometry());
  shell.clear_failures();
  shell.fail_requests("position");
  ASSERT_TRUE(overlay.place_capture_overlay(298, 121));
  ASSERT_TRUE(overlay.cached_geometry());
  EXPECT_TRUE(overlay.cached_geometry()->position);  // recorded as applied
  shell.clear_failures();
  shell.clear_requests();
  ASSERT_TRUE(overlay.place_capture_overlay(298, 121));
  EXPECT_TRUE(shell.requests().empty());
}

TEST(CaptureOverlay, FailingStepsEndTheShow) {
  RecordingShell shell;
  CaptureOverlay overlay(shell);
  shell.fail_requests("focusable");
  auto r = overlay.show_capture_overlay(480, 200, true, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "focusable capture false failed");
  ASSERT_TRUE(overlay.card_ready(1));
  overlay.card_drawn(1);
  EXPECT_EQ(shell.count("show"), 0u);
  EXPECT_EQ(shell.count("reveal"), 0u);
  EXPECT_EQ(overlay.overlay_generation(), 1u);
  shell.clear_failures();
  shell.fail_requests("show");
  r = overlay.show_capture_overlay(480, 200, true, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "show unseen capture failed");
  overlay.card_drawn(2);
  EXPECT_EQ(shell.count("reveal"), 0u);
  // A window that cannot come up leaves its card off screen: nothing waiting
  // for it is woken, and it gets no focus.
  shell.clear_failures();
  shell.fail_requests("reveal");
  ASSERT_TRUE(overlay.show_capture_overlay(480, 200, true, true));
  bool woken = false;
  overlay.when_card_drawn(3, [&] { woken = true; });
  overlay.card_drawn(3);
  EXPECT_FALSE(woken);
  EXPECT_FALSE(shell.is_window_visible("capture"));
  EXPECT_EQ(shell.count("focus capture"), 0u);
}

TEST(CaptureOverlay, DelayedHideOnlyHidesItsOwnShow) {
  RecordingShell shell;
  CaptureOverlay overlay(shell);
  ASSERT_TRUE(overlay.show_compact());
  const std::uint64_t first = overlay.overlay_generation();
  ASSERT_TRUE(overlay.card_ready(first));
  overlay.card_drawn(first);
  ASSERT_TRUE(overlay.show_overlay_unfocused());
  shell.clear_requests();
  auto hidden = overlay.hide_overlay_if_current(first);
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(*hidden);
  EXPECT_TRUE(shell.requests().empty());
  EXPECT_TRUE(shell.is_window_visible("capture"));
  hidden = overlay.hide_overlay_if_current(overlay.overlay_generation());
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(*hidden);
  EXPECT_FALSE(shell.is_window_visible("capture"));
}

TEST(CaptureOverlay, PlainShowsLeaveGeometryAlone) {
  RecordingShell shell;
  CaptureOverlay overlay(shell);
  ASSERT_TRUE(overlay.show_overlay_unfocused());
  ASSERT_TRUE(overlay.card_ready(1));
  overlay.card_drawn(1);
  EXPECT_EQ(shell.requests(), (std::vector<std::string>{"focusable capture false", "show unseen capture",
                                                        "focusable capture false", "reveal capture"}));
  shell.clear_requests();
  ASSERT_TRUE(overlay.show_overlay_focused());
  ASSERT_TRUE(overlay.card_ready(2));
  EXPECT_EQ(shell.requests(), (std::vector<std::string>{"focusable capture true", "focus capture"}));
  EXPECT_EQ(overlay.overlay_generation(), 2u);
}

TEST(CaptureOverlay, FitKeepsTheCompactWidthAndTheHeightBounds) {
  RecordingShell shell;
  CaptureOverlay overlay(shell);
  ASSERT_TRUE(overlay.fit_capture_overlay(100));
  EXPECT_EQ(shell.requests()[0], "size capture 298x148");
  ASSERT_TRUE(overlay.fit_capture_overlay(20));
  EXPECT_EQ(overlay.cached_geometry()->height, 121);
  ASSERT_TRUE(overlay.fit_capture_overlay(1000));
  EXPECT_EQ(overlay.cached_geometry()->height, 268);
  EXPECT_EQ(overlay.overlay_generation(), 0u);
}

// The view's height request travels while the pipeline moves on: one that
// arrives after the window was expanded for a review must not shrink it.
TEST(CaptureOverlay, AViewRequestArrivingAfterTheExpandedShowIsDropped) {
  RecordingShell shell;
  CaptureOverlay overlay(shell);
  ASSERT_TRUE(overlay.show_compact());
  ASSERT_TRUE(overlay.fit_capture_overlay_for_view(100));
  EXPECT_EQ(overlay.cached_geometry()->height, 148) << "while compact the view sizes the card";
  ASSERT_TRUE(overlay.show_capture_overlay(kExpandedOverlayWidth, kExpandedOverlayHeight, true, true));
  ASSERT_TRUE(overlay.fit_capture_overlay_for_view(73));
  EXPECT_EQ(overlay.cached_geometry()->width, kExpandedOverlayWidth);
  EXPECT_EQ(overlay.cached_geometry()->height, kExpandedOverlayHeight);
  // The next capture starts compact, and the view's requests count again.
  ASSERT_TRUE(overlay.show_compact());
  ASSERT_TRUE(overlay.fit_capture_overlay_for_view(100));
  EXPECT_EQ(overlay.cached_geometry()->height, 148);
  // The pipeline's own fit (a pending paste) is never dropped.
  ASSERT_TRUE(overlay.show_capture_overlay(kExpandedOverlayWidth, kExpandedOverlayHeight, true, true));
  ASSERT_TRUE(overlay.fit_capture_overlay(100));
  EXPECT_EQ(overlay.cached_geometry()->width, kCompactOverlayWidth);
}

// The card heights asked for while a show waits for its card: over a shown
// window they wait with it and come after the show's own size; over a
// hidden one they apply at once and stay, the show's second placement
// taking the window as it stands.
TEST(CaptureOverlay, HeightsAskedForWhileAShowWaitsComeWithIt) {
  RecordingShell shell;
  CaptureOverlay overlay(shell);
  ASSERT_TRUE(overlay.show_compact());
  ASSERT_TRUE(overlay.fit_capture_overlay_for_view(100));
  ASSERT_TRUE(overlay.card_ready(1));
  overlay.card_drawn(1);
  EXPECT_EQ(overlay.cached_geometry()->height, 148) << "the view's height before the window came up";

  // A review over the compact card; the view's request for the card before
  // it, still on its way, is dropped.
  ASSERT_TRUE(overlay.show_capture_overlay(kExpandedOverlayWidth, kExpandedOverlayHeight, true, true));
  ASSERT_TRUE(overlay.fit_capture_overlay_for_view(73));
  EXPECT_EQ(overlay.cached_geometry()->height, 148) << "the window keeps the card on screen";
  ASSERT_TRUE(overlay.card_ready(2));
  EXPECT_EQ(overlay.cached_geometry()->width, kExpandedOverlayWidth);
  EXPECT_EQ(overlay.cached_geometry()->height, kExpandedOverlayHeight);
  overlay.card_drawn(2, std::pair{480, 200});

  // The saved card after it: compact, and the view's height for it counts
  // though the window is still expanded.
  shell.clear_requests();
  ASSERT_TRUE(overlay.show_compact());
  ASSERT_TRUE(overlay.fit_capture_overlay_for_view(100));
  EXPECT_TRUE(shell.requests().empty()) << "nothing reaches the review on screen";
  ASSERT_TRUE(overlay.card_ready(3));
  EXPECT_EQ(shell.requests(),
            (std::vector<std::string>{"show unseen capture", "size capture 298x148", "position capture 811,932"}));
  overlay.card_drawn(3, std::pair{298, 148});

  // The pipeline's own height for a pending paste, over the card on screen.
  ASSERT_TRUE(overlay.show_overlay_unfocused());
  ASSERT_TRUE(overlay.fit_capture_overlay(40));
  EXPECT_EQ(overlay.cached_geometry()->height, 148);
  ASSERT_TRUE(overlay.card_ready(4));
  EXPECT_EQ(overlay.cached_geometry()->height, 121);
}

TEST(CaptureOverlay, MissingWindowAndPoisonedLock) {
  RecordingShell shell;
  shell.remove_window("capture");
  CaptureOverlay overlay(shell);
  const std::string missing = "録音インジケーターが見つかりません。";
  EXPECT_EQ(overlay.show_compact().error(), missing);
  EXPECT_EQ(overlay.show_overlay_unfocused().error(), missing);
  EXPECT_EQ(overlay.show_overlay_focused().error(), missing);
  EXPECT_EQ(overlay.overlay_generation(), 3u);
  EXPECT_EQ(overlay.hide_capture_overlay().error(), missing);
  EXPECT_EQ(overlay.hide_overlay_if_current(3).error(), missing);
  EXPECT_EQ(overlay.fit_capture_overlay(80).error(), missing);
  EXPECT_TRUE(shell.requests().empty());

  // A window request that throws while the overlay lock is held poisons it.
  struct ThrowingShell : RecordingShell {
    std::expected<void, std::string> hide_window(std::string_view) override { throw std::runtime_error("poison"); }
  } other;
  CaptureOverlay poisoned(other);
  EXPECT_THROW((void)poisoned.hide_capture_overlay(), std::runtime_error);
  const std::string text = "アプリケーションの状態を読み取れませんでした。";
  EXPECT_EQ(poisoned.show_compact().error(), text);
  EXPECT_EQ(poisoned.hide_capture_overlay().error(), text);
  EXPECT_EQ(poisoned.hide_overlay_if_current(0).error(), text);
  EXPECT_EQ(poisoned.overlay_generation(), 0u);
  EXPECT_TRUE(poisoned.fit_capture_overlay(80));  // takes only the cache lock
}

// Shows, hides and resizes from many threads at once: every show is counted,
// a hide of a stale generation never hides, and nothing deadlocks.
TEST(CaptureOverlay, ConcurrentShowsAndHidesStayConsistent) {
  RecordingShell shell;
  CaptureOverlay overlay(shell);
  std::atomic<std::uint64_t> shows{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        switch ((t + i) % 4) {
          case 0:
            ASSERT_TRUE(overlay.show_compact());
            ++shows;
            break;
          case 1:
            ASSERT_TRUE(overlay.show_overlay_unfocused());
            ++shows;
            break;
          case 2: ASSERT_TRUE(overlay.fit_capture_overlay(i % 200)); break;
          case 3: ASSERT_TRUE(overlay.hide_overlay_if_current(overlay.overlay_generation() - 1)); break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(overlay.overlay_generation(), shows.load());
  auto stale = overlay.hide_overlay_if_current(overlay.overlay_generation() - 1);
  ASSERT_TRUE(stale);
  EXPECT_FALSE(*stale);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// The fixture the web front end's tests read as well: both sides must give
// the same card height for a text.
TEST(OverlayGeometry, SharedHeightFixture) {
  const std::string text = testing::read_file(ORVANE_SOURCE_DIR "/common/overlay_height_cases.json");
  const auto fixture = nlohmann::json::parse(text);
  ASSERT_GE(fixture["cases"].size(), 10u);
  for (const auto& c : fixture["cases"]) {
    EXPECT_EQ(overlay_height_for_text(c["text"].get<std::string>()), c["cardHeight"].get<double>())
        << c["name"].get<std::string>();
  }
}

}  // namespace
}  // namespace orvane
