// Model download against plain `curl -o` from the same loopback server, in
// one run: throughput ratio (goal: at least 0.95 of curl's) and our peak
// resident memory after a small and a large file (goal: the same for both).
//   engine_model_download_bench [large MiB, default 200] [rounds, default 3]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/whisper_model_commands.h"
#include "platform/folder_opener.h"
#include "state/app_state.h"

// Handed to posix_spawn in run_curl, so that curl runs with this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Counts events and keeps none, as the window bridge would.
class CountingEmitter : public orvane::EventEmitter {
 public:
  std::expected<void, std::string> emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {
    ++count;
    return {};
  }
  std::expected<void, std::string> emit_all(std::string_view, const nlohmann::ordered_json&) override {
    ++count;
    return {};
  }
  // Atomic, so the count stays right whichever thread the download emits its events from.
  std::atomic<std::uint64_t> count = 0;
};

// Fills one 1 MiB block from a fixed-seed xorshift generator and writes it repeatedly, so memory
// use does not grow with the file and each run gets the same bytes. The last write is cut to what
// remains: 20 MiB takes 20 full blocks.
void write_random_file(const fs::path& path, std::size_t bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::vector<unsigned char> block(1 << 20);
  std::uint64_t x = 88172645463325252ull;
  for (auto& b : block) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<unsigned char>(x);
  }
  for (std::size_t done = 0; done < bytes; done += block.size())
    std::fwrite(block.data(), 1, std::min(block.size(), bytes - done), out);
  std::fclose(out);
}

// The file server runs in a child process so its memory is not ours.
pid_t start_server(const fs::path& served_dir, int port) {
  pid_t pid = fork();
  // The parent returns here with the child's pid. The child goes on to serve and does not return
  // to main.
  if (pid != 0) return pid;
  httplib::Server server;
  // The pattern admits no slash in the name, so a request can only name a file directly inside
  // served_dir.
  server.Get(R"(/models/(ggml-[a-z0-9.-]+\.bin))", [served_dir](const httplib::Request& req, httplib::Response& res) {
    fs::path file = served_dir / req.matches[1].str();
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (ec) {
      res.status = 404;
      return;
    }
    // Both callbacks below share the descriptor through this pointer, because they run after this
    // handler has returned. The second one closes it when the response is done with.
    auto fd = std::make_shared<int>(::open(file.c_str(), O_RDONLY));
    res.set_content_provider(
        size, "application/octet-stream",
        [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          static thread_local std::vector<char> buffer(256 * 1024);
          // Sends at most 256 KiB per call, so a 20 MiB file needs at least 80 calls. pread takes
          // the offset it is given and leaves no file position to keep in step. Returning false on
          // an error or an early end of file breaks the transfer off.
          ssize_t n = ::pread(*fd, buffer.data(), std::min(length, buffer.size()), static_cast<off_t>(offset));
          if (n <= 0) return false;
          sink.write(buffer.data(), static_cast<std::size_t>(n));
          return true;
        },
        [fd](bool) { ::close(*fd); });
  });
  server.listen("127.0.0.1", port);
  // Leaves without running the exit handlers or flushing the stdio buffers that the child copied
  // from the parent at the fork.
  _exit(0);
}

// Returns the seconds from spawning curl to its exit, process start included, or -1 on failure.
// Because -f turns an HTTP error into a failing exit status, a 404 also gives -1, which lets main
// use this function to poll for the server being ready.
double run_curl(const fs::path& curl, const std::string& url, const fs::path& out) {
  // argv wants pointers to writable characters, so each argument gets a string of its own that
  // outlives the spawn.
  std::string program = curl.string(), silent = "-s", fail = "-f", o = "-o", target = out.string(), u = url;
  char* argv[] = {program.data(), silent.data(), fail.data(), o.data(), target.data(), u.data(), nullptr};
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double run_ours(const orvane::SpeechEngineContext& engine, orvane::AppState& state, const fs::path& models) {
  // Done before the clock starts, so that a round does not begin with the previous round's file in
  // place. On the first round there is nothing to remove, which is not an error.
  fs::remove(models / "ggml-tiny.bin");
  auto start = Clock::now();
  auto result = orvane::download_whisper_model(engine, state, "tiny");
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "download failed: %s\n", result.error().c_str());
    return -1;
  }
  return seconds;
}

