// Mapped controllers on the audio thread: takeover, preset steps, learn
// captures, Performance fields and the built-in meanings they suppress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/fx_knob_layout.h"
#include "plugin/midi/knob_takeover.h"
#include "quorvane_test_support.h"

namespace qrvn {
namespace {

using testing::Cc;
using testing::NoteOn;
using testing::RunBlock;

class MidiControl : public testing::QuorvaneFixture {
 protected:
  void SetUp() override {
    testing::QuorvaneFixture::SetUp();
    p = MakePrepared();
  }
  void Send(std::initializer_list<kit::IMidiMsg> msgs) {
    std::vector<kit::IMidiMsg> v(msgs);
    std::vector<double> out;
    RunBlock(*p, 64, out, v);
  }
  std::vector<int32_t> Steps() {
    std::vector<int32_t> s;
    int32_t v = 0;
    while (p->Midi().PopPresetStep(v)) s.push_back(v);
    return s;
  }
  std::vector<PerfFieldCcMove> Moves() {
    std::vector<PerfFieldCcMove> m;
    PerfFieldCcMove e;
    while (p->Midi().PopPerfFieldCcMove(e)) m.push_back(e);
    return m;
  }
  std::unique_ptr<Quorvane> p;
};

struct TakeoverStep {
  int32_t cc;
  bool apply;
  double value;
};

// Runs the steps against a target that follows every applied value.
void RunTakeover(int32_t mode, double start, const std::vector<TakeoverStep>& steps) {
  KnobTakeoverState s;
  double current = start;
  for (const auto& step : steps) {
    const KnobTakeoverResult r = ApplyKnobTakeover(s, mode, step.cc, current);
    EXPECT_EQ(r.apply, step.apply) << "mode " << mode << " cc " << step.cc;
    if (r.apply) {
      EXPECT_NEAR(r.value, step.value, 1e-12) << "mode " << mode << " cc " << step.cc;
      current = r.value;
      s.lastApplied = r.value;
    }
  }
}

TEST(KnobTakeover, JumpPickupAndScaling) {
  RunTakeover(kKnobModeJump, 0.2, {{127, true, 1.0}});
  // 0.5 is 63.5 on the CC scale: caught only once the knob passes it.
  RunTakeover(kKnobModePickup, 0.5,
              {{10, false, 0}, {30, false, 0}, {60, false, 0}, {70, true, 70 / 127.0}, {80, true, 80 / 127.0}});
  // The first value only arms; then the remaining travel maps onto the remaining range.
  RunTakeover(kKnobModeScaling, 0.5, {{100, false, 0}, {50, true, 0.25}, {127, true, 1.0}, {127, false, 0}});
  RunTakeover(7, 0.5, {{0, false, 0}, {127, false, 0}});
}

TEST(KnobTakeover, ScalingTakesANewAnchorWhenTheTargetMovedElsewhere) {
  KnobTakeoverState s;
  ApplyKnobTakeover(s, kKnobModeScaling, 100, 0.5);
  KnobTakeoverResult r = ApplyKnobTakeover(s, kKnobModeScaling, 50, 0.5);
  ASSERT_TRUE(r.apply);
  s.lastApplied = r.value;
  // The page moved the target to 0.8: the next move scales from there.
  r = ApplyKnobTakeover(s, kKnobModeScaling, 25, 0.8);
  ASSERT_TRUE(r.apply);
  EXPECT_NEAR(r.value, 0.8 + (25.0 - 50.0) / 50.0 * 0.8, 1e-12);
}

TEST_F(MidiControl, MappedParameterFollowsTheKnobModeAndReachesThePage) {
  p->Midi().SetParamCc(104, 20);  // Master Volume
  testing::SetReal(*p, 104, p->GetParam(104)->FromNormalized(0.2));
  kit::PluginBase::ParamMove e;
  while (p->PopParamMove(e)) {
  }
  p->Midi().SetKnobMode(kKnobModeJump);
  Send({Cc(0, 20, 127)});
  EXPECT_DOUBLE_EQ(p->GetParam(104)->GetNormalized(), 1.0);
  ASSERT_TRUE(p->PopParamMove(e));
  EXPECT_EQ(e.paramIdx, 104);
  EXPECT_DOUBLE_EQ(e.normalized, 1.0);
  EXPECT_DOUBLE_EQ(p->Midi().GetCcTakeover(104).lastApplied, 1.0);

  // Scaling takeover (0.5, then CC 100 and 50, then 127) on a finely stepped knob (FX 1 P0 of a chorus).
  testing::SetReal(*p, FxTypeParam(0), 1);
  testing::SetReal(*p, FxKnobParam(0, 0), 0.5);
  p->Midi().SetParamCc(FxKnobParam(0, 0), 21);
  p->Midi().SetKnobMode(99);  // unknown modes act as scaling
  Send({Cc(0, 21, 100), Cc(1, 21, 50)});
  EXPECT_NEAR(p->GetParam(FxKnobParam(0, 0))->Value(), 0.25, 1e-9);
  Send({Cc(0, 21, 127)});
  EXPECT_NEAR(p->GetParam(FxKnobParam(0, 0))->Value(), 1.0, 1e-9);
}

TEST_F(MidiControl, BuiltInMeaningIsSuppressedByAnyMapping) {
  Send({Cc(0, 7, 0)});
  EXPECT_EQ(p->Renderer().Display().singleVolume.load(), 0.0);
  Send({Cc(0, 7, 127)});
  EXPECT_EQ(p->Renderer().Display().singleVolume.load(), 1.0);

  p->Midi().SetActionCc(1, 7);  // an action mapping counts too
  Send({Cc(0, 7, 0)});
  EXPECT_EQ(p->Renderer().Display().singleVolume.load(), 1.0);
  p->Midi().SetActionCc(1, -1);
  p->Midi().SetPerformanceFieldCc(5, 7);  // and a Performance field, although single mode plays
  Send({Cc(0, 7, 0)});
  EXPECT_EQ(p->Renderer().Display().singleVolume.load(), 1.0);
  EXPECT_TRUE(Moves().empty());
  p->Midi().SetPerformanceFieldCc(5, -1);
  Send({Cc(0, 7, 0)});
  EXPECT_EQ(p->Renderer().Display().singleVolume.load(), 0.0);
}

TEST_F(MidiControl, PresetStepsOnRisingEdgesOnly) {
  p->Midi().SetActionCc(1, 64);  // presetNext on the sustain pedal
  p->Midi().SetActionCc(0, 21);
  Send({Cc(0, 64, 0), Cc(1, 64, 127), Cc(2, 64, 127), Cc(3, 64, 0), Cc(4, 64, 100)});
  EXPECT_EQ(Steps(), (std::vector<int32_t>{1, 1}));
  Send({Cc(0, 21, 64)});  // the first value seen counts as a rise from below
  EXPECT_EQ(Steps(), (std::vector<int32_t>{-1}));
  // Sustain no longer acts while CC 64 is mapped.
  Send({NoteOn(0, 60), Cc(1, 64, 127)});
  EXPECT_EQ(p->Renderer().SingleVoice().Part().sustainPedal, 0);
}

TEST_F(MidiControl, LearnCapturesInsteadOfDriving) {
  p->Midi().SetParamCc(104, 20);
  const double before = p->GetParam(104)->Value();
  p->Midi().HandleMidiLearnRequest(R"({"op":"setActive","active":true})");
  Send({Cc(0, 20, 0)});  // no target selected: nothing, and nothing driven
  LearnCapture c;
  EXPECT_FALSE(p->Midi().PopLearnCapture(c));
  EXPECT_EQ(p->GetParam(104)->Value(), before);

  p->Midi().HandleMidiLearnRequest(R"({"op":"selectTarget","paramIdx":10001})");
  Send({Cc(0, 20, 0), Cc(1, 120, 5)});
  ASSERT_TRUE(p->Midi().PopLearnCapture(c));
  EXPECT_EQ(c.target, 10001);
  EXPECT_EQ(c.cc, 20);
  EXPECT_FALSE(p->Midi().PopLearnCapture(c));  // 120 and above cannot be learned
  EXPECT_EQ(p->GetParam(104)->Value(), before);
}

TEST_F(MidiControl, AllNotesOffActsEvenWhileLearning) {
  p->Midi().HandleMidiLearnRequest(R"({"op":"setActive","active":true})");
  p->Midi().HandleMidiLearnRequest(R"({"op":"selectTarget","paramIdx":3})");
  Send({NoteOn(0, 60), NoteOn(0, 64)});
  Send({Cc(0, 123, 0)});
  for (int v = 0; v < 32; ++v) EXPECT_FALSE(p->Renderer().SingleVoice().Slot(v).Busy()) << v;
  LearnCapture c;
  EXPECT_FALSE(p->Midi().PopLearnCapture(c));
}

// The single-voice engine's channel mode messages, from the MIDI input:
// All Sound Off silences at once, Reset All Controllers brings the wheel,
// the bend and the pedal back to rest and shows them so.
TEST_F(MidiControl, AllSoundOffAndResetAllControllersInSingleVoiceMode) {
  Send({Cc(0, 1, 127), kit::IMidiMsg(0, 0xE0, 0, 127), Cc(0, 64, 127), NoteOn(0, 60), NoteOn(0, 64)});
  std::vector<double> out;
  for (int i = 0; i < 20; ++i) RunBlock(*p, 64, out);
  EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.01);
  Send({Cc(0, 121, 0)});
  const PartState& part = p->Renderer().SingleVoice().Part();
  EXPECT_EQ(part.modWheel, 0.0);
  EXPECT_EQ(part.pitchBend, 0.0);
  EXPECT_EQ(part.sustainPedal, 0);
  EXPECT_EQ(p->Renderer().Display().modWheel.load(), 0.0);
  EXPECT_EQ(p->Renderer().Display().pitchBend.load(), 0.0);
  Send({Cc(0, 120, 0)});
  for (int v = 0; v < 32; ++v) EXPECT_FALSE(p->Renderer().SingleVoice().Slot(v).Busy()) << v;
  // The voices stop at once; the output stage settles within a few ms.
  for (int b = 0; b < 16; ++b) RunBlock(*p, 64, out);
  out.clear();
  RunBlock(*p, 64, out);
  double peak = 0;
  for (double x : out) peak = std::max(peak, std::fabs(x));
  EXPECT_LT(peak, 1e-3);  // 60 dB down: the output stage's own floor
}

TEST_F(MidiControl, PerformanceFields) {
  PerformanceRecord perf;
  perf.pans[0] = 0;
  perf.pced.parts[1].output = 3;
  p->Midi().SetKnobMode(kKnobModeJump);
  p->Midi().SetPerformanceFieldCc(0 * 4 + kPerfFieldPan, 30);
  p->Midi().SetPerformanceFieldCc(1 * 4 + kPerfFieldMute, 31);
  p->Midi().SetPerformanceFieldCc(2 * 4 + kPerfFieldSolo, 32);
  p->Midi().SetPerformanceFieldCc(3 * 4 + kPerfFieldVolume, 33);

  // 64 / 127 x 200 = 100.8 rounds to 101; 63 / 127 x 200 = 99.2 rounds to 99.
  p->Midi().HandleMappedCc(30, 64, &perf);
  p->Midi().HandleMappedCc(30, 63, &perf);
  perf.pans[0] = 1;  // pan + 100 = 101 equals the result: nothing
  p->Midi().HandleMappedCc(30, 64, &perf);
  EXPECT_EQ(p->Midi().GetMidiMapTables().fields[0], 30);
  auto m = Moves();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].value, 101);
  EXPECT_EQ(m[1].value, 99);

  p->Midi().HandleMappedCc(31, 127, &perf);  // mute on while sounding
  p->Midi().HandleMappedCc(31, 0, &perf);    // mute off while sounding: nothing
  p->Midi().HandleMappedCc(33, 127, &perf);  // volume already 99: nothing
  p->Midi().HandleMappedCc(33, 0, &perf);
  m = Moves();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].part, 1);
  EXPECT_EQ(m[0].field, kPerfFieldMute);
  EXPECT_EQ(m[0].value, 1);
  EXPECT_EQ(m[1].part, 3);
  EXPECT_EQ(m[1].field, kPerfFieldVolume);
  EXPECT_EQ(m[1].value, 0);

  p->SetSoloPart(2);
  p->Midi().HandleMappedCc(32, 127, &perf);
  EXPECT_TRUE(Moves().empty());
  p->Midi().HandleMappedCc(32, 0, &perf);
  p->SetSoloPart(-1);
  p->Midi().HandleMappedCc(32, 127, &perf);
  m = Moves();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].value, -1);
  EXPECT_EQ(m[1].value, 2);

  // Without a playing Performance the fields rest.
  p->Midi().HandleMappedCc(31, 127, nullptr);
  EXPECT_TRUE(Moves().empty());
}

