/*
 * Appends dictated text to a dated Markdown file and checks the exact bytes, first by calling
 * append_daily_note directly and then through save_pending_to_daily_note. That second path takes
 * the review held in AppState, writes the note, records history, emits a capture-state event, and
 * shows and later hides the overlay. A failure must leave the review held and both files as they
 * were. Time is passed in, as a value or as a clock callback, so file names and stamps are fixed.
 */
#include "services/daily_note.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "services/history_store.h"
#include "services/services_test_support.h"
#include "support/recording_emitter.h"
#include "support/recording_overlay.h"

namespace orvane {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Clock = std::chrono::system_clock;

// 2025-03-07 09:05:00 in UTC; the tests run in UTC.
Clock::time_point at(int hour, int minute, int day = 7) {
  // The constant is midnight of the 7th. at(9, 5) adds 32700 seconds and gives 1741338300, and day
  // 8 adds 86400 more.
  return Clock::from_time_t(1741305600 + (day - 7) * 86400 + hour * 3600 + minute * 60);
}

class DailyNote : public ::testing::Test {
 protected:
  // File name and time stamp are local time, so the zone is pinned and tzset makes the C library
  // take it up. The vault has to exist beforehand because the code under test does not create it.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    std::filesystem::create_directories(vault);
  }
  AppSettings settings(const std::string& format, bool time) {
    AppSettings s = default_app_settings();
    // The folder is padded with blanks, one of them ideographic, so tests that use this setting
    // and succeed also show that it is trimmed.
    s.obsidianFolder = "  " + vault.string() + "\u3000";
    s.noteFormat = format;
    s.includeTime = time;
    return s;
  }
  TempDir dir;
  std::filesystem::path vault = dir / "vault";
};

TEST_F(DailyNote, BytesForEveryFormAndFileState) {
  // One rule explains the expected texts: a note that has content gets a single line end before
  // the new entry. After "前\n" that makes a blank line, after "no line end" it merely ends the
  // line, and an empty or new file gets nothing.
  struct Case {
    const char* format;
    bool time;
    std::optional<std::string> before;  // none: no file yet
    std::string after;
  } cases[] = {
      {"bullet", true, std::nullopt, "- 09:05 本文です\n"},
      {"bullet", false, std::nullopt, "- 本文です\n"},
      {"paragraph", true, std::nullopt, "09:05 本文です\n"},
      {"paragraph", false, std::nullopt, "本文です\n"},
      {"bullet", true, "", "- 09:05 本文です\n"},
      {"paragraph", false, "", "本文です\n"},
      {"bullet", true, "- 08:00 前\n", "- 08:00 前\n\n- 09:05 本文です\n"},
      {"paragraph", false, "前\n", "前\n\n本文です\n"},
      {"bullet", false, "no line end", "no line end\n- 本文です\n"},
      {"paragraph", true, "no line end", "no line end\n09:05 本文です\n"},
  };
  for (const auto& c : cases) {
    auto note = vault / "2025-03-07.md";
    // All cases share one note name, so the last case's file has to go. Removing a file that is
    // not there is no error.
    std::filesystem::remove(note);
    if (c.before) write_file(note, *c.before);
    auto written = append_daily_note(settings(c.format, c.time), " \n本文です\t\n", at(9, 5));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, vault / "2025-03-07.md");
    EXPECT_EQ(read_file(note), c.after) << c.format << " " << c.time << " " << c.before.value_or("<none>");
  }
}

// The marker and the time go before the first line alone; further lines of the same text follow
// without indentation.
TEST_F(DailyNote, TwoSavesAndAMultiLineText) {
  auto s = settings("bullet", true);
  ASSERT_TRUE(append_daily_note(s, "first", at(9, 5)));
  ASSERT_TRUE(append_daily_note(s, "second\nline two", at(9, 40)));
  EXPECT_EQ(read_file(vault / "2025-03-07.md"), "- 09:05 first\n\n- 09:40 second\nline two\n");
}

TEST_F(DailyNote, FolderRefusals) {
  auto s = settings("bullet", false);
  // A folder of nothing but blanks counts as not set, which has a different message from a folder
  // that is missing.
  s.obsidianFolder = " \u3000 ";
  EXPECT_EQ(append_daily_note(s, "x", at(9, 5)).error(), "Obsidianの保存先フォルダを設定してください。");
  s.obsidianFolder = (dir / "missing").string();
  EXPECT_EQ(append_daily_note(s, "x", at(9, 5)).error(), "Obsidianの保存先フォルダが見つかりません。");
  // A mistyped folder must be reported and not quietly created.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  write_file(dir / "file", "x");
  s.obsidianFolder = (dir / "file").string();
  EXPECT_EQ(append_daily_note(s, "x", at(9, 5)).error(), "Obsidianの保存先フォルダが見つかりません。");
  // A folder reached through a link counts.
  std::filesystem::create_directory_symlink(vault, dir / "link");
  s.obsidianFolder = (dir / "link").string();
  EXPECT_TRUE(append_daily_note(s, "x", at(9, 5)));
  // The note name taken by a folder: it cannot be opened.
  std::filesystem::create_directories(vault / "2025-03-08.md");
  // Day 8 is used because the note of the 7th was just written through the link and could be
  // opened.
  EXPECT_EQ(append_daily_note(s, "x", at(9, 5, 8)).error(), "ノートを開けませんでした: Is a directory (os error 21)");
}

