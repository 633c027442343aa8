/*
 * Checks how the CUDA build of whisper-server is found, downloaded, unpacked, reported and
 * removed. The archive tests call the unpacking code directly with zips made on the spot. The
 * later ones go through ensure_gpu_backend and an EngineFixture, whose loopback HTTP server plays
 * the download host and whose recorded events show the progress. Routes and the simulated GPU have
 * to be set up before the call under test, because that call makes the request itself. Results are
 * judged by the returned path or message, by the events and by what is left on disk.
 */
#include "engine/gpu_backend.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "engine/backend_archive.h"
#include "engine/whisper_model_commands.h"
#include "engine_fixture.h"
#include "zip_builder.h"

namespace orvane {
namespace {

using testing::EngineFixture;
using testing::read_file;
using testing::write_executable;
using testing::write_file;
using testing::write_zip;
using testing::ZipEntry;
using Json = nlohmann::ordered_json;

// These texts are compared whole, so a change of wording in the engine has to be repeated here.
constexpr const char* kBadPath = "GPUバックエンドのアーカイブに不正なパスが含まれています。";
constexpr const char* kMissingFiles = "CUDAバックエンドの必要ファイルが見つかりません。";
// Must equal the path the engine requests from the loopback host. With a different route the
// server would answer 404 by itself, and the tests that expect a request count of 0 would pass
// without proving anything.
constexpr const char* kArchiveRoute =
    "/releases/whisper.cpp/releases/latest/download/whisper-cublas-12.4.0-bin-x64.zip";

std::vector<ZipEntry> complete_archive() {
  return {{"Release/", ""},
          {"Release/whisper-server", "server"},
          {"Release/libggml-cuda.so", "ggml-cuda"},
          {"Release/lib/libcublas.so.12", "cublas"},
          {"Release/whisper-cli", "cli"},
          {"Release/README.md", "readme"},
          {"Release/whisper-bench", "bench"},
          {"Release/LIBCUDART.SO.12.4.127", "cudart"},
          {"Release/old/libggml.so", "old ggml"},
          {"Release/libggml.so", "new ggml"}};
}

// Lists names of files and folders alike, without descending. With the error code passed in, a
// folder that does not exist gives an empty set instead of an exception, so an empty result does
// not prove that the folder is there.
std::set<std::string> files_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

TEST(BackendArchive, EntryNamesAndKeptFiles) {
  struct NameCase {
    std::string name;
    bool enclosed;
    std::string last;
  };
  // Both kinds of slash separate components, and "." or an empty component in the middle does no
  // harm. Any ".." refuses the name, even in a\..\b.so, which would stay inside the folder. A
  // leading separator, a colon, a NUL byte and an empty name are refused as well. The explicit
  // length 6 keeps the NUL in the string; without it the name would end after "a".
  for (const auto& c : std::vector<NameCase>{{"Release/whisper-server", true, "whisper-server"},
                                             {"a\\b\\libx.so", true, "libx.so"},
                                             {"./a//b.so", true, "b.so"},
                                             {"../evil.so", false, ""},
                                             {"a/../../evil.so", false, ""},
                                             {"a\\..\\b.so", false, ""},
                                             {"/abs/libx.so", false, ""},
                                             {"\\abs\\libx.so", false, ""},
                                             {"C:\\x\\liby.so", false, ""},
                                             {"stream:alt", false, ""},
                                             {std::string("a\0b.so", 6), false, ""},
                                             {"", false, ""}}) {
    auto parts = enclosed_entry_components(c.name);
    EXPECT_EQ(parts.has_value(), c.enclosed) << c.name;
    // A refused name has no components, so back() may be called only when a list was returned.
    if (parts && c.enclosed) {
      EXPECT_EQ(parts->back(), c.last);
    }
  }
  struct KeepCase {
    std::string name;
    bool kept;
  };
  // Case is ignored, and a library needs a stem before .so, with optional version parts after it.
  // LIBCUDART.SO.12.4.127 therefore passes, while .so has no stem, libx.so. ends in an empty part
  // and libx.so.1..2 has one in the middle. Programs are kept by exact name, so whisper-bench is
  // not.
  for (const auto& c : std::vector<KeepCase>{{"whisper-server", true},
                                             {"WHISPER-CLI", true},
                                             {"libggml-cuda.so", true},
                                             {"libcublas.so.12", true},
                                             {"LIBCUDART.SO.12.4.127", true},
                                             {"whisper-bench", false},
                                             {"README.md", false},
                                             {".so", false},
                                             {"libx.so.", false},
                                             {"libx.so.1..2", false},
                                             {"libx.sox", false},
                                             {"whisper-server.exe", false}}) {
    EXPECT_EQ(is_kept_backend_file(c.name), c.kept) << c.name;
  }
}

// Unpacks each archive over a folder that already has files in it, to show that the replacement is
// all or nothing: success removes the old contents, failure leaves them as they were.
TEST(BackendArchive, UnpacksFlatOrInstallsNothing) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::string error;  // empty: success
  };
  // Takes the list by value, so each case changes its own copy. The extra entry goes last, which
  // means that the good entries before it must not be installed either when its name is refused.
  auto with = [](std::vector<ZipEntry> entries, ZipEntry extra) {
    entries.push_back(std::move(extra));
    return entries;
  };
  auto without_cublas = complete_archive();
  // Drops a single required file and keeps the rest, so the failure can come only from that gap.
  std::erase_if(without_cublas, [](const ZipEntry& e) { return e.name.ends_with("libcublas.so.12"); });
  std::vector<Case> cases = {
      {"flattened", complete_archive(), ""},
      {"a late ../evil", with(complete_archive(), {"Release/../../evil.so", "evil"}), kBadPath},
      {"an absolute name", with(complete_archive(), {"/tmp/abs.so", "abs"}), kBadPath},
      {"a drive name", with(complete_archive(), {"C:\\evil\\libx.so", "x"}), kBadPath},
      {"a refused name that would not be kept", with(complete_archive(), {"../notes.txt", "x"}), kBadPath},
      {"a required file missing", without_cublas, kMissingFiles},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto archive = dir / "backend.zip";
    write_zip(archive, c.entries);
    // A half-filled folder from an earlier attempt.
    auto destination = dir / "backends" / "cuda";
    // The two stale files check different things: whisper-server also comes with the archive and
    // must be replaced, while stale.txt does not and must disappear.
    write_file(destination / "whisper-server", "stale");
    write_file(destination / "stale.txt", "stale");

    auto result = extract_backend_archive(archive, destination);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      // The exact set shows that folders are flattened away, README.md and whisper-bench are left
      // out and stale.txt is gone. LIBCUDART.SO.12.4.127 keeps its capitals: case is ignored when
      // choosing a file, not changed when storing it.
      EXPECT_EQ(files_in(destination),
                (std::set<std::string>{"whisper-server", "whisper-cli", "libggml-cuda.so", "libcublas.so.12",
                                       "LIBCUDART.SO.12.4.127", "libggml.so"}));
      EXPECT_EQ(read_file(destination / "whisper-server"), "server");
      EXPECT_EQ(read_file(destination / "libggml.so"), "new ggml");  // the later entry wins
      // The server is run as a program, so an unpacked copy without execute permission would be
      // useless even with the right content.
      EXPECT_EQ(::access((destination / "whisper-server").c_str(), X_OK), 0);
      EXPECT_TRUE(backend_files_present(destination));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      // Exactly the two old files: nothing from the refused archive may have been added beside
      // them.
      EXPECT_EQ(files_in(destination), (std::set<std::string>{"whisper-server", "stale.txt"}));
      EXPECT_EQ(read_file(destination / "whisper-server"), "stale");
    }
    EXPECT_EQ(files_in(dir / "backends"), std::set<std::string>{"cuda"});  // no staging left behind
  }
}

