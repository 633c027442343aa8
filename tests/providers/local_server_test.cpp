#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fstream>

#include "providers/local_server.h"
#include "provider_harness.h"

namespace orvane {
namespace {

using testing::ProviderHarness;
using json = nlohmann::json;

const std::filesystem::path kFakeServer = FAKE_WHISPER_SERVER;
const std::filesystem::path kModelMaker = TINY_MODEL_MAKER;
const std::filesystem::path kRealServer = REAL_WHISPER_SERVER;

// Each line must be a whole JSON value: json::parse throws on a partial or malformed one, which
// fails the test. A file that does not exist gives an empty list, because the stream simply yields
// no lines.
std::vector<json> read_log(const std::filesystem::path& path) {
  std::vector<json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

// Keeps log order, so index 0 is the earliest event of that name. The entries are const, so
// operator[] cannot add a missing key: each one must already have "event".
std::vector<json> events_named(const std::vector<json>& log, const std::string& name) {
  std::vector<json> out;
  for (const auto& e : log) {
    if (e["event"] == name) out.push_back(e);
  }
  return out;
}

// Signal 0 delivers nothing and only asks whether the pid exists. A zombie still exists, so true
// means the process has ended and has also been reaped. Polls 500 times 10 ms apart, so it gives
// up after about 5 seconds.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class LocalServer : public ::testing::Test {
 protected:
  // Declared first because log and wav are built from it. Members are destroyed in reverse order,
  // so the harness goes before the directory that holds its script and log.
  orvane::testing::TempDir dir;
  std::filesystem::path log = dir / "server.jsonl";
  std::filesystem::path wav = dir / "voice.wav";
  std::string wav_bytes = orvane::testing::make_wav(16000, 1, 0.1);
  std::unique_ptr<ProviderHarness> h;

  void SetUp() override { orvane::testing::write_file(wav, wav_bytes); }

  // May be called again within a test: it replaces the harness and with it the state holding the
  // stored server. The log path stays the same, so entries from an earlier harness remain unless
  // the test removes the file.
  void start_harness(json script, ProviderOptions options = {}) {
    script["log"] = log.string();
    orvane::testing::write_file(dir / "script.json", script.dump());
    h = std::make_unique<ProviderHarness>(options);
    h->engine.executable = kFakeServer;
    // The script takes the place of the model, so it reaches the fake server as its -m argument.
    h->engine.model = dir / "script.json";
  }

  // As a dictation does: with a copy of the current settings.
  TextResult transcribe(AppSettings s = default_app_settings()) {
    s.transcriptionProvider = "whisper.cpp";
    // The same settings go into the state and into the call, since a server is kept only if its
    // settings are still the current ones when it is ready. The lock is a temporary that ends with
    // this statement, before the coroutine runs.
    h->state.lock()->current_settings = s;
    return h->run(transcribe_with_whisper_server(h->ctx, std::move(s), wav));
  }

  // Returns a copy made under the lock, so a test can hold on to an old pid and port and compare
  // them after the server has been replaced.
  std::optional<WhisperServerProcess> stored() {
    auto guard = h->state.lock();
    return guard->whisper_server;
  }
};

TEST_F(LocalServer, StartsOnceSendsTheFormAndReusesTheServer) {
  start_harness({{"mode", "ok"}, {"text", "  ローカル \n"}});
  AppSettings s = default_app_settings();
  s.transcriptionLanguage = " ja ";
  auto first = transcribe(s);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, "ローカル");
  auto server = stored();
  ASSERT_TRUE(server.has_value());

  // An ideographic space counts as blank, so this request must send "auto", while " ja " above is
  // trimmed to the two bytes "ja".
  s.transcriptionLanguage = "\u3000";
  ASSERT_TRUE(transcribe(s).has_value());
  EXPECT_EQ(stored()->pid, server->pid);

  auto entries = read_log(log);
  auto starts = events_named(entries, "start");
  ASSERT_EQ(starts.size(), 1u);
  // The expected port comes from the stored record, which ties the record to the process that was
  // really started.
  EXPECT_EQ(starts[0]["argv"], json({"-m", (dir / "script.json").string(), "--host", "127.0.0.1", "--port",
                                     std::to_string(server->port)}));
  EXPECT_EQ(starts[0]["cwd"], kFakeServer.parent_path().string());
  EXPECT_EQ(starts[0]["pid"], server->pid);

