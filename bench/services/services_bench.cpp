// What a delivery pays for its history entry at the 500-entry cap, what the
// settings window pays to list it (and to refuse a hostile file under the
// size limit), and how long a recording start waits for its sound to be
// queued (open and recognise the file, never the playback).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "services/history_store.h"
#include "services/sound_effects.h"

namespace orvane {
namespace {

struct BenchFolder {
  std::filesystem::path root;
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
  }
  ~BenchFolder() { std::filesystem::remove_all(root); }
  AppPaths paths() const { return AppPaths(root / "roaming", root / "local", root / "resources"); }
};

std::vector<HistoryEntry> full_history() {
  std::vector<HistoryEntry> entries;
  for (int i = 0; i < 500; ++i) {
    entries.push_back({"0b7a4c1e-2f3d-4a5b-8c6d-7e8f9a0b1c2d", "2025-03-07 09:40:12", "paste",
                       "会議のメモです。次の打ち合わせは来週の火曜日、午後三時から。" + std::to_string(i), false, std::nullopt});
  }
  return entries;
}

void BM_RecordAtTheCap(benchmark::State& state) {
  BenchFolder folder;
  auto paths = folder.paths();
  (void)save_history(*history_file_path(paths), full_history());
  AppSettings settings = default_app_settings();
  settings.historyEnabled = true;
  for (auto _ : state) record_history(paths, settings, "paste", "新しい本文", false, std::nullopt);
}
BENCHMARK(BM_RecordAtTheCap)->Unit(benchmark::kMillisecond);

void BM_ListFullHistory(benchmark::State& state) {
  BenchFolder folder;
  auto paths = folder.paths();
  (void)save_history(*history_file_path(paths), full_history());
  for (auto _ : state) benchmark::DoNotOptimize(get_history(paths));
}
BENCHMARK(BM_ListFullHistory)->Unit(benchmark::kMillisecond);

// Files within the size limit built to make a reader work: ten megabytes of
// nested lists, and a chain of lists and objects.
void BM_ListHostileHistory(benchmark::State& state) {
  BenchFolder folder;
  auto paths = folder.paths();
  std::string text;
  if (state.range(0) == 0) {
    text = std::string(5'000'000, '[') + std::string(5'000'000, ']');
  } else {
    for (int i = 0; i < 1'300'000; ++i) text += "[{\"a\":";
    text += "0";
    for (int i = 0; i < 1'300'000; ++i) text += "}]";
  }
  auto path = *history_file_path(paths);
  std::filesystem::create_directories(path.parent_path());
  FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  for (auto _ : state) benchmark::DoNotOptimize(get_history(paths));
}
BENCHMARK(BM_ListHostileHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

class DiscardingSink : public SoundSink {
 public:
  bool ensure_open() override { return true; }
  void play(std::unique_ptr<SoundSource> source, float) override { benchmark::DoNotOptimize(source.get()); }
};

void BM_QueueBuiltInStartSound(benchmark::State& state) {
  DiscardingSink sink;
  auto path = std::filesystem::path(ORVANE_SOURCE_DIR) / "resources" / "sounds" / "start.wav";
  for (auto _ : state) play_sound_file(sink, path, 1.0f);
}
BENCHMARK(BM_QueueBuiltInStartSound)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
