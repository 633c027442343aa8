/*
 * Runs HttpClient against real sockets on the loopback interface and checks both ends: what a peer
 * received and what perform() returned. Most tests start a peer, register handlers that copy the
 * request into locals, send one request and then compare. Handlers run on server threads, so some
 * tests guard the copies with a mutex, which must not be held while perform() waits for the
 * handler. The tests for stalls and cancellation use a peer that does not answer, and tell
 * outcomes apart by the error's kind.
 */
#include "net/http_client.h"

#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include "support/loopback_http.h"
#include "support/scoped_env.h"
#include "support/silent_peer.h"

namespace orvane {
namespace {

using LoopbackServer = testing::LoopbackHttpServer;
using testing::SilentPeer;
using namespace std::chrono_literals;

// Raises the cancel flag after a generous limit, so a bound that does not
// hold shows as a cancelled transfer instead of a test that never ends.
class Watchdog {
 public:
  // The default of 20 s is far above the 300 ms bounds under test. The thread sleeps on the
  // condition variable and raises the flag only if the limit passes with done_ still false, so a
  // test that ends early does not wait for it.
  explicit Watchdog(std::chrono::seconds limit = 20s) : flag(std::make_shared<std::atomic<bool>>(false)) {
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, limit, [this] { return done_; })) flag->store(true);
    });
  }
  // done_ is set under the mutex so that the change cannot fall between the thread's check and its
  // wait, which would lose the wake-up. The join has to come before the members the thread uses
  // are destroyed.
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Shared ownership, because the same flag is also handed to a client through Options::cancel.
  std::shared_ptr<std::atomic<bool>> flag;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// In these tests 0ms stands for no bound. Without a loopback value, the general stall limit also
// applies to a peer on this machine, as the first silent-peer case shows.
HttpClient::Options bounds(std::chrono::milliseconds connect, std::chrono::milliseconds stall,
                           std::optional<std::chrono::milliseconds> loopback_stall = std::nullopt,
                           std::shared_ptr<std::atomic<bool>> cancel = nullptr) {
  HttpClient::Options o;
  o.connect_timeout = connect;
  o.stall_limit = stall;
  o.loopback_stall_limit = loopback_stall;
  o.cancel = std::move(cancel);
  return o;
}

using testing::ScopedEnv;

TEST(HttpClient, PostsBodyAndHeadersAndReadsReply) {
  LoopbackServer peer;
  // The preset "unset" tells a header that was not sent from one sent with an empty value.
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
  // At 2 MiB the upload is of a size for which an HTTP library may announce "Expect: 100-continue"
  // and wait for the go-ahead. The check on seen_expect requires that no such header goes out.
  req.body = std::string(2 * 1024 * 1024, 'x');
  auto res = client.perform(req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "{\"ok\":true}");
  // Sent as X-Reply and asked for in lower case, so the lookup has to ignore case.
  EXPECT_EQ(res->header("x-reply"), "yes");
  EXPECT_EQ(seen_body.size(), req.body.size());
  EXPECT_EQ(seen_auth, "Bearer k");
  EXPECT_EQ(seen_expect, "unset");
}

