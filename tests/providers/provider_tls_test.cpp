/*
 * Runs a text correction over HTTPS and a live session over WSS against a local TLS peer, to show
 * that both honour ca_file and check the host name. The two helpers build a fresh harness for each
 * call and return either the text or the failure's message, so a refused certificate shows up as
 * the connection message.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "providers/soniox_realtime.h"
#include "providers/text_correction.h"
#include "provider_harness.h"
#include "support/test_certificates.h"

namespace orvane {
namespace {

using fakes::FakeProviderServer;
using fakes::FakeReply;
using fakes::WsAction;
using fakes::WsFrameRecord;
using testing::ProviderHarness;
using testing::TestCertificates;

fakes::TlsFiles tls_files(const testing::ServerCertificate& c) { return {c.certificate, c.key}; }

const std::string kChatReply = R"({"choices":[{"message":{"content":"TLS経由"}}]})";

// The live transcript is already given, so no recording is needed and the task goes on to the
// correction. The key comes from the harness's table, which has to be filled before the run.
std::string correct_over(FakeProviderServer& peer, std::optional<std::filesystem::path> ca) {
  auto options = ProviderHarness::options_for(peer);
  options.ca_file = std::move(ca);
  ProviderHarness h{options};
  h.keys["openrouter"] = "k";
  ProofreadInputs in;
  in.settings = default_app_settings();
  in.live_transcript = "x";
  auto out = h.run(transcribe_and_proofread(h.ctx, in));
  return out ? out->text : out.error().message;
}

std::string live_over(FakeProviderServer& peer, std::optional<std::filesystem::path> ca) {
  auto options = ProviderHarness::options_for(peer);
  options.ca_file = std::move(ca);
  return testing::live_session_text(std::move(options));
}

TEST(ProviderTls, HttpsAndWssTrustTheTestCaAndCheckTheHostName) {
  TestCertificates certs;
  ASSERT_TRUE(certs.ok);
  FakeProviderServer peer(tls_files(certs.server()));
  peer.on("POST", "/api/v1/chat/completions", {FakeReply{200, kChatReply}});
  peer.set_ws_script([](const WsFrameRecord* f, std::size_t) -> std::vector<WsAction> {
    if (f && !f->binary && f->data.empty())
      return {WsAction::text(R"({"tokens":[{"text":"安全","is_final":true}],"finished":true})")};
    return {};
  });
  ASSERT_TRUE(peer.http_url().starts_with("https://"));
  ASSERT_TRUE(peer.ws_url().starts_with("wss://"));

  EXPECT_EQ(correct_over(peer, certs.ca()), "TLS経由");
  EXPECT_EQ(live_over(peer, certs.ca()), "安全");
  // Only the live session sends frames: settings, audio, empty end. The middle one must hold the
  // two samples as 16-bit little-endian PCM.
  auto frames = peer.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].data, encode_pcm16le(std::vector<float>{0.5f, -0.5f}));

  // Without the test CA the system's trust refuses the peer.
  EXPECT_TRUE(correct_over(peer, std::nullopt).starts_with("テキスト補正Providerへ接続できませんでした: "));
  EXPECT_TRUE(live_over(peer, std::nullopt).starts_with("SonioxリアルタイムAPIへ接続できませんでした: "));
}

// The issuing CA is trusted here, so the host name alone is at fault. The handshake fails before
// any request or frame, and the peer records neither.
TEST(ProviderTls, ACertificateForAnotherHostIsRefused) {
  TestCertificates certs;
  auto other = certs.issue("other", {"DNS:other.example"});
  ASSERT_TRUE(certs.ok && other);
  FakeProviderServer peer(tls_files(*other));
  peer.on("POST", "/api/v1/chat/completions", {FakeReply{200, kChatReply}});
  EXPECT_TRUE(correct_over(peer, certs.ca()).starts_with("テキスト補正Providerへ接続できませんでした: "));
  EXPECT_TRUE(live_over(peer, certs.ca()).starts_with("SonioxリアルタイムAPIへ接続できませんでした: "));
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_TRUE(peer.frames().empty());
}

}  // namespace
}  // namespace orvane
