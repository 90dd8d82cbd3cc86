// What activated, unplayed instances cost outside the audio thread (the UI
// timer): 1 and 16 instances of the built Quorvane.vst3, loaded through its
// entry points as a host does, with no editor, an audio thread calling
// process() in real time (512 samples at 48 kHz) with silence. Reports the
// processor time of every other thread of the process, in milliseconds per
// instance-second ("ms_per_instance_s"), from getrusage.
//
// QRVN_VST3_MODULE names another build's Quorvane.so, so two builds can be
// run alternately:
//   for r in 1 2; do QRVN_VST3_MODULE=old/Quorvane.so build/release/bench/bench_vst3_idle; \
//     build/release/bench/bench_vst3_idle; done
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/vst3_host.h"

namespace {

using namespace qrvn::vst3;
using namespace qrvn::vst3::testhost;

constexpr double kRate = 48000.0;
constexpr int32 kBlock = 512;
constexpr auto kWindow = std::chrono::seconds(3);

std::string ModulePath() {
  const char* other = std::getenv("QRVN_VST3_MODULE");
  return other != nullptr ? other : std::string(QRVN_VST3_BUNDLE_PATH) + "/Contents/x86_64-linux/Quorvane.so";
}

double CpuSeconds(int who) {
  rusage r{};
  getrusage(who, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

void BM_IdleInstances(benchmark::State& state) {
  static Module module(ModulePath());
  if (module.factory == nullptr) {
    state.SkipWithError(("module not loaded: " + module.error).c_str());
    return;
  }
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < count; ++i)
      instances.push_back(std::make_unique<Instance>(module.factory, module.FirstClassId(), kRate, kBlock));
    // Settle: the first ticks after activation are not idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::atomic<bool> stop{false};
    std::atomic<double> audioCpu{0.0};
    std::atomic<bool> started{false};
    std::thread audio([&] {
      const double from = CpuSeconds(RUSAGE_THREAD);
      started.store(true);
      auto next = std::chrono::steady_clock::now();
      while (!stop.load()) {
        for (auto& inst : instances) {
          inst->Process(kBlock);
          inst->outL.clear();
          inst->outR.clear();
        }
        next += std::chrono::microseconds(static_cast<int64_t>(kBlock * 1e6 / kRate));
        std::this_thread::sleep_until(next);
      }
      audioCpu.store(CpuSeconds(RUSAGE_THREAD) - from);
    });
    while (!started.load()) std::this_thread::yield();
    const double mainFrom = CpuSeconds(RUSAGE_THREAD);
    const double allFrom = CpuSeconds(RUSAGE_SELF);
    const auto wallFrom = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kWindow);
    stop.store(true);
    audio.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallFrom).count();
    const double others = CpuSeconds(RUSAGE_SELF) - allFrom - audioCpu.load() - (CpuSeconds(RUSAGE_THREAD) - mainFrom);
    state.SetIterationTime(wall);
    state.counters["ms_per_instance_s"] = others * 1000.0 / (wall * count);
    state.counters["audio_ms_per_instance_s"] = audioCpu.load() * 1000.0 / (wall * count);
    instances.clear();
  }
}
BENCHMARK(BM_IdleInstances)->Arg(1)->Arg(16)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
