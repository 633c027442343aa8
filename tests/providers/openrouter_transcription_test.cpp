/*
 * Runs transcribe_recording against a local fake peer that speaks HTTP and WebSocket, and checks
 * both what is sent and which text or message comes back. A ProviderHarness points the endpoints
 * at the peer and runs the task to its end, and message_only turns the outcome into the transcript
 * or the failure's message. The peer's recorded requests and frames then show what did, or did
 * not, leave the process. Replies are scripted on the peer before the task starts. The dispatch
 * tests add the choice of provider: a name that matches no entry falls back to OpenRouter.
 */
#include <gtest/gtest.h>

#include "providers/provider_http.h"
#include "providers/transcription.h"
#include "provider_harness.h"

namespace orvane {
namespace {

using fakes::FakeProviderServer;
using fakes::FakeReply;
using testing::message_only;
using testing::ProviderHarness;

// The provider chosen, and whether the recording streams to it (which is
// also how Soniox sends a finished file: over the real-time endpoint).
bool streams_live(const AppSettings& s) {
  const auto& provider = chosen_transcription_provider(s);
  // An entry may have no live part, as OpenRouter's has none, so the pointer is tested before the
  // entry is asked whether it applies to these settings.
  return provider.live && provider.live->applies(s);
}

// Case and blanks count on both fields. "Soniox" and "soniox " match no entry and fall back to
// openrouter, which does not stream even in mode "realtime". "Realtime" keeps soniox as the
// provider but is not its live mode.
TEST(TranscriptionDispatch, ComparesProviderAndModeByteForByte) {
  struct Case {
    const char* provider;
    const char* mode;
    std::string_view chosen;
    bool streams;
  };
  for (auto c : {Case{"soniox", "realtime", "soniox", true}, Case{"soniox", "async", "soniox", false},
                 Case{"soniox", "Realtime", "soniox", false}, Case{"soniox", "", "soniox", false},
                 Case{"whisper.cpp", "realtime", "whisper.cpp", false},
                 Case{"openrouter", "realtime", "openrouter", false}, Case{"Soniox", "realtime", "openrouter", false},
                 Case{"soniox ", "realtime", "openrouter", false}, Case{"", "async", "openrouter", false}}) {
    AppSettings s = default_app_settings();
    s.transcriptionProvider = c.provider;
    s.sonioxMode = c.mode;
    EXPECT_EQ(chosen_transcription_provider(s).name.id, c.chosen) << c.provider << "/" << c.mode;
    EXPECT_EQ(streams_live(s), c.streams) << c.provider << "/" << c.mode;
  }
}

// One byte over a group of three leaves two pad characters, two bytes leave one. The bytes FB FF
// split into the six-bit values 62, 63 and 60, which gives "+/8=": the standard alphabet, not the
// URL one, with bytes above 7F read as unsigned.
TEST(Base64, PadsTheLastGroup) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("\xFB\xFF"), "+/8=");
}

class OpenRouterTranscription : public ::testing::Test {
 protected:
  // Member order matters: the harness reads the peer's URLs while it is built, so the peer comes
  // first, and it is destroyed after the harness.
  FakeProviderServer fake;
  ProviderHarness h{ProviderHarness::options_for(fake)};
  orvane::testing::TempDir dir;
  std::filesystem::path wav = dir / "voice.wav";

  void SetUp() override { orvane::testing::write_file(wav, "RIFF1234WAVEdata"); }  // 16 bytes

  // The key is handed over with the call under the provider's name, so the harness's own key table
  // stays empty here.
  TextResult transcribe(AppSettings s, std::optional<std::string> key = "or-key") {
    return message_only(h.run(transcribe_recording(h.ctx, std::move(s), wav, {{"openrouter", std::move(key)}})));
  }
};

TEST_F(OpenRouterTranscription, SendsTheExactRequestAndTrimsTheText) {
  // The blanks and line break around the text must go, and the unknown member "other" must not
  // make the reply unreadable.
  fake.on("POST", "/api/v1/audio/transcriptions", {FakeReply{200, R"({"text":"  こんにちは\n","other":1})"}});
  AppSettings s = default_app_settings();
  auto result = transcribe(s);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "こんにちは");

  auto sent = fake.requests_to("POST", "/api/v1/audio/transcriptions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer or-key");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  // The body is compared as one string, so member names must come out in alphabetical order with
  // no blanks between them. Language and model are the default settings' values.
  EXPECT_EQ(sent[0].body, R"({"input_audio":{"data":")" + base64_encode("RIFF1234WAVEdata") +
                              R"(","format":"wav"},"language":"ja","model":"openai/whisper-1"})");
  EXPECT_TRUE(sent[0].body.find("==\"") != std::string::npos);  // 16 bytes leave two pad characters
}

