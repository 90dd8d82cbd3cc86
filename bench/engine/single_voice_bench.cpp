// Real-time factor of the single-voice engine: seconds of chip-rate audio
// rendered per second of CPU with every voice of the polyphony held.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/engine/bench_simd_path.h"
#include "engine/opz_engine.h"
#include "engine/single_voice_engine.h"
#include "engine/voice_mapping.h"

namespace {

using qrvn::OperatorParamIndex;

// Four sounding operators with LFO vibrato and tremolo, so every operator is
// computed and the phase steps are recomputed each sample.
void LoadBusyVoice(qrvn::SingleVoiceEngine& e) {
  e.SetVoiceParameter(qrvn::kVpAlgorithm, 4);
  e.SetVoiceParameter(qrvn::kVpFeedback, 4);
  for (int op = 1; op <= 4; ++op) {
    e.SetVoiceParameter(OperatorParamIndex(op, qrvn::kOpOutputLevel), 85);
    e.SetVoiceParameter(OperatorParamIndex(op, qrvn::kOpAmplitudeModEnable), 1);
  }
  e.SetVoiceParameter(qrvn::kVpLfoSpeed, 70);
  e.SetVoiceParameter(qrvn::kVpLfoPitchModDepth, 30);
  e.SetVoiceParameter(qrvn::kVpLfoAmpModDepth, 30);
  e.SetVoiceParameter(qrvn::kVpPitchModSensitivity, 4);
  e.SetVoiceParameter(qrvn::kVpAmpModSensitivity, 1);
}

constexpr int kRenderBlock = 512;

// Renders a block of chip samples per iteration of the state.
void RenderBlocks(benchmark::State& state, qrvn::SingleVoiceEngine& engine) {
  std::vector<float> left(kRenderBlock), right(kRenderBlock);
  for (auto _ : state) {
    engine.Render(left.data(), right.data(), kRenderBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
}

void BM_SingleVoiceEngine(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  auto engine = std::make_unique<qrvn::SingleVoiceEngine>();
  engine->SetPolyphony(voices);
  LoadBusyVoice(*engine);
  for (int k = 0; k < voices; ++k) engine->NoteOn(36 + k, 100);

  RenderBlocks(state, *engine);
  const double seconds = static_cast<double>(state.iterations()) * kRenderBlock / qrvn::kChipRate;
  state.counters["rtf"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SingleVoiceEngine)->Arg(32)->Arg(8)->Arg(16)->Arg(24)->Unit(benchmark::kMicrosecond);

// The same on a chosen instruction-set path (0 = SSE2, 1 = AVX2, 2 = AVX2
// widened to AVX-512, the second argument), to compare them side by side;
// run with
// --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true.
void BM_SingleVoiceEnginePath(benchmark::State& state) { qrvn::bench::OnSimdPath(state, BM_SingleVoiceEngine); }

BENCHMARK(BM_SingleVoiceEnginePath)->ArgsProduct({{32, 8}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

}  // namespace

// Held chords as the side-by-side comparison plays them (bench_compare
// --held): polyphony 32, the initial voice with every operator at output
// level 90, the given number of notes held; the engine alone, without the
// output stage. Argument 1 is the path as in BM_SingleVoiceEnginePath, or 3 for
// the scalar one;
// argument 2 the sounding-channel limit (opz::SelectSoundingChannelLimit:
// 0 every channel side by side, 8 channel by channel, 9 the path's own),
// to set the limits by.
void BM_HeldChord(benchmark::State& state) {
  const int notes = static_cast<int>(state.range(0));
  qrvn::opz::SelectSoundingChannelLimit(static_cast<uint32_t>(state.range(2)));
  auto engine = std::make_unique<qrvn::SingleVoiceEngine>();
  engine->SetPolyphony(32);
  for (int op = 1; op <= 4; ++op) engine->SetVoiceParameter(OperatorParamIndex(op, qrvn::kOpOutputLevel), 90);
  for (int k = 0; k < notes; ++k) engine->NoteOn(36 + k, 100);

  RenderBlocks(state, *engine);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRenderBlock);
  qrvn::opz::SelectSoundingChannelLimit(9);
}

void BM_HeldChordPath(benchmark::State& state) { qrvn::bench::OnSimdPath(state, BM_HeldChord); }

BENCHMARK(BM_HeldChordPath)->ArgsProduct({{1, 2, 3, 8}, {0, 1, 2, 3}, {0, 8, 9}})->Unit(benchmark::kMicrosecond);
