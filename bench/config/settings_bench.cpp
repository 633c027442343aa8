// Loading, validating and writing the default settings file, one operation
// per iteration, in a temporary application-data folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/settings_file.h"
#include "config/settings_json.h"
#include "config/settings_load.h"
#include "config/settings_validation.h"

namespace {

namespace fs = std::filesystem;

// The constructor writes the default settings, so a benchmark has a file to read from its first
// iteration, and it aborts if that fails. The destructor deletes the whole tree; the error_code
// overload keeps a failed removal from throwing out of a destructor.
struct Folder {
  fs::path root;
  orvane::AppPaths paths;
  // The paths are built from root because r has already been moved from. This relies on root being
  // declared before paths.
  explicit Folder(fs::path r) : root(std::move(r)), paths(root / "share", root / "cache", root / "res") {
    if (!orvane::write_settings_file(paths, orvane::default_app_settings())) std::abort();
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Folder make_folder() {
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/orvane-settings-bench-XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  // Returned as a temporary, so the caller's object is built in place and the destructor deletes
  // the folder once, when the benchmark function ends.
  return Folder(pattern);
}

void BM_LoadSettings(benchmark::State& state) {
  Folder folder = make_folder();
  for (auto _ : state) benchmark::DoNotOptimize(orvane::load_settings(folder.paths));
}
BENCHMARK(BM_LoadSettings);

void BM_ValidateSettings(benchmark::State& state) {
  auto settings = orvane::default_app_settings();
  for (auto _ : state) benchmark::DoNotOptimize(orvane::validate_settings(settings));
}
BENCHMARK(BM_ValidateSettings);

// Includes the flush to disk that makes the replacement crash-safe.
void BM_WriteSettingsFile(benchmark::State& state) {
  Folder folder = make_folder();
  auto settings = orvane::default_app_settings();
  for (auto _ : state) {
    if (!orvane::write_settings_file(folder.paths, settings)) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteSettingsFile)->Unit(benchmark::kMicrosecond);

void BM_ParseSettingsText(benchmark::State& state) {
  auto text = orvane::serialize_app_settings_pretty(orvane::default_app_settings());
  for (auto _ : state) benchmark::DoNotOptimize(orvane::parse_app_settings_text(text));
  // Iterations times text length, from which the library reports parsing speed in bytes per
  // second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSettingsText);

void BM_SerializeCompact(benchmark::State& state) {
  auto settings = orvane::default_app_settings();
  for (auto _ : state) benchmark::DoNotOptimize(orvane::serialize_app_settings(settings));
}
BENCHMARK(BM_SerializeCompact);

}  // namespace

BENCHMARK_MAIN();
