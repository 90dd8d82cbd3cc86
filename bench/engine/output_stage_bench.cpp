// Output stage: Analog Out filter plus resampler, chip-rate audio to 48 kHz in
// host blocks. Counter rtf = host-rate seconds produced per CPU second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/analog_out_filter.h"
#include "engine/chip_rate_resampler.h"
#include "bench/engine/bench_simd_path.h"

namespace {

// The resampler alone when `filtered` is false. `mono`: the same signal on
// both channels, as when every part sounds in the middle.
void RunOutputStage(benchmark::State& state, bool filtered, bool mono = false) {
  const double hostRate = 48000.0;
  const auto block = static_cast<int32_t>(state.range(0));
  qrvn::AnalogOutFilter filter;
  qrvn::ChipRateResampler resampler;
  resampler.Prepare(hostRate, block);

  // A second of chip-rate source, looped.
  const int32_t sourceLength = 55931;
  std::vector<float> sourceL(sourceLength), sourceR(sourceLength);
  for (int32_t i = 0; i < sourceLength; ++i) {
    sourceL[i] = static_cast<float>(0.5 * std::sin(i * 0.0123) + 0.25 * std::sin(i * 0.731));
    sourceR[i] = mono ? sourceL[i] : static_cast<float>(0.5 * std::cos(i * 0.0171));
  }
  std::vector<float> chipL(static_cast<std::size_t>(resampler.GetFifoSize()));
  std::vector<float> chipR(chipL.size());
  std::vector<float> outL(static_cast<std::size_t>(block)), outR(static_cast<std::size_t>(block));
  int32_t at = 0;
  int64_t produced = 0;
  for (auto _ : state) {
    const int32_t need = resampler.GetInputFramesNeeded(block);
    for (int32_t k = 0; k < need; ++k) {
      chipL[k] = sourceL[at];
      chipR[k] = sourceR[at];
      if (++at == sourceLength) at = 0;
    }
    if (filtered) filter.Process(chipL.data(), chipR.data(), need);
    resampler.Process(chipL.data(), chipR.data(), need, outL.data(), outR.data(), block);
    benchmark::DoNotOptimize(outL.data());
    benchmark::DoNotOptimize(outR.data());
    produced += block;
  }
  state.counters["rtf"] =
      benchmark::Counter(static_cast<double>(produced) / hostRate, benchmark::Counter::kIsRate);
}
void BM_OutputStage(benchmark::State& state) { RunOutputStage(state, true); }
BENCHMARK(BM_OutputStage)->Arg(64)->Arg(512);

// Block 512 on a chosen instruction-set path (0 = SSE2, 1 = AVX2, 2 = AVX-512).
void BM_OutputStagePath(benchmark::State& state) { qrvn::bench::OnSimdPath(state, BM_OutputStage); }
BENCHMARK(BM_OutputStagePath)->ArgsProduct({{512}, {0, 1, 2}});

void Resampler(benchmark::State& state) { RunOutputStage(state, false); }
void BM_ResamplerPath(benchmark::State& state) { qrvn::bench::OnSimdPath(state, Resampler); }
BENCHMARK(BM_ResamplerPath)->ArgsProduct({{512}, {0, 1, 2}});

void ResamplerMono(benchmark::State& state) { RunOutputStage(state, false, true); }
void BM_ResamplerMonoPath(benchmark::State& state) { qrvn::bench::OnSimdPath(state, ResamplerMono); }
BENCHMARK(BM_ResamplerMonoPath)->ArgsProduct({{512}, {0, 1, 2}});

}  // namespace
