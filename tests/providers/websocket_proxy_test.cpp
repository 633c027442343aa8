// The real-time WebSocket behind the user's proxy: tunnelled through a
// CONNECT proxy of the test's own, which alone knows the service's name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "providers/soniox_realtime.h"
#include "providers/websocket_client.h"
#include "provider_harness.h"
#include "support/connect_proxy.h"
#include "support/scoped_env.h"
#include "support/test_certificates.h"

namespace orvane {
namespace {

using fakes::FakeProviderServer;
using fakes::WsAction;
using fakes::WsFrameRecord;
using testing::ConnectProxy;
using testing::ProviderHarness;
using testing::TestCertificates;

// A name no resolver of this machine knows; only the test's proxy maps it.
constexpr const char* kServiceName = "stt-rt.soniox.test";

// Each test starts with none of the proxy variables set.
class ProxyEnv : public testing::ScopedEnv {
 public:
  ProxyEnv() {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      set(name, nullptr);
    }
  }
};

class ProxiedSoniox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certs.ok);
    auto named = certs.issue("named", {std::string("DNS:") + kServiceName, "IP:127.0.0.1"});
    ASSERT_TRUE(named);
    peer.emplace(fakes::TlsFiles{named->certificate, named->key});
    peer->set_ws_script([](const WsFrameRecord* f, std::size_t) -> std::vector<WsAction> {
      if (f && !f->binary && f->data.empty())
        return {WsAction::text(R"({"tokens":[{"text":"経由","is_final":true}],"finished":true})")};
      return {};
    });
    proxy.map(kServiceName);
  }

  std::string service_url() const {
    return "wss://" + std::string(kServiceName) + ":" + std::to_string(peer->ws_port()) + "/transcribe-websocket";
  }

  // One live session against `url`: its transcript or its message.
  std::string live(const std::string& url) {
    auto options = ProviderHarness::options_for(*peer);
    options.ca_file = certs.ca();
    options.endpoints.soniox_realtime_url = url;
    return testing::live_session_text(std::move(options));
  }

  TestCertificates certs;
  std::optional<FakeProviderServer> peer;
  ConnectProxy proxy;
  ProxyEnv env;
};

TEST_F(ProxiedSoniox, TheServiceIsReachedThroughTheUsersProxyWithItsCredentials) {
  // "p@ss:w" as the URL must write it.
  const std::string url = proxy.url("user:p%40ss%3Aw");
  env.set("https_proxy", url.c_str());
  proxy.require("Basic dXNlcjpwQHNzOnc=");
  EXPECT_EQ(live(service_url()), "経由");
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line,
            "CONNECT " + std::string(kServiceName) + ":" + std::to_string(peer->ws_port()) + " HTTP/1.1");
  EXPECT_EQ(requests[0].authorization, "Basic dXNlcjpwQHNzOnc=");
  auto frames = peer->frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].data, encode_pcm16le(std::vector<float>{0.5f, -0.5f}));
}

TEST_F(ProxiedSoniox, ARefusedTunnelIsAConnectionFailure) {
  struct Case {
    std::string name;
    std::string proxy_url;
    std::string url;
    std::string cause;
  };
  const std::string other = "wss://elsewhere.soniox.test:" + std::to_string(peer->ws_port()) + "/transcribe-websocket";
  for (const Case& c : std::vector<Case>{
           {"wrong credentials", proxy.url("user:wrong"), service_url(),
            "the proxy refused the tunnel: 407 Proxy Authentication Required"},
           {"no credentials", proxy.url(), service_url(),
            "the proxy refused the tunnel: 407 Proxy Authentication Required"},
           {"a name the proxy does not know", proxy.url("user:right"), other,
            "the proxy refused the tunnel: 502 Bad Gateway"},
       }) {
    SCOPED_TRACE(c.name);
    proxy.require("Basic dXNlcjpyaWdodA==");
    env.set("HTTPS_PROXY", c.proxy_url.c_str());
    EXPECT_EQ(live(c.url), "SonioxリアルタイムAPIへ接続できませんでした: " + c.cause);
  }
  EXPECT_TRUE(peer->frames().empty());
}

TEST_F(ProxiedSoniox, ThisMachineIsNeverReachedThroughTheProxy) {
  const std::string url = proxy.url();
  env.set("https_proxy", url.c_str());
  env.set("all_proxy", url.c_str());
  EXPECT_EQ(live(peer->ws_url()), "経由");
  EXPECT_TRUE(proxy.requests().empty());
}

