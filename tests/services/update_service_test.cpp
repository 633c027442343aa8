/*
 * Tests the update service from status JSON, version comparison and signature checks through feed
 * check, download, install and restart. The UpdateFlow fixture serves a feed and packages from a
 * loopback HTTPS server; a test arranges what is served, calls a service function, then reads the
 * statuses recorded by the emitter and what AppState keeps. Work handed to a TaskRuntime ends
 * later than the call that started it, so those tests wait for the published statuses before they
 * assert. The install tests work on real prefix trees in temporary folders. Two tests fork: one
 * kills an install at a chosen rename through ptrace, the other checks that a new program waits
 * for the old one to end.
 */
#include "platform/process_environment.h"
#include "services/update_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <mutex>

#include "config/update_constants.h"
#include "services/update_installer.h"
#include "services/update_test_support.h"
#include "support/polling.h"
#include "support/recording_emitter.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::make_tar;
using testing::read_file;
using testing::TarEntry;
using testing::TempDir;
using testing::write_file;

// Throws while the guard is alive, so the guard is destroyed during stack unwinding, and that is
// what poisons the state. Nothing here undoes it, so a test calls this after the last step that
// needs a usable state.
void poison(AppState& state) {
  try {
    auto guard = state.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(UpdateStatusForm, WriterAndTheNoneAnswer) {
  EXPECT_EQ(serialize_update_status(UpdateStatus{}),
            R"({"state":"none","version":null,"notes":null,"progress":null,"error":null})");
  // The notes hold quotes and Japanese text: the quotes must come out escaped and the rest as
  // plain UTF-8. The progress must be written as 1.0, not 1.
  UpdateStatus s{"downloaded", "0.2.0", "直した \"点\"", 1.0, std::nullopt};
  EXPECT_EQ(update_status_to_reply(s),
            R"({"state":"downloaded","version":"0.2.0","notes":"直した \"点\"","progress":1.0,"error":null})");
  // JSON has no NaN, so a progress that is not a number has to become null.
  s.progress = std::nan("");
  EXPECT_EQ(update_status_to_json(s)["progress"], nullptr);

  AppState state(default_app_settings());
  EXPECT_EQ(get_update_status(state), UpdateStatus{});
  testing::RecordingEmitter events;
  publish_update_status(state, events, s);
  EXPECT_EQ(get_update_status(state).state, "downloaded");
  ASSERT_EQ(events.named("update-status").size(), 1u);
  EXPECT_EQ(events.named("update-status")[0].target, "*");
  // Poisoned: nothing stored, still emitted; the answer is "none".
  poison(state);
  // "downloaded" was stored before the poisoning, yet the answer afterwards is "none": a poisoned
  // state does not fall back to the last status it held.
  publish_update_status(state, events, UpdateStatus{"available", "9.9.9", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(events.named("update-status").size(), 2u);
  EXPECT_EQ(get_update_status(state), UpdateStatus{});
}

TEST(UpdateProgress, SharesOfTheDeclaredTotal) {
  struct Case {
    std::vector<std::size_t> chunks;
    std::optional<std::uint64_t> total;
    // Held as JSON so that one column can contain numbers and null. Shares are cumulative: three
    // chunks of 100 out of 300 give 1/3, 2/3 and 1. Without a total each share is 0.0, and 5 bytes
    // of a total of 0 have no finite share, so null is expected.
    std::vector<ordered_json> shares;
  } cases[] = {
      {{100, 100, 100}, 300, {1.0 / 3, 2.0 / 3, 1.0}},
      {{100, 100}, std::nullopt, {0.0, 0.0}},
      {{5}, 0, {nullptr}},
  };
  for (const auto& c : cases) {
    testing::RecordingEmitter events;
    // The reporter adds up the bytes it has been told about, so each case needs a fresh one; a
    // shared one would carry the 300 bytes of the first case into the second.
    UpdateProgressReporter reporter(events);
    for (auto n : c.chunks) reporter.report_update_progress(n, c.total);
    auto sent = events.named("update-progress");
    ASSERT_EQ(sent.size(), c.shares.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].target, "*");
      // Null is tested first because get<double>() throws on a null payload.
      if (c.shares[i].is_null()) EXPECT_TRUE(sent[i].payload.is_null());
      else EXPECT_DOUBLE_EQ(sent[i].payload.get<double>(), c.shares[i].get<double>());
    }
  }
}

TEST(UpdateVersions, Comparison) {
  struct Case {
    const char* a;
    const char* b;
    // Positive when a is newer, negative when b is, and nullopt when either text is not a full
    // semantic version. Numeric pre-release parts compare as numbers, so beta.2 comes before
    // beta.11; a word ranks above a number, so alpha is newer than 1; build metadata after "+"
    // does not count. A leading "v", a missing third number and an empty pre-release are refused.
    std::optional<int> order;
  } cases[] = {
      {"0.1.19", "0.1.18", 1},         {"0.1.18", "0.1.18", 0},
      {"0.1.9", "0.1.18", -1},         {"1.0.0", "0.99.99", 1},
      {"0.2.0-beta.1", "0.2.0", -1},   {"0.2.0-beta.2", "0.2.0-beta.11", -1},
      {"0.2.0-alpha", "0.2.0-1", 1},   {"0.2.0+build.5", "0.2.0", 0},
      {"0.1.19-rc.1", "0.1.18", 1},    {"v0.2.0", "0.1.18", std::nullopt},
      {"0.2", "0.1.18", std::nullopt}, {"0.2.x", "0.1.18", std::nullopt},
      {"", "0.1.18", std::nullopt},    {"0.2.0-", "0.1.18", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(UpdateKeys, TheBuiltInKeyAndRefusals) {
  // Pins the length of the key text, so an accidental edit that drops or adds a character fails
  // here and not first in a user's update.
  EXPECT_EQ(std::string(kUpdatePublicKey).size(), 152u);
  ASSERT_TRUE(parse_update_public_key(kUpdatePublicKey));
  testing::SigningKey key;
  auto parsed = parse_update_public_key(key.text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->key, key.public_key.key);
  for (const char* bad : {"", "not base64!", "aGVsbG8=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKYWJjCg=="}) {
    EXPECT_FALSE(parse_update_public_key(bad)) << bad;
  }
  // The signature covers version, platform and package together. The checks below change one of
  // the three at a time, and each single change must make it fail.
  auto sig = key.sign("0.2.0", "linux-x86_64", "package");
  EXPECT_TRUE(verify_update_signature(key.public_key, sig, "0.2.0", "linux-x86_64", "package"));
  EXPECT_FALSE(verify_update_signature(key.public_key, sig, "0.2.1", "linux-x86_64", "package"));
  EXPECT_FALSE(verify_update_signature(key.public_key, sig, "0.2.0", "windows-x86_64", "package"));
  EXPECT_FALSE(verify_update_signature(key.public_key, sig, "0.2.0", "linux-x86_64", "packagf"));
  // A signature that cannot be decoded has its own message, distinct from the one for a signature
  // that decodes but does not match.
  EXPECT_TRUE(verify_update_signature(key.public_key, "%%%", "0.2.0", "linux-x86_64", "package")
                  .error()
                  .starts_with("the release signature could not be decoded"));
  // A second key pair shows that a well-formed signature over the right data still fails under
  // another public key.
  testing::SigningKey other;
  EXPECT_FALSE(verify_update_signature(other.public_key, sig, "0.2.0", "linux-x86_64", "package"));
}

// Each test gets its own server, key, state and prefix tree. The usual order is offer() or another
// change to the served data, then a service call with factory(), then statuses() to wait for the
// result. The server's handlers run on their own threads and share the fixture's members with the
// test.
class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, so no test goes on to use the null server
    // pointer.
    if (!testing::TestCertificates::get().ok) GTEST_SKIP() << "openssl could not make test certificates";
    server = std::make_unique<testing::LoopbackHttpsServer>();
    server->server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.status = feed_status;
      res.set_content(feed_body, "application/json");
    });
    server->server().Get("/pkg/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::string body;
      {
        std::lock_guard lock(mutex);
        // The key is what the pattern captured after /pkg/, so "/pkg/orvane.tar" looks up
        // "orvane.tar". An unknown name gives the 404 that the missing-package case relies on.
        auto it = packages.find(req.matches[1]);
        if (it == packages.end()) {
          res.status = 404;
          return;
        }
        // The body is copied so that the mutex is free again before the handler may block below.
        // Waiting with it held would also block wait_for_held_requests(), and the test could then
        // never open the gate.
        body = it->second;
      }
      // The future is valid only after hold_packages(), so other tests pass straight through. It
      // is read without the mutex, which means hold_packages() has to come before the download
      // starts.
      if (held.valid()) {
        {
          std::lock_guard lock(mutex);
          // Counted before the wait, so a test can tell that the request has arrived while its
          // answer is still held back.
          ++held_requests;
        }
        held.wait();
      }
      if (chunked) {
        // This form sends no Content-Length, so the client cannot know the total. The body is
        // captured by value because the provider runs after the handler has returned. Pieces are
        // at most 700 bytes: a body of 5000 goes out as seven of 700 and one of 100, and the next
        // call ends the stream.
        res.set_chunked_content_provider("application/octet-stream", [body](std::size_t offset,
                                                                            httplib::DataSink& sink) {
          if (offset < body.size()) sink.write(body.data() + offset, std::min<std::size_t>(700, body.size() - offset));
          else sink.done();
          return true;
        });
      } else {
        res.set_content(body, "application/octet-stream");
      }
    });
    // A package address that sends the client on to plain http.
    server->server().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(server->port()) + "/pkg/orvane.tar");
    });
    std::filesystem::create_directories(app_dir);
  }

  // The cases are built around these values: versions are compared with 0.1.18, a feed may have 64
  // KiB (one case sends 70 KiB) and a package 1 MiB (one case sends 2 MiB).
  UpdaterConfig config() {
    UpdaterConfig c;
    c.feed_url = server->url("/latest.json");
    c.public_key = key.text;
    c.current_version = "0.1.18";
    c.platform = "linux-x86_64";
    c.http.ca_file = testing::TestCertificates::get().ca();
    c.max_feed_bytes = 64 * 1024;
    c.max_package_bytes = 1024 * 1024;
    c.install_dir = app_dir;
    // Stands in for the real restart: nothing is launched, and exits() shows whether and with
    // which program it was asked for.
    c.restart = [this](const std::filesystem::path& program) { log("restart " + program.string()); };
    return c;
  }
  UpdaterFactory factory() {
    // The configuration is built anew at each call. The lambda holds a pointer to the fixture, so
    // it must not be called once the fixture is gone.
    return [this] { return Updater::create(config()); };
  }
  void log(std::string line) {
    std::lock_guard lock(mutex);
    exit_log.push_back(std::move(line));
  }
  std::vector<std::string> exits() {
    std::lock_guard lock(mutex);
    return exit_log;
  }

  // Offers `version` with the package under /pkg/<name>, signed as `signed_for`.
  void offer(const std::string& version, const std::string& package, std::optional<std::string> signed_for = {},
             std::optional<std::string> notes = "修正と改善") {
    // The feed and the package change under one lock, so a request cannot see the new feed next to
    // the old package.
    std::lock_guard lock(mutex);
    packages["orvane.tar"] = package;
    // Normally the signature is made for the offered version. With version "0.2.0" and signed_for
    // "0.1.19" the feed names the newer number while the signature vouches only for the older one,
    // which is the replay case. Absent notes are written as null, not left out.
    ordered_json feed = {{"version", version},
                         {"notes", notes ? ordered_json(*notes) : ordered_json(nullptr)},
                         {"pub_date", "2026-01-05T10:00:00Z"},
                         {"platforms",
                          {{"linux-x86_64",
                            {{"url", server->url("/pkg/orvane.tar")},
                             {"signature", key.sign(signed_for.value_or(version), "linux-x86_64", package)}}}}}};
    feed_body = feed.dump();
    feed_status = 200;
  }

  // The feed names this package address instead.
  void package_url(const std::string& url) {
    std::lock_guard lock(mutex);
    // Edits the feed that offer() left, so offer() must be called first; version and signature
    // stay as they were and only the address changes.
    auto feed = ordered_json::parse(feed_body);
    feed["platforms"]["linux-x86_64"]["url"] = url;
    feed_body = feed.dump();
  }

  // The statuses published so far, waiting until `count` have come.
  std::vector<ordered_json> statuses(std::size_t count) {
    // The deadline only bounds a failing test. On a timeout the shorter list is returned and the
    // caller's size check reports it. More than `count` entries may come back too, which lets that
    // same check catch a status too many.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (events.named("update-status").size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    std::vector<ordered_json> out;
    for (const auto& e : events.named("update-status")) out.push_back(e.payload);
    return out;
  }
  bool kept() { return state.lock()->downloaded_update.has_value(); }

  // What `cmake --install` lays out below the prefix.
  std::string program_package(const std::string& marker = "new program") {
    // `marker` ends up in the program's text, so packages with different markers have different
    // bytes and signatures. The entry of type '5' is a folder, so the unpacking is tried with an
    // explicit folder entry as well as with files whose folders are only implied.
    return make_tar({{"lib/orvane/orvane", "#!/bin/sh\necho " + marker + "\n", 0755},
                     {"lib/orvane/resources/", "", 0755, '5'},
                     {"lib/orvane/resources/sounds/start.wav", "new start"},
                     {"lib/orvane/whisper/whisper-server", "new server", 0755},
                     {"share/applications/app.orvane.desktop.desktop", "[Desktop Entry]\nName=Orvane\n"},
                     {"share/icons/hicolor/128x128/apps/app.orvane.desktop.png", "new icon"}});
  }

  // Members are built in this order, and prefix and app_dir are derived from the ones before them.
  TempDir dir;
  std::filesystem::path prefix = dir / "prefix";
  std::filesystem::path app_dir = prefix / "lib" / "orvane";
  testing::SigningKey key;
  std::unique_ptr<testing::LoopbackHttpsServer> server;
  // The handlers, offer(), package_url(), log() and exits() take this around the feed, the
  // packages, the held count and the exit log. It is not recursive, so a caller that locks it must
  // have finished with those helpers first.
  std::mutex mutex;
  int feed_status = 200;
  std::string feed_body = "{}";
  std::map<std::string, std::string> packages;
  bool chunked = false;
  // Package requests wait until released; `held_requests` counts arrivals.
  std::promise<void> package_gate;
  // Shared, because several requests may wait at the same gate. A promise hands out its future
  // once and can be set once, so a test may hold and release only one time.
  std::shared_future<void> held;
  int held_requests = 0;
  void hold_packages() { held = package_gate.get_future().share(); }
  void release_packages() { package_gate.set_value(); }
  // The lock is dropped between two looks so that the handler can raise the count. False means the
  // time ran out.
  bool wait_for_held_requests(int count) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex);
        if (held_requests >= count) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::vector<std::string> exit_log;
  AppState state{default_app_settings()};
  testing::RecordingEmitter events;
  TaskRuntime runtime{1, 1};  // last: its threads end before the rest goes
};

