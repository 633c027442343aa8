// The pipeline joined to the real providers, talking to wire-level fakes on
// loopback: OpenRouter's transcription endpoint and Soniox's real-time socket.
#include "compose/capture_joins.h"
#include "capture/capture_doubles.h"
#include "fakes/fake_provider_server.h"
#include "providers/hostile_ws_peer.h"
#include "providers/local_server.h"
#include "services/history_store.h"
#include "support/silent_peer.h"

#include <fstream>

#include "no_engine.h"

namespace orvane {
namespace {

using fakes::FakeProviderServer;
using fakes::FakeReply;
using fakes::WsAction;
using fakes::WsFrameRecord;
using namespace std::chrono_literals;
using testing::eventually;

using testing::NoEngine;

// Swaps the fixture's transcriber and live transcription for the provider-backed ones and points
// them at a fake server on loopback. A test presses the shortcut to start, feeds samples and
// presses again to stop. The outcome comes back as capture state events, whose phases settled()
// reads.
class CaptureJoins : public testing::CaptureFixture {
 public:
  void adjust(CaptureServices& s) override {
    ProviderOptions o;
    o.endpoints.openrouter_api_base = fake.http_url("/api/v1");
    o.endpoints.soniox_api_base = fake.http_url();
    o.endpoints.soniox_realtime_url = fake.ws_url();
    // Runs after the fake's addresses are filled in and before the options move into the context,
    // so a derived fixture can replace any of them.
    tune(o);
    // Each key names the id it was read by.
    ctx = std::make_unique<ProviderContext>(
        state, events, provider_runtime,
        [this](std::string_view id) -> std::expected<std::string, std::string> {
          // Keys may be looked up on a provider thread while the test runs on its own, hence the
          // lock. The id "soniox" yields "soniox-test-key", which the start message of a live
          // session must then carry.
          std::lock_guard lock(keys_mutex);
          keys_read.emplace_back(id);
          return std::string(id) + "-test-key";
        },
        engine, std::move(o));
    transcriber_join = std::make_unique<ProviderTranscriber>(*ctx);
    live_join = std::make_unique<ProviderLiveTranscription>(*ctx);
    // The services take plain pointers. The fixture keeps ownership, and both joins refer to the
    // context made before them.
    s.transcriber = transcriber_join.get();
    s.live = live_join.get();
    // Shorter than the 30 seconds the tests poll for, so a stalled session shows up as an error
    // phase with a message and not as a bare timeout.
    s.timings.live_result_bound = std::chrono::seconds(20);
  }
  virtual void tune(ProviderOptions&) {}
  void TearDown() override {
    // The pipeline goes down first, while the provider threads that its jobs may be waiting on are
    // still running.
    CaptureFixture::TearDown();
    provider_runtime.stop();
  }
  bool settled(std::string_view phase) {
    auto p = phases();
    // Only the latest phase counts, so a phase passed through on the way does not match. Before
    // the first event the list is empty and the answer is false.
    return !p.empty() && p.back() == phase;
  }