// How the environment picks the proxy, as the HTTPS requests pick theirs.
TEST(WebSocketProxy, ChosenFromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    std::string url;
    Env env;
    std::optional<WebSocketProxy> proxy;
  };
  const std::optional<WebSocketProxy> none;
  const WebSocketProxy p{"proxy.lan", "3128", ""};
  const std::string wss = "wss://stt-rt.soniox.com/transcribe-websocket";
  const std::vector<Case> cases = {
      {wss, {}, none},
      {wss, {{"https_proxy", "http://proxy.lan:3128"}}, p},
      {wss, {{"HTTPS_PROXY", "proxy.lan:3128"}}, p},
      {wss, {{"https_proxy", ""}, {"ALL_PROXY", "http://proxy.lan:3128/"}}, p},
      {wss, {{"http_proxy", "http://proxy.lan:3128"}}, none},
      {"ws://stt-rt.soniox.com/x", {{"http_proxy", "http://proxy.lan:3128"}}, p},
      {wss, {{"https_proxy", "http://proxy.lan"}}, WebSocketProxy{"proxy.lan", "1080", ""}},
      {wss, {{"https_proxy", "http://[fd00::1]:8080"}}, WebSocketProxy{"fd00::1", "8080", ""}},
      {wss, {{"https_proxy", "http://alice@proxy.lan:3128"}}, WebSocketProxy{"proxy.lan", "3128", "Basic YWxpY2U6"}},
      {wss,
       {{"https_proxy", "HTTP://a%3Ab:c%20d@proxy.lan:3128"}},
       WebSocketProxy{"proxy.lan", "3128", "Basic YTpiOmMgZA=="}},
      // This machine: never.
      {"wss://127.0.0.1:9/x", {{"https_proxy", "http://proxy.lan:3128"}}, none},
      {"wss://LOCALHOST:9/x", {{"https_proxy", "http://proxy.lan:3128"}}, none},
      {"wss://[::1]:9/x", {{"https_proxy", "http://proxy.lan:3128"}}, none},
      // no_proxy: the host and the hosts below a listed name, "*", addresses and ranges.
      {wss, {{"https_proxy", "http://proxy.lan:3128"}, {"no_proxy", "soniox.com"}}, none},
      {wss, {{"https_proxy", "http://proxy.lan:3128"}, {"NO_PROXY", "example.org, .SONIOX.com"}}, none},
      {wss, {{"https_proxy", "http://proxy.lan:3128"}, {"no_proxy", "stt-rt.soniox.com."}}, none},
      {wss, {{"https_proxy", "http://proxy.lan:3128"}, {"no_proxy", "*"}}, none},
      {wss, {{"https_proxy", "http://proxy.lan:3128"}, {"no_proxy", "x.soniox.com"}}, p},
      {wss, {{"https_proxy", "http://proxy.lan:3128"}, {"no_proxy", "oniox.com"}}, p},
      {wss, {{"https_proxy", "http://proxy.lan:3128"}, {"no_proxy", "*.soniox.com.evil"}}, p},
      {"wss://10.1.2.3/x", {{"https_proxy", "http://proxy.lan:3128"}, {"no_proxy", "10.0.0.0/8"}}, none},
      {"wss://10.1.2.3/x", {{"https_proxy", "http://proxy.lan:3128"}, {"no_proxy", "10.1.2.3"}}, none},
      {"wss://11.1.2.3/x", {{"https_proxy", "http://proxy.lan:3128"}, {"no_proxy", "10.0.0.0/8"}}, p},
      {"wss://[fd00::5]/x", {{"https_proxy", "http://proxy.lan:3128"}, {"no_proxy", "fd00::/16"}}, none},
  };
  for (const Case& c : cases) {
    std::string label = c.url;
    for (const auto& [k, v] : c.env) label += " " + k + "=" + v;
    SCOPED_TRACE(label);
    auto chosen = websocket_proxy_for(c.url, [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, c.proxy);
  }

  // A proxy this client cannot speak to is not quietly gone around.
  for (const std::string value : {"socks5://proxy.lan:1080", "https://proxy.lan:443", "http://proxy.lan:x"}) {
    auto chosen = websocket_proxy_for(wss, [&](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "https_proxy") return value;
      return std::nullopt;
    });
    EXPECT_FALSE(chosen) << value;
  }
}

}  // namespace
}  // namespace orvane
