// The whole plug-in block at 48 kHz, block 512, 32 voices all held, five
// effect slots in use. Reports the real-time factor (seconds of audio per
// second of CPU) as "rtf".
#include <benchmark/benchmark.h>

#include <vector>

#include "kit/midi.h"
#include "plugin/quorvane.h"

namespace {

void BM_ProcessBlock_48k_512_Poly32_FiveEffects(benchmark::State& state) {
  constexpr double kRate = 48000.0;
  constexpr int kBlock = 512;
  qrvn::Quorvane p{qrvn::kit::InstanceInfo{}};
  auto setReal = [&](int index, double real) {
    p.GetParam(index)->Set(real);
    p.OnParamChange(index);
  };
  setReal(qrvn::kParamPolyphony, 3);  // 32 voices
  const double types[5] = {2, 4, 5, 7, 10};  // Studio Chorus, Delay, Phaser, EQ, Reverb
  for (int s = 0; s < 5; ++s) {
    setReal(qrvn::FxTypeParam(s), types[s]);
    for (int k = 0; k < 8; ++k) setReal(qrvn::FxKnobParam(s, k), 0.5);
  }
  // A voice with every operator audible.
  for (int op = 1; op <= 4; ++op) setReal(qrvn::OperatorParamIndex(op, qrvn::kOpOutputLevel), 90);
  p.HostReset(kRate, kBlock);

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
