// Dragging the waiting paste out of the capture card, over recording doubles
// of the shell and of the native drag.
#include <limits>

#include "capture/drag_paste.h"
#include "capture_doubles.h"
#include "support/recording_shell.h"

namespace orvane {
namespace {

using testing::CaptureFixture;
using namespace std::chrono_literals;
using testing::eventually;
using End = DragSource::End;

// Answers as its fields say; drag_text records what it was given and runs
// `during` as the drag's own loop would, meanwhile.
class FakeDragSource : public DragSource {
 public:
  // The defaults describe a drag that succeeds: button held, a 64x64 token window and a drop at
  // the end. Tests change just the field they are about.
  std::optional<Pointer> at = Pointer{100, 50, true};
  std::optional<Size> size = Size{64, 64};
  std::expected<End, std::string> result = End::Dropped;
  std::function<void()> during;
  // When set, the drag ends only through the cancel callback, and result is ignored.
  bool end_on_cancel_request = false;

  int drags = 0;
  std::string text;
  std::optional<Follower> follower;
  std::vector<std::string> click_through;

  std::optional<Pointer> pointer() override { return at; }
  std::optional<Size> window_size(std::string_view) override { return size; }
  std::expected<void, std::string> pass_clicks_through(std::string_view label) override {
    click_through.emplace_back(label);
    return {};
  }
  std::expected<End, std::string> drag_text(const std::string& t, const std::optional<Follower>& f,
                                            const std::function<bool()>& cancel_requested) override {
    ++drags;
    // Stored before `during` runs; a nested call that got this far would overwrite them and raise
    // the count.
    text = t;
    follower = f;
    if (during) during();
    if (end_on_cancel_request) {
      // EXPECT because ASSERT needs a function returning void. If no cancel comes in 10 seconds
      // the test fails but still gets an answer.
      EXPECT_TRUE(eventually(cancel_requested, 10s, 5ms));
      return End::Cancelled;
    }
    return result;
  }
};

class DragPaste : public CaptureFixture {
 public:
  void SetUp() override {
    // The base goes first: set_settings works on state that it prepares.
    CaptureFixture::SetUp();
    set_settings([](AppSettings& s) { s.pasteDragDropEnabled = true; });
  }
  // Builds by hand the state a refused paste leaves: overlay shown, text pending under that show's
  // generation, app busy. Calling it again replaces the waiting paste, which the replacement test
  // relies on.
  std::uint64_t park_paste(std::string text = "待機中の本文") {
    (void)overlay.show_overlay_focused();
    const auto gen = overlay.overlay_generation();
    auto g = state.lock();
    g->pending_paste = PendingPaste{std::move(text), gen, false, false};
    g->busy = true;
    return gen;
  }
  std::expected<std::string, std::string> drag() { return drag_pending_paste(app, shell, source, "blue", "#123456"); }
  // Returns a copy, so the lock is released before the caller looks at it. Check that it has a
  // value before using ->.
  std::optional<PendingPaste> pending() { return state.lock()->pending_paste; }

  testing::RecordingShell shell;
  FakeDragSource source;
};

// A CR LF pair counts as one line end, and a lone CR or LF as one each. So CR, CR LF, LF becomes
// three CR LF pairs, and text already in that form is unchanged.
TEST(DragLineEnds, EveryLineEndBecomesCrLf) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd"},
      {"a\r\nb", "a\r\nb"},
      {"\r\r\n\n", "\r\n\r\n\r\n"},
      {"行1\n行2\r", "行1\r\n行2\r\n"},
      {"", ""},
      {"no line end", "no line end"},
  };
  // PrintToString escapes the line ends, which would otherwise be invisible in a failure message.
  for (const auto& [in, want] : cases) EXPECT_EQ(with_crlf_line_ends(in), want) << ::testing::PrintToString(in);
}

TEST_F(DragPaste, RefusalsLeaveThePasteAndTheTokenAlone) {
  EXPECT_EQ(drag().error(), "ドラッグ待機中の本文が見つかりません。");

  park_paste();
  set_settings([](AppSettings& s) { s.pasteDragDropEnabled = false; });
  EXPECT_EQ(drag().error(), "ドラッグ＆ドロップは設定で無効になっています。");
  EXPECT_FALSE(pending()->in_use);

  set_settings([](AppSettings& s) { s.pasteDragDropEnabled = true; });
  // The lock lives only until the end of this statement, leaving it free for the drag on the next
  // line.
  state.lock()->pending_paste->in_use = true;  // an auto-paste holds it
  EXPECT_EQ(drag().error(), "自動貼り付けを確認中です。");
  // The mark belongs to whoever set it, so a refused drag must not clear it.
  EXPECT_TRUE(pending()->in_use);

  EXPECT_TRUE(shell.requests().empty());
  EXPECT_EQ(windows.hides.load(), 0);
  EXPECT_EQ(source.drags, 0);
  EXPECT_EQ(app->drag_state.load(), 0);
}