  auto inferences = events_named(entries, "inference");
  ASSERT_EQ(inferences.size(), 2u);
  // JSON arrays compare in order, so this fixes the sequence of the form parts as well as their
  // content. Language is the fifth part, which is why the second request is checked at index 4.
  json expected_parts = json::array({
      {{"name", "file"}, {"size", wav_bytes.size()}, {"filename", "recording.wav"}, {"content_type", "audio/wav"}},
      {{"name", "response_format"}, {"size", 4}, {"data", "json"}},
      {{"name", "temperature"}, {"size", 3}, {"data", "0.0"}},
      {{"name", "no_speech_thold"}, {"size", 3}, {"data", "0.6"}},
      {{"name", "language"}, {"size", 2}, {"data", "ja"}},
  });
  EXPECT_EQ(inferences[0]["parts"], expected_parts);
  EXPECT_EQ(inferences[1]["parts"][4]["data"], "auto");
  EXPECT_EQ(orvane::testing::read_file(log.string() + ".file"), wav_bytes);
}

TEST_F(LocalServer, AServerThatEndedOnItsOwnIsReplaced) {
  start_harness({{"mode", "ok"}});
  ASSERT_TRUE(transcribe().has_value());
  auto old = *stored();
  ::kill(old.pid, SIGKILL);
  // kill returns before the process is gone. Without this wait the next transcription could still
  // find the old server running and reuse it.
  ASSERT_EQ(wait_process_group(old.pid, std::chrono::seconds(20)).kind, GroupLeaderState::Ended);
  auto fresh = transcribe();
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_NE(stored()->pid, old.pid);
  EXPECT_NE(stored()->port, 0);
  EXPECT_EQ(events_named(read_log(log), "start").size(), 2u);
}

TEST_F(LocalServer, TheChildIsCheckedAliveRightBeforeTheInference) {
  start_harness({{"mode", "ok"}});
  ASSERT_TRUE(transcribe().has_value());
  auto first = *stored();
  // The next ensure finds it running; then it dies before the request goes out.
  bool armed = true;
  // Runs inside the provider, between its check that the server is running and the request.
  // Waiting for the end here makes sure the server is already dead when the provider goes on; the
  // flag limits the kill to one.
  h->engine.after_running_check = [&](const WhisperServerProcess& server) {
    if (armed && server.pid == first.pid) {
      armed = false;
      ::kill(server.pid, SIGKILL);
      EXPECT_EQ(wait_process_group(server.pid, std::chrono::seconds(20)).kind, GroupLeaderState::Ended);
    }
  };
  auto result = transcribe();
  ASSERT_TRUE(result.has_value()) << result.error();
  auto second = *stored();
  EXPECT_NE(second.pid, first.pid);
  auto inferences = events_named(read_log(log), "inference");
  // One inference from the first call and one from the replacement server: the killed server
  // logged nothing for the second call.
  ASSERT_EQ(inferences.size(), 2u);
  EXPECT_EQ(inferences[1]["pid"], second.pid);
}

TEST_F(LocalServer, TwoConcurrentStartsLeaveOneServer) {
  start_harness({{"mode", "ok"}});
  AppSettings s = default_app_settings();
  // Spawned directly on the executor instead of through run, so that both calls are under way
  // before either is waited for.
  auto a = boost::asio::co_spawn(h->runtime.executor(), ensure_whisper_server(h->ctx, s), boost::asio::use_future);
  auto b = boost::asio::co_spawn(h->runtime.executor(), ensure_whisper_server(h->ctx, s), boost::asio::use_future);
  ASSERT_EQ(a.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra.has_value() && rb.has_value());
  EXPECT_TRUE(ra->stored && rb->stored);
  EXPECT_EQ(ra->server.port, rb->server.port);
  EXPECT_EQ(stored()->pid, ra->server.pid);
  // Both calls may start a process before one of them is stored, so one or two starts are fine.
  // With two, the loser must already have ended when both futures are ready, because the count
  // below does not poll.
  auto starts = events_named(read_log(log), "start");
  int alive = 0;
  for (const auto& st : starts) {
    pid_t pid = st["pid"];
    if (process_group_state(pid).kind == GroupLeaderState::Running) ++alive;
  }
  EXPECT_EQ(alive, 1);
  EXPECT_GE(starts.size(), 1u);
  EXPECT_LE(starts.size(), 2u);
}

TEST_F(LocalServer, StartFailures) {
  struct Case {
    std::string name;
    json script;
    std::string message;
    bool quick;  // a short readiness bound; an exit is seen within the normal one
  };
  ProviderOptions quick;
  // Five attempts with 20 ms pauses bring the timeout after roughly 100 ms of waiting.
  quick.timings.readiness_attempts = 5;
  quick.timings.readiness_pause = std::chrono::milliseconds(20);
  for (const auto& c : std::vector<Case>{
           {"exits at once",
            {{"mode", "exit"}, {"exit_code", 3}},
            "whisper.cppサーバーが起動直後に終了しました: exit code: 3",
            false},
           {"never listens",
            {{"mode", "never-listen"}},
            "whisper.cppサーバーの準備がタイムアウトしました。モデルまたはDLLを確認してください。",
            true},
       }) {
    start_harness(c.script, c.quick ? quick : ProviderOptions{});
    auto result = transcribe();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
    EXPECT_FALSE(stored().has_value()) << c.name;
    // A failed start must leave no process behind, not even a zombie, since process_gone waits
    // until the pid has been reaped.
    for (const auto& st : events_named(read_log(log), "start")) EXPECT_TRUE(process_gone(st["pid"])) << c.name;
    // The next case writes to the same path; removing the log keeps its start events apart from
    // these.
    std::filesystem::remove(log);
  }
}

TEST_F(LocalServer, EngineFailuresAndSpawnFailure) {
  start_harness({{"mode", "ok"}});
  h->engine.locate_error = "whisper.cppサーバーが見つかりません。確認した場所: resources";
  EXPECT_EQ(transcribe().error(), "whisper.cppサーバーが見つかりません。確認した場所: resources");
  // The locate error has to go first, or the second call would stop there and never try to spawn
  // the missing executable.
  h->engine.locate_error.reset();
  h->engine.executable = dir / "missing" / "whisper-server";
  EXPECT_EQ(transcribe().error(), "whisper.cppサーバーを起動できませんでした（実行ファイル: " +
                                      (dir / "missing" / "whisper-server").string() + "）: No such file or directory");
}

// An error status still proves that the server is listening. If 404 meant not ready, the readiness
// wait would run out and this would be a start failure.
TEST_F(LocalServer, A404ProbeCountsAsReady) {
  start_harness({{"mode", "404-root"}, {"text", "ok"}});
  auto result = transcribe();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "ok");
}