  FakeProviderServer fake;
  std::mutex keys_mutex;
  std::vector<std::string> keys_read;  // under keys_mutex
  NoEngine engine;
  std::unique_ptr<ProviderContext> ctx;
  std::unique_ptr<ProviderTranscriber> transcriber_join;
  std::unique_ptr<ProviderLiveTranscription> live_join;
  // Last, so it goes first: a session still waiting on its peer holds the context.
  TaskRuntime provider_runtime{2, 2};
};

TEST_F(CaptureJoins, ARecordingIsTranscribedByTheOpenRouterEndpoint) {
  // The spaces and the line break around the text are there to be trimmed: the review must show
  // ファイルから alone.
  fake.on("POST", "/api/v1/audio/transcriptions", {FakeReply{200, R"({"text":"  ファイルから\n"})"}});
  set_settings([](AppSettings& s) {
    s.proofreadingEnabled = false;
    s.transcriptionProvider = "openrouter";
  });
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  audio.feed(std::vector<float>(4800, 0.1f));
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  // Waiting for either phase ends the wait at once on a failure, and the payload printed below
  // then gives the cause.
  ASSERT_TRUE(eventually([&] { return settled("review") || settled("error"); }, std::chrono::seconds(30), 5ms));
  auto payload = events.named(kCaptureStateEvent).back().payload;
  ASSERT_EQ(payload["phase"], "review") << payload.dump();
  EXPECT_EQ(payload["text"], "ファイルから");
  EXPECT_EQ(fake.requests_to("POST", "/api/v1/audio/transcriptions").size(), 1u);
  EXPECT_TRUE(recording_files().empty());
}

TEST_F(CaptureJoins, TheLiveSessionStreamsTheMicrophoneAndItsResultIsTheText) {
  fake.set_ws_script([](const WsFrameRecord* f, std::size_t) -> std::vector<WsAction> {
    // An empty text frame is how the client marks the end of audio. The script answers that frame
    // alone, so the result can only come after the recording has stopped.
    if (f && !f->binary && f->data.empty())
      return {WsAction::text(R"({"tokens":[{"text":"ライブ結果","is_final":true}],"finished":true})")};
    return {};
  });
  set_settings([](AppSettings& s) {
    s.proofreadingEnabled = false;
    s.transcriptionProvider = "soniox";
    s.sonioxMode = "realtime";
    // Blank on purpose: the start message below must carry stt-rt-v5 instead. The padded language
    // must arrive there as "ja".
    s.sonioxModel = " \t";
    s.transcriptionLanguage = " ja ";
  });
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  audio.feed({0.5f, -0.5f});
  // Two frames are the start message and the first audio, so sound is known to have been streamed
  // before the second press stops the recording.
  ASSERT_TRUE(eventually([&] { return fake.frames().size() >= 2; }, 10s, 5ms));
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  ASSERT_TRUE(eventually([&] { return settled("review") || settled("error"); }, std::chrono::seconds(30), 5ms));
  auto payload = events.named(kCaptureStateEvent).back().payload;
  ASSERT_EQ(payload["phase"], "review") << payload.dump();
  EXPECT_EQ(payload["text"], "ライブ結果");
  auto frames = fake.frames();
  // At least the start message, one block of audio and the empty frame that ends it.
  ASSERT_GE(frames.size(), 3u);
  // Started from Soniox's own settings, its own key and the microphone's format.
  EXPECT_EQ(frames[0].data,
            R"({"api_key":"soniox-test-key","audio_format":"pcm_s16le","enable_endpoint_detection":true,)"
            R"("language_hints":["ja"],"model":"stt-rt-v5","num_channels":2,"sample_rate":48000})");
  EXPECT_TRUE(frames[1].binary);
  EXPECT_EQ(frames.back().data, "") << "the end of audio";
}

TEST_F(CaptureJoins, OnlyARecordingWhoseProviderStreamsOpensALiveSessionOrReadsAKey) {
  struct Case {
    const char* provider;
    const char* mode;
    bool live;
  };
  for (const auto& c : {Case{"soniox", "realtime", true}, Case{"soniox", "async", false},
                        Case{"openrouter", "realtime", false}, Case{"whisper.cpp", "realtime", false}}) {
    SCOPED_TRACE(std::string(c.provider) + "/" + c.mode);
    AppSettings s = default_app_settings();
    s.transcriptionProvider = c.provider;
    s.sonioxMode = c.mode;
    // Called directly, without a recording. A null channel means that this provider and mode do
    // not stream.
    auto channel = live_join->start_session(s, 16000, 1);
    EXPECT_EQ(channel != nullptr, c.live);
    if (channel) channel->end_audio();
  }
  // The connection is made in the background after start_session returns, so it is polled for.
  EXPECT_TRUE(eventually([&] { return fake.ws_connections() == 1u; }, 10s, 5ms));
  std::lock_guard lock(keys_mutex);
  // One entry for four calls: the three refused combinations return before any key is looked up.
  EXPECT_EQ(keys_read, std::vector<std::string>{"soniox"});
}

TEST_F(CaptureJoins, AStalledLiveSessionEndsAtTheBound) {
  fake.set_ws_script([](const WsFrameRecord*, std::size_t) -> std::vector<WsAction> { return {}; });  // never answers
  set_settings([](AppSettings& s) {
    s.transcriptionProvider = "soniox";
    s.sonioxMode = "realtime";
  });
  // Replaces the 20 seconds set in adjust, so that the bound is reached quickly. The peer accepts
  // the session but sends no result.
  app->services.timings.live_result_bound = std::chrono::milliseconds(500);
  handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  ASSERT_TRUE(eventually([&] { return settled("error"); }, std::chrono::seconds(30), 5ms));
  EXPECT_EQ(events.named(kCaptureStateEvent).back().payload["message"],
            "Sonioxリアルタイムセッションの結果が時間内に届きませんでした。");
  EXPECT_FALSE(busy());
}

TEST_F(CaptureJoins, ADismissedSonioxFileJobStillDeletesWhatItMade) {
  fake.on("POST", "/v1/files", {FakeReply{201, R"({"id":"file-1"})"}});
  fake.on("POST", "/v1/transcriptions", {FakeReply{201, R"({"id":"tr-1"})"}});
  // The job never gets past "processing", so it is still asking for the status when the dismissal
  // comes.
  fake.on("GET", "/v1/transcriptions/tr-1", {FakeReply{200, R"({"status":"processing"})"}});
  fake.on("DELETE", "/v1/transcriptions/tr-1", {FakeReply{204, ""}});
  fake.on("DELETE", "/v1/files/file-1", {FakeReply{204, ""}});
  set_settings([](AppSettings& s) {
    s.transcriptionProvider = "soniox";
    s.sonioxMode = "async";
    s.proofreadingEnabled = false;
  });
  handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  audio.feed(std::vector<float>(4800, 0.1f));
  handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  // The first status request proves that both file-1 and tr-1 exist by now, so both have to be
  // deleted.
  ASSERT_TRUE(eventually([&] { return !fake.requests_to("GET", "/v1/transcriptions/tr-1").empty(); },
                         std::chrono::seconds(30), 5ms));
  ASSERT_TRUE(dismiss_pending_delivery(app));
  EXPECT_FALSE(busy()) << "the user waits for no clean-up";
  auto deleted = [&] {
    // Exactly one request each: a missing deletion fails, and so does a repeated one.
    return fake.requests_to("DELETE", "/v1/transcriptions/tr-1").size() == 1 &&
           fake.requests_to("DELETE", "/v1/files/file-1").size() == 1;
  };
  EXPECT_TRUE(eventually(deleted, std::chrono::seconds(30), 5ms)) << "the recording stayed with the service";
  EXPECT_TRUE(eventually([&] { return recording_files().empty(); }, 10s, 5ms));
  const auto p = phases();
  EXPECT_EQ(std::count(p.begin(), p.end(), "error"), 0) << "a dismissed dictation ends quietly";
}

// OpenRouter's endpoint is a peer that takes every request and never answers.
class SilentProvider : public CaptureJoins {
 public:
  void tune(ProviderOptions& o) override {
    o.endpoints.openrouter_api_base = silent.url("/api/v1");
    o.timings.connect_timeout = std::chrono::seconds(5);
    // The stand-in listens on loopback, where the bound for this machine applies.
    o.timings.stall_limit = o.timings.loopback_stall_limit = stall_limit;
  }
  void SetUp() override {
    CaptureJoins::SetUp();
    set_settings([](AppSettings& s) {
      s.proofreadingEnabled = false;
      s.transcriptionProvider = "openrouter";
    });
  }
  // Returns as soon as the recording has stopped, with the transcription still under way. Callers
  // wait for the outcome they expect.
  void dictate() {
    handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
    audio.feed(std::vector<float>(480, 0.1f));
    handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  }
  long errors() {
    auto p = phases();
    // Counts over all phases since the events were last cleared, so the number grows from one
    // dictation to the next.
    return std::count(p.begin(), p.end(), "error");
  }
  // The same pipeline and run times, now with a peer that answers.
  void deliver_from_a_healthy_peer() {
    fake.on("POST", "/api/v1/audio/transcriptions", {FakeReply{200, R"({"text":"届いた文"})"}});
    ProviderOptions o;
    o.endpoints.openrouter_api_base = fake.http_url("/api/v1");
    // The new context shares provider_runtime with the silent one. Delivery therefore also shows
    // that the earlier requests gave their threads back.
    healthy_ctx = std::make_unique<ProviderContext>(
        state, events, provider_runtime,
        [](std::string_view) -> std::expected<std::string, std::string> { return std::string("test-key"); }, engine,
        std::move(o));
    healthy = std::make_unique<ProviderTranscriber>(*healthy_ctx);
    // The pipeline keeps this plain pointer after the function returns, which is why the context
    // and the transcriber are members and not locals.
    app->services.transcriber = healthy.get();
    dictate();
    ASSERT_TRUE(eventually([&] { return !delivery.delivered_texts().empty(); }, std::chrono::seconds(30), 5ms))
        << events.named(kCaptureStateEvent).back().payload.dump();
    // Only the part up to the bar is compared; what the delivery double records after it does not
    // matter here.
    EXPECT_EQ(delivery.delivered_texts().front().substr(0, std::string("届いた文|").size()), "届いた文|");
    EXPECT_TRUE(eventually([&] { return !busy(); }, 10s, 5ms));
  }