constexpr const char* kNone = R"({"state":"none","version":null,"notes":null,"progress":null,"error":null})";

TEST_F(UpdateFlow, StartUpCheck) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  } cases[] = {
      {"newer", [&] { offer("0.1.19", "p"); },
       R"({"state":"available","version":"0.1.19","notes":"修正と改善","progress":null,"error":null})"},
      {"newer without notes", [&] { offer("0.2.0-beta.1", "p", {}, std::nullopt); },
       R"({"state":"available","version":"0.2.0-beta.1","notes":null,"progress":null,"error":null})"},
      {"same version", [&] { offer("0.1.18", "p"); },
       R"({"state":"none","version":null,"notes":null,"progress":null,"error":null})"},
      {"older", [&] { offer("0.1.9", "p"); },
       R"({"state":"none","version":null,"notes":null,"progress":null,"error":null})"},
      // Failures of the background check are not the user's business.
      {"feed missing", [&] { feed_status = 404; }, kNone},
      {"not JSON", [&] { feed_body = "<html>"; }, kNone},
      {"no entry for this platform",
       [&] { feed_body = R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"; }, kNone},
      {"feed too large", [&] { feed_body = std::string(70 * 1024, ' ') + "{}"; }, kNone},
  };
  for (const auto& c : cases) {
    events.clear();
    // The "feed missing" case leaves 404 behind, and the cases that change only the body would
    // otherwise fail for that reason and not for their own.
    feed_status = 200;
    c.arrange();
    check_for_update(state, events, factory());
    auto sent = statuses(1);
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].dump(), c.expected) << c.name;
    // The status must be kept as well as sent, since a window opened later asks for it and has not
    // seen the event.
    EXPECT_EQ(serialize_update_status(get_update_status(state)), c.expected) << c.name;
  }

  // Offline, an unresolvable feed host, or an updater that cannot be made:
  // "none", and nothing else is sent.
  struct Offline {
    const char* name;
    std::string feed_url;
    std::string public_key;
  } offline[] = {
      {"nobody listening", "https://127.0.0.1:1/latest.json", key.text},
      {"host that never resolves", "https://releases.orvane.invalid/latest.json", key.text},
      {"broken key", server->url("/latest.json"), "not a key"},
  };
  for (const auto& o : offline) {
    events.clear();
    // Each entry changes the address and the key in an otherwise working configuration. With the
    // broken key the factory itself fails, and that too must end in "none".
    check_for_update(state, events, [&] {
      auto c = config();
      c.feed_url = o.feed_url;
      c.public_key = o.public_key;
      return Updater::create(c);
    });
    auto sent = statuses(1);
    ASSERT_EQ(sent.size(), 1u) << o.name;
    EXPECT_EQ(sent[0].dump(), kNone) << o.name;
    EXPECT_TRUE(events.named("update-progress").empty()) << o.name;
  }
}

