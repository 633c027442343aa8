#include <gtest/gtest.h>

#include "providers/text_correction.h"
#include "provider_harness.h"

namespace orvane {
namespace {

using fakes::FakeProviderServer;
using fakes::FakeReply;
using testing::ProviderHarness;
using json = nlohmann::json;

const std::string kReply = R"({"choices":[{"message":{"content":" 整形済み\u3000"}}]})";

class TextCorrection : public ::testing::Test {
 protected:
  FakeProviderServer fake;
  ProviderHarness h{ProviderHarness::options_for(fake)};

  void SetUp() override {
    h.keys["openrouter"] = "or-key";
    fake.on("POST", "/api/v1/chat/completions", {FakeReply{200, kReply}});
    fake.on("POST", "/v1/chat/completions", {FakeReply{200, kReply}});
  }

  ProofreadInputs live(std::string transcript = "テスト") {
    ProofreadInputs in;
    in.settings = default_app_settings();
    in.live_transcript = std::move(transcript);
    return in;
  }

  std::expected<ProofreadOutcome, TranscribeFailure> correct(ProofreadInputs in) {
    return h.run(transcribe_and_proofread(h.ctx, std::move(in)));
  }

  std::string compatible_base(const std::string& suffix = "") { return fake.http_url("/v1") + suffix; }
};

TEST_F(TextCorrection, OpenRouterRequestBytesAndOutcome) {
  auto in = live();
  auto out = correct(in);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(out->text, "整形済み");
  EXPECT_TRUE(out->proofreadingApplied);

  auto sent = fake.requests_to("POST", "/api/v1/chat/completions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer or-key");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  json expected = {{"messages",
                    {{{"content", in.settings.proofreadingPrompt}, {"role", "system"}},
                     {{"content", "テスト"}, {"role", "user"}}}},
                   {"model", "openai/gpt-5.6-luna"},
                   {"temperature", 0.1}};
  EXPECT_EQ(sent[0].body, expected.dump());
  EXPECT_NE(sent[0].body.find(R"("temperature":0.1)"), std::string::npos);

  auto events = h.emitter.named("capture-state");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "capture");
  EXPECT_EQ(events[0].payload.dump(), R"({"phase":"proofreading","text":"テスト"})");
}

TEST_F(TextCorrection, CorrectionOffReturnsTheTranscriptUntouched) {
  auto in = live("  話した  ");
  in.settings.proofreadingEnabled = false;
  auto out = correct(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->text, "  話した  ");
  EXPECT_FALSE(out->proofreadingApplied);
  EXPECT_TRUE(h.emitter.events().empty());
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(h.key_reads, (std::vector<std::string>{"openrouter", "soniox"}));
}

TEST_F(TextCorrection, CompatibleEndpointHeadersAndBaseUrl) {
  struct Case {
    std::string name;
    std::optional<std::string> key;
    std::string headers;
    std::optional<std::string> authorization;
  };
  for (const auto& c : std::vector<Case>{
           {"no key keeps the user's authorization", std::nullopt,
            R"({"x-title":"A","Content-Type":"text/plain","authorization":"mine"})", "mine"},
           {"a key replaces it", "ck", R"({"x-title":"A","CONTENT-TYPE":"text/plain","Authorization":"mine"})",
            "Bearer ck"},
           {"no key, no header", std::nullopt, R"({"x-title":"A"})", std::nullopt},
       }) {
    FakeProviderServer peer;
    peer.on("POST", "/v1/chat/completions", {FakeReply{200, kReply}});
    ProviderHarness local{ProviderHarness::options_for(peer)};
    if (c.key) local.keys["compatible"] = *c.key;
    auto in = live();
    in.settings.proofreadingProvider = "openai-compatible";
    in.settings.compatibleBaseUrl = peer.http_url("/v1///");
    in.settings.compatibleModel = "local-model";
    in.settings.compatibleHeaders = c.headers;
    auto out = local.run(transcribe_and_proofread(local.ctx, in));
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().message;
    auto sent = peer.requests_to("POST", "/v1/chat/completions");
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].header("x-title"), "A") << c.name;
    EXPECT_EQ(sent[0].headers.count("content-type"), 1u) << c.name;
    EXPECT_EQ(sent[0].header("content-type"), "application/json") << c.name;
    EXPECT_EQ(sent[0].header("authorization"), c.authorization) << c.name;
    EXPECT_NE(sent[0].body.find(R"("model":"local-model")"), std::string::npos);
  }
}