TEST_F(LocalServer, InferenceFailuresKeepTheServer) {
  struct Case {
    std::string name;
    json script;
    std::string message;
    ProviderOptions options = {};
  };
  ProviderOptions short_silence;
  // This limit shows up in the expected message as "2 seconds", so the two must change together.
  short_silence.timings.loopback_stall_limit = std::chrono::seconds(2);
  for (const auto& c : std::vector<Case>{
           {"status",
            {{"status", 500}, {"body", "  boom \n"}},
            "whisper.cppで文字起こしに失敗しました（500 Internal Server Error）: boom"},
           {"not JSON", {{"body", "<html>"}}, "whisper.cppの結果を解釈できませんでした: error decoding response body"},
           {"blank text", {{"text", " \n "}}, "whisper.cppが音声から文字を検出できませんでした。"},
           // It took the request and fell silent: reached, so no failure to connect.
           {"silent",
            {{"inference", "silent"}},
            "whisper.cppで文字起こしに失敗しました: no data moved for 2 seconds",
            short_silence},
       }) {
    start_harness(c.script, c.options);
    auto result = transcribe();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
    // The server started properly and only the request failed, so it stays stored for the next
    // dictation.
    EXPECT_TRUE(stored().has_value()) << c.name;
  }
  // Uses the harness of the last case, whose server never answers. The error is about the
  // recording, so the file is read before any reply is awaited.
  std::filesystem::remove(wav);
  auto missing = transcribe();
  EXPECT_TRUE(missing.error().starts_with("録音を読み取れませんでした: ")) << missing.error();
  EXPECT_TRUE(stored().has_value());
}

// A save stops the stored server when the speech engine settings change, but
// cannot reach one that is still starting: that one serves the dictation that
// started it, under the settings it was started with, and is not kept.
TEST_F(LocalServer, AServerStartedUnderSettingsChangedMeanwhileServesOnlyItsRequest) {
  start_harness({{"mode", "ok"}, {"text", "old model"}});
  AppSettings before = default_app_settings();
  before.whisperModel = "tiny";
  AppSettings after = before;
  after.whisperModel = "base";
  // transcribe sets this provider on the settings it is given. Setting it here too leaves the
  // model, "tiny" against "base", as the only difference.
  after.transcriptionProvider = "whisper.cpp";
  bool saved = false;
  h->engine.after_running_check = [&](const WhisperServerProcess&) {
    if (saved) return;
    saved = true;  // the first check is the new server's, before it answers
    h->state.lock()->current_settings = after;
  };
  auto result = transcribe(before);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "old model");
  EXPECT_TRUE(saved);
  EXPECT_FALSE(stored().has_value());
  auto starts = events_named(read_log(log), "start");
  ASSERT_EQ(starts.size(), 1u);
  // Not being stored is not enough: nobody else would stop this server, so it must have been ended
  // and reaped once its request was served.
  EXPECT_TRUE(process_gone(starts[0]["pid"]));

  // The next dictation, under the new settings, starts its own and keeps it.
  h->engine.after_running_check = nullptr;
  ASSERT_TRUE(transcribe(after).has_value());
  ASSERT_TRUE(stored().has_value());
  starts = events_named(read_log(log), "start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(stored()->pid, starts[1]["pid"]);
}