// A blank model or language is neither replaced by a default nor left out, unlike the Soniox
// creation body, which does both. Only the end of the body is compared, as the audio comes before
// it.
TEST_F(OpenRouterTranscription, SendsBlankModelAndLanguageAsStored) {
  fake.on("POST", "/api/v1/audio/transcriptions", {FakeReply{200, R"({"text":"x"})"}});
  AppSettings s = default_app_settings();
  s.transcriptionModel = "";
  s.transcriptionLanguage = " ";
  ASSERT_TRUE(transcribe(s).has_value());
  auto body = fake.requests().at(0).body;
  EXPECT_TRUE(body.ends_with(R"("language":" ","model":""})")) << body;
}

TEST_F(OpenRouterTranscription, FailureForms) {
  struct Case {
    std::string name;
    std::optional<FakeReply> reply;  // none: nothing listens
    std::optional<std::string> key;
    bool missing_file;
    std::string message;  // a prefix when it ends in ": "
    bool sends;
  };
  // The cases follow the order of the checks: key, then file, then the request. "no key, no file"
  // has both faults and must name the key. An ideographic space counts as blank. A key with a line
  // break gets as far as the connection message, yet nothing is sent.
  std::vector<Case> cases = {
      {"blank key", FakeReply{}, std::string(" \u3000"), false, "OpenRouter APIキーを設定してください。", false},
      {"no key, no file", FakeReply{}, std::nullopt, true, "OpenRouter APIキーを設定してください。", false},
      {"missing file", FakeReply{}, "k", true, "録音を読み取れませんでした: ", false},
      {"status", FakeReply{401, "  Bad\n\nrequest\t "}, "k", false,
       "文字起こしに失敗しました（401 Unauthorized）: Bad request", true},
      {"unknown status", FakeReply{599, ""}, "k", false,
       "文字起こしに失敗しました（599 <unknown status code>）: ", true},
      {"cut error body", FakeReply{500, "a long error body", "text/plain", true}, "k", false,
       "文字起こしに失敗しました（500 Internal Server Error）: ", true},
      {"empty object", FakeReply{200, "{}"}, "k", false,
       "文字起こし結果を解釈できませんでした: error decoding response body", true},
      {"not json", FakeReply{200, "<html>"}, "k", false,
       "文字起こし結果を解釈できませんでした: error decoding response body", true},
      {"duplicate text", FakeReply{200, R"({"text":"a","text":"b"})"}, "k", false,
       "文字起こし結果を解釈できませんでした: error decoding response body", true},
      {"blank text", FakeReply{200, R"({"text":" \n\u3000"})"}, "k", false, "音声から文字を検出できませんでした。",
       true},
      {"key with line break", FakeReply{}, "k\r\nX-Injected: 1", false, "OpenRouterへ接続できませんでした: ", false},
  };
  for (const auto& c : cases) {
    // A fresh peer for each case keeps the request count below to that case alone.
    FakeProviderServer peer;
    if (c.reply) peer.on("POST", "/api/v1/audio/transcriptions", {*c.reply});
    ProviderHarness local{ProviderHarness::options_for(peer)};
    auto path = c.missing_file ? dir / "absent.wav" : wav;
    auto result =
        message_only(local.run(transcribe_recording(local.ctx, default_app_settings(), path, {{"openrouter", c.key}})));
    ASSERT_FALSE(result.has_value()) << c.name;
    // A message ending in a plain ": " is followed by detail from the system or a library, so only
    // its start is fixed, and the detail must not be empty. One ending in "）: " is a status
    // failure whose reply gave no usable body, such as the empty 599, and must match whole.
    if (c.message.ends_with(": ") && !c.message.ends_with("）: ")) {
      EXPECT_TRUE(result.error().starts_with(c.message)) << c.name << ": " << result.error();
      EXPECT_GT(result.error().size(), c.message.size()) << c.name;
    } else {
      EXPECT_EQ(result.error(), c.message) << c.name;
    }
    // The count tells a failure before sending from one after it, and also shows that a failed
    // request is not sent again.
    EXPECT_EQ(peer.requests().size(), c.sends ? 1u : 0u) << c.name;
  }
}