// A download waits on its host for as long as the host takes; live work
// posted to the run time (level meter, live sessions, delayed hides) must
// not wait behind it.
TEST_F(UpdateFlow, DownloadsLeaveTheIoThreadsFree) {
  offer("0.2.0", program_package());
  hold_packages();
  // Local to the test, so it is destroyed before the fixture members its tasks use. The two
  // downloads below match the first of its sizes: if they occupied those threads, the task posted
  // later would have nowhere to run.
  TaskRuntime busy{2, 4};  // the program's sizes
  download_update(state, events, busy, factory());
  download_update(state, events, busy, factory());
  // Waits until both requests stand at the gate; otherwise the posted task could run before any
  // download had begun to block, and the test would prove nothing.
  ASSERT_TRUE(wait_for_held_requests(2));
  std::promise<void> ran;
  busy.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
  release_packages();
  // Two downloads publish two statuses each, "downloading" and then the outcome, so the fourth has
  // to be an outcome.
  auto sent = statuses(4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3]["state"], "downloaded");
}

TEST_F(UpdateFlow, DownloadKeepsTheVerifiedPackage) {
  // The padding consists of NUL bytes, so the comparison with the kept package also shows that the
  // bytes are not cut at the first NUL.
  std::string package = program_package() + std::string(200000, '\0');
  offer("0.2.0", package);
  hold_packages();
  download_update(state, events, runtime, factory());
  ASSERT_TRUE(wait_for_held_requests(1));
  // While the package is under way the kept status stays at 0.
  EXPECT_EQ(serialize_update_status(get_update_status(state)),
            R"({"state":"downloading","version":null,"notes":null,"progress":0.0,"error":null})");
  release_packages();
  auto sent = statuses(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].dump(), R"({"state":"downloading","version":null,"notes":null,"progress":0.0,"error":null})");
  EXPECT_EQ(sent[1].dump(),
            R"({"state":"downloaded","version":"0.2.0","notes":"修正と改善","progress":1.0,"error":null})");
  auto progress = events.named("update-progress");
  ASSERT_FALSE(progress.empty());
  // The length is known here, so the shares may never fall and must end at exactly 1.0.
  double last = 0;
  for (const auto& p : progress) {
    double share = p.payload.get<double>();
    EXPECT_GE(share, last);
    last = share;
  }
  EXPECT_DOUBLE_EQ(last, 1.0);
  auto data = state.lock();
  ASSERT_TRUE(data->downloaded_update);
  EXPECT_EQ(data->downloaded_update->package_bytes, package);
  EXPECT_EQ(data->downloaded_update->release.version, "0.2.0");
}

