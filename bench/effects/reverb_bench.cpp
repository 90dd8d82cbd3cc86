// Reverb throughput with each algorithm at 48 kHz on noise, as a real-time
// factor: seconds of audio processed per second of CPU time.
#include <benchmark/benchmark.h>

#include "bench/effects/block_driver.h"

#include <memory>
#include <random>
#include <vector>

#include "effects/reverb.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 4096;

void BM_Reverb(benchmark::State& state) {
  const double mode = state.range(0) * 0.5;  // 0 Hall, 0.5 Plate, 1 Room
  auto reverb = std::make_unique<qrvn::dsp::Reverb>();
  reverb->Prepare(kRate);
  const double params[8] = {mode, 0.2, 0.6, 0.4, 1.0, 0.7, 1.0, 0.5};
  for (int i = 0; i < 8; ++i) reverb->SetParam(i, params[i]);

  std::mt19937 gen(42);
  std::uniform_real_distribution<double> dist(-0.5, 0.5);
  std::vector<double> noise(kBlock * 2);
  for (double& x : noise) x = dist(gen);

  for (auto _ : state) {
    const double acc = qrvn::dsp::bench::RunBlocks(*reverb, noise.data(), noise.data() + 1, 2, kBlock);
    benchmark::DoNotOptimize(acc);
  }
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate,
                                             benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Reverb)->Arg(0)->Arg(1)->Arg(2)->ArgName("mode")->Unit(benchmark::kMicrosecond);

}  // namespace