  std::chrono::milliseconds stall_limit{300};
  testing::SilentPeer silent;
  std::unique_ptr<ProviderContext> healthy_ctx;
  std::unique_ptr<ProviderTranscriber> healthy;
};

TEST_F(SilentProvider, EachDictationAgainstASilentPeerEndsInAnErrorAndTheNextOneStillWorks) {
  // Ten rounds are well beyond the two and two threads of provider_runtime, so requests that kept
  // their threads would stop the loop early.
  for (long i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    dictate();
    ASSERT_TRUE(eventually([&] { return errors() == i; }, std::chrono::seconds(30), 5ms))
        << events.named(kCaptureStateEvent).back().payload.dump();
    const std::string message = events.named(kCaptureStateEvent).back().payload["message"];
    EXPECT_TRUE(message.starts_with("OpenRouterへ接続できませんでした: ")) << message;
    // The error phase can be seen before the pipeline is idle again, and the next dictation needs
    // it idle.
    ASSERT_TRUE(eventually([&] { return !busy(); }, 10s, 5ms));
    EXPECT_TRUE(eventually([&] { return recording_files().empty(); }, 10s, 5ms));
  }
  // Ten connections for ten dictations: a stalled request is not sent a second time.
  EXPECT_EQ(silent.accepted(), 10);
  EXPECT_FALSE(shortcuts.is_registered("Escape")) << "no key was taken from other applications meanwhile";
  deliver_from_a_healthy_peer();
}

class CancelledProvider : public SilentProvider {
 public:
  // Setting it in the constructor is early enough, because tune reads it only during SetUp.
  CancelledProvider() { stall_limit = std::chrono::hours(1); }  // only the cancellation can end it
};

TEST_F(CancelledProvider, DismissedDictationsLetGoOfTheirRequests) {
  // More than both pools hold: a request left running would starve the next.
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    dictate();
    // The peer has accepted the request, so the dismissal meets one in flight. The count runs over
    // the whole test: with pools of two and two, round 5 at the latest needs a thread that an
    // earlier cancellation gave back.
    ASSERT_TRUE(eventually([&] { return silent.accepted() == i; }, std::chrono::seconds(30), 5ms));
    ASSERT_TRUE(dismiss_pending_delivery(app));
    EXPECT_FALSE(busy());
  }
  EXPECT_EQ(errors(), 0) << "a dismissed dictation ends quietly";
  deliver_from_a_healthy_peer();
  auto p = phases();
  // The events are not cleared in this test, so a late delivery from any of the six dismissed
  // dictations would raise this count.
  EXPECT_EQ(std::count(p.begin(), p.end(), "pasting"), 1) << "only the healthy dictation is delivered";
}

// A correction that fails after the transcription worked, with the history
// written as the program writes it.
class FailedCorrection : public CaptureJoins {
 public:
  void adjust(CaptureServices& s) override {
    // Keeps the provider joins from the base and changes only where the history goes.
    CaptureJoins::adjust(s);
    s.history = &history_join;
  }
  nlohmann::ordered_json history() { return get_history(paths); }