// A high-water mark that never falls during the life of the process, so the small file has to be
// measured before the large one. RUSAGE_SELF leaves out the server and curl, which are processes
// of their own.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t large_mib = argc > 1 ? std::stoul(argv[1]) : 200;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  auto curl = orvane::find_executable_in_path("curl");
  if (!curl) {
    std::fprintf(stderr, "curl not found\n");
    return 1;
  }

  char pattern[] = "/tmp/orvane-bench-XXXXXX";
  fs::path root = mkdtemp(pattern);
  fs::create_directories(root / "served");
  write_random_file(root / "served" / "ggml-tiny.bin", 20u << 20);
  write_random_file(root / "served" / "ggml-base.bin", large_mib << 20);

  // Derived from the pid to make a clash between simultaneous runs unlikely, and always within
  // 20000 to 39999: pid 54321 gives 20000 + 14321 = 34321.
  const int port = 20000 + static_cast<int>(getpid() % 20000);
  pid_t server = start_server(root / "served", port);
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/models/";
  // The child needs a moment before it listens. Each failed fetch is followed by a 20 ms pause,
  // for at most 200 tries, or about 4 s of waiting.
  for (int i = 0; i < 200 && run_curl(*curl, base + "ggml-tiny.bin", root / "probe") < 0; ++i) usleep(20000);

  orvane::AppPaths paths(root / "roaming", root / "local", root / "resources");
  CountingEmitter events;
  orvane::ExecutableSearch search{std::nullopt, std::string()};  // no GPU probe on the bench
  orvane::AppState state(orvane::default_app_settings());
  // run_ours deletes the model here, so this has to be the folder the download fills for the paths
  // given above.
  const fs::path models = root / "roaming" / "app.orvane.desktop" / "models";

  // The small file: its peak is the baseline the large one must not exceed by much.
  orvane::DownloadSources small_sources;
  small_sources.model_base = base;
  // The loopback server speaks plain HTTP.
  small_sources.https_only = false;
  small_sources.backend_archive_sha256.reset();
  orvane::StreamedDownloader small(small_sources);
  run_ours({paths, events, small, search}, state, models);
  const long rss_small = peak_rss_kib();

  // The large file is served under the tiny model's name through a second folder.
  fs::create_directories(root / "large");
  fs::rename(root / "served" / "ggml-base.bin", root / "large" / "ggml-tiny.bin");
  // The child's folder was fixed when it was forked, so serving another one takes a new process.
  // Waiting for the old one to end frees the port before the new one binds it, and base stays
  // valid.
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  server = start_server(root / "large", port);
  for (int i = 0; i < 200 && run_curl(*curl, base + "ggml-tiny.bin", root / "probe") < 0; ++i) usleep(20000);
  // The probe that succeeded fetched the whole large file, so its copy goes before the timed
  // rounds.
  fs::remove(root / "probe");

  std::vector<double> ours, theirs;
  // curl and our download take turns within each round, so a change in the machine's load affects
  // both series alike.
  for (int r = 0; r < rounds; ++r) {
    theirs.push_back(run_curl(*curl, base + "ggml-tiny.bin", root / "curl.bin"));
    fs::remove(root / "curl.bin");
    ours.push_back(run_ours({paths, events, small, search}, state, models));
  }
  // Covers the peak of all the rounds, as the mark keeps the highest value reached.
  const long rss_large = peak_rss_kib();
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  fs::remove_all(root);

  // A failed run is stored as -1 and would sort to the front and shift the median, so one failure
  // voids the comparison. The server and the files are already gone by now.
  if (std::ranges::any_of(ours, [](double s) { return s < 0; }) ||
      std::ranges::any_of(theirs, [](double s) { return s < 0; })) {
    return 1;
  }
  std::ranges::sort(ours);
  std::ranges::sort(theirs);
  const double mib = static_cast<double>(large_mib);
  // The middle element of the sorted times, index 1 of 3 by default; with an even number of rounds
  // it is the upper of the two middle ones. A 200 MiB file in 0.5 s gives 400 MiB/s.
  const double our_rate = mib / ours[ours.size() / 2], curl_rate = mib / theirs[theirs.size() / 2];
  std::printf("file: %zu MiB, rounds: %d (medians)\n", large_mib, rounds);
  std::printf("model download: %.0f MiB/s   curl -o: %.0f MiB/s   ratio: %.3f (goal >= 0.95)\n", our_rate, curl_rate,
              our_rate / curl_rate);
  std::printf("progress events: %llu\n", static_cast<unsigned long long>(events.count.load()));
  // ru_maxrss is in KiB on Linux, hence the division by 1024 for MiB.
  std::printf("peak RSS: %.1f MiB after a 20 MiB file, %.1f MiB after the %zu MiB file (goal: independent of size)\n",
              rss_small / 1024.0, rss_large / 1024.0, large_mib);
  return 0;
}
