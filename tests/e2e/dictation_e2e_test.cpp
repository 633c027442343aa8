// A whole dictation with the built program under the test's X server: a
// private PulseAudio daemon whose pipe source speaks an espeak-ng sentence,
// the review shortcut pressed with xdotool (toggle: once to start, once to
// stop), a local speech server answering the recording, the review approved
// with the same shortcut, and the line in today's note and in the history.
#include <gtest/gtest.h>

#include "e2e/dictation_session.h"

namespace orvane {
namespace {

using namespace e2e;
using testing::eventually;
using testing::run_capture;

// The stand-in speech server, answering every recording with `answer`.
void use_speech_server_stand_in(DictationSession& session, const std::string& answer = kSpokenAnswer) {
  session.write_settings(session.stand_in_settings(FAKE_WHISPER_SERVER, answer));
}

// The environment of the program's web process, its entries NUL-separated.
std::string web_process_environment(pid_t program) {
  const auto web = children_named(program, "WebKitWebProces");  // the name as the kernel cuts it
  return web.empty() ? std::string() : read_file("/proc/" + std::to_string(web.front()) + "/environ");
}

TEST_F(Dictation, SpokenSentenceIsReviewedAndLandsInTodaysNoteAndTheHistory) {
  DictationSession session;
  auto microphone = microphone_for(session);
  ASSERT_TRUE(microphone);

  use_speech_server_stand_in(session);

  // Start: the compact recording overlay comes up.
  auto recording = start_recording(session);
  ASSERT_TRUE(recording);
  microphone->speak();
  step("speaking");
  ASSERT_TRUE(eventually([&] { return microphone->spoken_with_silence(1s); }));

  step("spoken");
  EXPECT_TRUE(save_settled_window_png(*recording, std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-recording.png"));
  // Stop: the speech server gets the file, and the review comes up expanded.
  auto review = stop_for_review(session);
  ASSERT_TRUE(review);
  ASSERT_TRUE(eventually([&] { return read_file(session.server_log()).find("\"inference\"") != std::string::npos; }))
      << "the speech server got no request";
  EXPECT_TRUE(save_settled_window_png(*review, std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-review.png"));

  step("review shown");
  // The engine in the web process collects fully at every collection, which
  // the memory releases between dictations rely on.
  const std::string web_environment = '\0' + web_process_environment(session.program());
  EXPECT_NE(web_environment.find('\0' + std::string("JSC_useGenerationalGC=0") + '\0'), std::string::npos);
  // The recording the server received carries the spoken sentence.
  const std::string uploaded = read_file(session.server_log().string() + ".file");
  EXPECT_GT(wav_peak(uploaded), 1000) << "the upload holds " << uploaded.size() << " bytes of silence";
  EXPECT_GT(uploaded.size(), 16000u * 2);

  // Approve with the same shortcut while the review is on screen; nothing
  // is stored before.
  ASSERT_NO_FATAL_FAILURE(approve_into_note_and_history(session, kSpokenAnswer));
  if (auto shown = shown_window(session.program(), [](const Geometry&) { return true; })) {
    (void)save_window_png(*shown, std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-saved.png");
  }

  // The program ends cleanly and takes its speech server with it.
  const auto servers = session.server_pids();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
  EXPECT_TRUE(eventually([&] { return !alive(servers[0]); }, 20s));
  step("program ended");
}

// The default paste shortcut, Control+Super, is a chord of modifiers that no
// grab can hold; the program's chord hook sees it. No application has the
// focus on this bare X server, so the text waits as a pending paste on
// screen (drag and drop is on by default) until Escape dismisses it. The
// answer runs to several lines, so its card is taller than the recording's.
TEST_F(Dictation, TheControlSuperChordRecordsAPasteThatWaitsOnScreen) {
  DictationSession session;
  auto microphone = microphone_for(session);
  ASSERT_TRUE(microphone);
  use_speech_server_stand_in(session,
                             "今日は良い天気ですね。明日も晴れるそうなので、朝から公園を散歩しようと思います。");

  constexpr const char* kChord = "ctrl+super";  // toggle: once to start, once to stop
  ASSERT_TRUE(start_recording(session, kChord));
  microphone->speak();
  ASSERT_TRUE(eventually([&] { return microphone->spoken_with_silence(1s); }));
  run_capture(std::string("xdotool key --clearmodifiers ") + kChord);

  // The paste-ready card: compact, and taller than the bare card for its text.
  std::optional<std::string> ready;
  ASSERT_TRUE(eventually([&] {
    ready = shown_window(session.program(), [](const Geometry& g) { return compact(g) && g.height > 121; });
    return ready.has_value();
  })) << session.log_tail();
  EXPECT_NE(read_file(session.server_log()).find("\"inference\""), std::string::npos);
  EXPECT_TRUE(save_settled_window_png(*ready, std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-paste-ready.png"));
  EXPECT_FALSE(history_text(session, "paste")) << "kept in the history once it is delivered, not before";

  run_capture("xdotool key Escape");
  EXPECT_TRUE(eventually([&] { return hidden(session.program()); })) << session.log_tail();
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

// The real whisper-server with a tiny model of random weights: it answers
// some text (a review, approved into the note) or none (the "nothing
// detected" error, after which the overlay hides on its own).
TEST_F(Dictation, RealSpeechServerWithATinyModelAnswersTheRecording) {
  if (!std::filesystem::exists(REAL_WHISPER_SERVER)) GTEST_SKIP() << "whisper-server is not built (scripts/setup)";
  DictationSession session;
  auto microphone = microphone_for(session);
  ASSERT_TRUE(microphone);
  const auto model = session.dir() / "tiny-random.bin";
  ASSERT_EQ(std::system((std::string("'") + TINY_MODEL_MAKER + "' '" + model.string() + "'").c_str()), 0);
  session.write_settings(REAL_WHISPER_SERVER, model);
  ASSERT_TRUE(start_recording(session));
  microphone->speak();
  ASSERT_TRUE(eventually([&] { return microphone->spoken_with_silence(1s); }));
  run_capture(std::string("xdotool key --clearmodifiers ") + kReviewKey);

  std::optional<std::string> review;
  ASSERT_TRUE(eventually(
      [&] {
        review = shown_window(session.program(), expanded);
        return review.has_value() || hidden(session.program());
      },
      60s))
      << "neither a review nor an error\n"
      << session.log_tail();
  if (!review) {
    EXPECT_FALSE(history_text(session, "obsidian"));
    EXPECT_EQ(session.stop(), 128 + SIGTERM);
    GTEST_SKIP() << "the random model heard nothing in this recording";
  }
  EXPECT_TRUE(save_settled_window_png(*review, std::filesystem::path(ORVANE_ARTIFACT_DIR) / "e2e-review-whisper.png"));
  run_capture(std::string("xdotool key --clearmodifiers ") + kReviewKey);
  const auto note = session.vault() / today_note_name();
  ASSERT_TRUE(eventually([&] { return !read_file(note).empty(); })) << session.log_tail();
  std::optional<std::string> stored;
  ASSERT_TRUE(eventually([&] { return (stored = history_text(session, "obsidian")).has_value(); }));
  EXPECT_FALSE(stored->empty());
  EXPECT_EQ(read_file(note), "- " + *stored + "\n");

  const auto servers = children_named(session.program(), "whisper-server");
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
  const bool ended = eventually([&] { return !alive(servers[0]); }, 20s);
  if (!ended) kill(servers[0], SIGKILL);
  EXPECT_TRUE(ended) << "the speech server outlived the program";
}

}  // namespace
}  // namespace orvane
