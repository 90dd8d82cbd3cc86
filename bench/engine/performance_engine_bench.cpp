// Real-time factor of the Performance engine: 8 parts of 4 voices, all 32
// voices held, two parts on the chip LFOs and six on their vibrato LFOs.
// Compare it with BM_SingleVoiceEngine/32 of this program, run interleaved:
//   bench_engine --benchmark_filter='BM_PerformanceEngine|BM_SingleVoiceEngine/32'
//     --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/performance_engine.h"
#include "engine/voice_mapping.h"

namespace {

using qrvn::OperatorParamIndex;

// The same busy voice as the single-voice benchmark: four sounding operators
// with vibrato and tremolo.
qrvn::VoiceParams BusyVoice() {
  qrvn::VoiceParams v = qrvn::kInitVoiceParams;
  v[qrvn::kVpAlgorithm] = 4;
  v[qrvn::kVpFeedback] = 4;
  for (int op = 1; op <= 4; ++op) {
    v[OperatorParamIndex(op, qrvn::kOpOutputLevel)] = 85;
    v[OperatorParamIndex(op, qrvn::kOpAmplitudeModEnable)] = 1;
  }
  v[qrvn::kVpLfoSpeed] = 70;
  v[qrvn::kVpLfoPitchModDepth] = 30;
  v[qrvn::kVpLfoAmpModDepth] = 30;
  v[qrvn::kVpPitchModSensitivity] = 4;
  v[qrvn::kVpAmpModSensitivity] = 1;
  return v;
}

void BM_PerformanceEngine(benchmark::State& state) {
  auto engine = std::make_unique<qrvn::PerformanceEngine>();
  auto record = std::make_unique<qrvn::PerformanceRecord>();
  for (int p = 0; p < qrvn::kPerformancePartCount; ++p) {
    auto& part = record->pced.parts[static_cast<std::size_t>(p)];
    part.maxNotes = 4;
    part.receiveChannel = static_cast<uint8_t>(p);
    part.lfoSelect = p < 2 ? static_cast<uint8_t>(p + 1) : 3;
    record->voices[static_cast<std::size_t>(p)] = BusyVoice();
    record->pans[static_cast<std::size_t>(p)] = static_cast<int8_t>(-70 + 20 * p);
  }
  engine->SetPolyphony(32);
  if (!engine->ApplyPerformance(*record)) {
    state.SkipWithError("the Performance did not load");
    return;
  }
  for (int p = 0; p < qrvn::kPerformancePartCount; ++p) {
    for (int k = 0; k < 4; ++k) engine->NoteOn(p, 36 + 4 * p + k, 100);
  }

  constexpr int kBlock = 512;
  std::vector<float> left(kBlock), right(kBlock);
  for (auto _ : state) {
    engine->Render(left.data(), right.data(), kBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  const double seconds = static_cast<double>(state.iterations()) * kBlock / qrvn::kChipRate;
  state.counters["rtf"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PerformanceEngine)->Unit(benchmark::kMicrosecond);

}  // namespace