TEST_F(MidiControl, EffectKnobFollowsTheLayoutOfTheSlotsEffect) {
  testing::SetReal(*p, FxTypeParam(0), 4);  // Delay
  testing::SetReal(*p, FxKnobParam(0, 0), 0);
  EXPECT_EQ(p->Midi().ResolveFxKnobParam(FxKnobParam(0, 1)), 109);
  testing::SetReal(*p, FxKnobParam(0, 0), 1);
  EXPECT_EQ(p->Midi().ResolveFxKnobParam(FxKnobParam(0, 1)), 110);
  EXPECT_EQ(p->Midi().ResolveFxKnobParam(FxTypeParam(0)), -1);
  EXPECT_EQ(p->Midi().ResolveFxKnobParam(FxKnobParam(0, 7)), -1);  // only seven knobs shown
  testing::SetReal(*p, FxTypeParam(1), 0);
  EXPECT_EQ(p->Midi().ResolveFxKnobParam(FxKnobParam(1, 0)), -1);  // Off shows nothing

  p->Midi().SetKnobMode(kKnobModeJump);
  p->Midi().SetParamCc(FxKnobParam(0, 1), 40);
  const double p1 = p->GetParam(109)->Value();
  Send({Cc(0, 40, 127)});
  EXPECT_EQ(p->GetParam(109)->Value(), p1);
  EXPECT_DOUBLE_EQ(p->GetParam(110)->GetNormalized(), 1.0);

  // A mapped type parameter is driven directly.
  p->Midi().SetParamCc(FxTypeParam(0), 41);
  Send({Cc(0, 41, 0)});
  EXPECT_EQ(p->GetParam(FxTypeParam(0))->Value(), 0.0);
}