TEST_F(UpdateFlow, UnknownLengthGivesZeroShares) {
  chunked = true;
  offer("0.2.0", std::string(5000, 'x'));
  // Called directly, this does its work before it returns, so the progress can be read at once. It
  // publishes only the outcome; the "downloading" status comes from download_update().
  fetch_update_package(state, events, factory());
  auto progress = events.named("update-progress");
  ASSERT_FALSE(progress.empty());
  for (const auto& p : progress) EXPECT_EQ(p.payload.get<double>(), 0.0);
  // The final status says 1.0 even though each share sent on the way was 0.0.
  EXPECT_EQ(statuses(1).back()["progress"], 1.0);
  EXPECT_TRUE(kept());
}

TEST_F(UpdateFlow, FailedDownloadsKeepNothingNew) {
  // A package from an earlier download stays through every failure below.
  {
    auto data = state.lock();
    data->downloaded_update = DownloadedUpdate{UpdateRelease{"0.1.19", {}, {}, "linux-x86_64", "u", "s"}, "earlier"};
  }
  std::string older = program_package("0.1.19");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"no newer release", [&] { offer("0.1.18", "p"); }, "利用可能な更新がありません。"},
      {"package missing",
       [&] {
         offer("0.2.0", "p");
         std::lock_guard lock(mutex);
         // With the map empty the feed still names the package, but the handler answers 404.
         packages.clear();
       },
       "`Download request failed with status: 404 Not Found`"},
      {"package altered",
       [&] {
         // offer() signs "p"; putting "q" in its place afterwards leaves a feed whose signature
         // belongs to other bytes. The lock comes after offer() because offer() takes the same
         // mutex.
         offer("0.2.0", "p");
         std::lock_guard lock(mutex);
         packages["orvane.tar"] = "q";
       },
       "the update package's signature does not match this release"},
      {"older package replayed under a newer version", [&] { offer("0.2.0", older, "0.1.19"); },
       "the update package's signature does not match this release"},
      {"package too large", [&] { offer("0.2.0", std::string(2 * 1024 * 1024, 'x')); },
       "the update package is larger than 1048576 bytes"},
      {"feed missing", [&] { feed_status = 404; }, "Could not fetch a valid release JSON from the remote"},
      {"package address without https",
       [&] {
         offer("0.2.0", "p");
         // Host, port and path are those of the working address and only the scheme differs, so
         // the refusal must come from the address check.
         package_url("http://127.0.0.1:" + std::to_string(server->port()) + "/pkg/orvane.tar");
       },
       "Download request failed: only https:// package addresses are accepted"},
      {"package address sent on to http",
       [&] {
         offer("0.2.0", "p");
         // The address in the feed is https and passes the first check; the plain http address
         // turns up only in the redirect, so redirect targets have to be checked too.
         package_url(server->url("/moved"));
       },
       "Download request failed: only https:// package addresses are accepted"},
  };
  for (const auto& c : cases) {
    events.clear();
    // offer() sets the feed back to 200, so the cases after "feed missing" start from a working
    // feed again.
    c.arrange();
    download_update(state, events, runtime, factory());
    auto sent = statuses(2);
    ASSERT_EQ(sent.size(), 2u) << c.name;
    EXPECT_EQ(sent[0]["state"], "downloading") << c.name;
    EXPECT_EQ(
        sent[1].dump(),
        ordered_json(
            {{"state", "error"}, {"version", nullptr}, {"notes", nullptr}, {"progress", nullptr}, {"error", c.error}})
            .dump())
        << c.name;
    EXPECT_EQ(state.lock()->downloaded_update->package_bytes, "earlier") << c.name;
  }
}

