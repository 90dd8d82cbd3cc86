// The full effect chain as a busy patch uses it: Studio Chorus, Delay,
// Phaser, EQ and Reverb at 48 kHz on noise, driven block by block the way the
// plug-in drives it. rtf = seconds of audio per second of CPU.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "effects/effect_chain.h"

namespace {

using qrvn::dsp::EffectChain;
using qrvn::dsp::EffectType;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// sweep: every slot's Mix moves a controller step each block, so each
// slot's knob glides throughout (the slots run sample by sample).
void RunChain(benchmark::State& state, double knobs, bool sweep = false) {
  auto chain = std::make_unique<EffectChain>();
  const EffectType types[5] = {EffectType::StudioChorus, EffectType::Delay, EffectType::Phaser,
                               EffectType::EQ, EffectType::Reverb};
  const double params[8] = {knobs, knobs, knobs, knobs, knobs, knobs, knobs, knobs};
  for (int s = 0; s < 5; ++s) {
    chain->SetSlotType(s, static_cast<uint8_t>(types[s]));
    chain->SetSlotParams(s, params);
  }
  chain->PrepareAll(kRate);
  chain->ResetAll();

  std::vector<double> noise(static_cast<size_t>(kBlock) * 2);
  uint32_t seed = 1;
  for (double& x : noise) {
    seed = seed * 1664525u + 1013904223u;
    x = 0.25 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
  }

  double sink = 0.0;
  int64_t samples = 0;
  int64_t block = 0;
  for (auto _ : state) {
    if (sweep) {
      const double mix = static_cast<double>(block++ % 128) / 127.0;
      for (int s = 0; s < 5; ++s) chain->SetSlotParam(s, 7, mix);
    }
    chain->ApplyPending();
    chain->SetTempo(120.0);
    double l[kBlock];
    double r[kBlock];
    for (int i = 0; i < kBlock; ++i) {
      l[i] = noise[2 * i];
      r[i] = noise[2 * i + 1];
    }
    chain->ProcessBlock(l, r, kBlock);
    for (int i = 0; i < kBlock; ++i) sink += l[i] + r[i];
    samples += kBlock;
  }
  benchmark::DoNotOptimize(sink);
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(samples) / kRate, benchmark::Counter::kIsRate);
  state.counters["ns_per_sample"] = benchmark::Counter(
      static_cast<double>(samples) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Mid-travel knobs: every stage does real work (the delay feeds back, the
// reverb (Plate) and the chorus are half wet).
void BM_EffectChainFull(benchmark::State& state) { RunChain(state, 0.5); }
BENCHMARK(BM_EffectChainFull)->Unit(benchmark::kMicrosecond);

// The same with a knob of every slot turned all the time, as by a
// controller: what the knobs' glides cost.
void BM_EffectChainFullKnobsTurning(benchmark::State& state) { RunChain(state, 0.5, true); }
BENCHMARK(BM_EffectChainFullKnobsTurning)->Unit(benchmark::kMicrosecond);

// Every knob at its default (0), as the command-line render leaves them:
// the reverb plays its Hall core.
void BM_EffectChainDefaults(benchmark::State& state) { RunChain(state, 0.0); }
BENCHMARK(BM_EffectChainDefaults)->Unit(benchmark::kMicrosecond);

}  // namespace
