#include "net/http_client.h"

#include <gtest/gtest.h>
#include "support/loopback_http.h"

namespace orvane {
namespace {

using LoopbackServer = testing::LoopbackHttpServer;

TEST(HttpClient, PostsBodyAndHeadersAndReadsReply) {
  LoopbackServer peer;
  std::string seen_body, seen_auth, seen_expect = "unset";
  peer.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    seen_body = req.body;
    seen_auth = req.get_header_value("Authorization");
    if (req.has_header("Expect")) seen_expect = req.get_header_value("Expect");
    res.status = 201;
    res.set_header("X-Reply", "yes");
    res.set_content("{\"ok\":true}", "application/json");
  });
  HttpClient client;
  HttpRequest req;
  req.method = "POST";
  req.url = peer.url("/echo");
  req.headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}};
  req.body = std::string(2 * 1024 * 1024, 'x');
  auto res = client.perform(req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "{\"ok\":true}");
  EXPECT_EQ(res->header("x-reply"), "yes");
  EXPECT_EQ(seen_body.size(), req.body.size());
  EXPECT_EQ(seen_auth, "Bearer k");
  EXPECT_EQ(seen_expect, "unset");
}

TEST(HttpClient, SendsMultipartPartsInOrder) {
  LoopbackServer peer;
  std::vector<std::string> names;
  std::string file_name, file_type, file_data, model;
  peer.server().Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
    for (const auto& [name, file] : req.files) names.push_back(name);
    file_name = req.get_file_value("file").filename;
    file_type = req.get_file_value("file").content_type;
    file_data = req.get_file_value("file").content;
    model = req.get_file_value("model").content;
    res.set_content("done", "text/plain");
  });
  HttpRequest req;
  req.method = "POST";
  req.url = peer.url("/form");
  req.multipart = {{"file", std::string("RIFF\0data", 9), std::nullopt, "a.wav", "audio/wav"},
                   {"model", "whisper-1", std::nullopt, std::nullopt, std::nullopt}};
  auto res = HttpClient().perform(req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(file_name, "a.wav");
  EXPECT_EQ(file_type, "audio/wav");
  EXPECT_EQ(file_data, std::string("RIFF\0data", 9));
  EXPECT_EQ(model, "whisper-1");
}

TEST(HttpClient, StreamsBodyAndReportsFinalHopAfterRedirects) {
  LoopbackServer peer;
  peer.server().Get("/start", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/final");
  });
  peer.server().Get("/final", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'z'), "application/octet-stream");
  });
  HttpRequest req;
  req.url = peer.url("/start");
  req.follow_redirects = true;
  long status = 0;
  std::optional<std::uint64_t> length;
  std::size_t streamed = 0;
  req.on_response = [&](long s, std::optional<std::uint64_t> l) { status = s; length = l; };
  req.on_body = [&](std::string_view chunk) { streamed += chunk.size(); return true; };
  auto res = HttpClient().perform(req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(status, 200);
  EXPECT_EQ(length, 100000u);
  EXPECT_EQ(streamed, 100000u);
  EXPECT_TRUE(res->body.empty());

  // Without following, the redirect itself is the reply.
  HttpRequest plain;
  plain.url = peer.url("/start");
  auto direct = HttpClient().perform(plain);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->status, 302);
}

TEST(HttpClient, ClassifiesFailures) {
  int closed_port;
  {
    LoopbackServer gone;
    closed_port = gone.port();
  }
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
  auto res = HttpClient().perform(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpError::Kind::Connect);
  EXPECT_FALSE(res.error().message.empty());

  LoopbackServer peer;
  peer.server().Get("/data", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1000, 'a'), "text/plain");
  });
  HttpRequest abort;
  abort.url = peer.url("/data");
  abort.on_body = [](std::string_view) { return false; };
  auto aborted = HttpClient().perform(abort);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().kind, HttpError::Kind::Aborted);
}

TEST(HttpClient, RefusesControlBytesInHeadersBeforeConnecting) {
  for (const std::string& value : {std::string("a\r\nX-Injected: 1"), std::string("a\0b", 3), std::string("a\nb")}) {
    HttpRequest req;
    req.url = "http://127.0.0.1:1/";
    req.headers = {{"Authorization", value}};
    auto res = HttpClient().perform(req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, HttpError::Kind::Request);
  }
  EXPECT_TRUE(is_safe_header_value("Bearer abc\tdef"));
  EXPECT_FALSE(is_safe_header_name("X Bad"));
  EXPECT_FALSE(is_safe_header_name(""));
}

}  // namespace
}  // namespace orvane