TEST_F(DailyNote, AFailedWriteIsReportedAndTakenBack) {
  // A file-size limit stands in for a full disk: a write past it goes in
  // part way, the next one fails.
  struct Case {
    std::optional<std::string> before;  // none: no file yet
    // Limits are counted from the start of the file. The entry "- dictation\n" has 12 bytes: at
    // limit 11 the 10 old bytes and the separator fit and nothing else, at 15 four bytes of the
    // entry go in as well, and at 4 a new file takes "- di".
    rlim_t limit;
    std::string error;
  } cases[] = {
      // The separator fits, the entry does not.
      {"0123456789", 11, "ノートへ追記できませんでした: File too large (os error 27)"},
      // The separator itself fails: the system text alone.
      {"0123456789", 10, "File too large (os error 27)"},
      // Half of the entry fits.
      {"0123456789", 15, "ノートへ追記できませんでした: File too large (os error 27)"},
      {std::nullopt, 4, "ノートへ追記できませんでした: File too large (os error 27)"},
  };
  auto s = settings("bullet", false);
  auto note = vault / "2025-03-07.md";
  for (const auto& c : cases) {
    std::filesystem::remove(note);
    if (c.before) write_file(note, *c.before);
    {
      testing::FileSizeLimit limit(c.limit);
      auto written = append_daily_note(s, "dictation", at(9, 5));
      ASSERT_FALSE(written) << c.limit;
      EXPECT_EQ(written.error(), c.error) << c.limit;
    }
    // Nothing of the failed entry stays; the next one starts clean.
    EXPECT_EQ(read_file(note), c.before.value_or("")) << c.limit;
    ASSERT_TRUE(append_daily_note(s, "next", at(9, 6)));
    // A separator left over from the failed attempt would show up here as one blank line too many.
    EXPECT_EQ(read_file(note), c.before ? *c.before + "\n- next\n" : "- next\n") << c.limit;
  }
}

class Approval : public DailyNote {
 protected:
  void SetUp() override {
    // The base has to run first, as it makes the vault that the settings below point to.
    DailyNote::SetUp();
    auto data = state.lock();
    data->current_settings = settings("bullet", true);
  }
  void hold_review(std::string text, bool proofread = false) {
    PendingReview review;
    review.text = std::move(text);
    review.proofreading_applied = proofread;
    state.lock()->pending_review = std::move(review);
  }
  void approve(Clock::time_point when) {
    // The hide callback just counts, and the clock returns the given moment, so no timer or real
    // time is involved.
    save_pending_to_daily_note(state, paths, events, overlay, [this] { ++hides; }, [when] { return when; });
  }
  std::optional<PendingReview> pending() { return state.lock()->pending_review; }

  AppState state{default_app_settings()};
  AppPaths paths = testing::paths_in(dir);
  testing::RecordingEmitter events;
  testing::RecordingOverlay overlay;
  // Atomic because the double approval test calls approve from two threads.
  std::atomic<int> hides{0};
};

TEST_F(Approval, SavedEntryHistoryAndEvent) {
  hold_review("  承認する本文\n", true);
  approve(at(9, 5));
  EXPECT_EQ(read_file(vault / "2025-03-07.md"), "- 09:05 承認する本文\n");
  EXPECT_FALSE(pending());
  auto listed = load_history(*history_file_path(paths));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].target, "obsidian");
  // History keeps the text as it was held, blanks included, while the note above got it trimmed.
  EXPECT_EQ(listed[0].text, "  承認する本文\n");
  EXPECT_TRUE(listed[0].proofreadingApplied);
  EXPECT_EQ(listed[0].fileName, "2025-03-07.md");
  auto sent = events.events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "capture");
  EXPECT_EQ(sent[0].name, "capture-state");
  EXPECT_EQ(sent[0].payload.dump(), R"({"phase":"saved","fileName":"2025-03-07.md"})");
  EXPECT_EQ(overlay.calls(), std::vector<std::string>{"show 298x121"});
  EXPECT_EQ(hides, 1);
}

