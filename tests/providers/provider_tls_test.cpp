#include <gtest/gtest.h>

#include <cstdlib>

#include "providers/soniox_realtime.h"
#include "providers/text_correction.h"
#include "provider_harness.h"

namespace orvane {
namespace {

using fakes::FakeProviderServer;
using fakes::FakeReply;
using fakes::WsAction;
using fakes::WsFrameRecord;
using testing::ProviderHarness;

// A test CA and a server certificate it signed, made with openssl for this run.
struct TestCertificates {
  orvane::testing::TempDir dir;
  std::filesystem::path ca = dir / "ca.pem";

  fakes::TlsFiles issue(const std::string& name, const std::string& alt_names) {
    auto run = [](const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; };
    auto d = dir.path().string();
    if (!std::filesystem::exists(ca)) {
      run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "/ca.key -out " +
          ca.string() + " -days 2 -subj /CN=OrvaneTestCA");
    }
    orvane::testing::write_file(dir / (name + ".ext"), "subjectAltName=" + alt_names + "\nbasicConstraints=CA:FALSE\n");
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "/" + name + ".key -out " + d + "/" +
        name + ".csr -subj /CN=" + name);
    run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + ca.string() + " -CAkey " + d + "/ca.key -CAcreateserial -out " +
        d + "/" + name + ".pem -days 2 -extfile " + d + "/" + name + ".ext");
    return {dir / (name + ".pem"), dir / (name + ".key")};
  }
};

const std::string kChatReply = R"({"choices":[{"message":{"content":"TLS経由"}}]})";

std::string correct_over(FakeProviderServer& peer, std::optional<std::filesystem::path> ca) {
  auto options = ProviderHarness::options_for(peer);
  options.ca_file = std::move(ca);
  ProviderHarness h{options};
  h.keys["openrouter"] = "k";
  ProofreadInputs in;
  in.settings = default_app_settings();
  in.live_transcript = "x";
  auto out = h.run(transcribe_and_proofread(h.ctx, in));
  return out ? out->text : out.error();
}

std::string live_over(FakeProviderServer& peer, std::optional<std::filesystem::path> ca) {
  auto options = ProviderHarness::options_for(peer);
  options.ca_file = std::move(ca);
  ProviderHarness h{options};
  RealtimeSessionInputs in;
  in.api_key = "k";
  in.model = "stt-rt-v5";
  in.sample_rate = 16000;
  in.channels = 1;
  auto session = start_soniox_realtime_session(h.ctx, in);
  session.audio.send({0.5f, -0.5f});
  session.audio.end();
  auto result = session.result->wait();
  if (!result) return "no result";
  return result->has_value() ? **result : result->error();
}

TEST(ProviderTls, HttpsAndWssTrustTheTestCaAndCheckTheHostName) {
  TestCertificates certs;
  auto good = certs.issue("loopback", "IP:127.0.0.1");
  FakeProviderServer peer(good);
  peer.on("POST", "/api/v1/chat/completions", {FakeReply{200, kChatReply}});
  peer.set_ws_script([](const WsFrameRecord* f, std::size_t) -> std::vector<WsAction> {
    if (f && !f->binary && f->data.empty()) return {WsAction::text(R"({"tokens":[{"text":"安全","is_final":true}],"finished":true})")};
    return {};
  });
  ASSERT_TRUE(peer.http_url().starts_with("https://"));
  ASSERT_TRUE(peer.ws_url().starts_with("wss://"));

  EXPECT_EQ(correct_over(peer, certs.ca), "TLS経由");
  EXPECT_EQ(live_over(peer, certs.ca), "安全");
  auto frames = peer.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].data, encode_pcm16le(std::vector<float>{0.5f, -0.5f}));

  // Without the test CA the system's trust refuses the peer.
  EXPECT_TRUE(correct_over(peer, std::nullopt).starts_with("テキスト補正Providerへ接続できませんでした: "));
  EXPECT_TRUE(live_over(peer, std::nullopt).starts_with("SonioxリアルタイムAPIへ接続できませんでした: "));
}

TEST(ProviderTls, ACertificateForAnotherHostIsRefused) {
  TestCertificates certs;
  auto other = certs.issue("other", "DNS:other.example");
  FakeProviderServer peer(other);
  peer.on("POST", "/api/v1/chat/completions", {FakeReply{200, kChatReply}});
  EXPECT_TRUE(correct_over(peer, certs.ca).starts_with("テキスト補正Providerへ接続できませんでした: "));
  EXPECT_TRUE(live_over(peer, certs.ca).starts_with("SonioxリアルタイムAPIへ接続できませんでした: "));
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_TRUE(peer.frames().empty());
}

}  // namespace
}  // namespace orvane