// The server must not outlive a program that is killed or crashes. A child
// process plays the program: it starts the server the real way, then is
// killed. This test adopts the orphaned server (child subreaper), so it can
// see and reap its end.
TEST(LocalServerProcess, TheServerEndsWithTheProgramWhateverEndsIt) {
  orvane::testing::TempDir dir;
  orvane::testing::write_file(dir / "script.json", json{{"mode", "ok"}}.dump());
  // Makes orphaned descendants children of this process instead of init, which is what allows
  // waitpid on the server below.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (int death : {SIGKILL, SIGSEGV}) {
    SCOPED_TRACE(death);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t program = ::fork();
    if (program == 0) {
      ::close(fds[0]);
      auto started = spawn_whisper_server_process(kFakeServer, dir / "script.json", 0);
      // A failed spawn is sent as -1, so the parent fails its check on the pid instead of waiting
      // for a message that never comes.
      pid_t pid = started ? *started : -1;
      (void)!::write(fds[1], &pid, sizeof pid);
      // The crash comes after the pid is written, so the parent learns which server to watch. In
      // the SIGKILL round the child pauses until the parent, having read the pid, kills it.
      if (death == SIGSEGV) ::raise(SIGSEGV);
      while (true) ::pause();
    }
    ::close(fds[1]);
    pid_t server = -1;
    // Blocks until the child reports. The parent has closed its own write end, so a child that
    // dies early gives end of file, and the size check fails instead of hanging.
    ASSERT_EQ(::read(fds[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    ::close(fds[0]);
    ASSERT_GT(server, 0);
    if (death == SIGKILL) ::kill(program, SIGKILL);
    int status = 0;
    // Once the program is reaped its death is complete, and the server has been handed over to
    // this process.
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    // Now the server's parent is this process; it must end without being asked.
    pid_t reaped = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // With WNOHANG, 0 means still running, the pid means ended and reaped, and -1 is an error.
    // Both of the last two end the loop, so the result is compared with the pid afterwards.
    while ((reaped = ::waitpid(server, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (reaped != server) {
      ADD_FAILURE() << "the server outlived the program";
      ::killpg(server, SIGKILL);
      ::waitpid(server, &status, 0);
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << describe_exit_status(status);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The texts come from raw wait statuses: the exit code sits in the second byte, so 3 << 8 (768) is
// exit code 3, while a bare 9 in the low bits is death by signal 9.
TEST(ExitStatus, Texts) {
  EXPECT_EQ(describe_exit_status(3 << 8), "exit code: 3");
  EXPECT_EQ(describe_exit_status(SIGKILL), "signal: 9");
}

TEST(RealWhisperServer, LoadsATinyModelAndTranscribes) {
  if (!std::filesystem::exists(kRealServer)) {
    GTEST_SKIP() << "whisper-server is not built (run scripts/setup): " << kRealServer;
  }
  orvane::testing::TempDir dir;
  auto model = dir / "tiny-random.bin";
  ASSERT_EQ(std::system((kModelMaker.string() + " " + model.string()).c_str()), 0);
  auto wav = dir / "voice.wav";
  orvane::testing::write_file(wav, orvane::testing::make_wav(16000, 1, 1.0));
  ProviderHarness h;
  h.engine.executable = kRealServer;
  h.engine.model = model;
  AppSettings s = default_app_settings();
  s.transcriptionProvider = "whisper.cpp";
  // Must match the settings passed below, or the server would not be kept and the stored pid read
  // after the first call would not exist.
  h.state.lock()->current_settings = s;
  auto first = h.run(transcribe_with_whisper_server(h.ctx, s, wav));
  ASSERT_TRUE(first.has_value()) << first.error();  // random weights: nonsense, but text
  pid_t pid = h.state.lock()->whisper_server->pid;
  auto again = h.run(transcribe_with_whisper_server(h.ctx, s, wav));
  ASSERT_TRUE(again.has_value()) << again.error();

  // A 48 kHz stereo recording as written: the server resamples it itself. The
  // random model may hear nothing in it, which still is a decoded reply.
  auto stereo = dir / "stereo.wav";
  orvane::testing::write_file(stereo, orvane::testing::make_wav(48000, 2, 1.0));
  auto third = h.run(transcribe_with_whisper_server(h.ctx, s, stereo));
  // Only the blank-text error is accepted here: it shows that the server took the file and sent a
  // reply that could be parsed.
  if (!third.has_value()) {
    EXPECT_EQ(third.error(), "whisper.cppが音声から文字を検出できませんでした。");
  }
  // The same pid after three requests shows that one server handled them all, even if the last
  // found no text.
  EXPECT_EQ(h.state.lock()->whisper_server->pid, pid);
}

}  // namespace
}  // namespace orvane
