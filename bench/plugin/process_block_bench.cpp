// The whole plug-in block at 48 kHz, block 512, polyphony 32, in the cases
// that matter for speed: every voice held, 8 voices held, no notes at all,
// each without effects and with five effect slots in use (Studio Chorus,
// Delay, Phaser, EQ, Reverb) at their default knobs (the Hall core, as the
// command-line render uses them) or with every knob at 0.5 (the Plate).
// Reports the real-time factor (seconds of audio per second of CPU) as
// "rtf". Unless told otherwise, every case runs 9 times with the runs of
// all cases interleaved, and only the mean, median and spread are shown.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/common/interleaved_main.h"
#include "kit/midi.h"
#include "plugin/quorvane.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

enum class Effects { kNone, kHall, kPlate };

std::unique_ptr<qrvn::Quorvane> MakePlugin(Effects effects, int notes) {
  auto p = std::make_unique<qrvn::Quorvane>(qrvn::kit::InstanceInfo{qrvn::kit::EAPI::kCli, ""});
  auto setReal = [&](int index, double real) {
    p->GetParam(index)->Set(real);
    p->OnParamChange(index);
  };
  setReal(qrvn::kParamPolyphony, 3);  // 32 voices
  if (effects != Effects::kNone) {
    const double types[5] = {2, 4, 5, 7, 10};  // Studio Chorus, Delay, Phaser, EQ, Reverb
    for (int s = 0; s < 5; ++s) {
      setReal(qrvn::FxTypeParam(s), types[s]);
      if (effects == Effects::kPlate) {
        for (int k = 0; k < 8; ++k) setReal(qrvn::FxKnobParam(s, k), 0.5);
      }
    }
  }
  // A voice with every operator audible.
  for (int op = 1; op <= 4; ++op) setReal(qrvn::OperatorParamIndex(op, qrvn::kOpOutputLevel), 90);
  p->HostReset(kRate, kBlock);

  std::vector<double> left(kBlock), right(kBlock);
  double* out[2] = {left.data(), right.data()};
  std::vector<qrvn::kit::IMidiMsg> midi;
  for (int i = 0; i < notes; ++i) midi.emplace_back(0, 0x90, static_cast<uint8_t>(36 + i), 100);
  p->HostProcess(nullptr, out, kBlock, midi);
  p->ClearMidiOutput();
  return p;
}

void RunBlocks(benchmark::State& state, qrvn::Quorvane& p) {
  std::vector<double> left(kBlock), right(kBlock);
  double* out[2] = {left.data(), right.data()};
  for (auto _ : state) {
    p.ProcessBlock(nullptr, out, kBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  state.counters["rtf"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

void BM_ProcessBlock(benchmark::State& state, Effects effects, int notes) {
  auto p = MakePlugin(effects, notes);
  RunBlocks(state, *p);
}

// Silence after playing: notes held for a second, released, and rendered
// until every envelope and effect tail has died away (30 seconds).
void BM_ProcessBlockSilentAfterTails(benchmark::State& state, Effects effects) {
  auto p = MakePlugin(effects, 32);
  std::vector<double> left(kBlock), right(kBlock);
  double* out[2] = {left.data(), right.data()};
  const int second = static_cast<int>(kRate / kBlock);
  for (int b = 0; b < second; ++b) p->ProcessBlock(nullptr, out, kBlock);
  std::vector<qrvn::kit::IMidiMsg> off;
  for (int i = 0; i < 32; ++i) off.emplace_back(0, 0x80, static_cast<uint8_t>(36 + i), 0);
  p->HostProcess(nullptr, out, kBlock, off);
  p->ClearMidiOutput();
  for (int b = 0; b < 30 * second; ++b) p->ProcessBlock(nullptr, out, kBlock);
  RunBlocks(state, *p);
}

void Register() {
  struct Case {
    const char* name;
    Effects effects;
    int notes;
  };
  const Case cases[] = {
      {"Poly32_32Notes_FiveEffectsHall", Effects::kHall, 32},
      {"Poly32_32Notes_FiveEffectsPlate", Effects::kPlate, 32},
      {"Poly32_32Notes_NoEffects", Effects::kNone, 32},
      {"Poly32_8Notes_FiveEffectsHall", Effects::kHall, 8},
      {"Poly32_8Notes_NoEffects", Effects::kNone, 8},
      {"Poly32_Idle_FiveEffectsHall", Effects::kHall, 0},
      {"Poly32_Idle_NoEffects", Effects::kNone, 0},
  };
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark((std::string("BM_ProcessBlock_48k_512_") + c.name).c_str(), BM_ProcessBlock,
                                 c.effects, c.notes)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("BM_ProcessBlock_48k_512_Poly32_SilentAfterTails_FiveEffectsHall",
                               BM_ProcessBlockSilentAfterTails, Effects::kHall)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_ProcessBlock_48k_512_Poly32_SilentAfterTails_NoEffects",
                               BM_ProcessBlockSilentAfterTails, Effects::kNone)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) { return qrvn::bench::RunInterleaved(argc, argv, Register); }