// A missing file cannot be opened, while plain text opens but has no zip structure, and each has
// its own message. Only the beginning is compared, since the reason after the colon comes from a
// lower layer. Neither failure may create the destination folder.
TEST(BackendArchive, UnreadableArchives) {
  testing::TempDir dir;
  auto missing = extract_backend_archive(dir / "none.zip", dir / "out");
  EXPECT_TRUE(missing.error().starts_with("GPUバックエンドのアーカイブを開けませんでした: ")) << missing.error();
  write_file(dir / "junk.zip", "not a zip at all");
  auto junk = extract_backend_archive(dir / "junk.zip", dir / "out");
  EXPECT_TRUE(junk.error().starts_with("GPUバックエンドのアーカイブを読み取れませんでした: ")) << junk.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// Each case must succeed with an empty optional. That result means "go on without a GPU server"
// and differs from an error, which would say that preparing one had failed.
TEST(GpuBackend, NoGpuOrACustomServerNeedsNoBackend) {
  struct Case {
    const char* name;
    // Text of a fake nvidia-smi script; when empty, no script is written.
    std::string nvidia_smi;
    std::string binary;
  };
  // The failing script prints a plausible GPU line but exits with 9, so the exit status counts and
  // not just the output. The octal bytes 343 200 200 are U+3000, the ideographic space, in UTF-8;
  // output made up of such blanks counts as no GPU. The last script leaves a file named after
  // itself with .ran added, which reveals whether it was started.
  std::vector<Case> cases = {
      {"no nvidia-smi", "", ""},
      {"nvidia-smi fails", "#!/bin/sh\necho 'NVIDIA X, 1'\nexit 9\n", ""},
      {"nvidia-smi prints blank lines", "#!/bin/sh\nprintf ' \\n\\t\\n\\343\\200\\200\\n'\n", ""},
      {"custom server configured", "#!/bin/sh\ntouch \"$0.ran\"\necho 'NVIDIA X, 1'\n", " /opt/w/whisper-server "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    std::atomic<int> requests = 0;
    // This route is there to be counted. A request that should not happen raises the counter and
    // also gets a 500, so it cannot pass unnoticed.
    f.host.server().Get(kArchiveRoute, [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = 500;
    });
    if (!c.nvidia_smi.empty()) write_executable(f.dir / "bin" / "nvidia-smi", c.nvidia_smi);
    AppSettings settings = default_app_settings();
    settings.whisperCppBinary = c.binary;
    auto result = ensure_gpu_backend(f.engine(), settings);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->has_value());
    EXPECT_TRUE(f.progress().empty());
    EXPECT_EQ(requests.load(), 0);
    // The marker's absence shows that a configured server settles the matter before nvidia-smi is
    // run.
    EXPECT_FALSE(std::filesystem::exists(f.dir / "bin" / "nvidia-smi.ran"));
    // With nothing to prepare, not even the data folder may be created.
    EXPECT_FALSE(std::filesystem::exists(f.app_data()));
  }
}

// Looks in resources/whisper first and in resources second. Once the first folder lacks
// libcublas.so.12 it is passed over as a whole, and the server comes from the second. Both calls
// stay without progress events because nothing is downloaded.
TEST(GpuBackend, PrefersAShippedBackend) {
  EngineFixture f;
  f.gpu_present();
  auto ship = [](const std::filesystem::path& folder, bool complete) {
    write_file(folder / "whisper-server", "s");
    write_file(folder / "libggml-cuda.so", "g");
    if (complete) write_file(folder / "libcublas.so.12", "c");
  };
  ship(f.resources() / "whisper", true);
  ship(f.resources(), true);
  auto both = ensure_gpu_backend(f.engine(), default_app_settings());
  // The outer expected tells success from failure and the inner optional tells whether there is a
  // backend. Both are tested here, since the next line dereferences twice.
  ASSERT_TRUE(both && *both);
  EXPECT_EQ(**both, f.resources() / "whisper" / "whisper-server");
  std::filesystem::remove(f.resources() / "whisper" / "libcublas.so.12");
  auto outer = ensure_gpu_backend(f.engine(), default_app_settings());
  ASSERT_TRUE(outer && *outer);
  EXPECT_EQ(**outer, f.resources() / "whisper-server");
  EXPECT_TRUE(read_backend_status(f.paths)->bundled);
  EXPECT_TRUE(f.progress().empty());
}

// Shared with the server's handler, which keeps a reference, so it must stay alive as long as
// requests can arrive. The counter is atomic because handlers run on the server's threads. The
// strings need no lock in these tests: archive is filled before the route exists, and user_agent
// is read after the download has returned.
struct ArchiveHost {
  std::atomic<int> requests = 0;
  std::string user_agent;
  std::string archive;
};

// The zip is written to disk and read back, so the served bytes are exactly those of served.zip.
// The digest test relies on this when it hashes that file.
void serve_archive(EngineFixture& f, ArchiveHost& host, const std::vector<ZipEntry>& entries) {
  write_zip(f.dir / "served.zip", entries);
  host.archive = read_file(f.dir / "served.zip");
  f.host.server().Get(kArchiveRoute, [&host](const httplib::Request& req, httplib::Response& res) {
    ++host.requests;
    host.user_agent = req.get_header_value("User-Agent");
    res.set_content(host.archive, "application/zip");
  });
}

TEST(GpuBackend, DownloadsAndInstallsTheArchiveOnce) {
  EngineFixture f;
  f.gpu_present();
  ArchiveHost host;
  serve_archive(f, host, complete_archive());

  auto installed = ensure_gpu_backend(f.engine(), default_app_settings());
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_TRUE(installed->has_value());
  EXPECT_EQ(**installed, f.backend() / "whisper-server");
  EXPECT_EQ(host.user_agent, "Orvane");
  EXPECT_TRUE(backend_files_present(f.backend()));
  // The exact set also rules out a leftover zip or staging folder beside the installed one.
  EXPECT_EQ(files_in(f.backend().parent_path()), std::set<std::string>{"cuda-12.4-windows-x64"});

  auto events = f.progress();
  const std::uint64_t size = host.archive.size();
  // Builds the complete event, so each comparison covers all seven keys, including the null error.
  auto event = [&](std::string phase, std::uint64_t done, Json total) {
    return Json{{"kind", "backend"}, {"id", "cuda-12.4-windows-x64"}, {"fileName", "whisper-cublas-12.4.0-bin-x64.zip"},
                {"phase", phase},    {"downloadedBytes", done},       {"totalBytes", total},
                {"error", nullptr}};
  };
  // How many downloading events there are depends on how the bytes arrive. Only the first event
  // and the last three are therefore checked by position, and four is the smallest number that
  // holds them all.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], event("starting", 0, size));
  // The last downloading event must already report the full size, before installing begins.
  EXPECT_EQ(events[events.size() - 3], event("downloading", size, size));
  EXPECT_EQ(events[events.size() - 2], event("installing", size, size));
  EXPECT_EQ(events.back(), event("completed", size, size));

  auto status = read_backend_status(f.paths, true);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (WhisperBackendStatus{true, false, folder_size(f.backend()), true}));
  // The size is that of the unpacked files, not of the zip: 6 + 9 + 6 + 3 + 6 + 8 = 38 bytes.
  // libggml.so counts once, although the archive has it twice.
  EXPECT_EQ(status->sizeBytes, std::string("server"
                                           "ggml-cuda"
                                           "cublas"
                                           "cli"
                                           "cudart"
                                           "new ggml")
                                   .size());

  // Complete now: used without another request or event.
  f.events.clear();
  auto again = ensure_gpu_backend(f.engine(), default_app_settings());
  ASSERT_TRUE(again && *again);
  // The counter still includes the first call, so 1 means that the second call added no request.
  EXPECT_EQ(host.requests.load(), 1);
  EXPECT_TRUE(f.progress().empty());
}

