// The five effects a busy patch chains (Studio Chorus, Delay, Phaser, EQ,
// Reverb) composed directly, one Process call after the other, at 48 kHz on
// stereo noise. The argument picks the reverb core (0 Hall, 1 Plate, 2 Room);
// Plate is the reverb's construction default. rtf = seconds of audio per
// second of CPU time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "effects/chorus.h"
#include "effects/delay.h"
#include "effects/eq3_band.h"
#include "effects/phaser.h"
#include "effects/reverb.h"

namespace qrvn::dsp {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 4800;  // 100 ms per iteration

struct Chain {
  StudioChorus chorus;
  Delay delay;
  Phaser phaser;
  EQ3Band eq;
  Reverb reverb;
};

void BM_FxChainDirect(benchmark::State& state) {
  auto c = std::make_unique<Chain>();
  c->chorus.Prepare(kRate);
  c->chorus.SetParam(0, 1.0 / 3.0);
  c->chorus.SetParam(1, 0.75);

  c->delay.Prepare(kRate);
  c->delay.SetTempo(120.0);
  const double delayParams[8] = {0.0, 6.0 / 11.0, 0.5, 1.0, 0.6, 0.5, 0.7, 0.4};
  for (int i = 0; i < 8; ++i) c->delay.SetParam(i, delayParams[i]);

  // All six sections, feedback and full mix: the phaser's heaviest setting.
  const double phaserParams[8] = {0.5, 0.8, 0.8, 1.0, 0.5, 1.0, 1.0, 0.5};
  for (int i = 0; i < 8; ++i) c->phaser.SetParam(i, phaserParams[i]);
  c->phaser.Prepare(kRate);

  const double eqParams[6] = {0.7, 0.5, 0.3, 0.5, 0.8, 0.5};
  for (int i = 0; i < 6; ++i) c->eq.SetParam(i, eqParams[i]);
  c->eq.Prepare(kRate);

  // Set before Prepare, so no algorithm crossfade runs during the measurement.
  const double reverbParams[8] = {state.range(0) * 0.5, 0.2, 0.6, 0.4, 1.0, 0.7, 1.0, 0.5};
  for (int i = 0; i < 8; ++i) c->reverb.SetParam(i, reverbParams[i]);
  c->reverb.Prepare(kRate);

  std::vector<double> noise(static_cast<size_t>(kBlock) * 2);
  uint32_t seed = 7;
  for (double& x : noise) {
    seed = seed * 1664525u + 1013904223u;
    x = 0.5 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
  }

  double sink = 0.0;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) {
      double l = noise[2 * i];
      double r = noise[2 * i + 1];
      c->chorus.Process(l, r);
      c->delay.Process(l, r);
      c->phaser.Process(l, r);
      c->eq.Process(l, r);
      c->reverb.Process(l, r);
      sink += l + r;
    }
    benchmark::DoNotOptimize(sink);
  }
  state.counters["rtf"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FxChainDirect)->Arg(0)->Arg(1)->Arg(2)->ArgName("core")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qrvn::dsp
