// Our provider requests against curl, on the same loopback fake in the same
// run: the OpenRouter-shaped transcription of a 30 s 16 kHz WAV and one
// chat-completions request. Prints the median times and their ratio.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "base/task_runtime.h"
#include "fakes/fake_provider_server.h"
#include "providers/local_server.h"
#include "providers/text_correction.h"
#include "providers/transcription.h"
#include "state/app_state.h"
#include "support/recording_emitter.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

// Fills the engine slot that ProviderContext requires without starting anything. It reports no GPU
// backend and fails any request for a server program or a model file, so a call that strayed to
// the local engine would get an error and not a timing.
struct NoEngine : LocalServerEngine {
  std::expected<std::optional<std::filesystem::path>, std::string> ensure_gpu_backend(const AppSettings&) override {
    return std::nullopt;
  }
  std::expected<std::filesystem::path, std::string> locate_whisper_server(const AppSettings&) override {
    return std::unexpected("none");
  }
  std::expected<std::filesystem::path, std::string> selected_model_file(const AppSettings&) override {
    return std::unexpected("none");
  }
  std::expected<LocalServerExit, std::string> check_server_exit(WhisperServerProcess&) override {
    return LocalServerExit{};
  }
  void kill_server_process_tree(WhisperServerProcess&) override {}
};

// Builds the recording in memory: 16000 x 30 = 480000 mono frames of two bytes, 960000 bytes of
// samples behind a 44-byte header.
std::string wav_30s() {
  const std::uint32_t rate = 16000, frames = rate * 30;
  std::string data(frames * 2, '\0');
  for (std::uint32_t i = 0; i < frames; ++i) {
    // A sawtooth that repeats every 80 frames, 200 times a second, and runs from -12000 to 79 x
    // 300 - 12000 = 11700, well inside the 16-bit range.
    auto v = static_cast<std::int16_t>((i % 80) * 300 - 12000);
    // WAV samples are little-endian, so the low byte goes first, whatever the byte order of the
    // machine.
    data[2 * i] = static_cast<char>(v & 0xFF);
    data[2 * i + 1] = static_cast<char>((static_cast<std::uint16_t>(v) >> 8) & 0xFF);
  }
  auto u32 = [](std::uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
  };
  auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  // The RIFF size counts everything after its own field, 36 header bytes plus the samples, here
  // 960036. The format fields say PCM, one channel, 32000 bytes per second, 2 bytes per frame and
  // 16 bits per sample, and must agree with the data built above.
  return "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
         u32(rate) + u32(rate * 2) + u16(2) + u16(16) + "data" + u32(static_cast<std::uint32_t>(data.size())) + data;
}

// Takes the vector by value, so sorting leaves the caller's series in the order measured. An even
// count yields the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// curl sending the body file; returns (wall time of the process, curl's own time_total), ms.
std::pair<double, double> run_curl(const std::string& url, const std::filesystem::path& body) {
  // The response body goes to /dev/null, so time_total is all that reaches the pipe. --data-binary
  // sends the file unchanged, and the empty Expect header stops curl from asking for a
  // 100-continue before a large body, which would add a wait to its time.
  std::string cmd = fmt::format(
      "curl -s -o /dev/null -w '%{{time_total}}' -X POST -H 'Authorization: Bearer bench-key' "
      "-H 'Content-Type: application/json' -H 'Expect:' --data-binary @{} '{}'",
      body.string(), url);
  auto start = Clock::now();
  // popen goes through a shell, so the wall time includes starting both the shell and curl. pclose
  // waits for the command to end, which puts its exit inside the measured span too.
  FILE* p = popen(cmd.c_str(), "r");
  char buf[64] = {};
  std::size_t n = p ? fread(buf, 1, sizeof buf - 1, p) : 0;
  if (p) pclose(p);
  double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  buf[n] = 0;
  // curl prints seconds: 0.0125 becomes 12.5 ms. With no output the buffer is an empty string and
  // the result is 0.
  return {wall, std::atof(buf) * 1000.0};
}

// Starts the coroutine on the runtime's executor and blocks the calling thread until it finishes.
// get() also rethrows an exception that escaped the coroutine.
template <class T>
T run(TaskRuntime& rt, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(rt.executor(), std::move(task), boost::asio::use_future).get();
}