  // Inside the test's temporary directory, so no real history is read or written. Declared before
  // history_join, which is built from it.
  AppPaths paths{dir.path() / "roaming", dir.path() / "cache", dir.path() / "resources"};
  ServiceHistory history_join{paths, runtime};
};

TEST_F(FailedCorrection, TheTranscriptStaysInTheHistoryAndTheCorrectionsMessageIsShown) {
  fake.on("POST", "/api/v1/audio/transcriptions", {FakeReply{200, R"({"text":"補正前の文"})"}});
  struct Case {
    FakeReply reply;
    std::string message;
  };
  // The shown message is the status line followed by the reply's body on one line: in the 503 case
  // the line breaks and indents of the HTML shrink to single spaces.
  const Case cases[] = {
      {{429, R"({"error":{"message":"Rate limit exceeded"}})"},
       R"(テキスト補正に失敗しました（429 Too Many Requests）: {"error":{"message":"Rate limit exceeded"}})"},
      {{503, "<html>\n  <body>down</body>\n</html>", "text/html"},
       "テキスト補正に失敗しました（503 Service Unavailable）: <html> <body>down</body> </html>"},
      {{401, R"({"error":{"message":"No auth credentials found"}})"},
       R"(テキスト補正に失敗しました（401 Unauthorized）: {"error":{"message":"No auth credentials found"}})"},
  };
  std::vector<FakeReply> replies;
  // The fake hands these out one per request in table order, so each dictation meets the reply of
  // its own case.
  for (const auto& c : cases) replies.push_back(c.reply);
  fake.on("POST", "/api/v1/chat/completions", replies);
  set_settings([](AppSettings& s) {
    s.inputMode = "toggle";
    s.transcriptionProvider = "openrouter";
    s.proofreadingEnabled = true;
    s.proofreadingProvider = "openrouter";
    s.historyEnabled = true;
  });
  std::size_t errors = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.status);
    handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
    audio.feed(std::vector<float>(4800, 0.1f));
    handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
    ASSERT_TRUE(eventually([&] { return settled("error"); }, std::chrono::seconds(30), 5ms))
        << events.named(kCaptureStateEvent).back().payload.dump();
    ++errors;
    const auto p = phases();
    EXPECT_EQ(std::count(p.begin(), p.end(), "review"), 0) << "the uncorrected text is not delivered";
    // The entry is written in the background, hence the poll. The history is not emptied between
    // cases, so its size follows the error count: 1, 2, 3.
    ASSERT_TRUE(eventually([&] { return history().size() == errors; }, 10s, 5ms));
    EXPECT_EQ(events.named(kCaptureStateEvent).back().payload["message"], c.message);
    const auto entry = history()[0];
    // The dictation was meant for review, yet the entry is filed as "display", since the text
    // reached no note. For the same reason it has no fileName.
    EXPECT_EQ(entry["target"], "display");
    EXPECT_EQ(entry["text"], "補正前の文");
    EXPECT_EQ(entry["proofreadingApplied"], false);
    EXPECT_FALSE(entry.contains("fileName")) << entry.dump();
    ASSERT_TRUE(eventually([&] { return !busy(); }, 10s, 5ms));
    // A new phase list per dictation.
    events.clear();
  }
  EXPECT_TRUE(recording_files().empty());
  // One request per case: a failed correction is not retried, not even after a 429 or a 503.
  EXPECT_EQ(fake.requests_to("POST", "/api/v1/chat/completions").size(), std::size(cases));
}

