/*
 * Downloads the tiny model from loopback servers that answer properly, refuse, stop halfway or
 * stay silent. A test usually sets up a route, calls download_whisper_model and compares the
 * returned model or message with the recorded events. It also looks at two files:
 * ggml-tiny.bin.download, which receives the bytes, and ggml-tiny.bin, which may appear only after
 * a successful download. The helpers at the top supply bodies, routes and expected events. The
 * last test checks the JSON form of an event on its own.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "engine/download_progress.h"
#include "engine/whisper_model_commands.h"
#include "engine_fixture.h"
#include "support/silent_peer.h"

namespace orvane {
namespace {

using testing::EngineFixture;
using testing::read_file;
using testing::write_file;
using Json = nlohmann::ordered_json;

// The total and the error are Json values, so that null can stand for an unknown length and for no
// error.
Json progress(std::string phase, std::uint64_t done, Json total, Json error = nullptr) {
  return Json{{"kind", "model"},
              {"id", "tiny"},
              {"fileName", "ggml-tiny.bin"},
              {"phase", phase},
              {"downloadedBytes", done},
              {"totalBytes", total},
              {"error", error}};
}

// A model file's magic number, then letters up to `size` bytes.
std::string body_of(std::size_t size) {
  // Leaves room for the 4 bytes that model_bytes puts in front: body_of(300000) is 299996 letters
  // plus the number. The size must be at least 4, since a smaller one would wrap round to a huge
  // unsigned value.
  std::string body(size - 4, '\0');
  // The alphabet repeats every 26 bytes, which does not divide the 4096-byte chunk. A lost or
  // repeated chunk shifts the letters by 14 and shows up when the contents are compared.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 26);
  return testing::model_bytes(body);
}

// Serves `body` in chunks of `chunk` bytes, declaring its length or not.
void serve_model(EngineFixture& f, const std::string& body, bool declare_length, std::size_t chunk = 4096) {
  // Captures copies, because the handler runs on a server thread after this function has returned.
  f.host.server().Get("/models/ggml-tiny.bin", [body, declare_length, chunk](const httplib::Request& req,
                                                                             httplib::Response& res) {
    // Any test that uses this route also checks the query: without download=true the engine gets a
    // 400 and the download fails.
    if (req.get_param_value("download") != "true") {
      res.status = 400;
      return;
    }
    if (declare_length && body.empty()) {
      res.set_content("", "application/octet-stream");  // Content-Length: 0
    } else if (declare_length) {
      // httplib calls the provider with a growing offset until the declared length has been sent.
      // The min cuts the last chunk: 300000 bytes make 73 chunks of 4096 and one of 992.
      res.set_content_provider(body.size(), "application/octet-stream",
                               [body, chunk](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 sink.write(body.data() + offset, std::min(chunk, body.size() - offset));
                                 return true;
                               });
    } else {
      // The provider goes on running after the handler has returned, so the count lives in shared
      // storage that the lambda keeps alive. A chunked reply has no Content-Length, which is why
      // the expected total is null in this case.
      auto sent = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider("application/octet-stream",
                                       [body, chunk, sent](std::size_t, httplib::DataSink& sink) {
                                         // done() ends the reply properly. Returning true without
                                         // it would ask for another call, and returning false
                                         // would break the connection. An empty body gets here on
                                         // the first call.
                                         if (*sent >= body.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         std::size_t n = std::min(chunk, body.size() - *sent);
                                         sink.write(body.data() + *sent, n);
                                         *sent += n;
                                         return true;
                                       });
    }
  });
}

// Checks start, per-chunk and completion events against the bytes on disk.
void expect_successful_sequence(const std::vector<Json>& events, std::uint64_t size, Json declared) {
  // A successful download has at least a starting, a downloading and a completed event. The
  // assertion leaves only this helper when it fails; the calling test goes on.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), progress("starting", 0, declared));
  // Each downloading event must report more bytes than the one before, so repeated or empty steps
  // are refused, and the last one has to reach the full size.
  std::uint64_t last = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["phase"], "downloading");
    EXPECT_EQ(events[i]["totalBytes"], declared);
    EXPECT_GT(events[i]["downloadedBytes"].get<std::uint64_t>(), last);
    last = events[i]["downloadedBytes"].get<std::uint64_t>();
  }
  EXPECT_EQ(last, size);
  // By now the size is known, so the total is a number even when no length was declared.
  EXPECT_EQ(events.back(), progress("completed", size, size));
}

TEST(ModelDownload, StreamsTheModelWithProgressEvents) {
  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "with Content-Length" : "without Content-Length");
    EngineFixture f;
    const std::string body = body_of(300000);
    serve_model(f, body, declared);
    // A partial file of an earlier attempt is truncated, not appended to.
    write_file(f.models() / "ggml-tiny.bin.download", std::string(500000, 'x'));

    auto info = download_whisper_model(f.engine(), f.state, "tiny");
    ASSERT_TRUE(info) << info.error();
    // "75 MiB" is the catalogue's text; the 300000 bytes served here are not measured against it.
    EXPECT_EQ(*info, (WhisperModelInfo{"tiny", "Tiny", "ggml-tiny.bin", "75 MiB", true}));
    EXPECT_EQ(read_file(f.models() / "ggml-tiny.bin"), body);
    EXPECT_FALSE(std::filesystem::exists(f.models() / "ggml-tiny.bin.download"));
    expect_successful_sequence(f.progress(), body.size(), declared ? Json(body.size()) : Json(nullptr));
    for (const auto& e : f.events.named("download-progress")) EXPECT_EQ(e.target, "*");
  }
}

TEST(ModelDownload, FailuresSendOneErrorAndInstallNothing) {
  EngineFixture f;
  f.host.server().Get("/models/ggml-tiny.bin", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("gone", "text/plain");
  });
  auto missing = download_whisper_model(f.engine(), f.state, "tiny");
  const std::string not_found = "モデルのダウンロードに失敗しました（404 Not Found）。";
  EXPECT_EQ(missing.error(), not_found);
  // The total of 4 is the length of the body "gone", none of which counts as downloaded. The reply
  // is refused before a .download file is created, so no starting event is sent either.
  EXPECT_EQ(f.progress(), std::vector<Json>{progress("error", 0, 4, not_found)});
  EXPECT_FALSE(std::filesystem::exists(f.models() / "ggml-tiny.bin.download"));
  EXPECT_FALSE(std::filesystem::exists(f.models() / "ggml-tiny.bin"));
}

TEST(ModelDownload, ACutOffBodyKeepsThePartialFileOnly) {
  EngineFixture f;
  const std::string body = body_of(200000);
  f.host.server().Get("/models/ggml-tiny.bin", [body](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(body.size(), "application/octet-stream",
                             [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // Offsets 0 and 50000 each send 50000 bytes, and the third call
                               // stops at 100000 of the 200000 declared.
                               if (offset >= 100000) return false;  // the connection drops
                               sink.write(body.data() + offset, 50000);
                               return true;
                             });
  });
  auto result = download_whisper_model(f.engine(), f.state, "tiny");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("モデルのダウンロード中に通信が切断されました: ")) << result.error();
  auto events = f.progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), progress("error", 100000, 200000, result.error()));
  // What stays is an exact beginning of the model under the .download name, never under the final
  // one.
  EXPECT_EQ(read_file(f.models() / "ggml-tiny.bin.download"), body.substr(0, 100000));
  EXPECT_FALSE(std::filesystem::exists(f.models() / "ggml-tiny.bin"));
}

TEST(ModelDownload, AnEmptyBodyIsAFailedDownload) {
  for (bool declared : {true, false}) {
    EngineFixture f;
    serve_model(f, "", declared);
    auto result = download_whisper_model(f.engine(), f.state, "tiny");
    const std::string empty = "モデルのダウンロードで受信したデータが空でした。";
    EXPECT_EQ(result.error(), empty);
    Json total = declared ? Json(0) : Json(nullptr);
    // The reply itself was a success, so the download starts, but no bytes arrive and there is no
    // downloading event. The total keeps the difference between a declared 0 and an unknown
    // length.
    EXPECT_EQ(f.progress(), (std::vector<Json>{progress("starting", 0, total), progress("error", 0, total, empty)}));
    EXPECT_FALSE(std::filesystem::exists(f.models() / "ggml-tiny.bin"));
  }
}

// A success reply that is not a model (an error page served with status 200,
// a stray file) is not put in place as one: the server would only refuse it
// at its next start.
TEST(ModelDownload, OnlyAModelFileIsPutInPlace) {
  const std::string not_a_model =
      "モデルのダウンロードで受信したデータがwhisper.cppのモデルファイルではありませんでした。";
  struct Case {
    const char* what;
    std::string body;
  };
  // The third body has the right letters in reverse, so their order counts. The fourth ends before
  // the number is complete and must be refused, not compared past its end.
  const Case cases[] = {
      {"six letters", "abcdef"},
      {"an error page", "<!DOCTYPE html><html><body>Too many requests</body></html>"},
      {"the magic number in the other byte order", "ggml" + std::string(100, '\0')},
      {"shorter than the magic number", "lmg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EngineFixture f;
    serve_model(f, c.body, true);
    auto result = download_whisper_model(f.engine(), f.state, "tiny");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), not_a_model);
    auto events = f.progress();
    ASSERT_FALSE(events.empty());
    // The content is refused only after the whole body has arrived, so both counts equal its full
    // size.
    EXPECT_EQ(events.back(), progress("error", c.body.size(), c.body.size(), not_a_model));
    EXPECT_FALSE(std::filesystem::exists(f.models() / "ggml-tiny.bin"));
    // The catalogue's view has to agree with the disk, or the model would be shown as installed.
    EXPECT_FALSE(describe_whisper_model(*find_catalogue_model("tiny"), f.models()).downloaded);
  }
}

// A host that accepts and then says nothing ends the download with the
// body's failure, so the dialog waiting on it can close.
TEST(ModelDownload, AHostThatFallsSilentEndsTheDownload) {
  // The defaults are checked separately, because the download below sets its own shorter limits
  // and would pass even if these were missing.
  EXPECT_GT(DownloadSources{}.client.connect_timeout.count(), 0);
  EXPECT_GT(DownloadSources{}.client.stall_limit.count(), 0);

  EngineFixture f;
  testing::SilentPeer peer;
  DownloadSources sources = f.loopback_sources();
  sources.model_base = peer.url("/models/");
  sources.client.connect_timeout = std::chrono::seconds(2);
  // Short enough for a test, and part of the expected message, so the two must change together.
  sources.client.stall_limit = std::chrono::seconds(2);
  StreamedDownloader downloader(sources);
  SpeechEngineContext engine{f.paths, f.events, downloader, f.search};
  auto result = download_whisper_model(engine, f.state, "tiny");
  const std::string silent = "モデルのダウンロード中に通信が切断されました: no data moved for 2 seconds";
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), silent);
  // No reply header ever came, so there is no starting event and no known total.
  EXPECT_EQ(f.progress(), std::vector<Json>{progress("error", 0, nullptr, silent)});
  EXPECT_FALSE(std::filesystem::exists(f.models() / "ggml-tiny.bin"));
}

TEST(ModelDownload, NoConnectionAndHttpsOnly) {
  EngineFixture f;
  std::atomic<int> requests = 0;
  f.host.server().Get("/models/ggml-tiny.bin", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("model", "application/octet-stream");
  });
  // The production setting: plain http is refused before any request is sent.
  DownloadSources strict = f.loopback_sources();
  // The loopback host speaks plain http, so this one setting is enough to make the download fail.
  strict.https_only = true;
  StreamedDownloader https_only(strict);
  SpeechEngineContext engine{f.paths, f.events, https_only, f.search};
  auto refused = download_whisper_model(engine, f.state, "tiny");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("モデルの配布元へ接続できませんでした: ")) << refused.error();
  EXPECT_EQ(requests.load(), 0);
  EXPECT_EQ(f.progress(), std::vector<Json>{progress("error", 0, nullptr, refused.error())});
  // The fixture's sources allow http, so the default has to be checked on sources of its own.
  EXPECT_TRUE(DownloadSources{}.https_only);

  // A redirect to another host is followed; the final hop's reply counts.
  EngineFixture g;
  // A second server with an address of its own, so the redirect really leaves the first host.
  testing::LoopbackHttpServer other;
  other.server().Get("/final", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(testing::model_bytes("moved"), "application/octet-stream");
  });
  g.host.server().Get("/models/ggml-tiny.bin",
                      [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other.url("/final")); });
  auto moved = download_whisper_model(g.engine(), g.state, "tiny");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(read_file(g.models() / "ggml-tiny.bin"), testing::model_bytes("moved"));
}

TEST(ModelDownload, APresentModelOrAnUnknownIdMakesNoRequest) {
  EngineFixture f;
  std::atomic<int> requests = 0;
  f.host.server().Get(R"(/models/.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("new", "application/octet-stream");
  });
  write_file(f.models() / "ggml-tiny.bin", "old");
  auto present = download_whisper_model(f.engine(), f.state, "tiny");
  ASSERT_TRUE(present);
  EXPECT_TRUE(present->downloaded);
  // A present model is recognised by its file name and left alone, even though "old" is no valid
  // model.
  EXPECT_EQ(read_file(f.models() / "ggml-tiny.bin"), "old");

  // A fresh fixture, so that the check for a missing data folder is not disturbed by the model
  // file written above.
  EngineFixture g;
  // Ids are matched exactly: neither the capital letter nor the leading space is corrected.
  for (std::string id : {"custom", "Tiny", " tiny"}) {
    EXPECT_EQ(download_whisper_model(g.engine(), g.state, id).error(),
              "ダウンロードするwhisper.cppモデルが見つかりません。");
  }
  EXPECT_FALSE(std::filesystem::exists(g.app_data()));
  EXPECT_EQ(requests.load(), 0);
  EXPECT_TRUE(f.progress().empty());
  EXPECT_TRUE(g.progress().empty());
}

TEST(ModelDownload, TwoDownloadsOfOneModelNeverShareTheFile) {
  EngineFixture f;
  const std::string body = body_of(2 * 1024 * 1024);
  std::atomic<int> requests = 0;
  f.host.server().Get("/models/ggml-tiny.bin", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // The body goes out in 32 pieces of 65536 bytes with a pause before
                               // each, at least 64 ms in all. That makes it likely that the second
                               // call arrives while the first is still downloading.
                               std::this_thread::sleep_for(std::chrono::milliseconds(2));
                               sink.write(body.data() + offset, std::min<std::size_t>(65536, body.size() - offset));
                               return true;
                             });
  });
  std::expected<WhisperModelInfo, std::string> first, second;
  std::thread a([&] { first = download_whisper_model(f.engine(), f.state, "tiny"); });
  std::thread b([&] { second = download_whisper_model(f.engine(), f.state, "tiny"); });
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(first->downloaded && second->downloaded);
  // One request for two successes: the later call returns the model that the earlier one put in
  // place, and it sends no starting event.
  EXPECT_EQ(requests.load(), 1);
  EXPECT_EQ(read_file(f.models() / "ggml-tiny.bin"), body);
  auto events = f.progress();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Json& e) { return e["phase"] == "starting"; }), 1);
}

TEST(ModelDownload, APoisonedStateFailsBeforeAnything) {
  EngineFixture f;
  try {
    auto guard = f.state.lock();
    // The guard is destroyed while the exception unwinds, and that is what poisons the state.
    // Leaving the block normally would only unlock it.
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(download_whisper_model(f.engine(), f.state, "tiny").error(),
            "アプリケーションの状態を読み取れませんでした。");
  EXPECT_EQ(delete_whisper_model(f.paths, f.state, "tiny").error(), "アプリケーションの状態を読み取れませんでした。");
  // The state is checked before anything is written, so the data folder is not created.
  EXPECT_FALSE(std::filesystem::exists(f.app_data()));
}

TEST(DownloadProgress, WritesEveryKeyInOrderWithNulls) {
  DownloadProgress p{
      "backend",   "cuda-12.4-windows-x64", "whisper-cublas-12.4.0-bin-x64.zip", "starting", 0, std::nullopt,
      std::nullopt};
  EXPECT_EQ(serialize_download_progress(p).dump(),
            R"({"kind":"backend","id":"cuda-12.4-windows-x64","fileName":"whisper-cublas-12.4.0-bin-x64.zip",)"
            R"("phase":"starting","downloadedBytes":0,"totalBytes":null,"error":null})");
  p.phase = "error";
  // The largest 64-bit unsigned value must be written digit for digit. Passing through a double
  // would round it, and a signed type would make it negative.
  p.downloadedBytes = 18446744073709551615ull;
  p.totalBytes = 18446744073709551615ull;
  p.error = "失敗";
  EXPECT_EQ(
      serialize_download_progress(p).dump(),
      R"({"kind":"backend","id":"cuda-12.4-windows-x64","fileName":"whisper-cublas-12.4.0-bin-x64.zip",)"
      R"("phase":"error","downloadedBytes":18446744073709551615,"totalBytes":18446744073709551615,"error":"失敗"})");
  testing::RecordingEmitter failing;
  failing.set_failing(true);
  // An emitter that fails must not disturb the caller, so the event is lost without an error and a
  // download can go on.
  emit_download_progress(failing, "model", "tiny", "ggml-tiny.bin", "starting", 0, std::nullopt);  // dropped
  EXPECT_TRUE(failing.events().empty());
}

}  // namespace
}  // namespace orvane