void report(const char* name, const std::vector<double>& ours, const std::vector<double>& client_only,
            const std::vector<double>& curl_wall, const std::vector<double>& curl_total) {
  double o = median(ours), c = median(client_only), w = median(curl_wall), t = median(curl_total);
  fmt::print("{}\n", name);
  fmt::print("  ours (whole operation)   {:8.2f} ms\n", o);
  fmt::print("  ours (HTTP exchange)     {:8.2f} ms\n", c);
  fmt::print("  curl (process, wall)     {:8.2f} ms\n", w);
  fmt::print("  curl (its time_total)    {:8.2f} ms\n", t);
  // Each ratio compares like with like: the bare exchange against curl's own transfer time, and
  // the whole operation against the whole curl process. Above 1 means ours took longer, so 3.0 ms
  // against 2.5 ms prints 1.200.
  fmt::print("  ratio exchange / curl time_total: {:.3f}   whole operation / curl wall: {:.3f}\n", c / t, o / w);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  auto dir = std::filesystem::temp_directory_path() / fmt::format("orvane-bench-{}", getpid());
  std::filesystem::create_directories(dir);

  fakes::FakeProviderServer fake;
  // The canned replies hold just the fields shown, so the times contain no model work.
  fake.on("POST", "/api/v1/audio/transcriptions", {fakes::FakeReply{200, R"({"text":"ベンチマーク"})"}});
  fake.on("POST", "/api/v1/chat/completions",
          {fakes::FakeReply{200, R"({"choices":[{"message":{"content":"補正済み"}}]})"}});

  AppState state(default_app_settings());
  orvane::testing::RecordingEmitter emitter;
  NoEngine engine;
  TaskRuntime runtime(2, 4);
  ProviderOptions options;
  options.endpoints.openrouter_api_base = fake.http_url("/api/v1");
  // The key callback answers at once with the same bench-key that the plain client and curl send.
  ProviderContext ctx(
      state, emitter, runtime, [](std::string_view) -> std::expected<std::string, std::string> { return "bench-key"; },
      engine, options);

  AppSettings settings = default_app_settings();
  std::string wav = wav_30s();
  auto wav_path = dir / "voice.wav";
  std::ofstream(wav_path, std::ios::binary) << wav;
  // Built once, ahead of the loop, so the bare exchange and curl are timed without the cost of
  // making the body. The whole operation is given the WAV's path instead.
  std::string transcription_body = openrouter_transcription_body(settings, wav);
  auto transcription_file = dir / "transcription.json";
  std::ofstream(transcription_file, std::ios::binary) << transcription_body;

  std::vector<double> ours, exchange, curl_wall, curl_total;
  HttpClient client;
  HttpRequest request;
  request.method = "POST";
  request.url = fake.http_url("/api/v1/audio/transcriptions");
  request.headers = {{"Authorization", "Bearer bench-key"}, {"Content-Type", "application/json"}};
  request.body = transcription_body;
  // One round more than asked for, since the first is dropped: the default 15 makes 16 passes and
  // keeps 15. All three variants run within each round, so load on the machine touches them alike.
  for (int i = 0; i < rounds + 1; ++i) {
    auto t0 = Clock::now();
    auto r = run(runtime, transcribe_with_openrouter(ctx, settings, wav_path, std::string("bench-key")));
    auto t1 = Clock::now();
    // Timed from t1 to t2 on one client object that lives through all the rounds, with the request
    // prepared beforehand.
    auto e = client.perform(request);
    auto t2 = Clock::now();
    auto [wall, total] = run_curl(request.url, transcription_file);
    if (!r || !e) {
      fmt::print(stderr, "request failed\n");
      return 1;
    }
    if (i == 0) continue;  // warm-up
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    exchange.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    curl_wall.push_back(wall);
    curl_total.push_back(total);
  }
  fmt::print("request bodies: transcription {} bytes (WAV {} bytes)\n", transcription_body.size(), wav.size());
  report("OpenRouter transcription of a 30 s 16 kHz WAV", ours, exchange, curl_wall, curl_total);

  // Chat completions: the body our correction sends, captured from the fake.
  ProofreadInputs in;
  in.settings = settings;
  // The transcript is supplied as text and no audio file is set.
  in.live_transcript = "これはベンチマークのための文字起こしです。";
  // This untimed run makes the fake record a chat request, so it has to succeed before the next
  // line takes the last one recorded.
  if (!run(runtime, transcribe_and_proofread(ctx, in))) return 1;
  std::string chat_body = fake.requests_to("POST", "/api/v1/chat/completions").back().body;
  auto chat_file = dir / "chat.json";
  std::ofstream(chat_file, std::ios::binary) << chat_body;
  // Only the address and body change; the method and headers set for the transcription still
  // apply.
  request.url = fake.http_url("/api/v1/chat/completions");
  request.body = chat_body;
  // The vectors are reused, and leftover transcription times would mix into the chat medians.
  ours.clear(), exchange.clear(), curl_wall.clear(), curl_total.clear();
  // Three times as many rounds for this smaller request: 46 passes by default, of which 45 count.
  for (int i = 0; i < rounds * 3 + 1; ++i) {
    auto t0 = Clock::now();
    auto r = run(runtime, transcribe_and_proofread(ctx, in));
    auto t1 = Clock::now();
    auto e = client.perform(request);
    auto t2 = Clock::now();
    auto [wall, total] = run_curl(request.url, chat_file);
    if (!r || !e) return 1;
    if (i == 0) continue;
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    exchange.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    curl_wall.push_back(wall);
    curl_total.push_back(total);
  }
  report("Chat completions request", ours, exchange, curl_wall, curl_total);
  std::filesystem::remove_all(dir);
  return 0;
}
