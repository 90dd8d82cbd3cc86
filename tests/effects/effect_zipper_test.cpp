// Zipper noise: a knob moved by a controller arrives in steps of 1/127 at
// block boundaries. An effect that jumps to each step puts a small edge
// into its output at each one, which is heard as a buzz over a held note.
// For every continuous knob of every effect type in the registry, a held
// sine goes through the chain while the knob sweeps its whole range in
// controller steps; the energy above 6 kHz is compared with the most the
// same knob gives held still anywhere along the sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "common/sanitizer_build.h"
#include "effects/effect_chain.h"
#include "effects/fx_knob_layout.h"

namespace qrvn::dsp {
namespace zipper {

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;        // the standalone program's block
constexpr int kPreRoll = 12000;   // 0.25 s before the sweep
constexpr int kSweep = 96000;   // 2 s: 128 controller values, one every 750 samples
constexpr double kToneHz = 220.0;
constexpr double kToneLevel = 0.5;

// An 8th-order Butterworth high-pass at 6 kHz (four biquads): the tone at
// 220 Hz lies some 180 dB below its pass band.
class HighPass {
 public:
  HighPass() {
    constexpr double kQ[] = {0.50979558, 0.60134489, 0.89997622, 2.56291545};
    const double w = 2.0 * std::numbers::pi * 6000.0 / kRate;
    for (int i = 0; i < 4; ++i) {
      const double alpha = std::sin(w) / (2.0 * kQ[i]);
      const double a0 = 1.0 + alpha;
      Stage& s = mStages[static_cast<size_t>(i)];
      s.b0 = (1.0 + std::cos(w)) / 2.0 / a0;
      s.b1 = -(1.0 + std::cos(w)) / a0;
      s.b2 = s.b0;
      s.a1 = -2.0 * std::cos(w) / a0;
      s.a2 = (1.0 - alpha) / a0;
    }
  }
  double Process(double x) {
    for (Stage& s : mStages) {
      const double y = s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
      s.x2 = s.x1;
      s.x1 = x;
      s.y2 = s.y1;
      s.y1 = y;
      x = y;
    }
    return x;
  }

 private:
  struct Stage {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  std::array<Stage, 4> mStages{};
};

struct Energy {
  double high = 0.0;   // above 6 kHz, both channels, over the sweep's span
  double total = 0.0;  // everything, the same span
};

// The held sine through slot 1 of a chain, the knob at `from` through the
// pre-roll and then stepped as a controller steps it toward `to` (held
// still when they are equal).
Energy Render(int type, int param, const double* knobs, double from, double to) {
  auto chain = std::make_unique<EffectChain>();
  chain->SetSlotTypeWithParams(0, static_cast<uint8_t>(type), knobs);
  chain->SetSlotParam(0, param, from);
  chain->PrepareAll(kRate);
  chain->ResetAll();
  HighPass hpL, hpR;
  Energy e;
  double left[kBlock], right[kBlock];
  int lastCc = static_cast<int>(std::lround(from * 127.0));
  const int toCc = static_cast<int>(std::lround(to * 127.0));
  for (int at = 0; at < kPreRoll + kSweep; at += kBlock) {
    if (at >= kPreRoll && lastCc != toCc) {
      // The controller value due at this block (its steps spread evenly over the sweep).
      const double progress = static_cast<double>(at - kPreRoll) / kSweep;
      const int cc = static_cast<int>(std::lround(from * 127.0 + (toCc - from * 127.0) * progress));
      if (cc != lastCc) {
        lastCc = cc;
        chain->SetSlotParam(0, param, cc / 127.0);
      }
    }
    chain->ApplyPending();
    for (int i = 0; i < kBlock; ++i) {
      const double x = kToneLevel * std::sin(2.0 * std::numbers::pi * kToneHz * (at + i) / kRate);
      left[i] = x;
      right[i] = x;
    }
    chain->ProcessBlock(left, right, kBlock);
    for (int i = 0; i < kBlock; ++i) {
      const double hl = hpL.Process(left[i]);
      const double hr = hpR.Process(right[i]);
      if (at < kPreRoll) continue;
      e.high += hl * hl + hr * hr;
      e.total += left[i] * left[i] + right[i] * right[i];
    }
  }
  return e;
}

struct KnobFigure {
  std::string name;
  double zipperDb;  // the sweep's energy above 6 kHz over the most held still gives
};

// The sweep against the knob held at points along it. Energies are
// counted from 80 dB below the signal, so a knob whose sound has almost
// nothing above 6 kHz does not read as a large ratio of two tiny numbers.
KnobFigure Measure(int type, const FxKnob& knob, const double* defaults) {
  double knobs[kNumFxParams];
  std::copy(defaults, defaults + kNumFxParams, knobs);
  // A knob shown only under a choice of another is measured under that choice.
  if (knob.condParam >= 0 && knob.enumCount >= 2)
    knobs[knob.condParam] = static_cast<double>(knob.enumIndex) / (knob.enumCount - 1);
  const Energy swept = Render(type, knob.paramOffset, knobs, 0.0, 1.0);
  double held = 0.0;
  for (const double at : {0.0, 0.25, 0.5, 0.75, 1.0}) held = std::max(held, Render(type, knob.paramOffset, knobs, at, at).high);
  const double floor = 1e-8 * swept.total;
  std::string name = std::string(kEffectTypes[type].name) + " " + knob.label;
  std::replace(name.begin(), name.end(), '\n', ' ');
  return {name, 10.0 * std::log10((swept.high + floor) / (held + floor))};
}

TEST(EffectZipper, EveryKnobSweptByAControllerAddsNoSteps) {
  std::vector<KnobFigure> figures;
  for (int type = 1; type <= kNumEffectTypes; ++type) {
    // The arpeggiator leaves the audio as it is.
    if (type == static_cast<int>(EffectType::Arpeggiator)) continue;
    const FxKnobRow& row = *FxKnobRowOf(type);
    double defaults[kNumFxParams] = {};
    for (int k = 0; k < row.knobCount; ++k) defaults[row.knobs[k].paramOffset] = row.knobs[k].defaultValue;
    for (int k = 0; k < row.knobCount; ++k) {
      const FxKnob& knob = row.knobs[k];
      // A selector jumps between its choices by nature.
      if (!knob.choices.empty()) continue;
      // Under the sanitizers, one knob of each type.
      if (testing::kSanitizerBuild && !figures.empty() && figures.back().name.rfind(kEffectTypes[type].name, 0) == 0)
        continue;
      figures.push_back(Measure(type, knob, defaults));
    }
  }
  std::printf("| knob | zipper noise (dB above 6 kHz over the knob held still) |\n|---|---:|\n");
  for (const KnobFigure& f : figures) std::printf("| %s | %+.1f |\n", f.name.c_str(), f.zipperDb);
  for (const KnobFigure& f : figures) EXPECT_LT(f.zipperDb, 3.0) << f.name;
}

}  // namespace zipper
}  // namespace qrvn::dsp