TEST_F(FailedCorrection, ATranscriptCutShortBySonioxIsKeptInTheHistoryAndNotPasted) {
  // The service fails the session after the second of its audio frames.
  fake.set_ws_script([](const WsFrameRecord* f, std::size_t index) -> std::vector<WsAction> {
    if (!f || !f->binary) return {};
    // The index counts the start message as 0, so 1 and 2 are the first two audio frames. Their
    // final tokens join to 最初の二つ, the text expected in the history.
    if (index == 1) return {WsAction::text(R"({"tokens":[{"text":"最初の","is_final":true}]})")};
    if (index == 2)
      return {WsAction::text(R"({"tokens":[{"text":"二つ","is_final":true}]})"),
              WsAction::close(1011, "internal error")};
    return {};
  });
  struct Case {
    const char* name;
    bool live;  // streamed while recording, else the recorded file afterwards
  };
  std::size_t dictations = 0;
  for (const auto& c : {Case{"live session", true}, Case{"recorded file", false}}) {
    SCOPED_TRACE(c.name);
    // The live session runs only when Soniox real time is chosen as the
    // recording starts; the file is sent when it is chosen by the stop.
    set_settings([&](AppSettings& s) {
      s.transcriptionProvider = c.live ? "soniox" : "openrouter";
      s.sonioxMode = "realtime";
      s.proofreadingEnabled = false;
      s.historyEnabled = true;
    });
    handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
    // Five blocks of 9600 samples make 48000, which is half a second of two-channel sound at 48000
    // Hz. The script needs at least two audio frames before it closes the session.
    for (int i = 0; i < 5; ++i) audio.feed(std::vector<float>(9600, 0.1f));
    // Changes nothing in the live case. In the file case the recording began under OpenRouter,
    // without a live session, and this sends the finished file to Soniox.
    set_settings([](AppSettings& s) { s.transcriptionProvider = "soniox"; });
    handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
    // A wrongly pasted text ends the wait too, so the check below fails at once and shows the
    // payload.
    ASSERT_TRUE(eventually([&] { return settled("error") || settled("pasting"); }, std::chrono::seconds(30), 5ms));
    ++dictations;
    const auto payload = events.named(kCaptureStateEvent).back().payload;
    ASSERT_EQ(payload["phase"], "error") << "a sentence cut short was pasted: " << payload.dump();
    const std::string message = payload["message"];
    // The message is checked at both ends only: the app's own wording in front, the server's close
    // code and reason at the back.
    EXPECT_TRUE(message.starts_with("Sonioxから結果を受信できませんでした: ")) << message;
    EXPECT_TRUE(message.ends_with("1011: internal error")) << message;
    ASSERT_TRUE(eventually([&] { return history().size() == dictations; }, 10s, 5ms));
    const auto entry = history()[0];
    EXPECT_EQ(entry["target"], "display");
    EXPECT_EQ(entry["text"], "最初の二つ");
    EXPECT_EQ(entry["proofreadingApplied"], false);
    EXPECT_FALSE(entry.contains("fileName")) << entry.dump();
    const auto p = phases();
    EXPECT_EQ(std::count(p.begin(), p.end(), "pasting"), 0);
    EXPECT_TRUE(delivery.delivered_texts().empty()) << "a sentence cut short was pasted";
    ASSERT_TRUE(eventually([&] { return !busy(); }, 10s, 5ms));
    EXPECT_TRUE(recording_files().empty());
    events.clear();
  }
  // One connection per dictation. After the live session fails, the recorded file is not sent as a
  // second attempt.
  EXPECT_EQ(fake.ws_connections(), 2u);
}

