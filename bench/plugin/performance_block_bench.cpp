// The whole plug-in block in Performance mode (8 parts of 4 voices, all 32
// held, five effect slots, 48 kHz, block 512) measured side by side with the
// same block in single-voice mode (32 voices held): the two instances take
// turns block by block, and the medians of both give the real-time factors
// "rtf_performance" and "rtf_single" (seconds of audio per second of CPU) and
// their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "kit/midi.h"
#include "bench_instance.h"
#include "plugin/quorvane.h"

namespace {

constexpr double kRate = qrvn::bench::kBenchRate;
constexpr int kBlock = qrvn::bench::kBenchBlock;

// CPU seconds of the calling thread: the figures are seconds of audio per
// second of CPU, which other work on a busy machine does not disturb as it
// does the wall clock.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_ProcessBlock_48k_512_Performance8x4_VsSingle32(benchmark::State& state) {
  auto single = qrvn::bench::MakeBenchInstance();
  auto perf = qrvn::bench::MakeBenchInstance();

  // Eight parts on channels 1..8, four notes each, every operator audible.
  qrvn::PerformanceRecord record;
  for (size_t part = 0; part < qrvn::kPerformancePartCount; ++part) {
    record.pced.parts[part].maxNotes = 4;
    record.pced.parts[part].receiveChannel = static_cast<uint8_t>(part);
    for (int op = 1; op <= 4; ++op)
      record.voices[part][static_cast<size_t>(qrvn::OperatorParamIndex(op, qrvn::kOpOutputLevel))] = 90;
  }
  perf->InstallPerformance(record, "", false);

  std::vector<double> left(kBlock), right(kBlock);
  double* out[2] = {left.data(), right.data()};
  std::vector<qrvn::kit::IMidiMsg> singleNotes, perfNotes;
  for (int i = 0; i < 32; ++i) {
    singleNotes.emplace_back(0, 0x90, static_cast<uint8_t>(36 + i), 100);
    perfNotes.emplace_back(0, static_cast<uint8_t>(0x90 | (i / 4)), static_cast<uint8_t>(36 + i), 100);
  }
  single->HostProcess(nullptr, out, kBlock, singleNotes);
  perf->HostProcess(nullptr, out, kBlock, perfNotes);
  single->ClearMidiOutput();
  perf->ClearMidiOutput();
  if (!perf->Performance().AudioActive()) {
    state.SkipWithError("the Performance did not start");
    return;
  }

  std::vector<double> singleTimes, perfTimes;
  for (auto _ : state) {
    const double t0 = ThreadCpuSeconds();
    single->ProcessBlock(nullptr, out, kBlock);
    benchmark::DoNotOptimize(left.data());
    const double t1 = ThreadCpuSeconds();
    perf->ProcessBlock(nullptr, out, kBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
    const double t2 = ThreadCpuSeconds();
    singleTimes.push_back(t1 - t0);
    perfTimes.push_back(t2 - t1);
    state.SetIterationTime(perfTimes.back());
  }
  const double blockSeconds = kBlock / kRate;
  const double rtfPerf = blockSeconds / Median(perfTimes);
  const double rtfSingle = blockSeconds / Median(singleTimes);
  state.counters["rtf_performance"] = rtfPerf;
  state.counters["rtf_single"] = rtfSingle;
  state.counters["performance_vs_single"] = rtfPerf / rtfSingle;
}
BENCHMARK(BM_ProcessBlock_48k_512_Performance8x4_VsSingle32)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
