// Each effect maps its knobs' normalised values in its own code; the page
// shows them from the knob table (effects/fx_knob_layout.h). Here every
// knob of the table is read back from its effect at 0, the centre and 1:
// the value the effect applies, in the knob's units, must be what the page
// shows there (the range's ends and centre, or the choice).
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

namespace qrvn::dsp {
namespace {

constexpr double kRate = 48000.0;

// What the page shows for a knob at v (editor/page/src/model/effectKnob.js,
// layoutToReal): a choice's index, else the value on the knob's curve.
double Shown(const FxKnob& k, double v) {
  const int n = static_cast<int>(k.choices.size());
  if (n > 0) return std::min(std::max(std::round(v * (n - 1)), 0.0), n - 1.0);
  if (k.bipolar) return v < 0.5 ? k.min + (k.center - k.min) * 2 * v : k.center + (k.max - k.center) * 2 * (v - 0.5);
  switch (k.curve) {
    case FxKnobCurve::kLog:
      return k.min * std::pow(k.max / k.min, v);
    case FxKnobCurve::kSquare:
      return k.min + (k.max - k.min) * v * v;
    case FxKnobCurve::kCube:
      return k.min + (k.max - k.min) * v * v * v;
    case FxKnobCurve::kLinear:
      break;
  }
  return k.min + (k.max - k.min) * v;
}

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
      {T::SynthChorus, 0, Get(&SynthChorus::Model)},
      {T::SynthChorus, 1, Get(&SynthChorus::Mode)},
      {T::SynthChorus, 2, Get(&SynthChorus::Width, 100)},
      {T::SynthChorus, 3, Get(&SynthChorus::Mix, 100)},
      {T::StudioChorus, 0, With<StudioChorus>([](const StudioChorus& e) { return e.Mode() + 1.0; }), true},
      {T::StudioChorus, 1, Get(&StudioChorus::Width, 100)},
      {T::DigitalChorus, 0, Get(&DigitalChorus::RateHz)},
      // A share of its travel, which reaches 15 ms.
      {T::DigitalChorus, 1,
       With<DigitalChorus>([](const DigitalChorus& e) { return e.DepthSamples() / (0.015 * kRate) * 100; })},
      {T::DigitalChorus, 2, Get(&DigitalChorus::Width, 100)},
      {T::DigitalChorus, 3, Get(&DigitalChorus::Feedback, 100 / 0.7)},  // a share of its travel, to 0.7
      {T::DigitalChorus, 4, Get(&DigitalChorus::Mix, 100)},
      {T::DigitalChorus, 5, Get(&DigitalChorus::Voices), true},
      {T::DigitalChorus, 6, Get(&DigitalChorus::Spread, 100)},
      {T::Delay, 0, Get(&Delay::FreeMode)},
      {T::Delay, 1, Get(&Delay::NoteIndex)},
      {T::Delay, 2, Get(&Delay::FreeTimeMs)},
      {T::Delay, 3, Get(&Delay::PingPong)},
      {T::Delay, 4, Get(&Delay::Feedback, 100)},
      {T::Delay, 5, Get(&Delay::ToneHz)},
      {T::Delay, 6, Get(&Delay::Width, 100)},
      {T::Delay, 7, Get(&Delay::Mix, 100)},
      {T::Phaser, 0, Get(&Phaser::RateHz)},
      {T::Phaser, 1, Get(&Phaser::Depth, 100)},
      {T::Phaser, 2, Get(&Phaser::Feedback, 100)},
      {T::Phaser, 3, Get(&Phaser::Sections, 2), true},  // stages, two per section
      {T::Phaser, 4, Get(&Phaser::CentreHz)},
      {T::Phaser, 5, Get(&Phaser::Stereo)},
      {T::Phaser, 6, Get(&Phaser::Mix, 100)},
      {T::Phaser, 7, Get(&Phaser::Q)},
      {T::Flanger, 0, Get(&Flanger::RateHz)},
      {T::Flanger, 1, Get(&Flanger::Depth, 50)},  // a share of its travel, to 2
      {T::Flanger, 2, Get(&Flanger::Feedback, 100)},
      {T::Flanger, 3, Get(&Flanger::DelayMs)},
      {T::Flanger, 4, Get(&Flanger::Stereo)},
      {T::Flanger, 5, Get(&Flanger::Mix, 100)},
      {T::Flanger, 6, With<Flanger>([](const Flanger& e) { return e.Polarity() < 0 ? 1.0 : 0.0; })},
      {T::Flanger, 7, Get(&Flanger::ThroughZero)},
      {T::EQ, 0, Get(&EQ3Band::LowGainDb)},
      {T::EQ, 1, Get(&EQ3Band::LowFreqHz)},
      {T::EQ, 2, Get(&EQ3Band::MidGainDb)},
      {T::EQ, 3, Get(&EQ3Band::MidFreqHz)},
      {T::EQ, 4, Get(&EQ3Band::HighGainDb)},
      {T::EQ, 5, Get(&EQ3Band::HighFreqHz)},
      {T::Compressor, 0, Get(&Compressor::ThresholdDb)},
      {T::Compressor, 1, Get(&Compressor::Ratio)},
      {T::Compressor, 2, Get(&Compressor::AttackMs)},
      {T::Compressor, 3, Get(&Compressor::ReleaseMs)},
      {T::Compressor, 4, Get(&Compressor::Mix, 100)},
      {T::Compressor, 5, Get(&Compressor::CharacterIndex)},
      {T::Compressor, 6, Get(&Compressor::KneeDb)},
      {T::Distortion, 0, Get(&Distortion::CurveIndex)},
      {T::Distortion, 1, With<Distortion>([](const Distortion& e) { return Db(e.Drive()); })},
      {T::Distortion, 2, With<Distortion>([](const Distortion& e) { return Db(e.Output()); })},
      {T::Distortion, 3, Get(&Distortion::Mix, 100)},
      {T::Reverb, 0, Get(&Reverb::SelectedAlgorithm)},
      {T::Reverb, 1, With<Reverb>([](const Reverb& e) { return e.PreDelaySamples() / kRate * 1000; })},
      {T::Reverb, 2, With<Reverb>([](const Reverb& e) { return e.Hall().Decay(); })},
      {T::Reverb, 3, Get(&Reverb::DampingKnob, 100)},
      {T::Reverb, 4, With<Reverb>([](const Reverb& e) { return e.Hall().Diffusion() * 100; })},
      // A share of its travel: the cutoff goes from 1 to 16 kHz on a log scale.
      {T::Reverb, 5,
       With<Reverb>([](const Reverb& e) {
         const double hz = -std::log(1.0 - e.ToneCoef()) * kRate / (2 * std::numbers::pi);
         return std::log(hz / 1000.0) / std::log(16.0) * 100;
       })},
      {T::Reverb, 6, Get(&Reverb::Width, 100)},
      // A share of its travel: the wet gain is sin(v pi / 2).
      {T::Reverb, 7, With<Reverb>([](const Reverb& e) { return std::asin(e.WetGain()) / (std::numbers::pi / 2) * 100; })},
      {T::PitchChorus, 0, Get(&PitchChorus::DetuneCentsA)},
      {T::PitchChorus, 1, Get(&PitchChorus::DetuneCentsB)},
      {T::PitchChorus, 2, Get(&PitchChorus::DelayMsA)},
      {T::PitchChorus, 3, Get(&PitchChorus::DelayMsB)},
      {T::PitchChorus, 4, Get(&PitchChorus::Depth, 100)},
      {T::PitchChorus, 5, Get(&PitchChorus::RateHz)},
      {T::PitchChorus, 6, Get(&PitchChorus::Feedback, 100 / 0.7)},  // a share of its travel, to 0.7
      {T::PitchChorus, 7, Get(&PitchChorus::Mix, 100)},
      {T::Arpeggiator, 0, Get(&Arpeggiator::PatternIndex)},
      {T::Arpeggiator, 1, Get(&Arpeggiator::Octaves), true},
      {T::Arpeggiator, 2, Get(&Arpeggiator::NoteValueIndex)},
      {T::Arpeggiator, 3, Get(&Arpeggiator::Gate, 100)},
      {T::Arpeggiator, 4, Get(&Arpeggiator::Swing, 100)},
      {T::Arpeggiator, 5, Get(&Arpeggiator::Hold)},
  };
}