TEST_F(UpdateFlow, PoisonedLockAfterTheDownloadIsAnError) {
  offer("0.2.0", program_package());
  // Feed and package are in order, so the download itself goes through; what fails is keeping the
  // result in the state.
  poison(state);
  fetch_update_package(state, events, factory());
  auto sent = statuses(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["state"], "error");
  EXPECT_EQ(sent[0]["error"], kPoisonedStateText);
  // Here the failure is the return value of the call, not a published status.
  EXPECT_EQ(install_update(state, events, runtime, factory()).error(), kPoisonedStateText);
}

TEST_F(UpdateFlow, InstallReplacesTheInstalledLayoutThenRestarts) {
  write_file(app_dir / "orvane", "old program");
  write_file(app_dir / "resources" / "sounds" / "start.wav", "old start");
  write_file(app_dir / "resources" / "sounds" / "stop.wav", "old stop");
  write_file(prefix / "share" / "applications" / "app.orvane.desktop.desktop", "old entry");
  write_file(prefix / "share" / "applications" / "someone-else.desktop", "stays");
  write_file(prefix / "bin" / "other-program", "stays");
  // The link is relative to bin and names the program by path. Reading through it after the
  // install shows that the user's command reaches the new file.
  std::filesystem::create_symlink("../lib/orvane/orvane", prefix / "bin" / "orvane");

  // Without a kept package the call is refused in its return value, and no "installing" status may
  // be published for it.
  EXPECT_EQ(install_update(state, events, runtime, factory()).error(), "ダウンロード済みの更新がありません。");
  EXPECT_TRUE(events.events().empty());

  offer("0.2.0", program_package());
  fetch_update_package(state, events, factory());
  ASSERT_TRUE(kept());
  events.clear();
  ASSERT_TRUE(install_update(state, events, runtime, factory()));
  // The package is taken out of the state before the call returns, while the replacing may still
  // be going on.
  EXPECT_FALSE(kept());
  // The install goes on after the call has returned. The file checks below depend on the restart
  // being logged last, after everything has been put in place.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (exits().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // The new program is started once this one has ended its own way.
  EXPECT_EQ(exits(), (std::vector<std::string>{"restart " + (app_dir / "orvane").string()}));
  auto sent = statuses(1);
  ASSERT_EQ(sent.size(), 1u);  // nothing after "installing"
  EXPECT_EQ(sent[0].dump(), R"({"state":"installing","version":null,"notes":null,"progress":null,"error":null})");

  EXPECT_EQ(read_file(app_dir / "orvane"), "#!/bin/sh\necho new program\n");
  EXPECT_TRUE(std::filesystem::status(app_dir / "orvane").permissions() == std::filesystem::perms(0755));
  EXPECT_EQ(read_file(prefix / "bin" / "orvane"), "#!/bin/sh\necho new program\n");
  EXPECT_EQ(read_file(app_dir / "resources" / "sounds" / "start.wav"), "new start");
  EXPECT_EQ(read_file(app_dir / "whisper" / "whisper-server"), "new server");
  // The package has no stop.wav, so its absence shows that the resources folder is replaced as a
  // whole and not merged with the old one.
  EXPECT_FALSE(std::filesystem::exists(app_dir / "resources" / "sounds" / "stop.wav"));
  EXPECT_EQ(read_file(prefix / "share" / "applications" / "app.orvane.desktop.desktop"),
            "[Desktop Entry]\nName=Orvane\n");
  EXPECT_EQ(read_file(prefix / "share" / "icons" / "hicolor" / "128x128" / "apps" / "app.orvane.desktop.png"),
            "new icon");
  // share and bin are used by other programs too, so only the package's own files there may
  // change.
  EXPECT_EQ(read_file(prefix / "share" / "applications" / "someone-else.desktop"), "stays");
  EXPECT_EQ(read_file(prefix / "bin" / "other-program"), "stays");
  // No staging or previous folders or files are left anywhere.
  for (const auto& e : std::filesystem::recursive_directory_iterator(prefix)) {
    EXPECT_EQ(e.path().filename().string().find(".orvane-"), std::string::npos) << e.path();
  }

  EXPECT_EQ(install_update(state, events, runtime, factory()).error(), "ダウンロード済みの更新がありません。");
}

