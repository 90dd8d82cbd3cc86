// The whole plug-in block at 48 kHz, block 512, 32 voices all held, five
// effect slots in use. Reports the real-time factor (seconds of audio per
// second of CPU) as "rtf".
#include <benchmark/benchmark.h>

#include <vector>

#include "kit/midi.h"
#include "bench_instance.h"
#include "plugin/quorvane.h"

namespace {

void BM_ProcessBlock_48k_512_Poly32_FiveEffects(benchmark::State& state) {
  constexpr double kRate = qrvn::bench::kBenchRate;
  constexpr int kBlock = qrvn::bench::kBenchBlock;
  auto instance = qrvn::bench::MakeBenchInstance();
  qrvn::Quorvane& p = *instance;

  std::vector<double> left(kBlock), right(kBlock);
  double* out[2] = {left.data(), right.data()};
  std::vector<qrvn::kit::IMidiMsg> notes;
  for (int i = 0; i < 32; ++i) notes.emplace_back(0, 0x90, static_cast<uint8_t>(36 + i), 100);
  p.HostProcess(nullptr, out, kBlock, notes);
  p.ClearMidiOutput();

  for (auto _ : state) {
    p.ProcessBlock(nullptr, out, kBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  state.counters["rtf"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessBlock_48k_512_Poly32_FiveEffects)->Unit(benchmark::kMicrosecond);

}  // namespace