// The review stays on screen, expanded and editable, and no delayed hide drops it.
TEST_F(Approval, FailuresKeepTheReviewAndWriteNothing) {
  // Text and folder are spoiled one at a time. The first case has a good folder, so its refusal is
  // due to the text alone.
  struct Case {
    const char* text;
    std::string folder;
    const char* message;
  } cases[] = {
      {" \u3000\n", vault.string(), "本文が空のため保存できません。"},
      {"text", "", "Obsidianの保存先フォルダを設定してください。"},
      {"text", (dir / "nowhere").string(), "Obsidianの保存先フォルダが見つかりません。"},
  };
  for (const auto& c : cases) {
    events.clear();
    hides = 0;
    state.lock()->current_settings.obsidianFolder = c.folder;
    hold_review(c.text);
    approve(at(9, 5));
    ASSERT_TRUE(pending()) << c.message;
    EXPECT_EQ(pending()->text, c.text);
    auto sent = events.named("capture-state");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.dump(), nlohmann::ordered_json({{"phase", "error"}, {"message", c.message}}).dump());
    EXPECT_EQ(hides, 0);
    // The recorded calls are not cleared between cases, hence a look at the last one. It is the
    // larger, focusable size, where a success shows a small one.
    EXPECT_EQ(overlay.calls().back(), "show 480x200 focusable focus");
  }
  EXPECT_FALSE(std::filesystem::exists(vault / "2025-03-07.md"));
  EXPECT_FALSE(std::filesystem::exists(*history_file_path(paths)));
}

TEST_F(Approval, AfterMidnightTheNewDaysFile) {
  hold_review("late");
  // The day comes from the moment of approval, and the seconds are dropped from the stamp.
  approve(at(0, 0, 8) + std::chrono::seconds(30));
  EXPECT_EQ(read_file(vault / "2025-03-08.md"), "- 00:00 late\n");
  EXPECT_FALSE(std::filesystem::exists(vault / "2025-03-07.md"));
  EXPECT_EQ(events.events().at(0).payload["fileName"], "2025-03-08.md");
}

TEST_F(Approval, HistoryOffStillSaves) {
  state.lock()->current_settings.historyEnabled = false;
  hold_review("x");
  approve(at(9, 5));
  EXPECT_TRUE(std::filesystem::exists(vault / "2025-03-07.md"));
  EXPECT_EQ(events.events().at(0).payload["phase"], "saved");
  EXPECT_FALSE(std::filesystem::exists(*history_file_path(paths)));
}

TEST_F(Approval, NothingPendingOrPoisonedDoesNothing) {
  approve(at(9, 5));
  hold_review("x");
  try {
    // The exception unwinds through the held guard, which poisons the state. The approval after it
    // must do nothing although a review is waiting.
    auto guard = state.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  approve(at(9, 5));
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(overlay.calls().empty());
  EXPECT_EQ(hides, 0);
  EXPECT_FALSE(std::filesystem::exists(vault / "2025-03-07.md"));
}

// The shortcut and the button at the same moment: one line, one entry.
TEST_F(Approval, DoubleApprovalWritesOnce) {
  // Repeated because a race may well not show in a single round.
  for (int round = 0; round < 40; ++round) {
    std::filesystem::remove(vault / "2025-03-07.md");
    std::filesystem::remove(*history_file_path(paths));
    events.clear();
    hold_review(fmt::format("round {}", round));
    // Both threads spin on this flag, so that they call approve as nearly together as possible and
    // not one after the other's start.
    std::atomic<bool> go{false};
    auto racer = [&] {
      while (!go) std::this_thread::yield();
      approve(at(9, 5));
    };
    std::thread a(racer), b(racer);
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(read_file(vault / "2025-03-07.md"), fmt::format("- 09:05 round {}\n", round));
    EXPECT_EQ(load_history(*history_file_path(paths)).size(), 1u);
    // The loser finds no review and stays silent; an error event from it would make this 2.
    EXPECT_EQ(events.named("capture-state").size(), 1u);
    EXPECT_FALSE(pending());
  }
}

TEST(NoteFolderPicker, ChosenCancelledAndUnshowable) {
  struct Picker : FolderPicker {
    std::optional<std::filesystem::path> answer;
    std::optional<std::filesystem::path> pick_folder() override { return answer; }
  } picker;
  picker.answer = std::filesystem::path("/home/user/ノート");
  EXPECT_EQ(choose_note_folder(picker), "/home/user/ノート");
  picker.answer = std::filesystem::path("/home/user/bad\xFFname");
  // A Linux path can hold any bytes but JSON text must be UTF-8, so the bad byte becomes U+FFFD. A
  // cancelled dialog gives null and no empty string.
  EXPECT_EQ(choose_note_folder(picker), "/home/user/bad\uFFFDname");
  picker.answer.reset();
  EXPECT_TRUE(choose_note_folder(picker).is_null());
}

}  // namespace
}  // namespace orvane
