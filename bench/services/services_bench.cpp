// What a delivery pays for its history entry at the 500-entry cap, what the
// settings window pays to list it (and to refuse a hostile file under the
// size limit) on the task pool and on the event loop, and how long a recording start waits for its sound to be
// queued (open and recognise the file, never the playback).
#include <benchmark/benchmark.h>
#ifdef ORVANE_BENCH_JSC
#include <jsc/jsc.h>
#endif
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "context/web_bridge.h"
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

// 500 entries of one short sentence each, or (long) of a dictation of
// several minutes each, as many as the file's size limit takes.
std::vector<HistoryEntry> full_history(bool long_texts = false) {
  const std::string sentence = "会議のメモです。次の打ち合わせは来週の火曜日、午後三時から。";
  std::string text = sentence;
  if (long_texts) {
    text.clear();
    while (text.size() + sentence.size() < 32'000) text += sentence + (text.size() % 7 == 0 ? "\n" : "");
  }
  std::vector<HistoryEntry> entries;
  for (int i = 0; i < 500; ++i) {
    entries.push_back({"0b7a4c1e-2f3d-4a5b-8c6d-7e8f9a0b1c2d", "2025-03-07 09:40:12", "paste", text + std::to_string(i),
                       false, std::nullopt});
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
  auto saved = save_history(*history_file_path(paths), full_history(state.range(0) != 0));
  if (!saved) state.SkipWithError(saved.error().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(get_history(paths));
  state.counters["entries"] = static_cast<double>(get_history(paths).size());
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(*history_file_path(paths))) / (1 << 20);
}
BENCHMARK(BM_ListFullHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same with the reply the page receives, as the bridge builds it.
void BM_ListFullHistoryReply(benchmark::State& state) {
  BenchFolder folder;
  auto paths = folder.paths();
  (void)save_history(*history_file_path(paths), full_history(state.range(0) != 0));
  for (auto _ : state) benchmark::DoNotOptimize(reply_envelope(get_history(paths)));
}
BENCHMARK(BM_ListFullHistoryReply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Files within the size limit built to make a reader work: ten megabytes of
// nested lists, a chain of lists and objects, 16 MiB of lists nested to the
// nesting limit, and (the most a reader must go through) a valid entry whose
// member of another key holds 16 MiB of such lists.
void BM_ListHostileHistory(benchmark::State& state) {
  BenchFolder folder;
  auto paths = folder.paths();
  std::string text;
  // A list of `bytes` of lists each nested `depth` deep.
  auto nested_lists = [](std::size_t bytes, std::size_t depth) {
    const std::string one = std::string(depth, '[') + std::string(depth, ']');
    std::string lists = "[";
    while (lists.size() + one.size() + 2 < bytes) lists += one + ",";
    lists += one + "]";
    return lists;
  };
  if (state.range(0) == 0) {
    text = std::string(5'000'000, '[') + std::string(5'000'000, ']');
  } else if (state.range(0) == 1) {
    for (int i = 0; i < 1'300'000; ++i) text += "[{\"a\":";
    text += "0";
    for (int i = 0; i < 1'300'000; ++i) text += "}]";
  } else if (state.range(0) == 2) {
    text = "[" + nested_lists(kHistoryFileByteLimit - 300, kHistoryNestingLimit - 2) + "]";
  } else {
    text = R"([{"id":"a","timestamp":"b","target":"paste","text":"t","proofreadingApplied":false,"x":)" +
           nested_lists(kHistoryFileByteLimit - 300, kHistoryNestingLimit - 3) + "}]";
  }
  auto path = *history_file_path(paths);
  std::filesystem::create_directories(path.parent_path());
  FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  for (auto _ : state) benchmark::DoNotOptimize(get_history(paths));
  state.counters["entries"] = static_cast<double>(get_history(paths).size());
  state.counters["file_MiB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_ListHostileHistory)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

#ifdef ORVANE_BENCH_JSC
// What stays on the event loop once the command has run on the task pool:
// the reply text made into the page's string value.
void BM_HistoryReplyOnTheEventLoop(benchmark::State& state) {
  BenchFolder folder;
  auto paths = folder.paths();
  (void)save_history(*history_file_path(paths), full_history(state.range(0) != 0));
  const std::string reply = reply_envelope(get_history(paths));
  JSCContext* context = jsc_context_new();
  for (auto _ : state) {
    JSCValue* value = jsc_value_new_string(context, reply.c_str());
    benchmark::DoNotOptimize(value);
    g_object_unref(value);
  }
  g_object_unref(context);
  state.counters["reply_MiB"] = static_cast<double>(reply.size()) / (1 << 20);
}
BENCHMARK(BM_HistoryReplyOnTheEventLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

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