// The bad name is found only after a full download, so the events get as far as installing and
// then end with error in place of completed. Caller and listener receive the same text.
TEST(GpuBackend, ARefusedArchiveInstallsNothing) {
  EngineFixture f;
  f.gpu_present();
  ArchiveHost host;
  auto entries = complete_archive();
  entries.push_back({"../evil.so", "evil"});
  serve_archive(f, host, entries);
  auto result = ensure_gpu_backend(f.engine(), default_app_settings());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kBadPath);
  auto events = f.progress();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 2]["phase"], "installing");
  EXPECT_EQ(events.back()["phase"], "error");
  EXPECT_EQ(events.back()["error"], kBadPath);
  // The downloaded zip is gone too. This differs from a cut-off download, whose partial file
  // stays.
  EXPECT_EQ(files_in(f.backend().parent_path()), std::set<std::string>{});
  EXPECT_EQ(*read_backend_status(f.paths, true), (WhisperBackendStatus{false, false, 0, true}));
}

TEST(GpuBackend, TheArchiveDigestIsCheckedWhenSet) {
  for (bool matching : {false, true}) {
    SCOPED_TRACE(matching ? "matching" : "different");
    EngineFixture f;
    f.gpu_present();
    ArchiveHost host;
    serve_archive(f, host, complete_archive());
    DownloadSources sources = f.loopback_sources();
    // Hashing the served file, instead of writing the digest down, means that complete_archive can
    // change without an edit here.
    auto digest = sha256_file_hex(f.dir / "served.zip");
    ASSERT_TRUE(digest);
    // The wrong digest also has 64 hex digits, the length of a SHA-256, so it is its value that
    // fails to match and not its form.
    sources.backend_archive_sha256 = matching ? *digest : std::string(64, '0');
    // The downloader is built after the digest has been set, and the context combines it with the
    // fixture's own paths, events and search.
    StreamedDownloader checked(sources);
    SpeechEngineContext engine{f.paths, f.events, checked, f.search};
    auto result = ensure_gpu_backend(engine, default_app_settings());
    EXPECT_EQ(result.has_value(), matching);
    if (!matching) {
      EXPECT_EQ(result.error(), "CUDAバックエンドのアーカイブのSHA-256が一致しません。");
      EXPECT_EQ(f.progress().back()["error"], result.error());
      EXPECT_EQ(files_in(f.backend().parent_path()), std::set<std::string>{});
    }
  }
  // /dev/null yields no bytes, so this ties the helper to a known digest. The matching case alone
  // could not reveal a wrong hash if both sides computed it in the same wrong way.
  EXPECT_EQ(*sha256_file_hex("/dev/null"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(GpuBackend, AFailedReplyIsReportedOnce) {
  EngineFixture f;
  f.gpu_present();
  f.host.server().Get(kArchiveRoute, [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  auto result = ensure_gpu_backend(f.engine(), default_app_settings());
  const std::string text = "CUDAバックエンドのダウンロードに失敗しました（404 Not Found）。";
  EXPECT_EQ(result.error(), text);
  // This is the entire list: a reply with an error status produces no starting event. The total is
  // 4 because the body "nope" has four bytes, and the downloaded count stays 0 because that body
  // is not taken as archive data.
  EXPECT_EQ(f.progress(), (std::vector<Json>{{{"kind", "backend"},
                                              {"id", "cuda-12.4-windows-x64"},
                                              {"fileName", "whisper-cublas-12.4.0-bin-x64.zip"},
                                              {"phase", "error"},
                                              {"downloadedBytes", 0},
                                              {"totalBytes", 4},
                                              {"error", text}}}));
}

// The GPU download fails throughout; what changes halfway is whether a plain server exists. Before
// that, the three calls below return the GPU message. Afterwards the same calls succeed, so an
// earlier failure must not be remembered.
TEST(GpuBackend, AFailedGpuStepFallsBackToThePlainServer) {
  EngineFixture f;
  f.gpu_present();
  f.host.server().Get(kArchiveRoute, [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  // The model could be fetched from the start, so its absence after the first attempt is due to
  // the GPU step alone.
  f.host.server().Get("/models/ggml-tiny.bin", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(testing::model_bytes(), "application/octet-stream");
  });
  const std::string gpu_text = "CUDAバックエンドのダウンロードに失敗しました（503 Service Unavailable）。";

  // Without a plain server the GPU step's failure stands.
  EXPECT_EQ(whisper_server_executable(f.engine(), default_app_settings()).error(), gpu_text);
  EXPECT_EQ(download_whisper_model(f.engine(), f.state, "tiny").error(), gpu_text);
  EXPECT_FALSE(std::filesystem::exists(f.models() / "ggml-tiny.bin"));

  EXPECT_EQ(ensure_gpu_backend_or_fallback(f.engine(), default_app_settings()).error(), gpu_text);
  f.plain_server();
  auto fallback = ensure_gpu_backend_or_fallback(f.engine(), default_app_settings());
  ASSERT_TRUE(fallback) << fallback.error();
  // Success without a path: the caller is to use the plain server.
  EXPECT_FALSE(fallback->has_value());
  auto server = whisper_server_executable(f.engine(), default_app_settings());
  ASSERT_TRUE(server) << server.error();
  EXPECT_EQ(*server, f.resources() / "whisper" / "whisper-server");
  f.events.clear();
  auto model = download_whisper_model(f.engine(), f.state, "tiny");
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(read_file(f.models() / "ggml-tiny.bin"), testing::model_bytes());
  auto events = f.progress();
  ASSERT_FALSE(events.empty());
  // The failed GPU step is still reported although the command goes on to succeed. An error event
  // of kind backend therefore does not mean that the model download failed.
  EXPECT_EQ(events.front()["kind"], "backend");
  EXPECT_EQ(events.front()["phase"], "error");
  EXPECT_EQ(events.back()["kind"], "model");
  EXPECT_EQ(events.back()["phase"], "completed");
}

TEST(GpuBackend, ConcurrentPreparationsDownloadOnce) {
  EngineFixture f;
  f.gpu_present();
  ArchiveHost host;
  serve_archive(f, host, complete_archive());
  // Each thread writes only its own result, and both are read after the joins, so no lock is
  // needed. Whichever call comes second has to end up with the folder installed by the first,
  // without a request of its own.
  std::expected<std::optional<std::filesystem::path>, std::string> first, second;
  std::thread a([&] { first = ensure_gpu_backend(f.engine(), default_app_settings()); });
  std::thread b([&] { second = ensure_gpu_backend(f.engine(), default_app_settings()); });
  a.join();
  b.join();
  // A default-built expected already counts as success with an empty optional, so the inner value
  // has to be checked too.
  ASSERT_TRUE(first && *first) << (first ? "none" : first.error());
  ASSERT_TRUE(second && *second) << (second ? "none" : second.error());
  EXPECT_EQ(host.requests.load(), 1);
  EXPECT_TRUE(backend_files_present(f.backend()));
}

TEST(GpuBackend, ACutOffArchiveStaysBesideTheFolderUntilRemoved) {
  EngineFixture f;
  f.gpu_present();
  f.host.server().Get(kArchiveRoute, [](const httplib::Request&, httplib::Response& res) {
    // Promises 100000 bytes and sends 30000 at offset 0. The next call comes with offset 30000 and
    // returns false, which makes httplib drop the connection.
    res.set_content_provider(100000, "application/zip", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset >= 30000) return false;
      static const std::string part(30000, 'z');
      sink.write(part.data(), part.size());
      return true;
    });
  });
  auto result = ensure_gpu_backend(f.engine(), default_app_settings());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("CUDAバックエンドの通信が切断されました: ")) << result.error();
  EXPECT_EQ(f.progress().back()["downloadedBytes"], 30000);
  EXPECT_EQ(f.progress().back()["totalBytes"], 100000);
  const auto partial = f.backend().parent_path() / "whisper-cublas-12.4.0-bin-x64.zip.download";
  EXPECT_EQ(std::filesystem::file_size(partial), 30000u);
  // The backend folder is not created for an incomplete archive, so its absence alone does not
  // mean that no space is used.
  EXPECT_FALSE(std::filesystem::exists(f.backend()));
  // Counted, so the settings window offers to free the space.
  EXPECT_EQ(*read_backend_status(f.paths, true), (WhisperBackendStatus{true, false, 30000, true}));
  // So is a staging folder an unpacking left behind.
  write_file(f.backend().parent_path() / "cuda-12.4-windows-x64.unpacking" / "ggml-cuda.dll", std::string(700, 'g'));
  // 30000 bytes of partial zip plus 700 in the staging folder.
  EXPECT_EQ(read_backend_status(f.paths, true)->sizeBytes, 30700u);
  // Removal must cover the same leftovers as the size does, or the space shown to the user could
  // not be freed.
  auto removed = delete_whisper_backend(f.paths, f.state);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE((*removed)["downloaded"].get<bool>());
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_EQ(files_in(f.backend().parent_path()), std::set<std::string>{});
}

// An unset archive path means that there is nothing to fetch for this platform. Even with a GPU
// present the step then succeeds without a path, which lets the model download continue.
TEST(GpuBackend, APlatformWithoutAnArchiveNeverFetchesOne) {
  EngineFixture f;
  f.gpu_present();
  std::atomic<int> requests = 0;
  f.host.server().Get(kArchiveRoute, [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.status = 500;
  });
  f.host.server().Get("/models/ggml-tiny.bin", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(testing::model_bytes(), "application/octet-stream");
  });
  DownloadSources sources = f.loopback_sources();
  // Cleared before the downloader is built from these sources.
  sources.backend_archive_path.reset();
  StreamedDownloader downloader(sources);
  SpeechEngineContext engine{f.paths, f.events, downloader, f.search};

  auto gpu = ensure_gpu_backend(engine, default_app_settings());
  ASSERT_TRUE(gpu) << gpu.error();
  EXPECT_FALSE(gpu->has_value());
  // With no plain server either, a model still downloads.
  auto model = download_whisper_model(engine, f.state, "tiny");
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(read_file(f.models() / "ggml-tiny.bin"), testing::model_bytes());
  EXPECT_EQ(requests.load(), 0);
  for (const auto& event : f.progress()) EXPECT_EQ(event["kind"], "model");
  EXPECT_FALSE(std::filesystem::exists(f.backend().parent_path()));
  // The second argument comes back as "offered". Comparing the dumped text also fixes the names
  // and order of the keys.
  EXPECT_EQ(backend_status_to_reply(*read_backend_status(f.paths, false)).dump(),
            R"({"downloaded":false,"bundled":false,"sizeBytes":0,"offered":false})");

  // A complete back end placed by hand or shipped is still used.
  for (auto name : kBackendRequiredFiles) write_file(f.backend() / std::string(name), "x");
  // Completeness goes by the required file names alone; files holding just "x" are accepted.
  auto placed = ensure_gpu_backend(engine, default_app_settings());
  ASSERT_TRUE(placed && placed->has_value());
  EXPECT_EQ(**placed, f.backend() / "whisper-server");
  EXPECT_EQ(requests.load(), 0);
}

TEST(GpuBackend, ThisBuildOffersAnArchiveOnlyWhereOneIsPublished) {
#ifdef _WIN32
  EXPECT_TRUE(read_backend_status(EngineFixture().paths)->offered);
#else
  // Called without its second argument, read_backend_status falls back on what this build offers,
  // which has to agree with the default sources.
  EXPECT_FALSE(DownloadSources().backend_archive_path.has_value());
  EXPECT_FALSE(read_backend_status(EngineFixture().paths)->offered);
#endif
}

TEST(GpuBackend, StatusAndRemoval) {
  EngineFixture f;
  EXPECT_EQ(backend_status_to_reply(*read_backend_status(f.paths, true)).dump(),
            R"({"downloaded":false,"bundled":false,"sizeBytes":0,"offered":true})");
  write_file(f.backend() / "whisper-server", std::string(1000, 's'));
  write_file(f.backend() / "nested" / "libx.so", std::string(24, 'x'));
  // The link counts with its own size, which is the length of its target path, and not with
  // anything read from the device. With the nested file included, the folder comes to 1000 + 24 +
  // 9 = 1033 bytes.
  std::filesystem::create_symlink("/dev/zero", f.backend() / "link");
  const std::uint64_t link_size = std::string("/dev/zero").size();
  EXPECT_EQ(folder_size(f.backend()), 1024 + link_size);
  // "Downloaded" is true although required files are missing: it says that there is something to
  // remove, not that the backend can be used.
  EXPECT_EQ(*read_backend_status(f.paths, true), (WhisperBackendStatus{true, false, 1024 + link_size, true}));

  const WhisperServerProcess server = testing::start_sleeper(1);
  // Copied now, because the removal clears the entry in the state and the process is checked
  // afterwards.
  const pid_t pid = server.pid;
  f.state.lock()->whisper_server = server;
  auto removed = delete_whisper_backend(f.paths, f.state);
  ASSERT_TRUE(removed) << removed.error();
  // No "offered" value is passed to the removal, so its reply says false even though the status
  // above was requested with true.
  EXPECT_EQ(removed->dump(), R"({"downloaded":false,"bundled":false,"sizeBytes":0,"offered":false})");
  EXPECT_FALSE(f.state.lock()->whisper_server.has_value());
  // -1 means that no such child is left: the server has ended and has already been waited for. A
  // result of 0 would mean that it still runs, and its pid that it had been left as a zombie.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_FALSE(std::filesystem::exists(f.backend()));
  // Nothing downloaded: still succeeds.
  EXPECT_TRUE(delete_whisper_backend(f.paths, f.state));

  // Paths that could not be determined carry a reason, and the status call passes it on after its
  // own prefix.
  AppPaths nowhere(std::unexpected(std::string("no home")), std::unexpected(std::string("no home")), "/r");
  EXPECT_EQ(read_backend_status(nowhere).error(), "whisper.cppバックエンドの保存先を確認できませんでした: no home");
}

}  // namespace
}  // namespace orvane