TEST_F(FailedCorrection, ALiveSessionSilentAfterTheEndOfAudioKeepsWhatItHeard) {
  // The service answers the first audio frame and then never again.
  fake.set_ws_script([](const WsFrameRecord* f, std::size_t index) -> std::vector<WsAction> {
    // Answers with one final and one provisional token. Both belong to what was heard, so the card
    // and the history must show 聞こえたところ.
    if (f && f->binary && index == 1)
      return {WsAction::text(R"({"tokens":[{"text":"聞こえた","is_final":true},{"text":"ところ","is_final":false}]})")};
    return {};
  });
  set_settings([](AppSettings& s) {
    s.transcriptionProvider = "soniox";
    s.sonioxMode = "realtime";
    s.proofreadingEnabled = false;
    s.historyEnabled = true;
  });
  // The script never reports the session as finished, so this bound is what ends the job after the
  // stop.
  app->services.timings.live_result_bound = std::chrono::milliseconds(500);
  handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  audio.feed(std::vector<float>(4800, 0.1f));
  auto shown = [&] {
    for (const auto& e : events.named(kCaptureStateEvent)) {
      // Looks through all events, not just the last, because a later one may already have replaced
      // the text. The default covers payloads without a text field.
      if (e.payload.value("text", "") == "聞こえたところ") return true;
    }
    return false;
  };
  // The words must have arrived before the stop. Otherwise the test could not tell text that was
  // lost from text that was never received.
  ASSERT_TRUE(eventually(shown, std::chrono::seconds(30), 5ms)) << "the card showed what was heard";
  handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  ASSERT_TRUE(eventually([&] { return settled("error"); }, std::chrono::seconds(30), 5ms));
  EXPECT_EQ(events.named(kCaptureStateEvent).back().payload["message"],
            "Sonioxリアルタイムセッションの結果が時間内に届きませんでした。");
  ASSERT_TRUE(eventually([&] { return history().size() == 1; }, 10s, 5ms));
  const auto entry = history()[0];
  EXPECT_EQ(entry["target"], "display");
  EXPECT_EQ(entry["text"], "聞こえたところ");
  EXPECT_EQ(entry["proofreadingApplied"], false);
  EXPECT_TRUE(delivery.delivered_texts().empty()) << "a dictation cut short was pasted";
  EXPECT_TRUE(eventually([&] { return !busy(); }, 10s, 5ms));
}

