/*
 * Exercises Soniox realtime transcription, live and from a file, against scripted WebSocket peers
 * on the local machine. A session sends one text frame with its configuration, then binary audio
 * frames, then an empty text frame as the end of audio; the peers pick their replies by where they
 * are in that order. FakeProviderServer scripts map a received frame and its index to actions,
 * while HostileWsPeer scripts drive a connection step by step and can hold it open, reset it or
 * stop reading. The peer's script is set before the session starts, and audio is queued and ended
 * before the result is awaited. The tables of endings are shared, so the live and file paths are
 * held to the same outcomes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "hostile_ws_peer.h"
#include "providers/soniox_realtime.h"
#include "provider_harness.h"

namespace orvane {
namespace {

using fakes::FakeProviderServer;
using fakes::WsAction;
using fakes::WsFrameRecord;
using fakes::WsScript;
using testing::message_only;
using testing::ProviderHarness;
using Actions = std::vector<WsAction>;

// The type matters as much as the emptiness: the end of audio is an empty text frame, so a binary
// frame never counts. Both predicates accept a null frame and answer false, which lets a script
// pass its argument straight in.
bool is_end_frame(const WsFrameRecord* f) { return f && !f->binary && f->data.empty(); }
bool is_config_frame(const WsFrameRecord* f, std::size_t index) { return f && index == 0 && !f->binary; }

// Waits, bounded, for the recorded events to reach a count.
bool wait_for_events(const orvane::testing::RecordingEmitter& emitter, std::size_t count) {
  // Polls 2000 times at 5 ms, so it gives up after roughly 10 seconds. The count is a minimum:
  // extra events still return true, and tests that need an exact number check it afterwards.
  for (int i = 0; i < 2000; ++i) {
    if (emitter.events().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Samples are clamped to the range -1 to 1, scaled by 32767 and cut toward zero. So 0.5 becomes
// 16383.5 and then 16383, -0.5 becomes -16383, and -2.0 stops at -32767 rather than -32768. NaN
// needs its own case because converting it to an integer is undefined in C++.
TEST(EncodePcm16le, ClampsScalesAndTruncates) {
  struct Case {
    float in;
    std::int16_t out;
  };
  for (auto c : {Case{1.0f, 32767}, Case{1.5f, 32767}, Case{-1.0f, -32767}, Case{-2.0f, -32767}, Case{0.5f, 16383},
                 Case{-0.5f, -16383}, Case{0.0f, 0}, Case{NAN, 0}, Case{1e-9f, 0}}) {
    std::vector<float> one{c.in};
    std::string bytes = encode_pcm16le(one);
    ASSERT_EQ(bytes.size(), 2u);
    // Puts the sample together from low byte and high byte, which pins the little-endian order
    // whatever the host's own. The casts to uint8_t stop a negative char from sign-extending over
    // the other byte.
    auto v =
        static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[0]) | (static_cast<std::uint8_t>(bytes[1]) << 8));
    EXPECT_EQ(v, c.out) << c.in;
  }
  EXPECT_EQ(encode_pcm16le({}), "");
}

// Removal needs the exact word "remove"; a different case or a leading space falls back to a line
// feed for each marker. The text is scanned once: in "<en<end>d>" the inner marker goes and the
// "<end>" formed by the remains is left alone.
TEST(ApplyEndMarker, RemovesOnlyForTheExactValue) {
  struct Case {
    const char* text;
    const char* marker;
    const char* out;
  };
  for (auto c : {Case{"a<end>b<end>", "remove", "ab"}, Case{"a<end>b", "newline", "a\nb"}, Case{"a<end>", "", "a\n"},
                 Case{"a<end>", "Remove", "a\n"}, Case{"a<end>", " remove", "a\n"}, Case{"<end><end>", "remove", ""},
                 Case{"<en<end>d>", "remove", "<end>"}, Case{"no marker", "remove", "no marker"}}) {
    EXPECT_EQ(apply_end_marker(c.text, c.marker), c.out) << c.text << " / " << c.marker;
  }
}

// The frames are compared as whole strings, so key order and the absence of optional fields are
// part of the check. A live frame takes 0 channels as 1 and leaves out language_hints when no
// language is set. It also passes the key on with its spaces, so trimming is not this function's
// job.
TEST(SonioxConfig, LiveAndFileFrames) {
  RealtimeSessionInputs in;
  in.api_key = " key ";
  in.model = "stt-rt-v5";
  in.language = "ja";
  in.sample_rate = 48000;
  in.channels = 0;
  EXPECT_EQ(
      live_config_frame(in),
      R"({"api_key":" key ","audio_format":"pcm_s16le","enable_endpoint_detection":true,"language_hints":["ja"],"model":"stt-rt-v5","num_channels":1,"sample_rate":48000})");
  in.language = "";
  in.channels = 2;
  EXPECT_EQ(
      live_config_frame(in),
      R"({"api_key":" key ","audio_format":"pcm_s16le","enable_endpoint_detection":true,"model":"stt-rt-v5","num_channels":2,"sample_rate":48000})");

  // A blank model setting falls back to "stt-rt-v5" and the language is trimmed. The file frame
  // says "auto" and carries no rate or channel count, unlike the live frame, whose raw samples
  // have no header to read them from.
  AppSettings s = default_app_settings();
  s.sonioxModel = "  ";
  s.transcriptionLanguage = " en ";
  EXPECT_EQ(
      file_config_frame(s, "k"),
      R"({"api_key":"k","audio_format":"auto","enable_endpoint_detection":true,"language_hints":["en"],"model":"stt-rt-v5"})");
  auto from_settings = realtime_inputs_from_settings(s, std::string("k"), 16000, 1);
  EXPECT_EQ(from_settings.model, "stt-rt-v5");
  EXPECT_EQ(from_settings.language, "en");
}

// The pause is the time one slice of 3840 bytes lasts at the header's byte rate. For 48000 Hz
// stereo with 16-bit samples that is 192000 bytes per second, so 20000 µs; 44100 Hz stereo gives
// 21768.7, cut to 21768. Data without a readable header is paced as 16 kHz mono: 3840 / 32000 is
// 120000 µs.
TEST(SonioxFilePacing, FollowsTheHeadersByteRate) {
  using std::chrono::microseconds;
  EXPECT_EQ(soniox_slice_pause(orvane::testing::make_wav(16000, 1, 0.01)), microseconds(120000));
  EXPECT_EQ(soniox_slice_pause(orvane::testing::make_wav(48000, 2, 0.01)), microseconds(20000));
  EXPECT_EQ(soniox_slice_pause(orvane::testing::make_wav(44100, 2, 0.01)), microseconds(21768));
  EXPECT_EQ(soniox_slice_pause("not a wav file at all"), microseconds(120000));
  EXPECT_EQ(soniox_slice_pause(""), microseconds(120000));
  EXPECT_EQ(wav_byte_rate(orvane::testing::make_wav(8000, 1, 0.01)), 16000u);
}

// Gives each live test its own server and harness. The harness takes its options from the server,
// so the server has to stay declared first: members are initialised in declaration order.
class SonioxLive : public ::testing::Test {
 protected:
  FakeProviderServer fake;
  ProviderHarness h{ProviderHarness::options_for(fake)};

  RealtimeSessionInputs inputs(std::optional<std::string> key = "sx-key") {
    RealtimeSessionInputs in;
    in.api_key = std::move(key);
    in.model = "stt-rt-v5";
    in.language = "ja";
    in.end_marker = "newline";
    in.sample_rate = 48000;
    in.channels = 2;
    return in;
  }
};

// Follows text through final and partial tokens. The first reply shows "こん" plus the partial "に";
// the second makes "にちは" final and replaces that partial, giving "こんにちは". The replies after the
// end of audio still count toward the result but add no overlay event, so the event count stays at
// two.
TEST_F(SonioxLive, StreamsChunksShowsLiveTextAndKeepsLateRepliesOffTheOverlay) {
  fake.set_ws_script([](const WsFrameRecord* f, std::size_t index) -> Actions {
    if (!f || is_config_frame(f, index)) return {};
    if (f->binary && index == 1)
      return {WsAction::text(R"({"tokens":[{"text":"こん","is_final":true},{"text":"に","is_final":false}]})")};
    // The ping ahead of the text checks that a control frame between replies does not disturb the
    // session. Index 2 is the second buffer only because the empty buffer sent in between produces
    // no frame.
    if (f->binary && index == 2)
      return {WsAction::ping(), WsAction::text(R"({"tokens":[{"text":"にちは","is_final":true}]})")};
    if (is_end_frame(f)) {
      // Late replies after the end of audio, then the end.
      return {WsAction::text(R"({"tokens":[{"text":"<end>","is_final":true},{"text":"！","is_final":false}]})"),
              WsAction::binary(R"({"tokens":[],"finished":true})")};
    }
    return {};
  });
  SonioxRealtimeSession session = start_soniox_realtime_session(h.ctx, inputs());
  LiveAudioSender mic = session.audio;  // the microphone callbacks' own sender
  std::vector<float> first{0.5f, -0.5f, 1.0f, -1.0f};
  std::vector<float> second{0.25f, 0.25f};
  mic.send(first);
  ASSERT_TRUE(wait_for_events(h.emitter, 1));
  mic.send({});  // a buffer without samples sends nothing
  mic.send(second);
  // Both replies have to be on the overlay before the audio ends. If end() came earlier, the
  // second reply could count as late and its event would be missing below.
  ASSERT_TRUE(wait_for_events(h.emitter, 2));
  session.audio.end();
  auto result = message_only(h.run(session.result->receive()));
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value()) << result->error();
  // The last reply cleared the partial text; trimming drops the line feed.
  EXPECT_EQ(**result, "こんにちは");

  auto frames = fake.frames();
  // Four frames are the configuration, the two buffers that held samples and the end frame. A
  // frame for the empty buffer would make it five.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_FALSE(frames[0].binary);
  EXPECT_EQ(frames[0].data, live_config_frame(inputs()));
  EXPECT_EQ(frames[1].data, encode_pcm16le(first));
  EXPECT_TRUE(frames[1].binary);
  EXPECT_EQ(frames[2].data, encode_pcm16le(second));
  EXPECT_FALSE(frames[3].binary);
  EXPECT_EQ(frames[3].data, "");

  auto events = h.emitter.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "capture");
  EXPECT_EQ(events[0].name, "capture-state");
  EXPECT_EQ(events[0].payload.dump(), R"({"phase":"recording","text":"こんに"})");
  EXPECT_EQ(events[1].payload.dump(), R"({"phase":"recording","text":"こんにちは"})");
  // The end was given through session.audio, yet the copy reports closed as well: copies of a
  // sender share one channel.
  EXPECT_TRUE(mic.closed());
}

// Losing the last sender has to act like end(). Otherwise the service would never get its end
// frame, and this script answers nothing else, so the result would not arrive.
TEST_F(SonioxLive, DroppedSendersStillEndTheAudioAndLaterItemsAreNotRead) {
  fake.set_ws_script([](const WsFrameRecord* f, std::size_t) -> Actions {
    if (is_end_frame(f)) return {WsAction::text(R"({"tokens":[{"text":"はい","is_final":true}],"finished":true})")};
    return {};
  });
  SonioxRealtimeSession session = start_soniox_realtime_session(h.ctx, inputs());
  // The receiver is moved out so that it is used on its own, apart from the session whose sender
  // is replaced next.
  auto receiver = std::move(*session.result);
  session.audio = LiveAudioSender();  // every sender gone without an end item
  auto result = message_only(h.run(receiver.receive()));
  ASSERT_TRUE(result && result->has_value());
  EXPECT_EQ(**result, "はい");
  auto frames = fake.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].data, "");
}

// The first end() settles the stream, so the peer sees just the configuration and one end frame.
// The script also closes without a "finished" reply, and the text heard so far is still the
// transcript.
TEST_F(SonioxLive, SecondEndAndChunksAfterTheEndAreNeverSent) {
  fake.set_ws_script([](const WsFrameRecord* f, std::size_t) -> Actions {
    if (is_end_frame(f)) return {WsAction::text(R"({"tokens":[{"text":"x","is_final":true}]})"), WsAction::close()};
    return {};
  });
  SonioxRealtimeSession session = start_soniox_realtime_session(h.ctx, inputs());
  session.audio.end();
  session.audio.end();
  session.audio.send({0.1f, 0.2f});
  auto result = message_only(h.run(session.result->receive()));
  ASSERT_TRUE(result && result->has_value());
  EXPECT_EQ(**result, "x");
  EXPECT_EQ(fake.frames().size(), 2u);
}

// Each case answers the configuration frame, before any audio is sent, and compares either the
// transcript or the error text. Despite the test's name, "close before finished" succeeds: the
// final "a" and the trailing "b", which has no is_final and so counts as partial, are joined to
// "ab".
TEST_F(SonioxLive, Failures) {
  struct Case {
    std::string name;
    Actions on_config;
    std::string message;  // a prefix when it ends in ": "
  };
  // The presence of error_code decides, not its value, so a null code fails too. The code is
  // printed as JSON, which is why a string code keeps its quotes, and a message that is not a
  // string is replaced by the unknown-error text. An error also wins over tokens in the same
  // reply.
  std::vector<Case> cases = {
      {"error code with tokens",
       {WsAction::text(R"({"tokens":[{"text":"x","is_final":false}],"error_code":401,"error_message":"Invalid key"})")},
       "Sonioxのリアルタイム文字起こしに失敗しました: 401: Invalid key"},
      {"string code, no message",
       {WsAction::text(R"({"error_code":"bad","error_message":5})")},
       "Sonioxのリアルタイム文字起こしに失敗しました: \"bad\": 不明なエラー"},
      {"null code",
       {WsAction::text(R"({"error_code":null})")},
       "Sonioxのリアルタイム文字起こしに失敗しました: null: 不明なエラー"},
      {"not JSON", {WsAction::text("nope")}, "Sonioxのリアルタイム結果を解釈できませんでした: "},
      {"error code nested past any reply",
       {WsAction::text(R"({"error_code":)" + std::string(200000, '[') + std::string(200000, ']') + "}")},
       "Sonioxのリアルタイム結果を解釈できませんでした: recursion limit exceeded"},
      {"binary not UTF-8", {WsAction::binary("\xFF\xFE")}, "Sonioxの結果がUTF-8ではありません。"},
      {"close before finished",
       {WsAction::text(R"({"tokens":[{"text":"a","is_final":true},{"text":"b"}]})"), WsAction::close()},
       "ab"},
      {"close, nothing heard",
       {WsAction::text("{}"), WsAction::close()},
       "Sonioxが音声から文字を検出できませんでした。"},
      // Only a close frame ends the stream normally; a connection that just
      // ends has lost whatever the service had still to send.
      {"end of stream without a close frame",
       {WsAction::text("{}"), WsAction::drop()},
       "Sonioxから結果を受信できませんでした: "},
  };
  for (const auto& c : cases) {
    // A fresh server and harness for each case keep one case's connection and recorded events out
    // of the next.
    FakeProviderServer peer;
    peer.set_ws_script([&](const WsFrameRecord* f, std::size_t index) -> Actions {
      return is_config_frame(f, index) ? c.on_config : Actions{};
    });
    ProviderHarness local{ProviderHarness::options_for(peer)};
    SonioxRealtimeSession session = start_soniox_realtime_session(local.ctx, inputs());
    auto result = message_only(local.run(session.result->receive()));
    ASSERT_TRUE(result.has_value()) << c.name;
    std::string got = result->has_value() ? **result : result->error();
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.message)) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.message) << c.name;
    }
    // The first case carries a partial token next to its error code, so an implementation that
    // showed tokens before checking for the error would leave an event here.
    if (!result->has_value()) {
      EXPECT_TRUE(local.emitter.events().empty()) << c.name;  // nothing shown from a failing reply
    }
  }
}

// Both failures come back through the result channel like any other outcome, so a caller needs no
// separate path for a session that never started.
TEST_F(SonioxLive, NoKeyOrNoPeerEndsAtOnce) {
  // The key holds a space and an ideographic space, U+3000, and counts as blank, so trimming has
  // to know more than ASCII whitespace. The connection count below shows that the check comes
  // before connecting.
  SonioxRealtimeSession no_key = start_soniox_realtime_session(h.ctx, inputs(std::string(" \u3000")));
  auto r1 = message_only(h.run(no_key.result->receive()));
  ASSERT_TRUE(r1.has_value());
  EXPECT_EQ(r1->error(), "Soniox APIキーを設定してください。");
  EXPECT_EQ(fake.ws_connections(), 0u);
  no_key.audio.send({0.1f});  // discarded with the closed channel
  EXPECT_TRUE(no_key.audio.closed());

  ProviderOptions o;
  o.endpoints.soniox_realtime_url = "ws://127.0.0.1:1/transcribe-websocket";
  ProviderHarness local{o};
  auto refused = start_soniox_realtime_session(local.ctx, inputs());
  auto r2 = message_only(local.run(refused.result->receive()));
  ASSERT_TRUE(r2.has_value());
  EXPECT_TRUE(r2->error().starts_with("SonioxリアルタイムAPIへ接続できませんでした: ")) << r2->error();
}

// Bounds short enough for a test; the peers below hold connections open for
// as long as the test runs, so only the bounds can end them. The handshake
// keeps its own bound: a loaded machine may take longer than a short one over
// a handshake the peer does take, which would end the case before its point.
ProviderOptions bounded(const std::string& url) {
  ProviderOptions o;
  o.endpoints.soniox_realtime_url = url;
  o.timings.websocket.closing = std::chrono::milliseconds(200);
  return o;
}

// For a peer that never answers the opening handshake.
ProviderOptions bounded_handshake(const std::string& url) {
  ProviderOptions o = bounded(url);
  o.timings.websocket.connect = std::chrono::milliseconds(400);
  return o;
}

using Peer = orvane::testing::HostileWsPeer;
// The token is final, so the text belongs to the transcript whatever follows. Tests expect it back
// as the result of a normal close, or beside the error when the exchange fails.
constexpr const char* kSoFar = R"({"tokens":[{"text":"ここまで","is_final":true}]})";

// Reads the client's frames until its empty end frame.
void read_until_end(Peer::Connection& c) {
  // Waiting for an empty payload works because audio never produces one: a buffer without samples
  // is not sent and a file is not followed by an empty slice. The configuration frame is passed
  // over too if it has not been read yet.
  while (!c.read_frame().empty()) {
  }
}

// One way for a connection to end, paired with what the client must report. The same list runs
// against live sessions and file uploads, so a script must not depend on how many audio frames
// arrive.
struct Ending {
  std::string name;
  Peer::Script script;
  std::string result;  // a prefix when it ends in ": "
  // Selects the 400 ms connect bound. It stays off for peers that do answer the handshake, because
  // a slow machine could otherwise fail the case before the ending it is about.
  bool no_handshake = false;
};

ProviderOptions bounded_for(const Ending& ending, const std::string& url) {
  return ending.no_handshake ? bounded_handshake(url) : bounded(url);
}

// Text already received does not rescue a broken connection: the reset follows a final token and
// is still a failure. In the close case the script first reads up to the end frame, so the close
// cannot interrupt the sender, and the connection then stays open so that the client has to stop
// waiting by its own closing bound.
std::vector<Ending> endings() {
  return {
      {"reset after a reply",
       [](Peer::Connection& c) {
         c.accept();
         c.read_frame();
         c.send_text(kSoFar);
         c.reset();
       },
       "Sonioxから結果を受信できませんでした: "},
      {"close frame, then an open and silent connection",
       [](Peer::Connection& c) {
         c.accept();
         c.read_frame();
         c.send_text(kSoFar);
         read_until_end(c);
         c.send_close(1000);
         c.hold();
       },
       "ここまで"},
      {"text frame that is not UTF-8, then silence",
       [](Peer::Connection& c) {
         c.accept();
         c.read_frame();
         c.send_bad_text();
         c.hold();
       },
       "Sonioxから結果を受信できませんでした: "},
      {"no opening handshake", [](Peer::Connection& c) { c.hold(); },
       "SonioxリアルタイムAPIへ接続できませんでした: ", true},
  };
}

// A trailing ": " marks a failure whose cause comes from the system or the library and varies, so
// only the prefix is compared. Other expectations must match in full, whether the text is a
// transcript or an error message.
void expect_outcome(const TextResult& got, const std::string& expected, const std::string& name) {
  std::string text = got ? *got : got.error();
  if (expected.ends_with(": ")) {
    EXPECT_FALSE(got.has_value()) << name;
    EXPECT_TRUE(text.starts_with(expected)) << name << ": " << text;
  } else {
    EXPECT_EQ(text, expected) << name;
  }
}

// The peers hold their connections open, so a missing bound in the client shows up as no result
// here instead of a wrong one. The 60 seconds leave ample room above bounds of 200 and 400 ms.
TEST(SonioxLiveEndings, OnlyACloseFrameIsANormalEndAndEveryEndingIsBounded) {
  for (const auto& c : endings()) {
    Peer peer(c.script);
    ProviderHarness h{bounded_for(c, peer.url())};
    SonioxRealtimeSession session =
        start_soniox_realtime_session(h.ctx, RealtimeSessionInputs{std::string("k"), "m", "", "newline", 16000, 1});
    session.audio.send({0.25f});
    session.audio.end();
    auto result = message_only(h.run(session.result->receive(), std::chrono::seconds(60)));
    ASSERT_TRUE(result.has_value()) << c.name;
    expect_outcome(*result, c.result, c.name);
  }
}

// The close arrives while buffers are still being sent, so the reader and the sender can both
// notice it. Code 1000 keeps the text as the transcript; 1011 turns it into a receive failure.
TEST(SonioxLiveEndings, AServiceCloseWhileAudioFlowsEndsAsItsCodeSays) {
  struct Case {
    std::uint16_t code;
    std::string result;  // a prefix when it ends in ": "
  };
  for (const auto& c : {Case{1000, "ここまで"}, Case{1011, "Sonioxから結果を受信できませんでした: "}}) {
    // The code is copied into the capture because the lambda's own parameter is also called c and
    // hides the loop's case.
    Peer peer([code = c.code](Peer::Connection& c) {
      c.accept();
      c.read_frame();  // configuration
      c.read_frame();  // the first audio
      c.send_text(kSoFar);
      c.send_close(code);
      c.hold();
    });
    ProviderHarness h{bounded(peer.url())};
    SonioxRealtimeSession session =
        start_soniox_realtime_session(h.ctx, RealtimeSessionInputs{std::string("k"), "m", "", "newline", 16000, 1});
    // A microphone that keeps delivering buffers until the result is in.
    std::atomic<bool> over = false;
    // The thread holds its own copy of the sender, as a microphone callback would, and goes on
    // sending after the service has closed. A buffer of 160 samples is 10 ms of audio at 16 kHz,
    // delivered every 5 ms.
    std::thread microphone([&, mic = session.audio] {
      while (!over) {
        mic.send(std::vector<float>(160, 0.1f));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    auto result = message_only(h.run(session.result->receive(), std::chrono::seconds(60)));
    // The thread is stopped and joined before the first ASSERT. A failed ASSERT returns from the
    // test, and destroying a thread that is still joinable would terminate the whole program.
    over = true;
    microphone.join();
    ASSERT_TRUE(result.has_value()) << c.code;
    expect_outcome(*result, c.result, std::to_string(c.code) + " while streaming");
    // The reader's close, not the send that failed on it, is the cause.
    if (!*result) {
      EXPECT_NE(result->error().find(std::to_string(c.code)), std::string::npos) << result->error();
    }
  }
}

// The service ends a session of five chunks with a close frame: after the
// second chunk, or after the end of audio, with or without "finished" first.
struct CloseEnding {
  std::string name;
  bool after_end;  // the ending follows the end of audio, else the second chunk
  // Appended to the reply to the second chunk or sent in answer to the end frame, depending on
  // after_end. Either way both texts have gone out first.
  Actions ending;
  std::string result;  // the transcript, or the failure's message when `cause` is set
  std::string cause;   // what the failure's message ends with
};

constexpr const char* kFirst = R"({"tokens":[{"text":"最初の","is_final":true}]})";
constexpr const char* kSecond = R"({"tokens":[{"text":"二つ","is_final":true}]})";
// The texts of the two replies joined. It is the transcript of a good ending and also what a
// failure must still carry.
constexpr const char* kHeard = "最初の二つ";
constexpr const char* kReceiveFailed = "Sonioxから結果を受信できませんでした: ";

// Before "finished", just code 1000 makes a transcript; 1001, 1011 and a close frame without a
// status, written here as code 0, are failures. Once "finished" has arrived the outcome is
// settled, so even a 1011 after it changes nothing.
std::vector<CloseEnding> close_endings() {
  return {
      {"1011 with a reason after 2 of 5",
       false,
       {WsAction::close(1011, "internal error")},
       kReceiveFailed,
       "1011: internal error"},
      {"1001 after 2 of 5", false, {WsAction::close(1001)}, kReceiveFailed, "1001"},
      {"no status code after 2 of 5", false, {WsAction::close(0)}, kReceiveFailed, "without a status code"},
      {"1011 after the end of audio",
       true,
       {WsAction::close(1011, "internal error")},
       kReceiveFailed,
       "1011: internal error"},
      {"1000 after the end of audio", true, {WsAction::close(1000)}, kHeard, ""},
      {"finished, then 1000",
       true,
       {WsAction::text(R"({"tokens":[],"finished":true})"), WsAction::close(1000)},
       kHeard,
       ""},
      {"finished, then 1011",
       true,
       {WsAction::text(R"({"tokens":[],"finished":true})"), WsAction::close(1011)},
       kHeard,
       ""},
  };
}

// The case is captured by value, so the script does not depend on the caller's table. Frame 0 is
// the configuration, which makes indexes 1 and 2 the first two chunks; later chunks get no answer.
WsScript close_ending_script(const CloseEnding& c) {
  return [c](const WsFrameRecord* f, std::size_t index) -> Actions {
    if (!f || is_config_frame(f, index)) return {};
    if (f->binary && index == 1) return {WsAction::text(kFirst)};
    if (f->binary && index == 2) {
      Actions out{WsAction::text(kSecond)};
      // The ending goes into the same list as the second reply and behind it, so the client
      // receives all of the text before the close.
      if (!c.after_end) out.insert(out.end(), c.ending.begin(), c.ending.end());
      return out;
    }
    if (is_end_frame(f) && c.after_end) return c.ending;
    return {};
  };
}

// An empty cause means success. The ASSERT macros leave only this helper, not the calling test, so
// the caller's loop goes on with its next case after a failure.
void expect_close_ending(const TranscriptResult& got, const CloseEnding& c) {
  if (c.cause.empty()) {
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.result) << c.name;
    return;
  }
  ASSERT_FALSE(got.has_value()) << c.name << ": " << *got;
  EXPECT_TRUE(got.error().message.starts_with(c.result)) << c.name << ": " << got.error().message;
  EXPECT_TRUE(got.error().message.ends_with(c.cause)) << c.name << ": " << got.error().message;
  // What was heard before the failure goes with it.
  EXPECT_EQ(got.error().transcript, std::optional<std::string>(kHeard)) << c.name;
}

// The result is taken without message_only, because the failure's transcript is checked along with
// its message.
TEST(SonioxCloseCodes, OnlyANormalClosureBeforeFinishedIsTheTranscriptLive) {
  for (const auto& c : close_endings()) {
    FakeProviderServer peer;
    peer.set_ws_script(close_ending_script(c));
    ProviderHarness h{ProviderHarness::options_for(peer)};
    SonioxRealtimeSession session =
        start_soniox_realtime_session(h.ctx, RealtimeSessionInputs{std::string("k"), "m", "", "newline", 16000, 1});
    // Five chunks are queued without waiting, so the endings after the second one arrive while
    // there may be more to send. The sender's own trouble on a closed connection must not replace
    // the reported close code.
    for (int i = 0; i < 5; ++i) session.audio.send(std::vector<float>(160, 0.1f));
    session.audio.end();
    auto result = h.run(session.result->receive(), std::chrono::seconds(60));
    ASSERT_TRUE(result.has_value()) << c.name;
    expect_close_ending(*result, c);
  }
}

TEST(SonioxCloseCodes, OnlyANormalClosureBeforeFinishedIsTheTranscriptFromAFile) {
  orvane::testing::TempDir dir;
  const auto wav = dir / "voice.wav";
  // Exactly five full slices, so the frame indexes match those of the live test. The bytes form no
  // WAV header, so the slices go out at the fallback pace of 120 ms.
  orvane::testing::write_file(wav, std::string(kSonioxSliceBytes * 5, 'a'));
  for (const auto& c : close_endings()) {
    FakeProviderServer peer;
    peer.set_ws_script(close_ending_script(c));
    ProviderHarness h{ProviderHarness::options_for(peer)};
    auto result = h.run(transcribe_file_with_soniox_realtime(h.ctx, default_app_settings(), wav, std::string("k")),
                        std::chrono::seconds(60));
    expect_close_ending(result, c);
    EXPECT_TRUE(h.emitter.events().empty()) << c.name;
  }
}

// Whether a reply is shown depends on the recording having stopped, not on the audio having been
// sent. The peer replies right after the handshake, with 40 buffers of 48000 samples still queued,
// about 3.8 MB as 16-bit audio, and the text must reach the result without an event.
TEST(SonioxLiveEndings, RepliesWhileQueuedAudioDrainsStayOffTheOverlay) {
  // The handshake waits until the recording has stopped with its audio queued.
  std::promise<void> stopped;
  std::shared_future<void> gate = stopped.get_future().share();
  Peer peer([gate](Peer::Connection& c) {
    gate.wait();
    c.accept();
    c.send_text(R"({"tokens":[{"text":"遅い","is_final":true}]})");
    read_until_end(c);
    c.send_text(R"({"tokens":[],"finished":true})");
    c.hold();
  });
  // The handshake waits for this thread to queue 40 s of audio: that wait is
  // ours, not the service's, and the peer finishes the session itself.
  ProviderHarness h{bounded(peer.url())};
  SonioxRealtimeSession session =
      start_soniox_realtime_session(h.ctx, RealtimeSessionInputs{std::string("k"), "m", "", "newline", 48000, 1});
  for (int i = 0; i < 40; ++i) session.audio.send(std::vector<float>(48000, 0.1f));
  // end() has to come before the gate opens. The other way round, the reply could arrive while the
  // recording still counted as running and would rightly be shown.
  session.audio.end();
  stopped.set_value();
  auto result = message_only(h.run(session.result->receive(), std::chrono::seconds(60)));
  ASSERT_TRUE(result && result->has_value()) << (result ? result->error() : "no result");
  EXPECT_EQ(**result, "遅い");
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(h.emitter.events().empty()) << h.emitter.events().front().payload.dump();
}

// A cancelled session still delivers an outcome, and it is an error. The caller can therefore
// always wait on the result instead of treating cancellation as a case with no answer.
TEST(SonioxLiveEndings, CancellingDropsTheConnectionAndEndsTheTask) {
  std::promise<void> connected;
  auto ready = connected.get_future();
  Peer peer([&connected](Peer::Connection& c) {
    c.accept();
    c.read_frame();
    connected.set_value();
    c.hold();  // never answers
  });
  ProviderHarness h{bounded(peer.url())};
  SonioxRealtimeSession session =
      start_soniox_realtime_session(h.ctx, RealtimeSessionInputs{std::string("k"), "m", "", "newline", 16000, 1});
  session.audio.end();
  // Waits until the peer has read the configuration, so the cancellation hits a session that is
  // waiting for replies and not one that is still connecting.
  ready.wait();
  session.cancel();
  auto result = message_only(h.run(session.result->receive(), std::chrono::seconds(60)));
  ASSERT_TRUE(result.has_value()) << "the task ended without its outcome";
  EXPECT_FALSE(result->has_value());
  EXPECT_TRUE(peer.wait_client_gone());
  session.cancel();  // once more, after the end: nothing happens
}

// Writes the recording to a temporary folder and runs one whole transcription per call. The path
// is built from dir, so dir must stay declared before it.
class SonioxFile : public ::testing::Test {
 protected:
  orvane::testing::TempDir dir;
  std::filesystem::path wav = dir / "voice.wav";

  TextResult stream(FakeProviderServer& peer, const std::string& bytes, AppSettings s = default_app_settings(),
                    std::optional<std::string> key = "sx-key") {
    orvane::testing::write_file(wav, bytes);
    ProviderHarness h{ProviderHarness::options_for(peer)};
    auto result = message_only(h.run(transcribe_file_with_soniox_realtime(h.ctx, std::move(s), wav, std::move(key))));
    // Checked for each upload that goes through this helper: file transcription never shows live
    // text, whatever the replies hold.
    EXPECT_TRUE(h.emitter.events().empty());
    return result;
  }

  static void finish_on_end(FakeProviderServer& peer, std::string reply) {
    peer.set_ws_script([reply](const WsFrameRecord* f, std::size_t) -> Actions {
      if (is_end_frame(f)) return {WsAction::text(reply)};
      return {};
    });
  }
};

// A last partial slice is sent as it is and an exact fit adds no empty one: 3841 bytes give 3840
// and 1, and 3840 give a single slice. An empty file still sends the configuration and the end
// frame, which accounts for the two extra frames.
TEST_F(SonioxFile, SlicesTheWholeFileThenEnds) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> slices;
  };
  for (const auto& c : std::vector<Case>{{3841, {3840, 1}}, {3840, {3840}}, {0, {}}}) {
    FakeProviderServer peer;
    finish_on_end(peer, R"({"tokens":[{"text":"はい<end>","is_final":true}],"finished":true})");
    std::string bytes(c.size, 'x');
    // Varying bytes let the comparison with the joined slices notice lost or altered data, which a
    // file of one repeated letter would hide. The cast keeps the low byte of the product.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    auto result = stream(peer, bytes);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, "はい");
    auto frames = peer.frames();
    ASSERT_EQ(frames.size(), c.slices.size() + 2) << c.size;
    EXPECT_EQ(frames[0].data, file_config_frame(default_app_settings(), "sx-key"));
    std::string joined;
    for (std::size_t i = 0; i < c.slices.size(); ++i) {
      EXPECT_TRUE(frames[i + 1].binary);
      EXPECT_EQ(frames[i + 1].data.size(), c.slices[i]);
      joined += frames[i + 1].data;
    }
    EXPECT_EQ(joined, bytes);
    EXPECT_EQ(frames.back().data, "");
    EXPECT_FALSE(frames.back().binary);
  }
}

TEST_F(SonioxFile, StreamsAStereoRecordingAtItsOwnRate) {
  FakeProviderServer peer;
  finish_on_end(peer, R"({"tokens":[{"text":"ok","is_final":true}],"finished":true})");
  std::string bytes = orvane::testing::make_wav(48000, 2, 1.0);  // 192 044 bytes: 51 slices
  auto start = std::chrono::steady_clock::now();
  auto result = stream(peer, bytes);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(result.has_value()) << result.error();
  // 50 slices of 3840 bytes cover 192000 bytes and the 51st carries the last 44. The other two
  // frames are the configuration and the end.
  EXPECT_EQ(peer.frames().size(), 51u + 2u);
  // At a fixed 32 000 B/s the one second would take six.
  EXPECT_LT(elapsed, std::chrono::milliseconds(4500));
}

// An error reply does not cut the upload short. The exchange first lets the sender finish: if it
// succeeds, the service's error is reported, and if it fails, the sender's failure takes its
// place.
TEST_F(SonioxFile, ErrorCodeIsReportedAfterTheSenderAndItsFailureWins) {
  std::string bytes(3840 * 3, 'a');
  {
    FakeProviderServer peer;
    peer.set_ws_script([](const WsFrameRecord* f, std::size_t index) -> Actions {
      if (is_config_frame(f, index))
        return {WsAction::text(R"({"error_code":503,"error_message":"busy","tokens":[{"text":"x","is_final":true}]})")};
      return {};
    });
    auto result = stream(peer, bytes);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Sonioxのリアルタイム文字起こしに失敗しました: 503: busy");
    EXPECT_TRUE(peer.wait_for_frames(5));  // the sender ran to its end first
    // The configuration, three slices and the end frame, although the error came in answer to the
    // first of them.
    EXPECT_EQ(peer.frames().size(), 5u);
  }
  {
    FakeProviderServer peer;
    peer.set_ws_script([](const WsFrameRecord* f, std::size_t index) -> Actions {
      if (is_config_frame(f, index)) return {WsAction::text(R"({"error_code":503})"), WsAction::drop()};
      return {};
    });
    // Twelve slices at 120 ms take over a second, which gives the dropped connection time to reach
    // the sender. Where it surfaces depends on timing, so the message for a slice and the one for
    // the end notice are both accepted.
    auto result = stream(peer, std::string(3840 * 12, 'a'));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Sonioxへ音声を送信できませんでした: ") ||
                result.error().starts_with("Sonioxの終了通知を送信できませんでした: "))
        << result.error();
  }
}

TEST_F(SonioxFile, ImmediateFailuresAndChecksBeforeConnecting) {
  {
    FakeProviderServer peer;
    peer.set_ws_script([](const WsFrameRecord* f, std::size_t index) -> Actions {
      if (is_config_frame(f, index)) return {WsAction::text("{not json")};
      return {};
    });
    auto result = stream(peer, std::string(3840 * 20, 'a'));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Sonioxのリアルタイム結果を解釈できませんでした: ")) << result.error();
  }
  {
    FakeProviderServer peer;
    // With the marker removed two spaces are left, and trimming leaves nothing. A transcript that
    // is empty after trimming is reported as no speech found, even though the service sent a final
    // token.
    finish_on_end(peer, R"({"tokens":[{"text":" <end> ","is_final":true}],"finished":true})");
    AppSettings s = default_app_settings();
    s.sonioxEndMarker = "remove";
    auto result = stream(peer, "tiny", s);
    EXPECT_EQ(result.error(), "Sonioxが音声から文字を検出できませんでした。");
  }
  {
    FakeProviderServer peer;
    // A rejected key and an unreadable recording both fail before a connection is opened, as the
    // two connection counts show.
    auto result = stream(peer, "x", default_app_settings(), std::string(""));
    EXPECT_EQ(result.error(), "Soniox APIキーを設定してください。");
    EXPECT_EQ(peer.ws_connections(), 0u);
    ProviderHarness h{ProviderHarness::options_for(peer)};
    auto missing = message_only(h.run(
        transcribe_file_with_soniox_realtime(h.ctx, default_app_settings(), dir / "absent.wav", std::string("k"))));
    EXPECT_TRUE(missing.error().starts_with("録音を読み取れませんでした: ")) << missing.error();
    EXPECT_EQ(peer.ws_connections(), 0u);
  }
}

// Runs the shared endings against an upload of three slices. The sender is still pacing its slices
// when most of these endings arrive, yet the reported cause must be the receiving side's, as in a
// live session.
TEST_F(SonioxFile, EveryEndingOfTheConnectionIsBounded) {
  orvane::testing::write_file(wav, std::string(3840 * 3, 'a'));
  for (const auto& c : endings()) {
    Peer peer(c.script);
    ProviderHarness h{bounded_for(c, peer.url())};
    auto result =
        message_only(h.run(transcribe_file_with_soniox_realtime(h.ctx, default_app_settings(), wav, std::string("k")),
                           std::chrono::seconds(60)));
    expect_outcome(result, c.result, c.name);
  }
}

// The result is known after the first frame, but the upload still runs to its end: the
// configuration, four slices and the end frame make six.
TEST_F(SonioxFile, FinishedBeforeTheSenderIsDoneWaitsForIt) {
  FakeProviderServer peer;
  peer.set_ws_script([](const WsFrameRecord* f, std::size_t index) -> Actions {
    if (is_config_frame(f, index))
      return {WsAction::text(R"({"tokens":[{"text":"早い","is_final":true}],"finished":true})")};
    return {};
  });
  auto result = stream(peer, std::string(3840 * 4, 'a'));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "早い");
  // Sent before the result came back; the stand-in may record the last one
  // a moment later. A sender cut short never sends it.
  EXPECT_TRUE(peer.wait_for_frames(6));
  EXPECT_EQ(peer.frames().size(), 6u);
}

// A dictation given up while its file streams, or while the service sits
// silent after the end of audio, ends the exchange and its connection.
TEST_F(SonioxFile, AGivenUpDictationEndsTheExchange) {
  struct Case {
    std::string name;
    std::size_t slices;
    bool after_end;  // given up once the peer has read the end frame, else the first slice
  };
  // At the fallback pace 400 slices take 48 seconds, so the upload is certainly still running when
  // it is given up. Three slices take well under a second and bring the second case quickly to its
  // silent wait.
  for (const auto& c : {Case{"while the audio streams", 400, false}, Case{"after the end of audio", 3, true}}) {
    SCOPED_TRACE(c.name);
    std::promise<void> reached;
    auto ready = reached.get_future();
    std::atomic<std::size_t> slices_read = 0;
    Peer peer([&, after_end = c.after_end](Peer::Connection& conn) {
      conn.accept();
      conn.read_frame();  // configuration
      if (after_end) {
        read_until_end(conn);
      } else {
        conn.read_frame();
        ++slices_read;
      }
      reached.set_value();
      conn.hold();  // reads on, answers nothing
    });
    orvane::testing::write_file(wav, std::string(kSonioxSliceBytes * c.slices, 'a'));
    ProviderHarness h{bounded(peer.url())};
    // The flag is shared between the job's context and this thread. Setting it is the whole
    // cancellation; the exchange has to notice it by itself, both while sending and while waiting.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ProviderContext job = h.ctx.for_job(h.emitter, cancel);
    // Started with co_spawn and a future instead of the harness's run, because this thread must
    // stay free to raise the flag in the middle of the exchange.
    auto result =
        boost::asio::co_spawn(h.runtime.executor(),
                              transcribe_file_with_soniox_realtime(job, default_app_settings(), wav, std::string("k")),
                              boost::asio::use_future);
    ready.wait();
    cancel->store(true);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the exchange ran on";
    auto outcome = result.get();
    ASSERT_FALSE(outcome.has_value());
    // The message has to be the cancellation text, so a broken connection or an expired wait does
    // not pass for a cancellation.
    EXPECT_EQ(outcome.error().message, kCancelledText);
    EXPECT_TRUE(peer.wait_client_gone());
  }
}

// A service that stops answering after the end of audio, its connection
// left open: the wait ends after the bound, with what was heard until then.
TEST_F(SonioxFile, AServiceSilentAfterTheEndOfAudioEndsTheWait) {
  Peer peer([](Peer::Connection& conn) {
    conn.accept();
    conn.read_frame();  // configuration
    conn.send_text(kSoFar);
    read_until_end(conn);
    conn.hold();
  });
  orvane::testing::write_file(wav, std::string(kSonioxSliceBytes * 3, 'a'));
  ProviderOptions options = bounded(peer.url());
  // Shortened to keep the test quick. The value also appears in the message, so the two have to
  // change together.
  options.timings.soniox_file_result_bound = std::chrono::milliseconds(500);
  ProviderHarness h{options};
  auto result = h.run(transcribe_file_with_soniox_realtime(h.ctx, default_app_settings(), wav, std::string("k")),
                      std::chrono::seconds(60));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "Sonioxから結果を受信できませんでした: no result from the service within 500 ms of the end of audio");
  EXPECT_EQ(result.error().transcript, std::optional<std::string>("ここまで"));
  EXPECT_TRUE(peer.wait_client_gone());
  // Guards the default that the test replaced: a bound below 30 seconds could cut off a service
  // that is merely slow to finish.
  EXPECT_GE(ProviderTimings{}.soniox_file_result_bound, std::chrono::seconds(30));
}

// A service that stops reading while the audio streams, its connection left
// open: the slice it no longer takes fails after the bound, with what was
// heard until then.
TEST_F(SonioxFile, AServiceThatStopsReadingEndsTheSend) {
  Peer peer([](Peer::Connection& conn) {
    conn.accept();
    conn.read_frame();  // configuration
    conn.send_text(kSoFar);
    conn.read_frame();  // the first slice
    conn.stop_reading();
  });
  // More than the socket buffers hold, at a byte rate that sends it quickly.
  orvane::testing::write_file(wav, orvane::testing::make_wav(1'000'000, 2, 1.0));
  ProviderOptions options = bounded(peer.url());
  // The same setting limits two waits: the one for the result after the end of audio, and the one
  // for a single slice the service does not take. Here it is the second that expires, as the
  // message shows.
  options.timings.soniox_file_result_bound = std::chrono::milliseconds(500);
  ProviderHarness h{options};
  auto result = h.run(transcribe_file_with_soniox_realtime(h.ctx, default_app_settings(), wav, std::string("k")),
                      std::chrono::seconds(60));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Sonioxへ音声を送信できませんでした: the service took no audio for 500 ms");
  EXPECT_EQ(result.error().transcript, std::optional<std::string>("ここまで"));
}

}  // namespace
}  // namespace orvane
