#pragma once
// The plug-in as the block benchmarks run it: 32 voices, five effect slots in
// use (Studio Chorus, Delay, Phaser, EQ, Reverb, every knob at its middle), a
// voice with every operator audible, prepared for 48 kHz and block 512.
#include <memory>

#include "plugin/quorvane.h"

namespace qrvn::bench {

inline constexpr double kBenchRate = 48000.0;
inline constexpr int kBenchBlock = 512;

// The settings above, on an instance not yet prepared.
inline void ConfigureBenchInstance(Quorvane* p) {
  auto setReal = [&](int index, double real) {
    p->GetParam(index)->Set(real);
    p->OnParamChange(index);
  };
  setReal(kParamPolyphony, 3);  // 32 voices
  const double types[5] = {2, 4, 5, 7, 10};
  for (int s = 0; s < 5; ++s) {
    setReal(FxTypeParam(s), types[s]);
    for (int k = 0; k < 8; ++k) setReal(FxKnobParam(s, k), 0.5);
  }
  for (int op = 1; op <= 4; ++op) setReal(OperatorParamIndex(op, kOpOutputLevel), 90);
}

inline std::unique_ptr<Quorvane> MakeBenchInstance() {
  auto p = std::make_unique<Quorvane>(kit::InstanceInfo{kit::EAPI::kCli, ""});
  ConfigureBenchInstance(p.get());
  p->HostReset(kBenchRate, kBenchBlock);
  return p;
}

}  // namespace qrvn::bench