// The review approval as the program wires it: today's note in a real folder.
class ReviewApprovalJoin : public testing::CaptureFixture {
 public:
  // Puts the real approval in place of the fixture's double, which would only note the texts it
  // was given.
  void adjust(CaptureServices& s) override { s.review = &approval; }
  void SetUp() override {
    CaptureFixture::SetUp();
    // Has to follow the base SetUp: the approval is handed to the services first and can be given
    // the app only once that exists.
    approval.attach(app);
  }
  bool settled(std::string_view phase) {
    auto p = phases();
    return !p.empty() && p.back() == phase;
  }
  AppPaths paths{dir.path() / "roaming", dir.path() / "cache", dir.path() / "resources"};
  ServiceReviewApproval approval{state, paths, events, overlay};
};

TEST_F(ReviewApprovalJoin, AfterAFailedSaveTheShortcutStillApprovesTheReview) {
  const auto notes = dir.path() / "vault";
  set_settings([&](AppSettings& s) { s.obsidianFolder = notes.string(); });  // not there yet
  transcriber.result = TranscribedText{"メモの本文", false};
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  ASSERT_TRUE(eventually([&] { return settled("review"); }, 10s, 5ms));

  // With a review waiting, this press is the approval and not a new recording. It fails because
  // the folder does not exist yet.
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  ASSERT_TRUE(eventually([&] { return settled("error"); }, 10s, 5ms));
  EXPECT_EQ(events.named(kCaptureStateEvent).back().payload["message"], "Obsidianの保存先フォルダが見つかりません。");
  // A failed save must keep the review: the text is not lost, and the next press has something to
  // approve.
  ASSERT_TRUE(state.lock()->pending_review);

  std::filesystem::create_directories(notes);
  handle_capture_shortcut(app, CaptureTarget::Review, false, std::nullopt);
  EXPECT_FALSE(recording()) << "the approval shortcut started a recording instead";
  ASSERT_TRUE(eventually([&] { return settled("saved"); }, 10s, 5ms));
  EXPECT_FALSE(state.lock()->pending_review);
  std::vector<std::filesystem::path> written;
  // The folder was just created, so whatever is in it comes from this save. Listing it spares the
  // test from knowing the note's file name.
  for (const auto& e : std::filesystem::directory_iterator(notes)) written.push_back(e.path());
  ASSERT_EQ(written.size(), 1u);
  std::ifstream in(written[0]);
  std::string line;
  std::getline(in, line);
  // The text is written to the note as a list item.
  EXPECT_EQ(line, "- メモの本文");
}

TEST_F(CaptureJoins, AJobThatGivesUpOnItsLiveSessionClosesTheConnection) {
  // Completes the handshake and then only holds the connection, so the client is the one that has
  // to end it.
  testing::HostileWsPeer peer([](testing::HostileWsPeer::Connection& c) {
    c.accept();
    c.hold();  // takes every frame, answers none
  });
  ProviderOptions o;
  o.endpoints.soniox_realtime_url = peer.url();
  ProviderContext peer_ctx(
      state, events, provider_runtime,
      [](std::string_view) -> std::expected<std::string, std::string> { return std::string("test-key"); }, engine, o);
  // Uses its own context, aimed at this peer, and takes the place of the live join that adjust
  // installed.
  ProviderLiveTranscription peer_join(peer_ctx);
  app->services.live = &peer_join;
  set_settings([](AppSettings& s) {
    s.transcriptionProvider = "soniox";
    s.sonioxMode = "realtime";
  });
  app->services.timings.live_result_bound = std::chrono::milliseconds(300);
  handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  handle_capture_shortcut(app, CaptureTarget::Paste, false, std::nullopt);
  ASSERT_TRUE(eventually([&] { return settled("error"); }, std::chrono::seconds(30), 5ms));
  // The error phase alone would not show this: the job can give up on the result while its session
  // keeps the socket open. The peer sees whether the client really left.
  EXPECT_TRUE(peer.wait_client_gone()) << "the session still holds its connection";
}

}  // namespace
}  // namespace orvane