// An installation as `cmake --install` left it, with a speech server the
// user had put beside the program (or an earlier release had shipped).
void lay_out_installed(const std::filesystem::path& prefix) {
  const auto app_dir = prefix / "lib" / "orvane";
  write_file(app_dir / "orvane", "old program");
  std::filesystem::permissions(app_dir / "orvane", std::filesystem::perms(0755));
  write_file(app_dir / "resources" / "sounds" / "start.wav", "old start");
  write_file(app_dir / "whisper" / "whisper-server", "user's server");
  std::filesystem::permissions(app_dir / "whisper" / "whisper-server", std::filesystem::perms(0755));
  write_file(app_dir / "whisper" / "cuda" / "libggml-cuda.so", "user's back end");
  // This server lies inside resources, a folder that each package replaces, so it survives only if
  // the install carries it over into the new folder.
  write_file(app_dir / "resources" / "whisper" / "whisper-server", "user's bundled server");
  write_file(prefix / "share" / "applications" / "app.orvane.desktop.desktop", "old entry");
  write_file(prefix / "share" / "icons" / "hicolor" / "128x128" / "apps" / "app.orvane.desktop.png", "old icon");
  std::filesystem::create_directories(prefix / "bin");
  std::filesystem::create_symlink("../lib/orvane/orvane", prefix / "bin" / "orvane");
}

// A release as a build without a speech server packs it, plus `more`.
std::string release_package(std::vector<TarEntry> more = {}) {
  std::vector<TarEntry> entries = {{"lib/orvane/orvane", "new program", 0755},
                                   {"lib/orvane/resources/sounds/start.wav", "new start"},
                                   {"share/applications/app.orvane.desktop.desktop", "new entry"},
                                   {"share/icons/hicolor/128x128/apps/app.orvane.desktop.png", "new icon"}};
  entries.insert(entries.end(), more.begin(), more.end());
  return make_tar(entries);
}

// Finds what the installer's working names leave behind, at any depth. The trailing hyphen
// matters: "app.orvane.desktop.png" contains ".orvane." and is not reported. The paths are
// returned so that a failed comparison prints them.
std::vector<std::string> leftovers(const std::filesystem::path& prefix) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(prefix)) {
    if (e.path().filename().string().find(".orvane-") != std::string::npos) out.push_back(e.path().string());
  }
  return out;
}