TEST_F(OpenRouterTranscription, NoPeerGivesTheConnectionMessage) {
  ProviderOptions o;
  // Port 1 on the loopback address is expected to have no listener, so the connection itself
  // fails.
  o.endpoints.openrouter_api_base = "http://127.0.0.1:1/api/v1";
  ProviderHarness local{o};
  auto result =
      message_only(local.run(transcribe_recording(local.ctx, default_app_settings(), wav, {{"openrouter", "k"}})));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("OpenRouterへ接続できませんでした: ")) << result.error();
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Each branch of the dispatch reaches its own peer with its own key.
TEST(TranscriptionDispatch, RoutesToEachProviderWithItsKey) {
  // One peer serves all routes and each route answers with a different text, so the outcome alone
  // tells which one was taken.
  FakeProviderServer peer;
  peer.on("POST", "/api/v1/audio/transcriptions", {FakeReply{200, R"({"text":"openrouter"})"}});
  peer.on("POST", "/v1/files", {FakeReply{200, R"({"id":"f"})"}});
  peer.on("POST", "/v1/transcriptions", {FakeReply{200, R"({"id":"t"})"}});
  peer.on("GET", "/v1/transcriptions/t", {FakeReply{200, R"({"status":"completed"})"}});
  peer.on("GET", "/v1/transcriptions/t/transcript", {FakeReply{200, R"({"text":"async"})"}});
  peer.set_ws_script([](const fakes::WsFrameRecord* f, std::size_t) -> std::vector<fakes::WsAction> {
    // An empty text frame marks the end of the audio. The script waits for it, then sends the
    // final token and "finished" together; f can be null, so it is tested first.
    if (f && !f->binary && f->data.empty())
      return {fakes::WsAction::text(R"({"tokens":[{"text":"realtime","is_final":true}],"finished":true})")};
    return {};
  });
  orvane::testing::TempDir dir;
  orvane::testing::write_file(dir / "v.wav", "RIFFxxxxWAVE");
  struct Case {
    const char* provider;
    const char* mode;
    std::string outcome;
  };
  for (const auto& c :
       std::vector<Case>{{"openrouter", "realtime", "openrouter"},
                         {"soniox", "async", "async"},
                         {"soniox", "realtime", "realtime"},
                         {"whisper.cpp", "realtime", "whisper.cppサーバーが見つかりません。確認した場所: test"}}) {
    ProviderHarness h{ProviderHarness::options_for(peer)};
    // The local branch stops at finding the server, before any child process starts, and this text
    // proves that the dispatch got there.
    h.engine.locate_error = "whisper.cppサーバーが見つかりません。確認した場所: test";
    AppSettings s = default_app_settings();
    s.transcriptionProvider = c.provider;
    s.sonioxMode = c.mode;
    auto r =
        message_only(h.run(transcribe_recording(h.ctx, s, dir / "v.wav", {{"openrouter", "or"}, {"soniox", "sx"}})));
    EXPECT_EQ(r ? *r : r.error(), c.outcome) << c.provider << "/" << c.mode;
  }
  // OpenRouter's base path starts with /api/ and Soniox's does not, so the path decides which key
  // must be present.
  for (const auto& r : peer.requests()) {
    EXPECT_EQ(r.header("authorization"), r.path.starts_with("/api/") ? "Bearer or" : "Bearer sx") << r.path;
  }
  // Only the realtime case sends frames: the opening settings, the audio and the empty end frame.
  // The key travels inside the first one.
  ASSERT_EQ(peer.frames().size(), 3u);
  EXPECT_NE(peer.frames()[0].data.find(R"("api_key":"sx")"), std::string::npos);
}

// A line break in a header value would end the header and begin another. The upload is the job's
// first request, so the refusal carries the upload's message and the peer sees nothing.
TEST(TranscriptionDispatch, ASonioxKeyThatCannotBeAHeaderNeverReachesTheWire) {
  FakeProviderServer peer;
  ProviderHarness h{ProviderHarness::options_for(peer)};
  orvane::testing::TempDir dir;
  orvane::testing::write_file(dir / "v.wav", "RIFF");
  AppSettings s = default_app_settings();
  s.transcriptionProvider = "soniox";
  s.sonioxMode = "async";
  auto r = message_only(h.run(transcribe_recording(h.ctx, s, dir / "v.wav", {{"soniox", "sx\r\nX-Evil: 1"}})));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Sonioxへ録音をアップロードできませんでした: ")) << r.error();
  EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
}  // namespace orvane