TEST_F(TextCorrection, ReasoningMembersByProviderAndEffort) {
  struct Case {
    std::string provider;
    std::string effort;
    std::string path;
    std::optional<std::string> fragment;
  };
  for (const auto& c : std::vector<Case>{
           {"openrouter", "none", "/api/v1/chat/completions", std::nullopt},
           {"openrouter", "high", "/api/v1/chat/completions", R"("reasoning":{"effort":"high"})"},
           {"", "low", "/api/v1/chat/completions", R"("reasoning_effort":"low")"},
           {"openai-compatible", "medium", "/v1/chat/completions", R"("reasoning_effort":"medium")"},
       }) {
    FakeProviderServer peer;
    peer.on("POST", c.path, {FakeReply{200, kReply}});
    ProviderHarness local{ProviderHarness::options_for(peer)};
    local.keys["openrouter"] = "k";
    auto in = live();
    in.settings.proofreadingProvider = c.provider;
    in.settings.proofreadingReasoningEffort = c.effort;
    in.settings.compatibleBaseUrl = peer.http_url("/v1");
    in.settings.compatibleModel = "m";
    ASSERT_TRUE(local.run(transcribe_and_proofread(local.ctx, in)).has_value()) << c.provider;
    auto sent = peer.requests_to("POST", c.path);
    ASSERT_EQ(sent.size(), 1u) << c.provider;
    const auto& body = sent[0].body;
    if (c.fragment) {
      EXPECT_NE(body.find(*c.fragment), std::string::npos) << body;
    } else {
      EXPECT_EQ(body.find("reasoning"), std::string::npos) << body;
    }
  }
}

TEST_F(TextCorrection, ClipboardContextJoinsTheUserMessage) {
  auto in = live("本文");
  in.clipboard_context = " 参考 ";
  ASSERT_TRUE(correct(in).has_value());
  json body = json::parse(fake.requests().at(0).body);
  EXPECT_EQ(body["messages"][1]["content"],
            "音声認識テキスト:\n本文\n\n現在クリップボードにコピーされている文章（参考情報）:\n 参考 ");

  FakeProviderServer peer;
  peer.on("POST", "/api/v1/chat/completions", {FakeReply{200, kReply}});
  ProviderHarness local{ProviderHarness::options_for(peer)};
  local.keys["openrouter"] = "k";
  in.clipboard_context = " \u3000 ";
  ASSERT_TRUE(local.run(transcribe_and_proofread(local.ctx, in)).has_value());
  EXPECT_EQ(json::parse(peer.requests().at(0).body)["messages"][1]["content"], "本文");
}

TEST_F(TextCorrection, FailureFormsAndReplyShapes) {
  struct Case {
    std::string name;
    std::function<void(ProofreadInputs&, ProviderHarness&)> setup;
    std::optional<FakeReply> reply;
    std::string result;  // text on success, else the message
    bool ok;
    bool sends;
  };
  auto compatible = [](ProofreadInputs& in, const std::string& base) {
    in.settings.proofreadingProvider = "openai-compatible";
    in.settings.compatibleBaseUrl = base;
    in.settings.compatibleModel = "m";
  };
  std::vector<Case> cases = {
      {"no OpenRouter key", [](auto&, auto& h) { h.keys.erase("openrouter"); }, std::nullopt,
       "OpenRouter APIキーを設定してください。", false, false},
      {"blank OpenRouter key before blank model",
       [](auto& in, auto& h) {
         h.keys["openrouter"] = " ";
         in.settings.openrouterProofreadingModel = "";
       },
       std::nullopt, "OpenRouter APIキーを設定してください。", false, false},
      {"blank model", [](auto& in, auto&) { in.settings.openrouterProofreadingModel = " "; }, std::nullopt,
       "テキスト補正モデルを設定してください。", false, false},
      {"headers before model",
       [&](auto& in, auto&) {
         compatible(in, "http://127.0.0.1:1");
         in.settings.compatibleHeaders = "[]";
         in.settings.compatibleModel = "";
       },
       std::nullopt, "追加HTTPヘッダーはJSONオブジェクトで入力してください。", false, false},
      {"key with a line break", [](auto&, auto& h) { h.keys["openrouter"] = "k\nX: y"; }, std::nullopt,
       "APIキーの形式が正しくありません。", false, false},
      {"503 with HTML", nullptr, FakeReply{503, "<html>\n  <body>  down </body>\n</html>", "text/html"},
       "テキスト補正に失敗しました（503 Service Unavailable）: <html> <body> down </body> </html>", false, true},
      {"no choices member", nullptr, FakeReply{200, "{}"},
       "テキスト補正結果を解釈できませんでした: error decoding response body", false, true},
      {"choices twice", nullptr, FakeReply{200, R"({"choices":[],"choices":[]})"},
       "テキスト補正結果を解釈できませんでした: error decoding response body", false, true},
      {"empty choices", nullptr, FakeReply{200, R"({"choices":[]})"},
       "テキスト補正Providerから本文が返りませんでした。", false, true},
      {"null content", nullptr, FakeReply{200, R"({"choices":[{"message":{"content":null}}]})"},
       "テキスト補正Providerから本文が返りませんでした。", false, true},
      {"blank content", nullptr, FakeReply{200, R"({"choices":[{"message":{"content":"\n \u3000"}}]})"},
       "テキスト補正Providerから本文が返りませんでした。", false, true},
      {"text parts", nullptr,
       FakeReply{200, R"({"choices":[{"message":{"content":[{"text":"a"},{"type":"x"},{"text":"b"},"c"]}}]})"}, "ab",
       true, true},
      {"array record", nullptr, FakeReply{200, R"([[[[" 配列 "]]]])"}, "配列", true, true},
      {"many choices, the first one used", nullptr,
       FakeReply{200,
                 [] {
                   std::string body = R"({"choices":[{"message":{"content":"一番目"}})";
                   for (int i = 0; i < 50000; ++i) body += R"(,{"message":{"content":"x"}})";
                   return body + "]}";
                 }()},
       "一番目", true, true},
      // Deeper than any reply: refused, not copied through level by level.
      {"content nested a million deep", nullptr,
       FakeReply{200, R"({"choices":[{"message":{"content":)" + std::string(1000000, '[') + std::string(1000000, ']') +
                          "}}]}"},
       "テキスト補正結果を解釈できませんでした: error decoding response body", false, true},
      {"line feed and ideographic space", nullptr,
       FakeReply{200, "{\"choices\":[{\"message\":{\"content\":\"\\n単語\\u3000\"}}]}"}, "単語", true, true},
  };
  for (const auto& c : cases) {
    FakeProviderServer peer;
    if (c.reply) peer.on("POST", "/api/v1/chat/completions", {*c.reply});
    ProviderHarness local{ProviderHarness::options_for(peer)};
    local.keys["openrouter"] = "k";
    auto in = live();
    if (c.setup) c.setup(in, local);
    auto out = local.run(transcribe_and_proofread(local.ctx, in));
    if (c.ok) {
      ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().message;
      EXPECT_EQ(out->text, c.result) << c.name;
    } else {
      ASSERT_FALSE(out.has_value()) << c.name;
      EXPECT_EQ(out.error().message, c.result) << c.name;
    }
    EXPECT_EQ(peer.requests().size(), c.sends ? 1u : 0u) << c.name;
  }
}

