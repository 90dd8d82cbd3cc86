// The effects read their knobs' units from the knob table
// (effects/fx_knob_value.h). Where an effect turns a knob's value further in
// code of its own (a choice's meaning, a time in samples, a gain, a centred
// range rounded its own way), the value it applies, in the knob's units,
// must still be what the page shows at 0, the centre and 1: the range's
// ends and centre, or the choice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "effects/effect_chain.h"
#include "effects/fx_knob_layout.h"
#include "effects/fx_knob_value.h"

namespace qrvn::dsp {
namespace {

constexpr double kRate = 48000.0;

// A new instance of the type's effect class, as a slot holds one.
template <size_t... I>
std::unique_ptr<EffectBase> MakeOf(int type, std::index_sequence<I...>) {
  std::unique_ptr<EffectBase> out;
  ((type == static_cast<int>(I) + 1 ? (out = std::make_unique<std::tuple_element_t<I, EffectClasses>>(), 0) : 0), ...);
  return out;
}

std::unique_ptr<EffectBase> Make(EffectType type) {
  return MakeOf(static_cast<int>(type), std::make_index_sequence<std::tuple_size_v<EffectClasses>>{});
}

using Applied = std::function<double(const EffectBase&)>;

// A getter's value times `scale` (a fraction shown as a percentage: 100).
template <class E, class R>
Applied Get(R (E::*getter)() const, double scale = 1.0) {
  return [=](const EffectBase& e) { return static_cast<double>((static_cast<const E&>(e).*getter)()) * scale; };
}

template <class E>
Applied With(std::function<double(const E&)> f) {
  return [=](const EffectBase& e) { return f(static_cast<const E&>(e)); };
}

double Db(double gain) { return 20.0 * std::log10(gain); }

struct Case {
  EffectType type;
  int param;
  Applied applied;  // in the knob's units; for a choice its index, or its label's number when byLabel
  bool byLabel = false;
};

std::vector<Case> Cases() {
  using T = EffectType;
  return {
      {T::StudioChorus, 0, With<StudioChorus>([](const StudioChorus& e) { return e.Mode() + 1.0; }), true},
      // A share of its travel, which reaches 15 ms.
      {T::DigitalChorus, 1,
       With<DigitalChorus>([](const DigitalChorus& e) { return e.DepthSamples() / (0.015 * kRate) * 100; })},
      {T::DigitalChorus, 5, Get(&DigitalChorus::Voices), true},
      {T::Phaser, 3, Get(&Phaser::Sections, 2), true},  // stages, two per section
      {T::EQ, 0, Get(&EQ3Band::LowGainDb)},
      {T::EQ, 2, Get(&EQ3Band::MidGainDb)},
      {T::EQ, 4, Get(&EQ3Band::HighGainDb)},
      {T::Distortion, 1, With<Distortion>([](const Distortion& e) { return Db(e.Drive()); })},
      {T::Distortion, 2, With<Distortion>([](const Distortion& e) { return Db(e.Output()); })},
      {T::Reverb, 1, With<Reverb>([](const Reverb& e) { return e.PreDelaySamples() / kRate * 1000; })},
      {T::Reverb, 2, With<Reverb>([](const Reverb& e) { return e.Hall().Decay(); })},
      {T::Reverb, 4, With<Reverb>([](const Reverb& e) { return e.Hall().Diffusion() * 100; })},
      // A share of its travel: the cutoff goes from 1 to 16 kHz on a log scale.
      {T::Reverb, 5,
       With<Reverb>([](const Reverb& e) {
         const double hz = -std::log(1.0 - e.ToneCoef()) * kRate / (2 * std::numbers::pi);
         return std::log(hz / 1000.0) / std::log(16.0) * 100;
       })},
      // A share of its travel: the wet gain is sin(v pi / 2).
      {T::Reverb, 7, With<Reverb>([](const Reverb& e) { return std::asin(e.WetGain()) / (std::numbers::pi / 2) * 100; })},
      {T::PitchChorus, 0, Get(&PitchChorus::DetuneCentsA)},
      {T::PitchChorus, 1, Get(&PitchChorus::DetuneCentsB)},
      {T::Arpeggiator, 1, Get(&Arpeggiator::Octaves), true},
  };
}

TEST(FxKnobMapping, KnobsAnEffectTurnsFurtherApplyWhatTheTableShowsAtItsEndsAndCentre) {
  for (const Case& c : Cases()) {
    const FxKnob* knob = FindFxKnob(static_cast<int>(c.type), c.param);
    ASSERT_NE(knob, nullptr) << "type " << static_cast<int>(c.type) << " P" << c.param << " has no knob";
    for (const double v : {0.0, 0.5, 1.0}) {
      auto effect = Make(c.type);
      effect->Prepare(kRate);
      effect->SetParam(c.param, v);
      double want = FxKnobValue(*knob, v);
      if (c.byLabel) want = std::strtod(knob->choices[static_cast<size_t>(want)], nullptr);
      const double got = c.applied(*effect);
      EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want)))
          << FxKnobLayout[static_cast<int>(c.type)].key << " " << knob->key << " at " << v;
    }
  }
}

}  // namespace
}  // namespace qrvn::dsp