const FxKnob* KnobOf(EffectType type, int param) {
  const FxKnobRow& row = FxKnobLayout[static_cast<int>(type)];
  for (int i = 0; i < row.knobCount; ++i)
    if (row.knobs[i].paramOffset == param) return &row.knobs[i];
  return nullptr;
}

TEST(FxKnobMapping, EveryKnobAppliesWhatTheTableShowsAtItsEndsAndCentre) {
  const std::vector<Case> cases = Cases();
  // Every knob of the table has its case, and every case its knob.
  int knobs = 0;
  for (const FxKnobRow& row : FxKnobLayout) knobs += row.knobCount;
  EXPECT_EQ(static_cast<int>(cases.size()), knobs);
  for (const Case& c : cases) {
    const FxKnob* knob = KnobOf(c.type, c.param);
    ASSERT_NE(knob, nullptr) << "type " << static_cast<int>(c.type) << " P" << c.param << " has no knob";
    for (const double v : {0.0, 0.5, 1.0}) {
      auto effect = Make(c.type);
      effect->Prepare(kRate);
      effect->SetParam(c.param, v);
      double want = Shown(*knob, v);
      if (c.byLabel) want = std::strtod(knob->choices[static_cast<size_t>(want)], nullptr);
      const double got = c.applied(*effect);
      EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want)))
          << FxKnobLayout[static_cast<int>(c.type)].key << " " << knob->key << " at " << v;
    }
  }
}

}  // namespace
}  // namespace qrvn::dsp