// What the peer saw of requests without a body: no body and no header that
// announces one.
TEST(HttpClient, RequestsWithoutABodyAnnounceNone) {
  LoopbackServer peer;
  std::mutex mutex;
  struct Seen {
    std::string method, content_type, content_length, body;
    bool has_type = false;
  };
  std::vector<Seen> seen;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // has_type is kept apart because get_header_value returns an empty string both for a missing
    // header and for an empty one.
    seen.push_back({req.method, req.get_header_value("Content-Type"), req.get_header_value("Content-Length"), req.body,
                    req.has_header("Content-Type")});
    res.status = 204;
  };
  peer.server().Delete(".*", record).Get(".*", record).Put(".*", record);
  for (const char* method : {"DELETE", "GET"}) {
    SCOPED_TRACE(method);
    HttpRequest req;
    req.method = method;
    req.url = peer.url("/v1/files/file-1");
    req.headers = {{"Authorization", "Bearer k"}};
    auto res = HttpClient().perform(req);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 204);
    // Taken only after perform() has returned: the handler needs the same mutex to answer, so
    // holding it earlier would deadlock. It is released at the end of each round, before the next
    // request.
    std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().method, method);
    EXPECT_FALSE(seen.back().has_type) << seen.back().content_type;
    // An absent length and an explicit 0 both say that there is no body.
    EXPECT_TRUE(seen.back().content_length.empty() || seen.back().content_length == "0") << seen.back().content_length;
    EXPECT_EQ(seen.back().body, "");
  }
  // A body still goes out with any method that carries one.
  HttpRequest put;
  put.method = "PUT";
  put.url = peer.url("/x");
  put.headers = {{"Content-Type", "application/json"}};
  put.body = "{}";
  ASSERT_TRUE(HttpClient().perform(put));
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.back().method, "PUT");
  EXPECT_EQ(seen.back().content_type, "application/json");
  EXPECT_EQ(seen.back().body, "{}");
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
  // The explicit length of 9 keeps the NUL inside the data; built from the bare literal, the
  // string would stop after "RIFF". The comparison further down uses the same form, so a client
  // that cuts binary data at a NUL fails.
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
  peer.server().Get("/start", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final"); });
  peer.server().Get("/final", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'z'), "application/octet-stream");
  });
  HttpRequest req;
  req.url = peer.url("/start");
  req.follow_redirects = true;
  // Starts at 0, which is no HTTP status, so a callback that is never called shows up in the
  // check.
  long status = 0;
  std::optional<std::uint64_t> length;
  std::size_t streamed = 0;
  // Each call overwrites the last, so the values compared below are those of the final hop: 200
  // and not the redirect's 302.
  req.on_response = [&](long s, std::optional<std::uint64_t> l) {
    status = s;
    length = l;
  };
  // Returning true asks for more data. With this callback set the chunks are not collected as
  // well, which is why res->body has to be empty at the end.
  req.on_body = [&](std::string_view chunk) {
    streamed += chunk.size();
    return true;
  };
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
    // Starting and destroying a server yields a port number that was valid a moment ago and that
    // this server no longer listens on, so the connection is refused.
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
  // Refuses the first chunk. The caller's own refusal must be reported as Aborted and not as a
  // network failure.
  abort.on_body = [](std::string_view) { return false; };
  auto aborted = HttpClient().perform(abort);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().kind, HttpError::Kind::Aborted);
}

TEST(HttpClient, RefusesControlBytesInHeadersBeforeConnecting) {
  // Covers a CRLF that would start a new header line, a NUL in the middle (length 3 keeps it in
  // the string) and a lone line feed.
  for (const std::string& value : {std::string("a\r\nX-Injected: 1"), std::string("a\0b", 3), std::string("a\nb")}) {
    HttpRequest req;
    req.url = "http://127.0.0.1:1/";
    req.headers = {{"Authorization", value}};
    auto res = HttpClient().perform(req);
    ASSERT_FALSE(res);
    // The kind is what proves the order: had the client tried to connect first, a refusal at port
    // 1 would have come back as Connect.
    EXPECT_EQ(res.error().kind, HttpError::Kind::Request);
  }
  // A tab is a control byte too, but it is allowed inside a header value.
  EXPECT_TRUE(is_safe_header_value("Bearer abc\tdef"));
  EXPECT_FALSE(is_safe_header_name("X Bad"));
  EXPECT_FALSE(is_safe_header_name(""));
}

// The error kind is Connect even where the connection was made and the request sent. What counts
// is that no answer came within the bound.
TEST(HttpClient, APeerThatAcceptsAndNeverAnswersEndsInAConnectError) {
  SilentPeer peer;
  struct Case {
    const char* name;
    std::string url;
    HttpClient::Options options;
  };
  const Case cases[] = {
      // The request goes out, the reply never comes.
      {"silent after the request", peer.url("/inference"), bounds(0ms, 300ms)},
      // TLS never completes: the connect bound holds, no stall bound is set.
      {"silent during the TLS hand-shake", peer.url("/", "https"), bounds(300ms, 0ms)},
      // A peer on this machine has its own bound.
      {"loopback bound", peer.url("/"), bounds(0ms, 1h, 300ms)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new one for each case, so each has its full limit. If a bound fails to hold, the raised
    // flag ends the transfer as Cancelled and the check for Connect fails.
    Watchdog watchdog;
    auto options = c.options;
    options.cancel = watchdog.flag;
    HttpRequest req;
    req.method = "POST";
    req.url = c.url;
    req.body = R"({"x":1})";
    auto res = HttpClient(options).perform(req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, HttpError::Kind::Connect) << res.error().message;
    EXPECT_FALSE(res.error().message.empty());
  }
  // One connection for each of the three cases, so a timed-out request is not silently sent again.
  EXPECT_EQ(peer.accepted(), 3);
}

TEST(HttpClient, ATransferThatKeepsMovingOutlastsItsStallLimit) {
  LoopbackServer peer;
  // Three seconds of small chunks against a bound of two: slow, never silent.
  peer.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [sent = 0](std::size_t, httplib::DataSink& sink) mutable {
      // Calls 0 to 29 each write 10 bytes and the next one ends the stream, which gives the 300
      // bytes checked below. The counter lives in the lambda, hence mutable.
      if (sent++ == 30) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(100ms);
      return sink.write("0123456789", 10);
    });
  });
  HttpRequest req;
  req.url = peer.url("/slow");
  // The whole transfer takes about 3 s against a limit of 2 s, while the gaps are about 100 ms. It
  // passes only if the limit restarts with progress instead of covering the total time.
  auto res = HttpClient(bounds(0ms, 2s)).perform(req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->body.size(), 300u);
}