TEST_F(TextCorrection, UnusableBaseUrlsGiveTheConnectionMessage) {
  for (std::string base : {"/", "http://127.0.0.1:1/v1"}) {
    auto in = live();
    in.settings.proofreadingProvider = "openai-compatible";
    in.settings.compatibleBaseUrl = base;
    in.settings.compatibleModel = "m";
    auto out = correct(in);
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().message.starts_with("テキスト補正Providerへ接続できませんでした: ")) << out.error().message;
  }
}

TEST(WorkingCorrectionSettings, PasteGroupAndModes) {
  AppSettings s = default_app_settings();
  s.proofreadingEnabled = false;
  s.pasteProofreadingEnabled = false;
  s.pasteProofreadingPrompt = "paste prompt";
  ProofreadingMode mode = builtin_proofreading_mode();
  mode.id = "m1";
  mode.prompt = "mode prompt";
  mode.provider = "openai-compatible";
  mode.compatibleModel = "mm";
  mode.reasoningEffort = "low";
  s.proofreadingModes.push_back(mode);

  auto paste = working_correction_settings(s, CaptureTarget::Paste, std::nullopt, false);
  EXPECT_EQ(paste.proofreadingPrompt, "paste prompt");
  EXPECT_FALSE(paste.proofreadingEnabled);

  auto by_shortcut = working_correction_settings(s, CaptureTarget::Display, std::string("m1"), true);
  EXPECT_TRUE(by_shortcut.proofreadingEnabled);
  EXPECT_EQ(by_shortcut.proofreadingPrompt, "mode prompt");
  EXPECT_EQ(by_shortcut.proofreadingProvider, "openai-compatible");
  EXPECT_EQ(by_shortcut.compatibleModel, "mm");
  EXPECT_EQ(by_shortcut.proofreadingReasoningEffort, "low");

  auto paste_mode = working_correction_settings(s, CaptureTarget::Paste, std::string("m1"), false);
  EXPECT_FALSE(paste_mode.proofreadingEnabled);  // the switch stays the paste group's
  EXPECT_EQ(paste_mode.proofreadingPrompt, "mode prompt");

  auto gone = working_correction_settings(s, CaptureTarget::Review, std::string("missing"), true);
  EXPECT_FALSE(gone.proofreadingEnabled);
  EXPECT_EQ(gone.proofreadingPrompt, s.proofreadingPrompt);
}

TEST_F(TextCorrection, BlankLiveTranscriptFallsBackToTheFile) {
  orvane::testing::TempDir dir;
  orvane::testing::write_file(dir / "v.wav", "RIFF");
  fake.on("POST", "/api/v1/audio/transcriptions", {FakeReply{200, R"({"text":"ファイル"})"}});
  auto in = live(" \u3000 ");
  in.recording = dir / "v.wav";
  in.settings.proofreadingEnabled = false;
  auto out = correct(in);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(out->text, "ファイル");
}

}  // namespace
}  // namespace orvane
