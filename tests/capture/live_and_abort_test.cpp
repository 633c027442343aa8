/*
 * Runs whole captures through the shortcut handler, where the first call starts a recording and
 * the second stops it and leaves a job running. The live tests use a streaming provider and play
 * its far end through the session channel. The others use a provider that gets the finished file,
 * and hold its call open with transcriber.block so the job can be observed, dismissed or abandoned
 * midway. The job goes on after the handler returns, so results are polled with eventually before
 * they are checked.
 */
#include "capture_doubles.h"

namespace orvane {
namespace {

using testing::CaptureFixture;
using namespace std::chrono_literals;
using testing::eventually;

// The provider setting and live.streams describe the same choice from two sides, so a test that
// changes one has to change the other, as choose_file_provider does.
class LiveJob : public CaptureFixture {
 public:
  void SetUp() override {
    CaptureFixture::SetUp();
    set_settings([](AppSettings& s) { s.transcriptionProvider = "soniox"; });
    live.streams = true;
  }
  // A provider that gets only the finished file.
  void choose_file_provider() {
    set_settings([](AppSettings& s) { s.transcriptionProvider = "openrouter"; });
    live.streams = false;
  }
  // Takes the newest capture state event, so at least one must have been emitted; the caller waits
  // for settled first.
  std::string last_message() { return events.named(kCaptureStateEvent).back().payload.value("message", ""); }
  // Looks at the newest phase only and is false before the first event, so it can be polled from
  // the moment the job starts.
  bool settled(std::string_view phase) {
    auto p = phases();
    return !p.empty() && p.back() == phase;
  }
};

TEST_F(LiveJob, TheLiveTranscriptGoesToTheJobAndChunksFlowWhileRecording) {
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  auto channel = live.channel();
  ASSERT_TRUE(channel);
  ASSERT_EQ(live.asked().size(), 1u);
  EXPECT_EQ(live.asked()[0].provider, "soniox") << "the settings the recording started with";
  EXPECT_EQ(live.asked()[0].sample_rate, 48000u) << "the stream's own format";
  EXPECT_EQ(live.asked()[0].channels, 2u);
  // Both values are exact in binary, so the chunk can be compared for equality; together they make
  // one stereo frame.
  audio.feed({0.25f, 0.5f});
  EXPECT_EQ(live.audio()->chunks(), (std::vector<std::vector<float>>{{0.25f, 0.5f}}));
  EXPECT_FALSE(live.audio()->ended());

  // The second call stops the recording. The session must see the end of audio before the test
  // answers with a transcript, as the job waits for that answer.
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  ASSERT_TRUE(eventually([&] { return live.audio()->ended(); }, 10s, 5ms)) << "end of audio";
  channel->send_result(std::string("ライブの文"));
  ASSERT_TRUE(eventually([&] { return settled("review"); }, 10s, 5ms));
  // A live job still passes through the transcriber, once, with the live text attached to its
  // request.
  ASSERT_EQ(transcriber.seen().size(), 1u);
  EXPECT_EQ(transcriber.seen()[0].live_transcript, "ライブの文");
}

TEST_F(LiveJob, LiveFailuresEndTheJobWithTheirText) {
  struct Case {
    std::function<void(LiveSessionChannel&)> peer;
    std::string message;
  };
  const Case cases[] = {
      {[](LiveSessionChannel& c) { c.take_result_receiver(); }, "Sonioxリアルタイムセッションがすでに終了しています。"},
      {[](LiveSessionChannel& c) { c.drop_result_sender(); }, "Sonioxリアルタイムセッションが終了しました。"},
      {[](LiveSessionChannel& c) { c.send_result(std::unexpected(std::string("Sonioxエラー: 401"))); },
       "Sonioxエラー: 401"},
      // A peer that never answers: the bound ends the wait.
      {[](LiveSessionChannel&) {}, "Sonioxリアルタイムセッションの結果が時間内に届きませんでした。"},
  };
  // A fixture made inside a test body is not set up or torn down by the framework, so each case
  // does both by hand. Fresh state keeps one case's events and files out of the next.
  for (const auto& c : cases) {
    LiveJob f;
    f.SetUp();
    handle_capture_shortcut(f.app, CaptureTarget::Paste, false, std::nullopt);
    auto channel = f.live.channel();
    // The peer acts while the recording still runs, so the stop that follows meets a session that
    // has already failed, or one that stays silent.
    c.peer(*channel);
    handle_capture_shortcut(f.app, CaptureTarget::Paste, false, std::nullopt);
    ASSERT_TRUE(eventually([&] { return f.settled("error"); }, 10s, 5ms)) << c.message;
    EXPECT_EQ(f.last_message(), c.message);
    EXPECT_FALSE(f.busy()) << c.message;
    // A failed live session ends the job before the transcriber is asked, and the recording file
    // goes with it.
    EXPECT_TRUE(f.transcriber.seen().empty());
    EXPECT_TRUE(f.recording_files().empty()) << c.message;
    f.TearDown();
  }
}

TEST_F(LiveJob, AJobInFlightLeavesEscapeToOtherApplications) {
  choose_file_provider();
  transcriber.block = true;  // a slow provider
  handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  // One request seen means the job is now inside the blocked provider call.
  ASSERT_TRUE(eventually([&] { return transcriber.seen().size() == 1; }, 10s, 5ms));
  main.drain();  // whatever the stop asked of the event-loop thread has run
  EXPECT_FALSE(shortcuts.is_registered("Escape"));
  // Slow is not stalled: the dictation goes on to its paste.
  transcriber.block = false;
  ASSERT_TRUE(eventually([&] { return !delivery.delivered_texts().empty(); }, 10s, 5ms));
  EXPECT_TRUE(eventually([&] { return !busy(); }, 10s, 5ms));
  main.drain();
  EXPECT_FALSE(shortcuts.is_registered("Escape"));
  EXPECT_FALSE(state.lock()->pending_paste);
}

TEST_F(LiveJob, DismissalAbortsAStalledJobAndFreesTheShortcuts) {
  choose_file_provider();
  transcriber.block = true;  // a provider that never answers
  handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  ASSERT_TRUE(busy());
  // Stalled means inside the provider call; before it the job just ends early.
  ASSERT_TRUE(eventually([&] { return transcriber.seen().size() == 1; }, 10s, 5ms));
  ASSERT_TRUE(transcriber.seen()[0].cancel) << "the provider call can see the dismissal";
  // The flag is reached through the recorded request, so the same flag can be read before and
  // after the dismissal.
  EXPECT_FALSE(transcriber.seen()[0].cancel->load());
  ASSERT_TRUE(dismiss_pending_delivery(app));
  EXPECT_TRUE(transcriber.seen()[0].cancel->load());
  ASSERT_TRUE(eventually([&] { return !busy() && overlay.calls().back() == "hide"; }, 10s, 5ms));
  // A new capture starts at once; the old job, when it finally returns, leaves it alone.
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  EXPECT_TRUE(recording());
  transcriber.block = false;
  // The count stays at one because the new capture is still recording and has asked for nothing.
  // The empty folder shows that the old job's file is gone.
  ASSERT_TRUE(eventually([&] { return transcriber.seen().size() == 1 && recording_files().empty(); }, 10s, 5ms));
  ASSERT_TRUE(settled_down()) << "the old job never returned";
  EXPECT_TRUE(recording());
  EXPECT_TRUE(delivery.delivered_texts().empty()) << "the aborted dictation is not pasted later";
  auto p = phases();
  EXPECT_EQ(std::count(p.begin(), p.end(), "pasting"), 0);
}

// Unlike the test above, this one does not wait for the provider call, so the dismissal may land
// before it or during it; the outcome must be the same.
TEST_F(LiveJob, DismissalAlsoAbortsAStalledJob) {
  choose_file_provider();
  transcriber.block = true;
  handle_capture_shortcut(app, CaptureTarget::Display, false, "m");
  handle_capture_shortcut(app, CaptureTarget::Display, false, "m");
  ASSERT_TRUE(busy());
  ASSERT_TRUE(dismiss_pending_delivery(app));
  // Checked without polling: busy has to be clear by the time the dismissal returns.
  EXPECT_FALSE(busy());
  transcriber.block = false;
  ASSERT_TRUE(eventually([&] { return recording_files().empty(); }, 10s, 5ms));
  main.drain();
  EXPECT_TRUE(eventually([&] { return !shortcuts.is_registered("Escape"); }, 10s, 5ms));
  EXPECT_TRUE(history.entries().empty());
}

TEST_F(LiveJob, TheExitStepDeletesTheRecordingOfAJobStillInFlight) {
  choose_file_provider();
  transcriber.block = true;
  handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  ASSERT_TRUE(eventually([&] { return transcriber.seen().size() == 1; }, 10s, 5ms));
  ASSERT_EQ(recording_files().size(), 1u);
  app->abandon_running_job();
  EXPECT_TRUE(recording_files().empty()) << "gone before the job itself returns";
  EXPECT_TRUE(transcriber.seen()[0].cancel->load());
  app->abandon_running_job();  // nothing runs any more: nothing to do
  // The provider is never unblocked in this test, so the job must stop counting as running without
  // an answer from it.
  ASSERT_TRUE(eventually([&] { return !app->job_running(); }, 10s, 5ms));
  EXPECT_TRUE(delivery.delivered_texts().empty());
}

}  // namespace
}  // namespace orvane
