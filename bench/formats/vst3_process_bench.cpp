// The VST3 wrapper's cost: 32 notes with five effects at 48 kHz, block 512,
// rendered through the component's process() (events, parameter queues,
// 32-bit output, bypass gain) and through ProcessBlock directly, side by
// side in one interleaved run. Reports the real-time factor as "rtf".
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/common/interleaved_main.h"
#include "bench/plugin/bench_instance.h"
#include "formats/vst3/vst3_component.h"
#include "tests/common/vst3_host.h"

namespace {

using namespace qrvn::vst3;
using qrvn::bench::kBenchBlock;
using qrvn::bench::kBenchRate;

constexpr int kNotes = 32;

void CountRate(benchmark::State& state) {
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBenchBlock / kBenchRate,
                                             benchmark::Counter::kIsRate);
}

// A component set up and activated at the bench rate and block, with the
// buffers and event lists of one process call holding `notes` note-ons.
struct ActiveComponent {
  ActiveComponent(bool fiveEffects, int notes) : component(new Vst3Component()) {
    if (fiveEffects) qrvn::bench::ConfigureBenchInstance(&component->Plugin());
    ProcessSetup setup{kRealtime, kSample32, kBenchBlock, kBenchRate};
    component->setupProcessing(setup);
    component->setActive(1);
    out.numChannels = 2;
    out.channelBuffers32 = chans;
    for (int i = 0; i < notes; ++i) noteOns.NoteOn(0, static_cast<int16>(36 + i), 100.0f / 127.0f);
    d.symbolicSampleSize = kSample32;
    d.numSamples = kBenchBlock;
    d.numOutputs = 1;
    d.outputs = &out;
    d.inputParameterChanges = &noChanges;
    d.outputEvents = &outEvents;
    d.inputEvents = &noteOns;
  }
  ~ActiveComponent() {
    component->setActive(0);
    component->release();
  }
  ActiveComponent(const ActiveComponent&) = delete;
  ActiveComponent& operator=(const ActiveComponent&) = delete;

  Vst3Component* component;
  std::vector<float> left = std::vector<float>(kBenchBlock), right = std::vector<float>(kBenchBlock);
  float* chans[2] = {left.data(), right.data()};
  AudioBusBuffers out{};
  testhost::EventList noteOns, none, outEvents;
  testhost::ParameterChanges noChanges;
  ProcessData d{};
};

void BM_Vst3Process(benchmark::State& state) {
  ActiveComponent a(true, kNotes);
  a.component->process(a.d);
  a.d.inputEvents = &a.none;
  for (auto _ : state) {
    a.outEvents.events.clear();
    a.component->process(a.d);
    benchmark::DoNotOptimize(a.left.data());
    benchmark::ClobberMemory();
  }
  CountRate(state);
}

// One instance from construction to its first block (one note), as a host
// starts it; its release is not timed (a host pays that when it removes it).
void StartInstance(benchmark::State* state, bool fiveEffects) {
  auto a = std::make_unique<ActiveComponent>(fiveEffects, 1);
  a->component->process(a->d);
  benchmark::DoNotOptimize(a->left.data());
  if (state != nullptr) state->PauseTiming();
  a.reset();
  if (state != nullptr) state->ResumeTiming();
}

void BM_Vst3Start(benchmark::State& state) {
  const bool fiveEffects = state.range(0) != 0;
  StartInstance(nullptr, fiveEffects);  // the process's first instance: code and tables
  for (auto _ : state) StartInstance(&state, fiveEffects);
}

void BM_ProcessBlockDirect(benchmark::State& state) {
  auto p = qrvn::bench::MakeBenchInstance();
  std::vector<double> left(kBenchBlock), right(kBenchBlock);
  double* out[2] = {left.data(), right.data()};
  std::vector<qrvn::kit::IMidiMsg> midi;
  for (int i = 0; i < kNotes; ++i) midi.emplace_back(0, 0x90, static_cast<uint8_t>(36 + i), 100);
  p->HostProcess(nullptr, out, kBenchBlock, midi);
  p->ClearMidiOutput();
  for (auto _ : state) {
    p->ProcessBlock(nullptr, out, kBenchBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  CountRate(state);
}

void Register() {
  benchmark::RegisterBenchmark("BM_Vst3Process_48k_512_Poly32_32Notes_FiveEffects", BM_Vst3Process)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_ProcessBlock_48k_512_Poly32_32Notes_FiveEffects", BM_ProcessBlockDirect)
      ->Unit(benchmark::kMicrosecond);
  // Construction, setup, activation and the first block.
  benchmark::RegisterBenchmark("BM_Vst3Start_DefaultSound", BM_Vst3Start)->Arg(0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Vst3Start_FiveEffects", BM_Vst3Start)->Arg(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) { return qrvn::bench::RunInterleaved(argc, argv, Register); }
