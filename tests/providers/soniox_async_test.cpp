/*
 * Drives transcribe_with_soniox_async through its whole job: upload the recording, create a
 * transcription, poll its status, fetch the transcript, then delete the transcription and the
 * file. AsyncPeer scripts a job that succeeds, and a test replaces only the replies it is about
 * before it starts the run. The peer's list of calls then shows how far the job got. The rule
 * behind most tests is that whatever the job learned an id for is deleted, whether it succeeds,
 * fails, times out or is given up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "providers/provider_http.h"
#include "providers/soniox_async.h"
#include "provider_harness.h"

namespace orvane {
namespace {

using fakes::FakeProviderServer;
using fakes::FakeReply;
using testing::ProviderHarness;

using Calls = std::vector<std::string>;

// Flattens the recorded requests to "METHOD path" in the order they came, so a whole job can be
// compared as one list.
Calls calls_of(const FakeProviderServer& fake) {
  Calls out;
  for (const auto& r : fake.requests()) out.push_back(r.method + " " + r.path);
  return out;
}

struct AsyncPeer {
  // The short pause keeps the polling tests quick, and max bounds the number of status requests.
  // Members are built before this body runs, so the peer's URLs can already be read. A later call
  // to on for the same method and path takes the place of the reply set here.
  explicit AsyncPeer(std::chrono::milliseconds pause = std::chrono::milliseconds(5), int max = 180) {
    options = ProviderHarness::options_for(fake);
    options.timings.soniox_poll_pause = pause;
    options.timings.soniox_max_status_requests = max;
    fake.on("POST", "/v1/files", {FakeReply{201, R"({"id":"file-1"})"}});
    fake.on("POST", "/v1/transcriptions", {FakeReply{201, R"({"id":"tr-1","status":"queued"})"}});
    fake.on("GET", "/v1/transcriptions/tr-1", {FakeReply{200, R"({"status":"completed"})"}});
    fake.on("GET", "/v1/transcriptions/tr-1/transcript", {FakeReply{200, R"({"text":"はい"})"}});
    fake.on("DELETE", "/v1/transcriptions/tr-1", {FakeReply{204, ""}});
    fake.on("DELETE", "/v1/files/file-1", {FakeReply{204, ""}});
  }
  FakeProviderServer fake;
  ProviderOptions options;
};

class SonioxAsync : public ::testing::Test {
 protected:
  orvane::testing::TempDir dir;
  std::filesystem::path wav = dir / "voice.wav";
  // 0.05 seconds at 16000 Hz is 800 frames of two bytes, so with the 44-byte header the file has
  // 1644 bytes.
  std::string bytes = orvane::testing::make_wav(16000, 1, 0.05);
  void SetUp() override { orvane::testing::write_file(wav, bytes); }

  // Each call gets its own harness, while the peer belongs to the caller and can be inspected
  // after the run.
  TextResult run(AsyncPeer& peer, AppSettings s = default_app_settings(), std::optional<std::string> key = "sx-key") {
    ProviderHarness h{peer.options};
    return h.run(transcribe_with_soniox_async(h.ctx, std::move(s), wav, std::move(key)));
  }
};

TEST_F(SonioxAsync, WholeJobRequestsInOrderAndCleansUp) {
  AsyncPeer peer;
  // The status is compared exactly: "Completed" with a capital does not end the polling, so a
  // third request is needed.
  peer.fake.on("GET", "/v1/transcriptions/tr-1",
               {FakeReply{200, R"({"status":"queued"})"}, FakeReply{200, R"({"status":"Completed"})"},
                FakeReply{200, R"({"status":"completed"})"}});
  // Tokens win over the "text" member. A token whose text is not a string is skipped, one that is
  // not final still counts, and the end marker is removed from the joined text.
  peer.fake.on(
      "GET", "/v1/transcriptions/tr-1/transcript",
      {FakeReply{
          200,
          R"({"tokens":[{"text":"こん","is_final":true},{"text":1},{"text":"にちは<end>","is_final":false}],"text":"not used"})"}});
  auto result = run(peer);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "こんにちは");
  EXPECT_EQ(calls_of(peer.fake), (Calls{"POST /v1/files", "POST /v1/transcriptions", "GET /v1/transcriptions/tr-1",
                                        "GET /v1/transcriptions/tr-1", "GET /v1/transcriptions/tr-1",
                                        "GET /v1/transcriptions/tr-1/transcript", "DELETE /v1/transcriptions/tr-1",
                                        "DELETE /v1/files/file-1"}));
  for (const auto& r : peer.fake.requests()) EXPECT_EQ(r.header("authorization"), "Bearer sx-key") << r.path;

  auto upload = peer.fake.requests_to("POST", "/v1/files").at(0);
  EXPECT_TRUE(upload.header("content-type")->starts_with("multipart/form-data; boundary="));
  auto parts = fakes::parse_multipart(upload);
  // The recording is the only part of the form, and it goes out as recording.wav whatever the file
  // on disk is called.
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].filename, "recording.wav");
  EXPECT_EQ(parts[0].content_type, "audio/wav");
  EXPECT_EQ(parts[0].data, bytes);

  auto create = peer.fake.requests_to("POST", "/v1/transcriptions").at(0);
  EXPECT_EQ(create.header("content-type"), "application/json");
  // The language is sent as a list of hints. The default settings' model is passed on as it is,
  // even though this is the asynchronous service.
  EXPECT_EQ(create.body, R"({"file_id":"file-1","language_hints":["ja"],"model":"stt-rt-v5"})");
}

// A blank model is replaced by the asynchronous default, and a blank language drops the hints
// altogether instead of sending an empty list. An ideographic space counts as blank too.
TEST_F(SonioxAsync, CreationBodyDefaults) {
  AppSettings s = default_app_settings();
  s.sonioxModel = " ";
  s.transcriptionLanguage = "\u3000";
  EXPECT_EQ(soniox_creation_body(s, "f"), R"({"file_id":"f","model":"stt-async-v5"})");
}

// A reply nested deeper than any the service sends, around members that
// would otherwise be read.
std::string nested_reply(std::string_view members) {
  // The brackets balance, so the text is valid JSON and depth is the only reason to refuse it. A
  // comma follows the members, so they must not be empty.
  const std::size_t depth = kReplyNestingLimit + 1;
  return "{" + std::string(members) + R"(,"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST_F(SonioxAsync, FailuresAndWhatIsDeleted) {
  // What must be deleted depends on how far the job got: nothing before a file id is known, the
  // file alone until a transcription id is known, then both. The transcription goes before the
  // file it was made from.
  const Calls none;
  const Calls file_only = {"DELETE /v1/files/file-1"};
  const Calls both = {"DELETE /v1/transcriptions/tr-1", "DELETE /v1/files/file-1"};
  struct Case {
    std::string name;
    std::function<void(FakeProviderServer&)> script;
    std::string message;
    Calls deletes;
  };
  // Each script spoils one step and leaves the others as AsyncPeer set them. In the cases nested
  // too deep the members hold a good id, status or text, so the job would go on if the depth were
  // not checked. A creation reply that cannot be read gives no transcription id, so only the file
  // is deleted.
  std::vector<Case> cases = {
      {"upload refused", [](auto& f) { f.on("POST", "/v1/files", {FakeReply{500, " no\n space "}}); },
       "Sonioxへのアップロードに失敗しました（500 Internal Server Error）: no space", none},
      {"upload not JSON", [](auto& f) { f.on("POST", "/v1/files", {FakeReply{200, "<x>"}}); },
       "Sonioxのアップロード結果を解釈できませんでした: error decoding response body", none},
      {"upload nested too deep",
       [](auto& f) { f.on("POST", "/v1/files", {FakeReply{200, nested_reply(R"("id":"file-1")")}}); },
       "Sonioxのアップロード結果を解釈できませんでした: error decoding response body", none},
      {"empty file id", [](auto& f) { f.on("POST", "/v1/files", {FakeReply{200, R"({"id":""})"}}); },
       "SonioxからファイルIDを取得できませんでした。", none},
      {"creation refused", [](auto& f) { f.on("POST", "/v1/transcriptions", {FakeReply{400, "bad"}}); },
       "Sonioxの文字起こし開始に失敗しました（400 Bad Request）: bad", file_only},
      {"creation nested too deep",
       [](auto& f) { f.on("POST", "/v1/transcriptions", {FakeReply{200, nested_reply(R"("id":"tr-1")")}}); },
       "Sonioxの文字起こし結果を解釈できませんでした: error decoding response body", file_only},
      {"no transcription id", [](auto& f) { f.on("POST", "/v1/transcriptions", {FakeReply{200, R"({"id":7})"}}); },
       "Sonioxから文字起こしIDを取得できませんでした。", file_only},
      {"status error without message",
       [](auto& f) { f.on("GET", "/v1/transcriptions/tr-1", {FakeReply{200, R"({"status":"error"})"}}); },
       "Sonioxの文字起こしに失敗しました: 不明なエラー", both},
      {"status error with message",
       [](auto& f) {
         // The service's own message takes the place of the "unknown error" text used in the case
         // above.
         f.on("GET", "/v1/transcriptions/tr-1",
              {FakeReply{200, R"({"status":"error","error_message":"音声が短すぎます"})"}});
       },
       "Sonioxの文字起こしに失敗しました: 音声が短すぎます", both},
      {"status refused", [](auto& f) { f.on("GET", "/v1/transcriptions/tr-1", {FakeReply{404, ""}}); },
       "Sonioxの処理状況を取得できませんでした（404 Not Found）: ", both},
      {"status not JSON", [](auto& f) { f.on("GET", "/v1/transcriptions/tr-1", {FakeReply{200, "?"}}); },
       "Sonioxの処理状況を解釈できませんでした: error decoding response body", both},
      {"status nested too deep",
       [](auto& f) {
         f.on("GET", "/v1/transcriptions/tr-1", {FakeReply{200, nested_reply(R"("status":"completed")")}});
       },
       "Sonioxの処理状況を解釈できませんでした: error decoding response body", both},
      {"transcript refused", [](auto& f) { f.on("GET", "/v1/transcriptions/tr-1/transcript", {FakeReply{502, "gw"}}); },
       "Sonioxの文字起こし本文取得に失敗しました（502 Bad Gateway）: gw", both},
      {"transcript not JSON", [](auto& f) { f.on("GET", "/v1/transcriptions/tr-1/transcript", {FakeReply{200, "{"}}); },
       "Sonioxの文字起こし本文を解釈できませんでした: error decoding response body", both},
      {"transcript nested too deep",
       [](auto& f) {
         f.on("GET", "/v1/transcriptions/tr-1/transcript", {FakeReply{200, nested_reply(R"("text":"はい")")}});
       },
       "Sonioxの文字起こし本文を解釈できませんでした: error decoding response body", both},
      {"empty token list wins over text",
       [](auto& f) {
         // A token list counts even when it is empty, so "x" is not used as a fallback. The job
         // itself completed, but finding no text is still a failure, and both objects are deleted.
         f.on("GET", "/v1/transcriptions/tr-1/transcript", {FakeReply{200, R"({"tokens":[],"text":"x"})"}});
       },
       "Sonioxが音声から文字を検出できませんでした。", both},
  };
  for (const auto& c : cases) {
    AsyncPeer peer;
    c.script(peer.fake);
    auto result = run(peer);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
    // Keeps just the delete calls, in the order they were sent, so a case need not list the steps
    // before them.
    Calls deletes;
    for (const auto& call : calls_of(peer.fake)) {
      if (call.starts_with("DELETE")) deletes.push_back(call);
    }
    EXPECT_EQ(deletes, c.deletes) << c.name;
  }
}

// The first call has both a blank key and a missing file and must report the key. With a key
// present the file is read before the upload, so neither call reaches the peer.
TEST_F(SonioxAsync, KeyAndFileChecksComeFirst) {
  AsyncPeer peer;
  ProviderHarness h{peer.options};
  auto blank = h.run(transcribe_with_soniox_async(h.ctx, default_app_settings(), dir / "absent.wav", std::string(" ")));
  EXPECT_EQ(blank.error(), "Soniox APIキーを設定してください。");
  auto missing =
      h.run(transcribe_with_soniox_async(h.ctx, default_app_settings(), dir / "absent.wav", std::string("k")));
  EXPECT_TRUE(missing.error().starts_with("録音を読み取れませんでした: ")) << missing.error();
  EXPECT_TRUE(peer.fake.requests().empty());
}

// With no token list the "text" member is used. The marker stands before the trailing blanks, and
// both have to go. The refused deletes, 404 and 500, must not turn a good transcript into a
// failure.
TEST_F(SonioxAsync, TextWithoutTokensIsTrimmedAndFailedDeletesDoNotMatter) {
  AsyncPeer peer;
  peer.fake.on("GET", "/v1/transcriptions/tr-1/transcript", {FakeReply{200, R"({"text":"  はい<end>  "})"}});
  peer.fake.on("DELETE", "/v1/transcriptions/tr-1", {FakeReply{404, "gone"}});
  peer.fake.on("DELETE", "/v1/files/file-1", {FakeReply{500, "oops"}});
  AppSettings s = default_app_settings();
  s.sonioxEndMarker = "remove";
  auto result = run(peer, s);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "はい");
}

TEST_F(SonioxAsync, PollingStopsAfterTheBound) {
  AsyncPeer peer(std::chrono::milliseconds(2), 180);
  // A list of one reply answers every poll, so the job never completes and only the bound can stop
  // it, after exactly 180 status requests.
  peer.fake.on("GET", "/v1/transcriptions/tr-1", {FakeReply{200, R"({"status":"processing"})"}});
  auto result = run(peer);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Sonioxの文字起こしがタイムアウトしました。");
  EXPECT_EQ(peer.fake.requests_to("GET", "/v1/transcriptions/tr-1").size(), 180u);
  EXPECT_EQ(peer.fake.requests_to("DELETE", "/v1/transcriptions/tr-1").size(), 1u);
  EXPECT_EQ(peer.fake.requests_to("DELETE", "/v1/files/file-1").size(), 1u);
}

// A dictation given up while the service works on it: the job stops
// polling, and what it made on the service is still deleted.
TEST_F(SonioxAsync, AGivenUpJobStillDeletesWhatItMade) {
  AsyncPeer peer;
  // The flag is set where the peer answers and read by the job, hence an atomic that both share.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  int polls = 0;  // the stand-in answers under its own lock
  peer.fake.on("GET", "/v1/transcriptions/tr-1", [&](const fakes::RecordedRequest&) {
    // The second poll raises the flag but still answers "processing", so the flag alone ends the
    // job and no third poll may follow.
    if (++polls == 2) cancel->store(true);
    return FakeReply{200, R"({"status":"processing"})"};
  });
  ProviderHarness h{peer.options};
  // The flag reaches the job only through this context; running with h.ctx would ignore it.
  ProviderContext job = h.ctx.for_job(h.emitter, cancel);
  auto result = h.run(transcribe_with_soniox_async(job, default_app_settings(), wav, std::string("sx-key")));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kCancelledText);
  // The flag is still set when the two deletes are sent, so the clean-up must not stop on it as
  // the polling does.
  EXPECT_EQ(calls_of(peer.fake),
            (Calls{"POST /v1/files", "POST /v1/transcriptions", "GET /v1/transcriptions/tr-1",
                   "GET /v1/transcriptions/tr-1", "DELETE /v1/transcriptions/tr-1", "DELETE /v1/files/file-1"}));
  for (const auto& r : peer.fake.requests()) EXPECT_EQ(r.header("authorization"), "Bearer sx-key") << r.path;
}

// Ids are put into URL paths, so each must be escaped as one segment. Left as it is,
// "/v1/transcriptions/../files/victim" would resolve to "/v1/files/victim" and delete another
// file. A "?" or "#" would cut the path short, "%41" would turn into "A", and "." or ".." alone
// would vanish as a dot segment.
TEST_F(SonioxAsync, IdsFromTheServiceStayInsideTheirPathSegment) {
  struct Case {
    std::string file_id, transcription_id;
  };
  for (const auto& c : std::vector<Case>{{"f1", "../files/victim"}, {"..", "a/b?c#d e%41"}, {"file-1", "."}}) {
    AsyncPeer peer;
    nlohmann::json file_reply{{"id", c.file_id}}, creation_reply{{"id", c.transcription_id}};
    peer.fake.on("POST", "/v1/files", {FakeReply{201, file_reply.dump()}});
    peer.fake.on("POST", "/v1/transcriptions", {FakeReply{201, creation_reply.dump()}});
    // The stand-in sees each path decoded, as a service routes it.
    const std::string job = "/v1/transcriptions/" + c.transcription_id;
    peer.fake.on("GET", job, {FakeReply{200, R"({"status":"completed"})"}});
    peer.fake.on("GET", job + "/transcript", {FakeReply{200, R"({"text":"はい"})"}});
    auto result = run(peer);
    ASSERT_TRUE(result.has_value()) << c.transcription_id << ": " << result.error();
    // The peer's decoded paths must give back the very ids it handed out, on the status,
    // transcript and delete requests alike.
    EXPECT_EQ(calls_of(peer.fake),
              (Calls{"POST /v1/files", "POST /v1/transcriptions", "GET " + job, "GET " + job + "/transcript",
                     "DELETE " + job, "DELETE /v1/files/" + c.file_id}))
        << c.transcription_id;
  }
}

// Entries that are no objects, or have no string "text", are passed over without an error, and
// is_final is not looked at. An empty list gives an empty string.
TEST(JoinTokenTexts, SkipsNonStrings) {
  EXPECT_EQ(join_token_texts(
                nlohmann::json::parse(R"([{"text":"a","is_final":false},{"text":null},{},3,{"text":"b"}])")),
            "ab");
  EXPECT_EQ(join_token_texts(nlohmann::json::array()), "");
}

}  // namespace
}  // namespace orvane
