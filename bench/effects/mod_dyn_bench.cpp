// Real-time factor of the flanger, phaser, pitch chorus, EQ, compressor and
// distortion, each alone at 48 kHz on stereo noise. The "rtf" counter is
// seconds of audio processed per second of CPU time.
#include <benchmark/benchmark.h>

#include "bench/effects/block_driver.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "effects/compressor.h"
#include "effects/distortion.h"
#include "effects/eq3_band.h"
#include "effects/flanger.h"
#include "effects/phaser.h"
#include "effects/pitch_chorus.h"

namespace qrvn::dsp {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 4800;  // 100 ms per iteration

std::vector<double> MakeNoise(size_t n, uint32_t seed) {
  std::vector<double> v(n);
  uint32_t x = seed;
  for (double& s : v) {
    x = x * 1664525u + 1013904223u;
    s = (static_cast<double>(x >> 8) / 16777216.0 * 2.0 - 1.0) * 0.5;
  }
  return v;
}

template <typename Fx>
void RunEffect(benchmark::State& state, const double (&params)[8]) {
  auto fx = std::make_unique<Fx>();
  for (int i = 0; i < 8; ++i) fx->SetParam(i, params[i]);
  fx->Prepare(kRate);
  const std::vector<double> inL = MakeNoise(kBlock, 1), inR = MakeNoise(kBlock, 2);
  double sink = 0.0;
  for (auto _ : state) {
    sink += bench::RunBlocks(*fx, inL.data(), inR.data(), 1, kBlock);
    benchmark::DoNotOptimize(sink);
  }
  state.counters["rtf"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

// Settings with every stage of each effect working: full mix, feedback,
// modulation, all six phaser sections, boosted EQ bands, Opto compression.
void BM_Flanger(benchmark::State& s) {
  const double p[8] = {0.5, 0.8, 0.8, 0.5, 1.0, 1.0, 0.0, 1.0};
  RunEffect<Flanger>(s, p);
}
void BM_Phaser(benchmark::State& s) {
  const double p[8] = {0.5, 0.8, 0.8, 1.0, 0.5, 1.0, 1.0, 0.5};
  RunEffect<Phaser>(s, p);
}
void BM_PitchChorus(benchmark::State& s) {
  const double p[8] = {0.6, 0.4, 0.1, 0.2, 0.5, 0.5, 0.5, 0.5};
  RunEffect<PitchChorus>(s, p);
}
void BM_EQ(benchmark::State& s) {
  const double p[8] = {0.7, 0.5, 0.3, 0.5, 0.8, 0.5, 0.0, 0.0};
  RunEffect<EQ3Band>(s, p);
}
void BM_Compressor(benchmark::State& s) {
  const double p[8] = {0.5, 0.6, 0.3, 0.5, 1.0, 1.0 / 3.0, 0.3, 0.0};
  RunEffect<Compressor>(s, p);
}
void BM_Distortion(benchmark::State& s) {
  const double p[8] = {0.25, 0.5, 0.5, 1.0, 0.0, 0.0, 0.0, 0.0};
  RunEffect<Distortion>(s, p);
}

BENCHMARK(BM_Flanger);
BENCHMARK(BM_Phaser);
BENCHMARK(BM_PitchChorus);
BENCHMARK(BM_EQ);
BENCHMARK(BM_Compressor);
BENCHMARK(BM_Distortion);

}  // namespace
}  // namespace qrvn::dsp
