/*
 * Follows parameter changes from the plugin to the renderer, the voice engine, the effect chain
 * and the web view. Gains, the requested voice count and the analog switch can be read right after
 * SetReal(). Voice parameters and master tune wait for the next RunBlock(), and effect types and
 * bypasses are read after a block too. A type change also asks for a fade, which survives only if
 * sound is playing, so the fade tests play a note first. A reset applies all parameters in one go.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "kit/recording_web_view.h"
#include "quorvane_test_support.h"

namespace qrvn {
namespace {

using testing::NoteOn;
using testing::QuorvaneFixture;
using testing::RunBlock;
using testing::SetReal;

class QuorvaneParamApply : public QuorvaneFixture {};

TEST_F(QuorvaneParamApply, MasterAndPatchVolumeGains) {
  auto p = MakePrepared();
  EXPECT_NEAR(p->Renderer().MasterGain(), std::pow(10.0, 4.0 / 20.0), 1e-12);  // 0 dB plays 4 dB hot
  EXPECT_NEAR(p->Renderer().CurrentGain(), std::pow(10.0, 4.0 / 20.0), 1e-12);  // no ramp after a reset
  struct Case {
    double masterDb, patchDb, master, target;
  };
  // The master gain includes the extra 4 dB and the target multiplies in the patch gain. In the
  // third row 12 + 4 = 16 dB gives 10^0.8, and 16 - 12 = 4 dB gives 10^0.2. In the last, -30 + 4 =
  // -26 dB and then -26 + 6 = -20 dB.
  const Case cases[] = {
      {0.0, 0.0, std::pow(10.0, 0.2), std::pow(10.0, 0.2)},
      {-4.0, 0.0, 1.0, 1.0},
      {12.0, -12.0, std::pow(10.0, 0.8), std::pow(10.0, 0.2)},
      {-30.0, 6.0, std::pow(10.0, -1.3), std::pow(10.0, -1.0)},
  };
  for (const Case& c : cases) {
    SetReal(*p, kParamMasterVolume, c.masterDb);
    SetReal(*p, kParamPatchVolume, c.patchDb);
    EXPECT_NEAR(p->Renderer().MasterGain(), c.master, 1e-12);
    EXPECT_NEAR(p->Renderer().PatchGain(), std::pow(10.0, c.patchDb / 20.0), 1e-12);
    EXPECT_NEAR(p->Renderer().TargetGain(), c.target, 1e-12);
  }
}

// A row appended to the table without a case of its own would be silently
// dropped by every restored state and reset.
TEST_F(QuorvaneParamApply, EveryRowParameterHasACase) {
  auto p = MakePrepared();
  for (int32_t i = 0; i < kNumMappableParams; ++i) {
    if (IsEffectSettingParam(i)) continue;
    // The return value tells whether the index has a case. EXPECT lets the loop go on, so one run
    // names every missing row.
    EXPECT_TRUE(p->ApplyParameter(i)) << "parameter " << i << " (\"" << p->GetParam(i)->GetName()
                                      << "\") has no case in Quorvane::ApplyParameter";
  }
}

TEST_F(QuorvaneParamApply, GainGlidesToTheTarget) {
  auto p = MakePrepared(48000.0, 480);
  SetReal(*p, kParamMasterVolume, -4.0);  // unity
  const double before = p->Renderer().CurrentGain();
  std::vector<double> out;
  RunBlock(*p, 480, out);  // one time constant (10 ms)
  // After one time constant a share of e^-1 of the distance is left: from about 1.585 the gain
  // falls to about 1 + 0.585 * 0.368 = 1.215.
  const double expected = 1.0 + (before - 1.0) * std::exp(-1.0);
  EXPECT_NEAR(p->Renderer().CurrentGain(), expected, 1e-3);
  // After 31 time constants a pure exponential would still be about 2e-14 away. The exact
  // comparison therefore needs the glide to settle on its target.
  for (int k = 0; k < 30; ++k) RunBlock(*p, 480, out);
  EXPECT_EQ(p->Renderer().CurrentGain(), 1.0);
}

TEST_F(QuorvaneParamApply, MasterTuneReachesTheEngineAtTheNextBlock) {
  auto p = MakePrepared();
  SetReal(*p, kParamMasterTune, 63);
  // 64 steps make 100 cents: 63 * 100 / 64 = 98.4375, and -64 gives exactly -100.
  EXPECT_EQ(p->GetMasterTuneCents(), 98.4375);
  EXPECT_EQ(p->Renderer().SingleVoice().MasterTune(), 0.0);  // the audio thread owns the engine
  std::vector<double> out;
  RunBlock(*p, 64, out);
  EXPECT_EQ(p->Renderer().SingleVoice().MasterTune(), 98.4375);
  SetReal(*p, kParamMasterTune, -64);
  RunBlock(*p, 64, out);
  EXPECT_EQ(p->Renderer().SingleVoice().MasterTune(), -100.0);
}

TEST_F(QuorvaneParamApply, VoiceParametersAreHandedToTheAudioThread) {
  auto p = MakePrepared();
  SetReal(*p, 7, 50);   // OP1 Output
  SetReal(*p, 76, 4.4);  // Algorithm, rounded
  // Still the default: the new value waits for the audio thread, which takes it over in the next
  // block.
  EXPECT_EQ(p->Renderer().SingleVoice().Voice()[7], 99);
  std::vector<double> out;
  RunBlock(*p, 64, out);
  EXPECT_EQ(p->Renderer().SingleVoice().Voice()[7], 50);
  EXPECT_EQ(p->Renderer().SingleVoice().Voice()[76], 4);
  // A reset re-applies every parameter to the fresh engine.
  p->HostReset(48000.0, 64);
  EXPECT_EQ(p->Renderer().SingleVoice().Voice()[7], 50);
}

TEST_F(QuorvaneParamApply, EffectTypeChangeFadesAndLoadsTheKnobs) {
  auto p = MakePrepared(48000.0, 64);
  std::vector<double> out;
  const kit::IMidiMsg note[] = {NoteOn(0, 69)};
  // The note has to sound before the type changes, because a fade asked for during silence is
  // dropped.
  RunBlock(*p, 64, out, note);
  RunBlock(*p, 64, out);  // sounding
  SetReal(*p, FxTypeParam(1), 4);  // slot 2: Delay
  // 480 samples are 10 ms at 48 kHz.
  EXPECT_EQ(p->Renderer().FadeLength(), 480);
  EXPECT_EQ(p->Renderer().FadeRemaining(), 480);
  RunBlock(*p, 64, out);
  EXPECT_EQ(p->Renderer().Chain().Slot(1).Type(), 4);
  // The fade counts down by the samples rendered. The new type is already in place while 416
  // samples of the fade remain.
  EXPECT_EQ(p->Renderer().FadeRemaining(), 480 - 64);

  for (int k = 0; k < 8; ++k) SetReal(*p, FxKnobParam(1, k), 0.1 * (k + 1));
  SetReal(*p, FxTypeParam(1), 10);  // Reverb
  RunBlock(*p, 64, out);
  EXPECT_EQ(p->Renderer().Chain().Slot(1).Type(), 10);
  // The slot must point at its own instance for the new type, not merely report the new number.
  EXPECT_EQ(p->Renderer().Chain().Slot(1).Active(), p->Renderer().Chain().Slot(1).EffectForType(10));

  SetReal(*p, FxTypeParam(0), 14);  // "(reserved)" acts as Off
  RunBlock(*p, 64, out);
  EXPECT_EQ(p->Renderer().Chain().Slot(0).Type(), 0);
  EXPECT_EQ(p->Renderer().Chain().Slot(0).Active(), nullptr);
}

// While the output is silent a type change needs no fade: one asked for is
// dropped before it starts, so it cannot cut into the notes that follow. A
// fade already running goes on through the silence it makes.
TEST_F(QuorvaneParamApply, AFadeAskedForWhileSilentIsDropped) {
  auto p = MakePrepared(48000.0, 64);
  std::vector<double> out;
  // No note has been played, so the output is silent: the type still changes, but no fade is left
  // after the block.
  SetReal(*p, FxTypeParam(1), 4);
  RunBlock(*p, 64, out);
  EXPECT_EQ(p->Renderer().Chain().Slot(1).Type(), 4);
  EXPECT_EQ(p->Renderer().FadeRemaining(), 0);

  const kit::IMidiMsg note[] = {NoteOn(0, 69)};
  RunBlock(*p, 64, out, note);
  RunBlock(*p, 64, out);
  p->Renderer().StartFade(480);
  // Four blocks are 256 of the 480 samples, just past the midpoint at 240.
  for (int b = 0; b < 4; ++b) RunBlock(*p, 64, out);  // into the fade's silent middle
  p->Renderer().StartFade(1920);  // lengthened there: still running
  RunBlock(*p, 64, out);
  // The new length replaces the 224 samples that were left, and one block takes 64 off it. Had the
  // silence dropped the fade, this would be 0.
  EXPECT_EQ(p->Renderer().FadeRemaining(), 1920 - 64);
}

TEST_F(QuorvaneParamApply, BypassesFollowTheirParameters) {
  auto p = MakePrepared();
  SetReal(*p, FxTypeParam(2), 7);
  SetReal(*p, kParamFxBypassFirst + 2, 1);
  SetReal(*p, kParamFxMasterBypass, 1);
  std::vector<double> out;
  // One block is enough to carry the type and both bypass changes.
  RunBlock(*p, 64, out);
  EXPECT_TRUE(p->Renderer().Chain().Slot(2).Bypassed());
  EXPECT_TRUE(p->Renderer().Chain().MasterBypassed());
  SetReal(*p, kParamFxBypassFirst + 2, 0);
  SetReal(*p, kParamFxMasterBypass, 0);
  RunBlock(*p, 64, out);
  EXPECT_FALSE(p->Renderer().Chain().Slot(2).Bypassed());
  EXPECT_FALSE(p->Renderer().Chain().MasterBypassed());
}

TEST_F(QuorvaneParamApply, PolyphonyIsAppliedAtTheStartOfABlock) {
  auto p = MakePrepared();
  EXPECT_EQ(p->Renderer().RequestedVoices(), 16);
  EXPECT_EQ(p->Renderer().AppliedVoices(), 8);  // the first block applies it
  std::vector<double> out;
  RunBlock(*p, 64, out);
  EXPECT_EQ(p->Renderer().AppliedVoices(), 16);
  EXPECT_EQ(p->Renderer().SingleVoice().VoiceCount(), 16);
  // The value is a choice from 0 to 3 and stands for 8 * (value + 1) voices, so 2 means 24.
  struct Case {
    double value;
    int voices;
  };
  for (const Case c : {Case{3, 32}, Case{0, 8}, Case{2, 24}, Case{1, 16}}) {
    SetReal(*p, kParamPolyphony, c.value);
    EXPECT_EQ(p->GetPolyphonyVoices(), c.voices);
    // The request is visible at once; the applied count and the engine's voice count follow only
    // with the block.
    EXPECT_EQ(p->Renderer().RequestedVoices(), c.voices);
    RunBlock(*p, 64, out);
    EXPECT_EQ(p->Renderer().AppliedVoices(), c.voices);
    EXPECT_EQ(p->Renderer().SingleVoice().VoiceCount(), c.voices);
  }
}

TEST_F(QuorvaneParamApply, AnalogOutSwitch) {
  auto p = MakePrepared();
  EXPECT_TRUE(p->Renderer().AnalogOut());
  SetReal(*p, kParamAnalogOut, 0);
  // Read without running a block: the switch takes effect directly.
  EXPECT_FALSE(p->Renderer().AnalogOut());
}

TEST_F(QuorvaneParamApply, ParamRealValueMessageBytes) {
  auto p = MakePrepared();
  kit::RecordingWebView view;
  p->AttachWebView(&view);
  SetReal(*p, kParamMasterTune, 12);
  SetReal(*p, kParamMasterVolume, -7.5);
  const auto msgs = view.ArbitraryMessages(207);
  ASSERT_EQ(msgs.size(), 2u);
  // A little-endian 32-bit index, then a little-endian double. 12.0 is 0x4028000000000000, so only
  // its last two bytes, 0x28 and 0x40, are not zero.
  const uint8_t expected[12] = {105, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x28, 0x40};  // 105, 12.0
  ASSERT_EQ(msgs[0].data.size(), 12u);
  EXPECT_EQ(std::memcmp(msgs[0].data.data(), expected, 12), 0);
  int32_t index = 0;
  double real = 0.0;
  std::memcpy(&index, msgs[1].data.data(), 4);
  std::memcpy(&real, msgs[1].data.data() + 4, 8);
  EXPECT_EQ(index, 104);
  EXPECT_EQ(real, -7.5);
  EXPECT_FALSE(p->GetStatusDirty());
  SetReal(*p, kParamPolyphony, 3);  // the page's polyphony change also refreshes the status
  EXPECT_TRUE(p->GetStatusDirty());
  view.Clear();
  // kNumParams is the first index past the end and -1 lies before the start; neither may produce a
  // message.
  p->OnParamChangeUI(kNumParams, kit::EParamSource::kUI);
  p->OnParamChangeUI(-1, kit::EParamSource::kUI);
  EXPECT_TRUE(view.ArbitraryMessages(207).empty());
  // The view is declared after the plugin and so is destroyed before it. Detaching keeps the
  // plugin from holding a pointer to a dead view.
  p->DetachWebView();
}

TEST_F(QuorvaneParamApply, EffectEditWithoutPerformanceNeverRaisesStatus) {
  auto p = MakePrepared();
  SetReal(*p, FxKnobParam(0, 3), 0.7);
  SetReal(*p, kParamPatchVolume, 3);
  EXPECT_FALSE(p->GetStatusDirty());
}

TEST_F(QuorvaneParamApply, ResetAppliesEveryParameterAndAsksForAResend) {
  auto p = MakePrepared();
  // The values go straight into the parameter objects, and the single OnParamReset() has to carry
  // all of them onward.
  p->GetParam(kParamMasterVolume)->Set(-4.0);
  p->GetParam(7)->Set(20.0);
  p->GetParam(kParamCcMapFirst + 7)->Set(21.0);
  p->OnParamReset(kit::EParamSource::kPreset);
  EXPECT_TRUE(p->GetResendAllParams());
  // -4 dB cancels the built-in 4 dB, leaving a gain of exactly 1. Gain and CC map are current at
  // once, while voice parameter 7 needs the block below.
  EXPECT_EQ(p->Renderer().MasterGain(), 1.0);
  EXPECT_EQ(p->Midi().GetCcMapEntry(7), 21);
  std::vector<double> out;
  RunBlock(*p, 64, out);
  EXPECT_EQ(p->Renderer().SingleVoice().Voice()[7], 20);
}

TEST_F(QuorvaneParamApply, OutOfRangeIndexesAreIgnored) {
  auto p = MakePrepared();
  p->OnParamChange(322);
  p->OnParamChange(-1);
  p->ApplyParameter(500);
  p->ApplyEffectParameter(106);
  p->ApplyEffectParameter(152);
  // A fade running here would mean that one of these indexes had been taken for an effect type.
  EXPECT_EQ(p->Renderer().FadeRemaining(), 0);
}

}  // namespace
}  // namespace qrvn
