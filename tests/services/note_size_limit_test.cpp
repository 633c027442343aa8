// Approving a review into a note that a file-size limit stops part way, in a
// process started as the program starts its own: the entry is taken back and
// the failure shown, where the signal's default would end the program and
// leave a fragment without its line end.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/process_environment.h"
#include "services/daily_note.h"
#include "services/services_test_support.h"
#include "support/recording_emitter.h"
#include "support/recording_overlay.h"

namespace orvane {
namespace {

using Clock = std::chrono::system_clock;

void set_file_size_limit(rlim_t bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Runs in the death test's own process: prints the message shown and exits 0
// when the note and the review are as they were before the approval.
[[noreturn]] void approve_past_the_limit() {
  int code = 0;
  {
    setenv("TZ", "UTC", 1);
    tzset();
    testing::TempDir dir;
    const auto vault = dir / "vault";
    std::filesystem::create_directories(vault);
    const auto note = vault / "2025-03-07.md";
    const std::string before = "- dictated words 3\n";
    testing::write_file(note, before);

    AppState state{default_app_settings()};
    {
      auto data = state.lock();
      data->current_settings.obsidianFolder = vault.string();
      data->current_settings.noteFormat = "bullet";
      data->current_settings.includeTime = false;
      data->pending_review = PendingReview{};
      data->pending_review->text = "dictated words 4";
    }
    AppPaths paths = testing::paths_in(dir);
    testing::RecordingEmitter events;
    testing::RecordingOverlay overlay;

    set_file_size_signal_aside();
    // The separator and the entry's words fit; its line end does not.
    set_file_size_limit(before.size() + 1 + std::string("- dictated words 4").size());
    save_pending_to_daily_note(
        state, paths, events, overlay, [] {}, [] { return Clock::from_time_t(1741338300); });  // 2025-03-07 09:05 UTC
    set_file_size_limit(RLIM_INFINITY);  // what follows writes freely

    auto shown = events.named("capture-state");
    std::fprintf(stderr, "shown: %s\n", shown.empty() ? "nothing" : shown.back().payload.dump().c_str());
    if (testing::read_file(note) != before) {
      std::fprintf(stderr, "the note changed: %s\n", testing::read_file(note).c_str());
      code = 1;
    }
    if (!state.lock()->pending_review) {
      std::fprintf(stderr, "the review is no longer pending\n");
      code = 1;
    }
  }
  std::fflush(stderr);
  std::exit(code);
}

TEST(NoteUnderAFileSizeLimit, TheEntryIsTakenBackAndTheProgramLivesOn) {
  // A process of its own, started afresh: the limit and the signal's
  // disposition stay out of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(approve_past_the_limit(), ::testing::ExitedWithCode(0),
              "shown: \\{\"phase\":\"error\",\"message\":\"ノートへ追記できませんでした: File too large .os error "
              "27.\"\\}");
}

}  // namespace
}  // namespace orvane