TEST_F(DragPaste, TheTokenIsPlacedCentredOnThePointerShownAndFollowsTheDrag) {
  park_paste();
  ASSERT_EQ(drag().value(), "dropped");
  // The token is centred by taking half its size from the pointer: 100 - 32 = 68 and 50 - 32 = 18.
  // It is made unfocusable and placed before it is shown, then placed once more afterwards.
  EXPECT_EQ(shell.requests(), (std::vector<std::string>{"focusable drag-token false", "position drag-token 68,18",
                                                        "show drag-token", "position drag-token 68,18"}));
  EXPECT_EQ(source.click_through, std::vector<std::string>{"drag-token"});
  const auto token_events = events.named(kDragTokenStateEvent);
  ASSERT_EQ(token_events.size(), 1u);
  EXPECT_EQ(token_events[0].target, "*");
  EXPECT_EQ(token_events[0].payload.dump(), R"({"accentColor":"blue","customAccentColor":"#123456"})");
  ASSERT_TRUE(source.follower);
  EXPECT_EQ(source.follower->window, 0x3u);
  // The follower holds the same half-size offsets, so the token stays centred as the pointer
  // moves.
  EXPECT_EQ(source.follower->dx, -32);
  EXPECT_EQ(source.follower->dy, -32);
  EXPECT_EQ(app->drag_token_generation.load(), 2u) << "raised to show, and once more by the hide";
  EXPECT_EQ(windows.hides.load(), 1);
}

TEST_F(DragPaste, ATokenNearTheLimitsSaturatesAndAMissingOneLeavesTheDragWithout) {
  park_paste();
  // Half the token's width is more than the 5 units left above the minimum, so x stops at the
  // minimum instead of wrapping. y is ordinary: 10 - 32 = -22.
  source.at = DragSource::Pointer{std::numeric_limits<std::int32_t>::min() + 5, 10, true};
  source.size = DragSource::Size{65, 64};
  ASSERT_EQ(drag().value(), "dropped");
  EXPECT_EQ(shell.requests().at(1),
            fmt::format("position drag-token {},-22", std::numeric_limits<std::int32_t>::min()));

  // Without the window the text is still dropped, and the hide is unconditional.
  shell.clear_requests();
  shell.remove_window("drag-token");
  park_paste("二回目");
  const auto before = app->drag_token_generation.load();
  ASSERT_EQ(drag().value(), "dropped");
  EXPECT_TRUE(shell.requests().empty());
  EXPECT_FALSE(source.follower);
  // Still the one event from the first drag; a token that cannot be shown is not announced.
  EXPECT_TRUE(events.named(kDragTokenStateEvent).size() == 1u);
  // Raised once, by the hide alone; a drag whose token is shown raises it twice.
  EXPECT_EQ(app->drag_token_generation.load(), before + 1);

  // A show that fails ends the showing: no token, the drag goes on.
  shell.clear_requests();
  testing::RecordingShell failing;
  failing.fail_requests("show");
  park_paste("三回目");
  ASSERT_EQ(drag_pending_paste(app, failing, source, "blue", "").value(), "dropped");
  EXPECT_FALSE(source.follower);
  // All three drags count as completed pastes, with or without a token.
  EXPECT_EQ(history.entries().size(), 3u);
}

// Escape gives the paste up for good, while a drag that finds no target, fails or never starts
// leaves it waiting with the overlay still visible. Only a drop goes into the history.
TEST_F(DragPaste, EachWayTheDragEndsLeavesThePasteAsItShould) {
  struct Case {
    const char* name;
    std::expected<End, std::string> result;
    bool button_down;
    std::expected<std::string, std::string> want;
    bool paste_waits;  // still pending, free for the next drag
    bool overlay_visible;
  };
  const Case cases[] = {
      {"dropped", End::Dropped, true, "dropped", false, false},
      {"Escape", End::Escape, true, "cancelled", false, false},
      {"no target", End::Cancelled, true, "cancelled", true, true},
      {"button already up", End::Dropped, false, "cancelled", true, true},
      {"drag failed", std::unexpected(std::string("no X display")), true,
       std::unexpected(std::string("ドラッグ&ドロップに失敗しました: no X display")), true, true},
  };
  for (const auto& c : cases) {
    DragPaste f;
    f.SetUp();
    f.park_paste("一行目\n二行目");
    f.source.result = c.result;
    f.source.at->primary_down = c.button_down;
    EXPECT_EQ(f.drag(), c.want) << c.name;
    // With the button already up the native drag is not started at all, so the Dropped result set
    // for that row is never used.
    EXPECT_EQ(f.source.drags, c.button_down ? 1 : 0) << c.name;
    if (c.button_down) {
      EXPECT_EQ(f.source.text, "一行目\r\n二行目") << c.name;
    }
    EXPECT_EQ(f.app->drag_state.load(), 0) << c.name;
    const auto p = f.pending();
    EXPECT_EQ(p.has_value(), c.paste_waits) << c.name;
    if (p) {
      EXPECT_FALSE(p->in_use) << c.name;
    }
    EXPECT_EQ(f.overlay.visible(), c.overlay_visible) << c.name;
    // The app stays busy exactly as long as the paste waits.
    EXPECT_EQ(f.busy(), c.paste_waits) << c.name;
    const auto entries = f.history.entries();
    if (c.want == std::expected<std::string, std::string>("dropped")) {
      ASSERT_EQ(entries.size(), 1u) << c.name;
      EXPECT_EQ(entries[0].target, "paste");
      EXPECT_EQ(entries[0].text, "一行目\n二行目") << "the history keeps the text as it was";
    } else {
      EXPECT_TRUE(entries.empty()) << c.name;
    }
    EXPECT_GE(f.windows.hides.load(), 1) << c.name << ": the token is hidden";
    f.TearDown();
  }
}

TEST_F(DragPaste, BlankTextsAndASecondDragAreRefusedAndFreeThePaste) {
  // An ideographic space and a line feed count as blank too, not only ASCII spaces.
  park_paste(" \u3000\n");
  EXPECT_EQ(drag().error(), "ドラッグする本文が空です。");
  EXPECT_FALSE(pending()->in_use);
  // This refusal comes after the paste was claimed, so it passes through the token hide, unlike
  // the early refusals above.
  EXPECT_EQ(windows.hides.load(), 1);

  park_paste();
  app->drag_state = 1;  // a drag the state knows of, whatever it is
  EXPECT_EQ(drag().error(), "別のドラッグ操作が進行中です。");
  // The claim on the paste is given back, but drag_state stays at 1 because it belongs to the
  // other drag.
  EXPECT_FALSE(pending()->in_use);
  EXPECT_EQ(app->drag_state.load(), 1);
  EXPECT_EQ(source.drags, 0);
}

TEST_F(DragPaste, WhileTheDragRunsASecondCommandIsRefusedAndADismissalCancelsIt) {
  park_paste();
  std::expected<std::string, std::string> second;
  source.during = [&] {
    // Called from inside the running drag on the same thread, so the outer call must not hold the
    // state lock here. The refusal names auto-paste because the in_use mark is checked before
    // drag_state.
    second = drag();
    EXPECT_EQ(app->drag_state.load(), 1);
    EXPECT_TRUE(pending()->in_use);
    // The Escape shortcut or the page's dismissal while the drag runs.
    (void)dismiss_pending_delivery(app);
  };
  source.end_on_cancel_request = true;
  EXPECT_EQ(drag().value(), "cancelled");
  EXPECT_EQ(second.error(), "自動貼り付けを確認中です。");
  // The dismissal took the paste away, so the cancelled drag has nothing to put back, unlike a
  // drag that merely found no target.
  EXPECT_FALSE(pending());
  EXPECT_EQ(app->drag_state.load(), 0);
  EXPECT_FALSE(overlay.visible());
  EXPECT_TRUE(history.entries().empty());
}

TEST_F(DragPaste, AReplacedPasteIsNeitherCompletedNorFreedByTheOldDrag) {
  park_paste("古い");
  // Swaps the waiting paste during the drag. The source then reports a drop, yet the call must
  // fail and leave the new text pending, with nothing added to the history.
  source.during = [&] { park_paste("新しい"); };
  EXPECT_EQ(drag().error(), "ドラッグ待機中の本文が変更されました。");
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->text, "新しい");
  EXPECT_TRUE(history.entries().empty());
}

}  // namespace
}  // namespace orvane
