// The VST3 wrapper's cost: 32 notes with five effects at 48 kHz, block 512,
// rendered through the component's process() (events, parameter queues,
// 32-bit output, bypass gain) and through ProcessBlock directly, side by
// side in one interleaved run. Reports the real-time factor as "rtf".
// Also what one process() call costs with dense automation (8,192 points in
// a 4,096-sample block over 1, 2 or 128 parameters) and with lists that
// claim far more than they hold (a queue of INT32_MAX points, a list of
// 2^30 events).
#include <benchmark/benchmark.h>

#include <climits>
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
  ActiveComponent(bool fiveEffects, int notes, int32 block = kBenchBlock)
      : component(new Vst3Component()), left(static_cast<size_t>(block)), right(static_cast<size_t>(block)) {
    if (fiveEffects) qrvn::bench::ConfigureBenchInstance(&component->Plugin());
    ProcessSetup setup{kRealtime, kSample32, block, kBenchRate};
    component->setupProcessing(setup);
    component->setActive(1);
    out.numChannels = 2;
    out.channelBuffers32 = chans;
    for (int i = 0; i < notes; ++i) noteOns.NoteOn(0, static_cast<int16>(36 + i), 100.0f / 127.0f);
    d.symbolicSampleSize = kSample32;
    d.numSamples = block;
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
  std::vector<float> left, right;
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

// 8,192 points in one 4,096-sample block, spread evenly over the first
// state.range(0) parameters; each point moves its parameter.
constexpr int32 kDenseBlock = 4096;
constexpr int kDensePoints = 8192;

void BM_Vst3DenseAutomation(benchmark::State& state) {
  const int params = static_cast<int>(state.range(0));
  ActiveComponent a(false, 1, kDenseBlock);
  a.component->process(a.d);
  a.d.inputEvents = &a.none;
  testhost::ParameterChanges changes;
  const int perParam = kDensePoints / params;
  for (int p = 0; p < params; ++p) {
    for (int k = 0; k < perParam; ++k) {
      const int32 offset = static_cast<int32>((static_cast<int64_t>(k) * kDenseBlock) / perParam);
      changes.Add(static_cast<ParamID>(p), offset, (k % 2) == 0 ? 0.25 : 0.75);
    }
  }
  a.d.inputParameterChanges = &changes;
  for (auto _ : state) {
    a.outEvents.events.clear();
    a.component->process(a.d);
    benchmark::DoNotOptimize(a.left.data());
  }
}

// Lists that claim more than they hold answer every index they are asked for.
class EndlessQueue final : public testhost::Unowned<IParamValueQueue> {
 public:
  ParamID getParameterId() override { return 104; }
  int32 getPointCount() override { return INT32_MAX; }
  tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) override {
    sampleOffset = index % kBenchBlock;
    value = (index % 2) == 0 ? 0.25 : 0.75;
    return kResultOk;
  }
  tresult addPoint(int32, ParamValue, int32&) override { return kResultFalse; }
};
class OneEndlessQueue final : public testhost::Unowned<IParameterChanges> {
 public:
  int32 getParameterCount() override { return 1; }
  IParamValueQueue* getParameterData(int32 index) override { return index == 0 ? &queue : nullptr; }
  IParamValueQueue* addParameterData(const ParamID&, int32&) override { return nullptr; }
  EndlessQueue queue;
};
class EndlessEvents final : public testhost::Unowned<IEventList> {
 public:
  int32 getEventCount() override { return 1 << 30; }
  tresult getEvent(int32 index, Event& e) override {
    e = Event{};
    e.sampleOffset = index % kBenchBlock;
    e.type = (index % 2) == 0 ? Event::kNoteOnEvent : Event::kNoteOffEvent;
    if (e.type == Event::kNoteOnEvent) {
      e.noteOn = {0, static_cast<int16>(36 + index % 48), 0.0f, 0.5f, 0, -1};
    } else {
      e.noteOff = {0, static_cast<int16>(36 + index % 48), 0.0f, -1, 0.0f};
    }
    return kResultOk;
  }
  tresult addEvent(Event&) override { return kResultFalse; }
};

// range(0): 0 for the queue of INT32_MAX points, 1 for the list of 2^30 events.
void BM_Vst3Claimed(benchmark::State& state) {
  ActiveComponent a(false, 0);
  OneEndlessQueue changes;
  EndlessEvents events;
  if (state.range(0) == 0) {
    a.d.inputParameterChanges = &changes;
  } else {
    a.d.inputEvents = &events;
  }
  for (auto _ : state) {
    a.outEvents.events.clear();
    a.component->process(a.d);
    benchmark::DoNotOptimize(a.left.data());
  }
}

void Register() {
  benchmark::RegisterBenchmark("BM_Vst3Process_48k_512_Poly32_32Notes_FiveEffects", BM_Vst3Process)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_ProcessBlock_48k_512_Poly32_32Notes_FiveEffects", BM_ProcessBlockDirect)
      ->Unit(benchmark::kMicrosecond);
  // Construction, setup, activation and the first block.
  benchmark::RegisterBenchmark("BM_Vst3Start_DefaultSound", BM_Vst3Start)->Arg(0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Vst3Start_FiveEffects", BM_Vst3Start)->Arg(1)->Unit(benchmark::kMillisecond);
  // One call per iteration.
  benchmark::RegisterBenchmark("BM_Vst3DenseAutomation_8192Points_4096Block", BM_Vst3DenseAutomation)
      ->ArgName("params")
      ->Arg(1)
      ->Arg(2)
      ->Arg(128)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Vst3ClaimedPoints_INT32_MAX", BM_Vst3Claimed)->Arg(0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Vst3ClaimedEvents_2pow30", BM_Vst3Claimed)->Arg(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) { return qrvn::bench::RunInterleaved(argc, argv, Register); }