// Every type of the effect registry: with its knobs at their defaults, "FX n
// Pk" drives the k-th knob shown (a controller sent to it moves that knob),
// and a position past the last shown knob drives nothing.
TEST_F(MidiControl, AMappedEffectKnobResolvesForEveryType) {
  constexpr int32_t kSlot = 2;
  p->Midi().SetKnobMode(kKnobModeJump);
  for (int32_t k = 0; k < dsp::kNumFxParams; ++k) p->Midi().SetParamCc(FxKnobParam(kSlot, k), 20 + k);
  for (int32_t type = 1; type <= dsp::kNumEffectTypes; ++type) {
    const dsp::FxKnobRow& row = *dsp::FxKnobRowOf(type);
    testing::SetReal(*p, FxTypeParam(kSlot), type);
    double knobs[dsp::kNumFxParams] = {};
    for (int32_t k = 0; k < row.knobCount; ++k) knobs[row.knobs[k].paramOffset] = row.knobs[k].defaultValue;
    for (int32_t j = 0; j < dsp::kNumFxParams; ++j) p->GetParam(FxKnobParam(kSlot, j))->SetNormalized(knobs[j]);
    std::vector<int32_t> shown;
    for (int32_t k = 0; k < row.knobCount; ++k)
      if (dsp::FxKnobVisible(type, k, knobs)) shown.push_back(FxKnobParam(kSlot, row.knobs[k].paramOffset));
    ASSERT_FALSE(shown.empty()) << dsp::EffectTypeName(type);
    for (int32_t k = 0; k < dsp::kNumFxParams; ++k) {
      const int32_t expected = k < static_cast<int32_t>(shown.size()) ? shown[static_cast<size_t>(k)] : -1;
      EXPECT_EQ(p->Midi().ResolveFxKnobParam(FxKnobParam(kSlot, k)), expected) << dsp::EffectTypeName(type) << " P" << k;
    }
    // The last knob shown: turning it must not hide it.
    const int32_t last = static_cast<int32_t>(shown.size()) - 1;
    const int32_t target = shown.back();
    const double before = p->GetParam(target)->GetNormalized();
    const int32_t value = before > 0.5 ? 0 : 127;
    Send({Cc(0, 20 + last, value)});
    EXPECT_DOUBLE_EQ(p->GetParam(target)->GetNormalized(), value == 0 ? 0.0 : 1.0) << dsp::EffectTypeName(type);
  }
}

}  // namespace
}  // namespace qrvn
