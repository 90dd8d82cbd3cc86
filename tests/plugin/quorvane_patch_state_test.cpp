/*
 * Drives the patch state of a prepared plug-in from the UI side and checks what lands in the
 * parameters. The tests set parameters to values that differ from the expected result, load a
 * voice document, apply Performance effects or restore a snapshot, and then read the parameters
 * back. Loads also fill a map of applied values, keyed by parameter index as text and holding
 * normalized values, whose size shows which groups were touched. The chain lock must be on before
 * a load to shield the effects and Patch Volume. The effects of the single voice are parked when a
 * Performance's effects arrive and return with SelectSingle.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugin/quorvane_test_support.h"
#include "presets/voice_document.h"

namespace qrvn::testing {
namespace {

using nlohmann::json;

using PatchState = QuorvaneFixture;

// Looks at a fixed 32 slots, the highest Polyphony choice, whatever polyphony is set at the
// moment.
bool AnyVoiceBusy(const Quorvane& p) {
  for (int v = 0; v < 32; ++v)
    if (p.Renderer().SingleVoice().Slot(v).Busy()) return true;
  return false;
}

TEST_F(PatchState, EmptyVoiceSetsTheVoiceToItsDefaultsAndPatchVolume) {
  auto p = MakePrepared();
  SetReal(*p, OperatorParamIndex(1, kOpAttackRate), 3);
  SetReal(*p, kParamPatchVolume, 6.0);
  AppliedValues applied = json::object();
  p->Patch().ApplyVoiceDocument(json::parse(R"({"voice": {}})"), applied);
  // 104 voice parameters plus Patch Volume; the document has no "effects", so no effect parameter
  // is listed.
  EXPECT_EQ(applied.size(), 105u);
  for (int i = 0; i < kVoiceParamCount; ++i) {
    ASSERT_TRUE(applied.contains(std::to_string(i))) << i;
    EXPECT_EQ(Real(*p, i), VoiceParamDefault(i)) << i;
  }
  EXPECT_TRUE(applied.contains("106"));
  EXPECT_EQ(Real(*p, kParamPatchVolume), 0.0);
  // A "voice" that is no object counts as an empty one.
  SetReal(*p, kVpAlgorithm, 5);
  p->Patch().ApplyVoiceDocument(json::parse(R"({"voice": [1, 2]})"), applied);
  EXPECT_EQ(p->Patch().GetVoiceParams(), kInitVoiceParams);
}

TEST_F(PatchState, VoiceValuesAreRoundedAndClampedByTheParameters) {
  auto p = MakePrepared();
  const int ar = OperatorParamIndex(1, kOpAttackRate);
  // Rounding comes with the clamp to 0..31: 30.5 rounds up to 31, 31.6 must not end at 32, and -5
  // stops at 0.
  const struct {
    double in;
    double want;
  } cases[] = {{40, 31}, {30.5, 31}, {31.6, 31}, {-5, 0}, {12, 12}};
  for (const auto& c : cases) {
    AppliedValues applied = json::object();
    p->Patch().ApplyVoiceDocument(json{{"voice", {{"op1.attack_rate", c.in}}}}, applied);
    EXPECT_EQ(Real(*p, ar), c.want) << c.in;
    // The map holds the value as a fraction of the range, taken after the clamp: an input of 40 is
    // reported as 31 / 31, not 40 / 31.
    EXPECT_DOUBLE_EQ(applied[std::to_string(ar)].get<double>(), c.want / 31.0) << c.in;
  }
  // Received values: clamped, index checked.
  p->Patch().SetVoiceParam(0, 1000);
  EXPECT_EQ(Real(*p, 0), 1.0);
  const double masterVolume = Real(*p, kParamMasterVolume);
  // Index 104 is the first one past the voice parameters, so the call must be ignored; clamping
  // alone would have moved Master Volume to its minimum of -30.
  p->Patch().SetVoiceParam(104, -1000);
  EXPECT_EQ(Real(*p, kParamMasterVolume), masterVolume);
}

TEST_F(PatchState, EffectsAndPatchVolumeFollowTheChainLock) {
  auto p = MakePrepared();
  const int p0 = FxKnobParam(0, 0);
  const int p1 = FxKnobParam(0, 1);
  // Neither value is a default, so a reset that should not happen would be seen.
  SetReal(*p, p1, 0.4);
  SetReal(*p, kParamPatchVolume, -3.0);
  AppliedValues applied = json::object();
  // {} leaves the effects alone; the missing "patch" returns Patch Volume to 0 dB.
  p->Patch().ApplyVoiceDocument(json::parse(R"({"voice": {}, "effects": {}})"), applied);
  EXPECT_DOUBLE_EQ(Real(*p, p1), 0.4);
  EXPECT_EQ(Real(*p, kParamPatchVolume), 0.0);
  // A partial object: the rest take their defaults; numbers are clamped.
  p->Patch().ApplyVoiceDocument(json::parse(R"({"effects": {"fx1.p0": 1.7}, "patch": {"volumeDb": 40}})"), applied);
  EXPECT_EQ(Real(*p, p0), 1.0);
  EXPECT_EQ(Real(*p, p1), 0.0);
  EXPECT_EQ(Real(*p, kParamPatchVolume), 12.0);

  // From here on the lock is set, and the 12 dB left by the load above is what Patch Volume must
  // keep.
  SetReal(*p, kParamFxChainLock, 1);
  SetReal(*p, p1, 0.25);
  applied = json::object();
  p->Patch().ApplyVoiceDocument(json::parse(R"({"effects": {"fx1.p1": 0.9}, "patch": {"volumeDb": -6}})"), applied);
  // The document has no "voice", which counts as an empty one: the 104 voice parameters are
  // applied, but neither an effect nor Patch Volume.
  EXPECT_EQ(applied.size(), 104u);
  EXPECT_DOUBLE_EQ(Real(*p, p1), 0.25);
  EXPECT_EQ(Real(*p, kParamPatchVolume), 12.0);
}

TEST_F(PatchState, VoiceLoadSilencesTheOldNotesAtTheNextBlock) {
  auto p = MakePrepared();
  std::vector<double> out;
  const kit::IMidiMsg on[] = {NoteOn(0, 60)};
  RunBlock(*p, 64, out, on);
  // Without a sounding voice the last check would pass without testing anything.
  ASSERT_TRUE(AnyVoiceBusy(*p));
  AppliedValues applied = json::object();
  p->Patch().ApplyVoiceDocument(json::parse(kInitVoiceDocument), applied);
  // The UI thread only asked; the audio thread carries it out.
  EXPECT_TRUE(AnyVoiceBusy(*p));
  RunBlock(*p, 64, out);
  EXPECT_FALSE(AnyVoiceBusy(*p));
}

TEST_F(PatchState, PerformanceEffectsAreParkedOnceAndComeBack) {
  auto p = MakePrepared();
  const int k = FxKnobParam(2, 3);
  SetReal(*p, k, 0.125);
  SetReal(*p, kParamPatchVolume, -2.0);
  // Taken after the edits above: this is the state that must come back at the end.
  const dsp::EffectValues single = p->Patch().GetEffectValues();

  dsp::EffectValues a{}, b{};
  // Within a slot value 0 is the type and the knobs follow, so value 4 here is the knob 3 that k
  // stands for.
  a[dsp::EffectValueIndex(2, 4)] = 0.5;
  b[dsp::EffectValueIndex(2, 4)] = 0.75;
  p->Patch().ApplyPerformanceEffects(a, 3.0, nullptr);
  EXPECT_DOUBLE_EQ(Real(*p, k), 0.5);
  EXPECT_EQ(Real(*p, kParamPatchVolume), 3.0);
  // The second call must not park again: it would store the first Performance's 0.5 over the
  // single voice's 0.125.
  p->Patch().ApplyPerformanceEffects(b, 4.0, nullptr);
  EXPECT_DOUBLE_EQ(Real(*p, k), 0.75);

  AppliedValues applied = json::object();
  p->SelectSingle(&applied);
  EXPECT_EQ(p->Patch().GetEffectValues(), single);
  EXPECT_EQ(Real(*p, kParamPatchVolume), -2.0);
  // 45 effect values and Patch Volume; the voice parameters are not touched by the way back.
  EXPECT_EQ(applied.size(), 46u);
  EXPECT_FALSE(p->Patch().SingleEffectsParked());
}

TEST_F(PatchState, ChainLockKeepsTheLiveEffectsAcrossModes) {
  auto p = MakePrepared();
  SetReal(*p, kParamFxChainLock, 1);
  SetReal(*p, FxKnobParam(0, 0), 0.3);
  const dsp::EffectValues live = p->Patch().GetEffectValues();
  dsp::EffectValues perf{};
  perf[1] = 0.9;
  p->Patch().ApplyPerformanceEffects(perf, 5.0, nullptr);
  // Parking is recorded even though the lock kept the Performance's effects out of the parameters.
  EXPECT_TRUE(p->Patch().SingleEffectsParked());
  EXPECT_EQ(p->Patch().GetEffectValues(), live);
  p->SelectSingle(nullptr);
  EXPECT_EQ(p->Patch().GetEffectValues(), live);
  // The 5.0 dB passed with the Performance must not be left behind.
  EXPECT_EQ(Real(*p, kParamPatchVolume), 0.0);
}

TEST_F(PatchState, JsonFormsOfTheLiveSound) {
  auto p = MakePrepared();
  const json voice = p->Patch().VoiceParamsToJson();
  ASSERT_EQ(voice.size(), 104u);
  for (const auto& [key, value] : voice.items()) EXPECT_TRUE(value.is_number_integer()) << key;
  SetReal(*p, FxTypeParam(0), 15);
  const json fx = p->Patch().EffectsToJson();
  ASSERT_EQ(fx.size(), 45u);
  // Effect values must be written as floating-point numbers even when whole, as 0.0 or the 1.0 of
  // type 15, while voice values are integers.
  for (const auto& [key, value] : fx.items()) EXPECT_TRUE(value.is_number_float()) << key;
  EXPECT_EQ(fx["fx1.type"].get<double>(), 1.0);

  const json doc = p->Patch().MakeVoiceDocument("A long voice name");
  EXPECT_TRUE(IsVoiceDocument(doc));
  // The name is cut to ten characters, spaces included.
  EXPECT_EQ(doc["name"], "A long voi");
  const json fromValues = p->Patch().MakeVoiceDocumentFromValues(kInitVoiceParams, "Init");
  // This document is made from the values passed in, not from the live sound, where the type of FX
  // 1 is 15 at this point.
  EXPECT_EQ(fromValues["effects"]["fx1.type"], 0.0);
  EXPECT_EQ(fromValues["voice"], json::parse(kInitVoiceDocument)["voice"]);
}

// The effect types of a voice document as today's program writes it load
// into the type parameters as those types, and are saved again as written.
TEST_F(PatchState, TheEffectTypesOfTodaysDocumentsLoadUnchanged) {
  auto p = MakePrepared();
  const json doc = json::parse(R"({"format": "com.quorvane.voice", "formatVersion": 1, "kind": "voice",
      "name": "Types", "voice": {}, "patch": {"volumeDb": 0.0},
      "effects": {"fx1.type": 0.6666, "fx2.type": 0.8, "fx3.type": 0.06666666666666667, "fx4.type": 0.9333,
                  "fx5.type": 0.7333333333333333}})");
  AppliedValues applied = json::object();
  p->Patch().ApplyVoiceDocument(doc, applied);
  // A stored fraction times 15 is rounded to the nearest type: 0.6666 * 15 = 9.999 gives 10, and
  // 0.9333 * 15 = 13.9995 gives 14. Cutting off the decimals would load the wrong type.
  const int types[5] = {10, 12, 1, 14, 11};
  const json saved = p->Patch().EffectsToJson();
  for (int32_t s = 0; s < 5; ++s) {
    EXPECT_EQ(p->GetParam(FxTypeParam(s))->Value(), types[s]) << s;
    // What is saved is the exact fraction of the type, so a document with 0.6666 comes back as 10
    // / 15.
    EXPECT_EQ(saved[EffectParamKey(s, 0)].get<double>(), types[s] / 15.0) << s;
  }
}

TEST_F(PatchState, SnapshotRestoresTheSingleVoice) {
  auto p = MakePrepared();
  AppliedValues applied = json::object();
  // Starts as true, so the false expected after the restore is not just the initial value.
  bool isPerformance = true;
  EXPECT_EQ(p->Patch().RestoreSnapshot(applied, isPerformance), "No restore point");

  SetReal(*p, kVpAlgorithm, 4);
  SetReal(*p, FxKnobParam(1, 2), 0.6);
  // Name and path are set before the capture because they belong to the restore point, as
  // CurrentVoiceName shows below.
  p->Patch().SetCurrentVoice("Brass", "Brass/Brass.qvv");
  p->Patch().CaptureSnapshot();
  ASSERT_TRUE(p->Patch().Snapshot().valid);
  EXPECT_FALSE(p->Patch().Snapshot().isPerformance);

  SetReal(*p, kVpAlgorithm, 1);
  SetReal(*p, FxKnobParam(1, 2), 0.1);
  p->Patch().SetCurrentVoice("Other", "Other.qvv");
  EXPECT_EQ(p->Patch().RestoreSnapshot(applied, isPerformance), "");
  EXPECT_FALSE(isPerformance);
  EXPECT_EQ(Real(*p, kVpAlgorithm), 4);
  EXPECT_DOUBLE_EQ(Real(*p, FxKnobParam(1, 2)), 0.6);
  EXPECT_EQ(p->Patch().CurrentVoiceName(), "Brass");
  EXPECT_TRUE(p->Patch().Snapshot().valid);  // can be restored again
  p->Patch().DiscardSnapshot();
  EXPECT_EQ(p->Patch().RestoreSnapshot(applied, isPerformance), "No restore point");
}

}  // namespace
}  // namespace qrvn::testing