// Whatever worked before an update still works after it: a package without
// a speech server leaves the installed one where the program looks for it;
// a package with one brings its own.
TEST(UpdateInstall, TheSpeechServerThePackageDoesNotCarryStays) {
  struct Case {
    const char* name;
    std::string package;
    std::map<std::string, std::string> after;  // below lib/orvane; "" for gone
  } cases[] = {
      {"package without one",
       release_package(),
       {{"whisper/whisper-server", "user's server"},
        {"whisper/cuda/libggml-cuda.so", "user's back end"},
        {"resources/whisper/whisper-server", "user's bundled server"}}},
      {"package with its own",
       release_package({{"lib/orvane/whisper/whisper-server", "new server", 0755}}),
       {{"whisper/whisper-server", "new server"},
        {"whisper/cuda/libggml-cuda.so", ""},
        {"resources/whisper/whisper-server", "user's bundled server"}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto prefix = dir / "prefix", app_dir = prefix / "lib" / "orvane";
    lay_out_installed(prefix);
    ASSERT_TRUE(install_update_package(c.package, app_dir)) << c.name;
    EXPECT_EQ(read_file(prefix / "bin" / "orvane"), "new program") << c.name;
    EXPECT_EQ(read_file(app_dir / "resources" / "sounds" / "start.wav"), "new start") << c.name;
    // A package with its own server replaces the whole whisper folder, so the user's back end in
    // it goes as well. The server under resources is a separate place and stays in both cases.
    for (const auto& [file, contents] : c.after) {
      if (contents.empty()) EXPECT_FALSE(std::filesystem::exists(app_dir / file)) << c.name << ": " << file;
      else EXPECT_EQ(read_file(app_dir / file), contents) << c.name << ": " << file;
    }
    // Still a program to run.
    EXPECT_EQ(std::filesystem::status(app_dir / "whisper" / "whisper-server").permissions() &
                  std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec)
        << c.name;
    EXPECT_EQ(leftovers(prefix), std::vector<std::string>{}) << c.name;
  }
}

// The C library may carry out a rename through any of these three system calls, so all of them
// have to count as a step.
bool is_rename(long nr) { return nr == SYS_rename || nr == SYS_renameat || nr == SYS_renameat2; }

// Made: killed at the wanted rename. Finished: the install ended before it got that far.
// Untraceable: the child could not be forked or followed, which says nothing about the install.
enum class Cut { Made, Finished, Untraceable };

// Runs the install in a child process and ends it with SIGKILL, as a crash
// or a power cut would, just before it makes its `nth` rename.
Cut install_cut_short(int nth, const std::string& package, const std::filesystem::path& app_dir) {
  const pid_t child = fork();
  if (child < 0) return Cut::Untraceable;
  if (child == 0) {
    // If tracing is refused, the child exits here, and the parent's first wait sees an exit where
    // it expects a stop and reports Untraceable.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
    // Stops the child before the install begins, so that the parent can set its options and then
    // see every system call of it.
    raise(SIGSTOP);
    // _exit() ends the child without the exit handlers and buffered output it inherited from the
    // test process.
    _exit(install_update_package(package, app_dir) ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return Cut::Untraceable;
  // TRACESYSGOOD marks stops at system calls as SIGTRAP | 0x80, which tells them apart from real
  // signals. EXITKILL ends the child if the test process dies first.
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int renames = 0, deliver = 0;
  while (true) {
    // Lets the child run to its next entry into or exit from a system call. `deliver` is 0 at
    // first, so the SIGSTOP it raised itself is not passed on.
    ptrace(PTRACE_SYSCALL, child, nullptr, deliver);
    deliver = 0;
    if (waitpid(child, &status, 0) != child) return Cut::Untraceable;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      // An install that fails in the child marks the test as failed here, though the result is
      // still Finished.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the install failed: " << status;
      return Cut::Finished;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // An ordinary signal for the child: it is handed over at the next resume, since a traced
      // process does not receive it otherwise.
      deliver = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info);
    // Only entries count, or each rename would be counted twice. With nth 3 the first two renames
    // go through and the child is killed on entering the third, before it takes effect.
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY && is_rename(static_cast<long>(info.entry.nr)) && ++renames == nth) {
      kill(child, SIGKILL);
      // Collects the child, so that it is certainly gone before the caller looks at the tree it
      // left.
      waitpid(child, &status, 0);
      return Cut::Made;
    }
  }
}

// An install cut short at any of its steps leaves a whole program (the old
// one or the new, never none), and the next install clears what it left.
TEST(UpdateInstall, ACutAtAnyStepLeavesAProgramAndTheNextInstallClearsUp) {
  const std::string package = release_package();
  // Each round cuts one rename later in a fresh tree, until nth is larger than the number of
  // renames and the install finishes. So every cut point is tried without the count being written
  // down here; the limit of 50 only stops an endless run.
  for (int nth = 1;; ++nth) {
    ASSERT_LT(nth, 50) << "the install never finished";
    TempDir dir;
    const auto prefix = dir / "prefix", app_dir = prefix / "lib" / "orvane";
    lay_out_installed(prefix);
    const Cut cut = install_cut_short(nth, package, app_dir);
    if (cut == Cut::Untraceable) GTEST_SKIP() << "this machine does not let a test trace its child";
    const std::string program = read_file(prefix / "bin" / "orvane");
    EXPECT_TRUE(program == "old program" || program == "new program") << "cut before rename " << nth << ": " << program;
    EXPECT_EQ(read_file(app_dir / "whisper" / "whisper-server"), "user's server") << "cut before rename " << nth;
    // Leaves the loop after the checks above, so they also cover the uninterrupted install.
    if (cut == Cut::Finished) break;

    // Runs in the same tree, on top of whatever the cut left behind.
    auto again = install_update_package(package, app_dir);
    ASSERT_TRUE(again) << "after a cut before rename " << nth << ": " << again.error();
    EXPECT_EQ(read_file(prefix / "bin" / "orvane"), "new program") << nth;
    EXPECT_EQ(read_file(prefix / "share" / "applications" / "app.orvane.desktop.desktop"), "new entry") << nth;
    EXPECT_EQ(read_file(app_dir / "whisper" / "whisper-server"), "user's server") << nth;
    EXPECT_EQ(leftovers(prefix), std::vector<std::string>{}) << "after a cut before rename " << nth;
  }
}

// The old program may end only after the new one is in place, and the new
// one may start only once the old one has ended: it would find the instance
// lock, the shortcuts and the speech server's port still held.
TEST(UpdateRestart, TheNewProgramStartsOnlyOnceThisOneHasEnded) {
  TempDir dir;
  const auto marker = dir / "started";
  const auto program = dir / "new-program";
  // The script writes its parent's process id and its environment to a temporary name and then
  // moves it, so once the marker exists it is complete. Without the move the test could read a
  // half-written file.
  write_file(program, "#!/bin/sh\n{ echo \"$PPID\"; env; } > '" + marker.string() + ".tmp' && mv '" + marker.string() +
                          ".tmp' '" + marker.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  // Keeps the old program alive: it blocks reading until the test closes the write end, which it
  // sees as end of file.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  const pid_t old_program = fork();
  ASSERT_GE(old_program, 0);
  if (old_program == 0) {
    // The child has to give up its own copy of the write end, or its read below would never reach
    // end of file.
    close(gate[1]);
    // The new version settles its own variables, as this one did.
    set_own_environment_variable("ORVANE_TEST_OWN_RENDERING", "1");
    if (!start_when_this_process_ends(program)) _exit(3);
    char byte;
    (void)!read(gate[0], &byte, 1);  // runs until the test lets it end
    _exit(0);
  }
  close(gate[0]);
  // Whatever the old program does meanwhile, it is not started yet.
  EXPECT_FALSE(std::filesystem::exists(marker));
  // Lets the old program end; from here on the new one may start.
  close(gate[1]);
  int status = 0;
  ASSERT_EQ(waitpid(old_program, &status, 0), old_program);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The new program is not a child of the test and cannot be waited for, so the marker is polled.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(marker); }, 30s));
  const std::string seen = read_file(marker);
  // The first line is the parent's process id. Were it the old program's, the new one would have
  // been started while the old one still ran.
  EXPECT_NE(seen.substr(0, seen.find('\n')), std::to_string(old_program)) << "started by the program it replaced";
  // The line break keeps names that merely end in PATH, such as MANPATH, from matching; the
  // process id line ensures there is always one before the first variable.
  EXPECT_NE(seen.find("\nPATH="), std::string::npos) << "the user's environment";
  // The variable the old program set for itself must not be inherited, as the new version decides
  // on its own.
  EXPECT_EQ(seen.find("ORVANE_TEST_OWN_RENDERING"), std::string::npos);
}