TEST(HttpClient, ARaisedCancelFlagEndsTheTransfer) {
  SilentPeer peer;
  // Shared with the client on the other thread; it is atomic because both threads use it without a
  // lock.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  HttpRequest req;
  req.url = peer.url("/");
  // No bounds at all: only the flag can end it.
  auto pending =
      std::async(std::launch::async, [&] { return HttpClient(bounds(0ms, 0ms, std::nullopt, cancel)).perform(req); });
  while (peer.accepted() == 0) std::this_thread::sleep_for(5ms);
  // Raised only once the peer has accepted, so this cancels a transfer under way; the case of a
  // flag raised beforehand is tested at the end.
  cancel->store(true);
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  auto res = pending.get();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpError::Kind::Cancelled);

  // Raised before the request starts: nothing waits.
  auto again = HttpClient(bounds(0ms, 0ms, std::nullopt, cancel)).perform(req);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, HttpError::Kind::Cancelled);
}

TEST(HttpClient, RequestsToThisMachineNeverGoThroughTheProxy) {
  LoopbackServer proxy;
  std::vector<std::string> proxied;
  std::mutex proxied_mutex;
  // Runs ahead of routing, so it catches a request for any path and answers it itself. The target
  // is stored because a client talking to a proxy puts the full URL there.
  proxy.server().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(proxied_mutex);
    proxied.push_back(req.target);
    res.set_content("from the proxy", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  LoopbackServer target;
  target.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("from the server", "text/plain");
  });
  ScopedEnv env;
  const std::string proxy_url = proxy.url();
  env.set("http_proxy", proxy_url.c_str());
  env.set("HTTPS_PROXY", proxy_url.c_str());
  env.set("https_proxy", proxy_url.c_str());
  env.set("ALL_PROXY", proxy_url.c_str());
  // An inherited exception list that names loopback would keep the requests away from the proxy by
  // itself, and the test would prove nothing about the client.
  env.set("no_proxy", nullptr);
  env.set("NO_PROXY", nullptr);

  const std::string port = std::to_string(target.port());
  // Both the numeric address and the name have to count as this machine.
  for (const std::string& url : {"http://127.0.0.1:" + port + "/", "http://localhost:" + port + "/"}) {
    SCOPED_TRACE(url);
    HttpRequest req;
    req.url = url;
    auto res = HttpClient().perform(req);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->body, "from the server");
  }
  {
    // The inner scope gives the mutex back before the next request, whose handler on the proxy has
    // to lock it.
    std::lock_guard lock(proxied_mutex);
    EXPECT_TRUE(proxied.empty()) << proxied.front();
  }

  // Anything else keeps following the user's proxy.
  HttpRequest remote;
  // The .invalid domain is reserved and does not resolve, so a reply can only have come through
  // the proxy.
  remote.url = "http://orvane-proxy-check.invalid/models";
  auto res = HttpClient().perform(remote);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->body, "from the proxy");
  std::lock_guard lock(proxied_mutex);
  // Comparing the whole list also shows that the proxy saw this one request and none of the
  // earlier ones.
  EXPECT_EQ(proxied, std::vector<std::string>{"http://orvane-proxy-check.invalid/models"});
}

}  // namespace
}  // namespace orvane
