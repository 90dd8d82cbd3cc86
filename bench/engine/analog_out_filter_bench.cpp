// The Analog Out filter alone on both channels, in calls of 597 chip samples
// (what a 512-sample host block at 48 kHz asks for), on each instruction-set
// path. Counter rtf = chip-rate seconds filtered per CPU second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/engine/bench_simd_path.h"
#include "engine/analog_out_filter.h"

namespace {

void BM_AnalogOutFilter(benchmark::State& state) {
  constexpr double kChipRate = 55930.390625;
  const auto kCall = static_cast<int32_t>(state.range(0));
  // A second of source, looped, copied in before each call as an engine
  // would render it.
  const int32_t sourceLength = kCall * 94;
  std::vector<float> sourceL(sourceLength), sourceR(sourceLength);
  for (int32_t i = 0; i < sourceLength; ++i) {
    sourceL[i] = static_cast<float>(0.5 * std::sin(i * 0.0123) + 0.25 * std::sin(i * 0.731));
    sourceR[i] = static_cast<float>(0.5 * std::cos(i * 0.0171));
  }
  qrvn::AnalogOutFilter filter;
  std::vector<float> left(kCall), right(kCall);
  int32_t at = 0;
  int64_t filtered = 0;
  for (auto _ : state) {
    std::copy_n(sourceL.begin() + at, kCall, left.begin());
    std::copy_n(sourceR.begin() + at, kCall, right.begin());
    at = (at + kCall) % sourceLength;
    filter.Process(left.data(), right.data(), kCall);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    filtered += kCall;
  }
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(filtered) / kChipRate, benchmark::Counter::kIsRate);
}

// Argument 0 is the call size, argument 1 the path:
// 0 = SSE2, 1 = AVX2.
void BM_AnalogOutFilterPath(benchmark::State& state) { qrvn::bench::OnSimdPath(state, BM_AnalogOutFilter); }
BENCHMARK(BM_AnalogOutFilterPath)->ArgsProduct({{597}, {0, 1}});

}  // namespace