TEST_F(UpdateFlow, BadPackagesAreRefusedAndConsumed) {
  write_file(app_dir / "orvane", "old program");
  // The whole package is refused even when only one entry is bad and a proper program comes first.
  // A program without the executable bit counts as not found. In "cut short" the header takes 512
  // bytes, so cutting at 1500 leaves 988 of the 4000 bytes it declares.
  struct Case {
    const char* name;
    std::string package;
    std::string error;
  } cases[] = {
      {"not an archive", "garbage bytes", "invalid updater binary format"},
      {"no program", make_tar({{"lib/orvane/readme.txt", "hi"}}),
       "binary for the current target not found in the archive"},
      {"program not executable", make_tar({{"lib/orvane/orvane", "x", 0644}}),
       "binary for the current target not found in the archive"},
      {"program outside its folder", make_tar({{"orvane", "x", 0755}}), "invalid updater binary format"},
      {"climbs out", make_tar({{"lib/orvane/orvane", "x", 0755}, {"../evil", "x"}}), "invalid updater binary format"},
      {"climbs out of the folder", make_tar({{"lib/orvane/orvane", "x", 0755}, {"lib/orvane/../../evil", "x"}}),
       "invalid updater binary format"},
      {"absolute name", make_tar({{"lib/orvane/orvane", "x", 0755}, {"/tmp/evil", "x"}}),
       "invalid updater binary format"},
      {"a file elsewhere below the prefix", make_tar({{"lib/orvane/orvane", "x", 0755}, {"bin/evil", "x", 0755}}),
       "invalid updater binary format"},
      {"another application's entry",
       make_tar({{"lib/orvane/orvane", "x", 0755}, {"share/applications/other.desktop", "x"}}),
       "invalid updater binary format"},
      {"symbolic link", make_tar({{"lib/orvane/orvane", "x", 0755}, {"lib/orvane/link", "", 0777, '2'}}),
       "invalid updater binary format"},
      {"cut short", make_tar({{"lib/orvane/orvane", std::string(4000, 'x'), 0755}}).substr(0, 1500),
       "invalid updater binary format"},
  };
  for (const auto& c : cases) {
    events.clear();
    {
      // Puts the package into the state directly, with a valid signature over exactly these bytes,
      // so the refusal has to come from reading the archive and not from the signature check. The
      // block releases the guard before install_update() needs the state.
      auto data = state.lock();
      data->downloaded_update = DownloadedUpdate{
          UpdateRelease{"0.2.0", {}, {}, "linux-x86_64", "u", key.sign("0.2.0", "linux-x86_64", c.package)}, c.package};
    }
    // Success here only means that the install was accepted; the refusal follows as an "error"
    // status.
    ASSERT_TRUE(install_update(state, events, runtime, factory())) << c.name;
    auto sent = statuses(2);
    ASSERT_EQ(sent.size(), 2u) << c.name;
    EXPECT_EQ(sent[0]["state"], "installing");
    EXPECT_EQ(sent[1]["state"], "error");
    EXPECT_EQ(sent[1]["error"], c.error) << c.name;
    // The package is gone although nothing was installed, so a bad one cannot be tried again
    // without a new download.
    EXPECT_FALSE(kept());
    EXPECT_EQ(read_file(app_dir / "orvane"), "old program") << c.name;
    // Where "../evil" would land if it were resolved from the prefix.
    EXPECT_FALSE(std::filesystem::exists(dir / "evil")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(prefix / "bin" / "evil")) << c.name;
    EXPECT_TRUE(exits().empty());
  }
  // Only the old program may be in the folder after all the refusals; a second entry would be
  // something left from unpacking.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(app_dir)) ++entries;
  EXPECT_EQ(entries, 1);
}

// A program run from its build folder (or copied anywhere else) is not the
// installed layout the package replaces: nothing is touched, and it says so.
TEST_F(UpdateFlow, AProgramOutsideItsInstalledLayoutIsNotReplaced) {
  const auto build_dir = dir / "build";
  write_file(build_dir / "orvane", "built program");
  write_file(build_dir / "resources" / "sounds" / "start.wav", "built start");
  const std::string package = program_package();
  {
    auto data = state.lock();
    data->downloaded_update = DownloadedUpdate{
        UpdateRelease{"0.2.0", {}, {}, "linux-x86_64", "u", key.sign("0.2.0", "linux-x86_64", package)}, package};
  }
  // The usual configuration except for the folder, so the layout is the only reason left for the
  // refusal.
  ASSERT_TRUE(install_update(state, events, runtime, [&] {
    auto c = config();
    c.install_dir = build_dir;
    return Updater::create(c);
  }));
  auto sent = statuses(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["error"],
            "the program is not installed in its release layout (<prefix>/lib/orvane): " + build_dir.string());
  EXPECT_EQ(read_file(build_dir / "orvane"), "built program");
  // Taking the build folder's parent as the prefix would create share and lib here. The fixture's
  // own tree lies under dir/prefix and does not disturb this check.
  EXPECT_FALSE(std::filesystem::exists(dir / "share"));
  EXPECT_FALSE(std::filesystem::exists(dir / "lib"));
  EXPECT_TRUE(exits().empty());
}

}  // namespace
}  // namespace orvane
