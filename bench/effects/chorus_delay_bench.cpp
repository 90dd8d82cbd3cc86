// Real-time factor of each chorus and the delay alone at 48 kHz on noise:
// rtf = seconds of audio processed per second of CPU time.
#include <benchmark/benchmark.h>

#include "bench/effects/block_driver.h"

#include <random>
#include <vector>

#include "effects/chorus.h"
#include "effects/delay.h"

namespace qrvn::dsp {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 4800;  // 100 ms per iteration

// Interleaved stereo, left at even indices and right at odd, so it holds 2 * kBlock = 9600 values.
// The fixed seed and the static give every benchmark here the same input, generated once.
const std::vector<double>& NoiseBlock() {
  static const std::vector<double> noise = [] {
    std::mt19937 gen(1234);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(2 * kBlock);
    for (double& x : v) x = dist(gen);
    return v;
  }();
  return noise;
}

// Expects fx already prepared and set up. It is not reset between iterations, so delay lines and
// tails carry over while the same noise repeats. RunBlocks splits each 4800 samples into nine
// blocks of 512 and one of 192.
void Run(benchmark::State& state, EffectBase& fx) {
  const std::vector<double>& noise = NoiseBlock();
  double sink = 0.0;
  for (auto _ : state) {
    sink += bench::RunBlocks(fx, noise.data(), noise.data() + 1, 2, kBlock);
    benchmark::DoNotOptimize(sink);
  }
  // Each iteration is 4800 / 48000 = 0.1 s of audio; kIsRate divides the total by the measured
  // time, so 100 iterations in 0.5 s give 20.
  state.counters["rtf"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

void BM_SynthChorus(benchmark::State& state) {
  SynthChorus fx;
  fx.Prepare(kRate);
  fx.SetParam(0, 1.0);
  fx.SetParam(1, 1.0);
  fx.SetParam(2, 0.75);
  fx.SetParam(3, 1.0);
  Run(state, fx);
}

void BM_StudioChorus(benchmark::State& state) {
  StudioChorus fx;
  fx.Prepare(kRate);
  fx.SetParam(0, 1.0 / 3.0);
  fx.SetParam(1, 0.75);
  Run(state, fx);
}

void BM_DigitalChorus(benchmark::State& state) {
  DigitalChorus fx;
  fx.Prepare(kRate);
  fx.SetParam(0, 0.5);
  fx.SetParam(1, 0.6);
  fx.SetParam(2, 0.5);
  fx.SetParam(3, 0.5);
  fx.SetParam(4, 0.5);
  // Maps 1..4 onto 0..1: Arg(1) gives 0.0, Arg(4) gives 1.0.
  fx.SetParam(5, static_cast<double>(state.range(0) - 1) / 3.0);  // voices
  fx.SetParam(6, 0.5);
  Run(state, fx);
}

void BM_Delay(benchmark::State& state) {
  Delay fx;
  fx.Prepare(kRate);
  fx.SetTempo(120.0);
  fx.SetParam(1, 6.0 / 11.0);  // 1/8
  fx.SetParam(3, 1.0);         // ping-pong
  fx.SetParam(4, 0.6);
  fx.SetParam(5, 0.5);
  fx.SetParam(6, 0.7);
  fx.SetParam(7, 0.4);
  Run(state, fx);
}

BENCHMARK(BM_SynthChorus);
BENCHMARK(BM_StudioChorus);
BENCHMARK(BM_DigitalChorus)->Arg(1)->Arg(4);
BENCHMARK(BM_Delay);

}  // namespace
}  // namespace qrvn::dsp
