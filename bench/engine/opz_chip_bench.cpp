// Real-time factor of one fully keyed OPZ chip core: 8 channels of 4
// operators, both LFOs running with AM and PM on every channel.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "bench/engine/bench_simd_path.h"
#include "engine/opz_chip_core.h"

namespace {

using qrvn::OpzChipCore;

void SetUpFullChip(OpzChipCore& core) {
  auto reg = [&core](uint8_t address, uint8_t data) {
    core.WriteAddress(address);
    core.WriteData(data);
  };
  core.Reset();
  reg(0x18, 0xA5);         // LFO 1 rate
  reg(0x16, 0x93);         // LFO 2 rate
  reg(0x19, 40);           // LFO 1 AM depth
  reg(0x19, 0x80 | 30);    // LFO 1 PM depth
  reg(0x17, 25);           // LFO 2 AM depth
  reg(0x17, 0x80 | 20);    // LFO 2 PM depth
  reg(0x1B, 0x02 | 0x04);  // LFO 1 triangle, LFO 2 square
  for (uint8_t c = 0; c < 8; ++c) {
    reg(0x20 + c, static_cast<uint8_t>(0x80 | (c % 8) << 3 | c));  // right on, feedback, algorithm c
    reg(0x28 + c, static_cast<uint8_t>(0x2A + 5 * c));
    reg(0x30 + c, static_cast<uint8_t>((c * 7) << 2 | 1));         // fraction, left on
    reg(0x38 + c, 0x32);                                            // LFO 1 PMS 3, AMS 2
    reg(0x38 + c, 0x80 | 0x21);                                     // LFO 2 PMS 2, AMS 1
    for (uint8_t s = 0; s < 4; ++s) {
      const uint8_t o = static_cast<uint8_t>(s * 8 + c);
      reg(0x40 + o, static_cast<uint8_t>(1 + s));                  // multiple
      reg(0x40 + o, static_cast<uint8_t>(0x80 | (s + c) % 8 << 4)); // waveform
      reg(0x60 + o, static_cast<uint8_t>(s == 3 ? 0 : 20 + 4 * s));
      reg(0x80 + o, 0x1C);                                          // attack 28
      reg(0xA0 + o, static_cast<uint8_t>(0x80 | 8));                // AM on, decay 8
      reg(0xC0 + o, 0x04);                                          // sustain rate 4
      reg(0xE0 + o, 0x37);                                          // sustain level 3, release 7
    }
    core.KeyOnOff(c, 0xF);
  }
}

void BM_OpzChipCoreFullChip(benchmark::State& state) {
  qrvn::opz::HostInterface host;
  OpzChipCore core(host);
  SetUpFullChip(core);
  constexpr uint32_t kBlock = 584;  // one control tick
  std::array<int32_t, 2 * kBlock> buffer{};
  int64_t samples = 0;
  for (auto _ : state) {
    core.Generate(buffer.data(), kBlock);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
    samples += kBlock;
  }
  state.counters["rtf"] =
      benchmark::Counter(static_cast<double>(samples) / qrvn::kOpzChipRate, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(samples);
}
BENCHMARK(BM_OpzChipCoreFullChip);

// The same on each instruction-set path (argument 1: 0 SSE2, 1 AVX2, 2
// AVX-512), so that the paths of one chip compare side by side.
void BM_OpzChipCoreFullChipPath(benchmark::State& state) { qrvn::bench::OnSimdPath(state, BM_OpzChipCoreFullChip); }
BENCHMARK(BM_OpzChipCoreFullChipPath)->ArgsProduct({{0}, {0, 1, 2}});

}  // namespace
