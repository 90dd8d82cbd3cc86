// A library of 10,000 voice documents in 200 folders, generated into a
// temporary folder: a cold scan (no summary cache: every file is read) against
// a warm one (summaries answered from the cache), as files per second.
//
//   build/release/bench/bench_library --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "library/file_helpers.h"
#include "library/preset_scan.h"
#include "library/preset_summary_cache.h"

namespace {

namespace fs = std::filesystem;
using qrvn::PresetSummaryCache;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 50;

// A voice document of the program's size; one in four carries user tags, so
// the cold scan parses those as a real library would.
std::string VoiceText(int folder, int file) {
  nlohmann::json doc = {{"format", "com.quorvane.voice"}, {"kind", "voice"}, {"formatVersion", 1},
                        {"name", "V" + std::to_string(folder) + "-" + std::to_string(file)}};
  nlohmann::json voice = nlohmann::json::object();
  for (int i = 0; i < 104; ++i) voice["p" + std::to_string(i)] = (i * 7 + file) % 100;
  doc["voice"] = voice;
  nlohmann::json effects = nlohmann::json::object();
  for (int i = 0; i < 45; ++i) effects["fx" + std::to_string(i)] = 0.25;
  doc["effects"] = effects;
  if (file % 4 == 0) doc["meta"] = {{"tags", {"Bass", "Mine"}}};
  return qrvn::DumpJsonPretty(doc);
}

struct Library {
  fs::path root;
  fs::path cacheFile;
  Library() {
    std::string pattern = (fs::temp_directory_path() / "qrvn-bench-library-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder = root / "Voices" / ("Folder " + std::to_string(f));
      fs::create_directories(folder);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        std::ofstream(folder / ("Voice " + std::to_string(i) + ".qvv"), std::ios::binary) << VoiceText(f, i);
      }
    }
    cacheFile = root / "preset-summary-cache.json";
    PresetSummaryCache cache;
    Summaries(cache);
    const auto entries = Scan();
    std::error_code ec;
    cache.SaveJobs(cacheFile, qrvn::MakeSummaryJobs(entries, {}), ec);
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::vector<qrvn::PresetScanEntry> Scan() const { return qrvn::ListVoiceFiles(root / "Voices", true); }
  // What a library snapshot does: the scan, its jobs as BuildPresetSummaries
  // makes them, and the cache's answer.
  std::size_t Summaries(PresetSummaryCache& cache) const {
    const auto entries = Scan();
    std::size_t read = 0;
    const auto results = cache.ResolveJobs(qrvn::MakeSummaryJobs(entries, {}),
                                       qrvn::SummaryWorkerLimit(std::thread::hardware_concurrency()), &read);
    benchmark::DoNotOptimize(results.data());
    return results.size();
  }
};

Library& TheLibrary() {
  static Library library;
  return library;
}

void SetRate(benchmark::State& state, std::size_t files) {
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
}

// No cache at all: the scan and every file read.
void BM_ColdScanWithSummaries(benchmark::State& state) {
  const Library& library = TheLibrary();
  std::size_t files = 0;
  for (auto _ : state) {
    PresetSummaryCache cache;
    files = library.Summaries(cache);
  }
  SetRate(state, files);
}

// A later snapshot of the same process: the scan and the cache in memory.
void BM_WarmScanFromCache(benchmark::State& state) {
  const Library& library = TheLibrary();
  PresetSummaryCache cache;
  cache.Load(library.cacheFile);
  std::size_t files = 0;
  for (auto _ : state) files = library.Summaries(cache);
  SetRate(state, files);
}

// The first snapshot of a new process: the cache file is read, then the scan.
void BM_WarmScanFromCacheFile(benchmark::State& state) {
  const Library& library = TheLibrary();
  std::size_t files = 0;
  for (auto _ : state) {
    PresetSummaryCache cache;
    cache.Load(library.cacheFile);
    files = library.Summaries(cache);
  }
  SetRate(state, files);
}

// The floor of every scan: one status call per file for its stamp.
void BM_ScanStampsOnly(benchmark::State& state) {
  const Library& library = TheLibrary();
  for (auto _ : state) benchmark::DoNotOptimize(library.Scan().size());
  SetRate(state, static_cast<std::size_t>(kFolders) * kFilesPerFolder);
}

// The walk alone: the listing's entry types and no status call, so the
// difference to the stamped scan is the cost of the stamps.
void BM_ScanWithoutStamps(benchmark::State& state) {
  const Library& library = TheLibrary();
  for (auto _ : state) benchmark::DoNotOptimize(qrvn::ListVoiceFiles(library.root / "Voices", false).size());
  SetRate(state, static_cast<std::size_t>(kFolders) * kFilesPerFolder);
}

// Cache lookups alone, the scan's results given.
void BM_ResolveHitsOnly(benchmark::State& state) {
  const Library& library = TheLibrary();
  PresetSummaryCache cache;
  cache.Load(library.cacheFile);
  const auto entries = library.Scan();
  const auto jobs = qrvn::MakeSummaryJobs(entries, {});
  for (auto _ : state) benchmark::DoNotOptimize(cache.ResolveJobs(jobs, 1).size());
  SetRate(state, jobs.size());
}

// Run with --benchmark_enable_random_interleaving=true so all see the same machine load.
BENCHMARK(BM_ColdScanWithSummaries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarmScanFromCache)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarmScanFromCacheFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanStampsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanWithoutStamps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResolveHitsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
