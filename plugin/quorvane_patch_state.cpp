// The patch state: the live sound (voice parameters 0..103, Patch Volume 106,
// effect parameters 107..151) read from and written into the parameters, the
// parking of the single voice's effects while a Performance's are live, and
// the restore point. UI thread.
#include <algorithm>
#include <cmath>
#include <string>

#include "kit/param.h"
#include "plugin/quorvane.h"
#include "library/file_helpers.h"
#include "presets/voice_document.h"

namespace qrvn {

using nlohmann::json;

namespace {
// Length of the fade ApplyVoiceDocument starts before it changes the sound: 40 ms, or 1920 samples
// at 48 kHz.
constexpr double kSoundChangeFadeSeconds = 0.04;

// NaN is tested first because std::clamp would hand it back unchanged. So NaN and -0.2 give 0, and
// 1.7 gives 1.
double Clamp01(double n) { return std::isnan(n) ? 0.0 : std::clamp(n, 0.0, 1.0); }
}  // namespace

// ---- Reading the live sound -------------------------------------------------

VoiceParams Quorvane::GetVoiceParams() const {
  VoiceParams v;
  for (int32_t i = 0; i < kVoiceParamCount; ++i) {
    const VoiceParamDescriptor& d = VoiceParamDescriptorOf(i);
    // A parameter holds a double, so it is rounded before the clamp, halves away from zero: 2.5
    // becomes 3, where a bare cast would give 2.
    const int32_t r = static_cast<int32_t>(kit::RoundHalfAway(GetParam(i)->Value()));
    v[i] = std::clamp<int32_t>(r, d.minimum, d.maximum);
  }
  return v;
}

// Uses the keys ApplyVoiceJson looks up, so a voice written here reads back into the same
// parameters.
json Quorvane::VoiceParamsToJson() const {
  json out = json::object();
  for (int32_t i = 0; i < kVoiceParamCount; ++i)
    out[VoiceParamKey(i)] = static_cast<int32_t>(kit::RoundHalfAway(GetParam(i)->Value()));
  return out;
}

dsp::EffectValues Quorvane::GetEffectValues() const {
  dsp::EffectValues v{};
  // Normalised values in parameter order, slot by slot; SetEffectValues writes them back in the
  // same order, which is what lets a set be parked and restored.
  for (int32_t i = 0; i < dsp::kNumEffectValues; ++i) v[static_cast<size_t>(i)] = GetParam(kParamFxFirst + i)->GetNormalized();
  return v;
}

dsp::EffectValues Quorvane::GetDefaultEffectValues() const {
  dsp::EffectValues v{};
  for (int32_t i = 0; i < dsp::kNumEffectValues; ++i)
    v[static_cast<size_t>(i)] = GetParam(kParamFxFirst + i)->GetDefault(true);
  return v;
}

json Quorvane::EffectsToJson() const { return EffectValuesToJson(GetEffectValues()); }
json Quorvane::DefaultEffectsToJson() const { return EffectValuesToJson(GetDefaultEffectValues()); }

double Quorvane::GetPatchVolumeDb() const { return GetParam(kParamPatchVolume)->Value(); }

bool Quorvane::FxChainLockOn() const { return static_cast<int32_t>(GetParam(kParamFxChainLock)->Value()) != 0; }

// ---- Writing a sound --------------------------------------------------------

void Quorvane::SetParamNormalizedFromUI(int32_t index, double normalized, AppliedValues* applied) {
  SendParameterValueFromUI(index, Clamp01(normalized));
  // Read back after the write, so the caller learns the value the parameter now holds, not the one
  // asked for. The key is the index in decimal, such as "106" for Patch Volume.
  if (applied != nullptr) (*applied)[std::to_string(index)] = GetParam(index)->GetNormalized();
}

void Quorvane::SetVoiceParam(int32_t index, int32_t value) {
  // Any index outside 0..103 is ignored, before the descriptor lookup can see it.
  if (index < kParamVoiceFirst || index > kParamVoiceLast) return;
  const VoiceParamDescriptor& d = VoiceParamDescriptorOf(index);
  const kit::IParam* p = GetParam(index);
  const double n = p->ToNormalized(std::clamp<int32_t>(value, d.minimum, d.maximum));
  SendParameterValueFromUI(index, n);
  // The knob moves now, not at the next timer tick.
  SendParameterValueFromDelegate(index, n, true);
}

int32_t Quorvane::SetVoiceParams(const VoiceParams& values, AppliedValues& applied) {
  for (int32_t i = 0; i < kVoiceParamCount; ++i) {
    const kit::IParam* p = GetParam(i);
    // The clamp works on real values, before the conversion; the one inside
    // SetParamNormalizedFromUI then has only the normalised result to guard.
    SetParamNormalizedFromUI(i, p->ToNormalized(std::clamp<double>(values[i], p->GetMin(), p->GetMax())), &applied);
  }
  return kVoiceParamCount;
}

int32_t Quorvane::ApplyVoiceJson(const json& voice, AppliedValues& applied) {
  for (int32_t i = 0; i < kVoiceParamCount; ++i) {
    const kit::IParam* p = GetParam(i);
    // Every voice parameter gets written: a missing key, a value that is not a number or a voice
    // that is not an object leaves this default, so nothing of the previous voice remains.
    double n = p->GetDefault(true);
    if (voice.is_object()) {
      const auto it = voice.find(VoiceParamKey(i));
      // Voice values are whole numbers: the value lands on the step the engine would round it to.
      if (it != voice.end() && it->is_number() && !std::isnan(it->get<double>()))
        n = p->ToNormalized(std::clamp(kit::RoundHalfAway(it->get<double>()), p->GetMin(), p->GetMax()));
    }
    SetParamNormalizedFromUI(i, n, &applied);
  }
  return kVoiceParamCount;
}

int32_t Quorvane::ApplyEffectsJson(const json& effects, AppliedValues& applied) {
  for (int32_t s = 0; s < dsp::kNumFxSlots; ++s) {
    // k = 0 is the slot's type and 1..8 are its knobs P0..P7, hence the <=. The type is written
    // before its knobs.
    for (int32_t k = 0; k <= dsp::kNumFxParams; ++k) {
      const int32_t index = kParamFxFirst + dsp::EffectValueIndex(s, k);
      double n = GetParam(index)->GetDefault(true);
      if (effects.is_object()) {
        const auto it = effects.find(EffectParamKey(s, k));
        // Effect values are stored normalised, so they need no conversion or rounding;
        // SetParamNormalizedFromUI brings a stray 1.4 down to 1.
        if (it != effects.end() && it->is_number()) n = it->get<double>();
      }
      SetParamNormalizedFromUI(index, n, &applied);
    }
  }
  return dsp::kNumEffectValues;
}

void Quorvane::SetEffectValues(const dsp::EffectValues& values, AppliedValues* applied) {
  // The flag is a plain on/off, not a count: SetPatchVolumeDb raises and lowers it too, so calling
  // that between these two stores would end the marking early. An early return would leave it
  // raised.
  mApplyingSound.store(true);
  mRenderer.Chain().ResetActiveEffects();  // carried out by the audio thread at its next block
  for (int32_t i = 0; i < dsp::kNumEffectValues; ++i)
    SetParamNormalizedFromUI(kParamFxFirst + i, values[static_cast<size_t>(i)], applied);
  mApplyingSound.store(false);
}

void Quorvane::SetPatchVolumeDb(double db, AppliedValues* applied) {
  const kit::IParam* p = GetParam(kParamPatchVolume);
  // NaN becomes the default, and anything else is held to the range: 20 dB becomes 12 dB.
  const double clamped = std::isnan(db) ? p->GetDefault() : std::clamp(db, p->GetMin(), p->GetMax());
  mApplyingSound.store(true);
  SetParamNormalizedFromUI(kParamPatchVolume, p->ToNormalized(clamped), applied);
  mApplyingSound.store(false);
}

double Quorvane::ReadPatchVolumeDb(const json& document) const {
  const kit::IParam* p = GetParam(kParamPatchVolume);
  double db = p->GetDefault();
  const json patch = JsonObjectMember(document, "patch");
  const auto it = patch.find("volumeDb");
  // A document without a usable number gives the default volume; find returns end() even if the
  // member is not an object.
  if (it != patch.end() && it->is_number() && !std::isnan(it->get<double>())) db = it->get<double>();
  return std::clamp(db, p->GetMin(), p->GetMax());
}

void Quorvane::ApplyVoiceDocument(const json& document, AppliedValues& applied) {
  // Read once, so the reset and the writes below follow the same answer. With the lock on, only
  // the voice parameters are written from the document.
  const bool lock = FxChainLockOn();
  StartOutputFade(kSoundChangeFadeSeconds);
  SelectSingle(&applied);
  RequestAllVoicesOff();
  if (!lock) mRenderer.Chain().ResetActiveEffects();
  ApplyVoiceJson(JsonObjectMember(document, "voice"), applied);
  if (!lock) {
    const json effects = JsonObjectMember(document, "effects");
    // A document with no effects keeps the current effect settings, but the volume is still set,
    // to its default if the document has none.
    if (!effects.empty()) ApplyEffectsJson(effects, applied);
    SetPatchVolumeDb(ReadPatchVolumeDb(document), &applied);
  }
}

void Quorvane::ApplyPerformanceEffects(const dsp::EffectValues& effects, double db, AppliedValues* applied) {
  const bool lock = FxChainLockOn();
  // Parks only if nothing is parked yet. Going from single voice A to Performance B parks A's
  // effects; loading Performance C next must not replace them with B's, which are the live ones by
  // then.
  if (!mSingleEffectsParked && !lock) {
    mParkedSingleEffects = GetEffectValues();
    mParkedSinglePatchVolumeDb = GetPatchVolumeDb();
  }
  mSingleEffectsParked = true;
  mDormantPerformanceEffects = effects;
  mDormantPerformancePatchVolumeDb = db;
  if (!lock) {
    SetEffectValues(effects, applied);
    SetPatchVolumeDb(db, applied);
  }
  // Cleared after the writes, so the effects just loaded count as unedited.
  mPerformanceEffectsEdited.store(false);
}

void Quorvane::SwapParkedEffects(bool performanceMode, AppliedValues* applied) {
  // The flag also tells whose effects are live: true means the Performance's. Repeating a swap in
  // the same mode would store the live values over the wrong set, so it ends here.
  if (performanceMode == mSingleEffectsParked) return;
  mSingleEffectsParked = performanceMode;
  if (FxChainLockOn()) return;
  // Both live values are copied before any write, since the setters below overwrite the parameters
  // they are read from.
  const dsp::EffectValues live = GetEffectValues();
  const double liveDb = GetPatchVolumeDb();
  if (performanceMode) {
    mParkedSingleEffects = live;
    mParkedSinglePatchVolumeDb = liveDb;
    SetEffectValues(mDormantPerformanceEffects, applied);
    SetPatchVolumeDb(mDormantPerformancePatchVolumeDb, applied);
  } else {
    // The outgoing set is stored as it stands now, so changes made to the Performance's effects
    // come back with the next swap.
    mDormantPerformanceEffects = live;
    mDormantPerformancePatchVolumeDb = liveDb;
    SetEffectValues(mParkedSingleEffects, applied);
    SetPatchVolumeDb(mParkedSinglePatchVolumeDb, applied);
  }
}

// ---- Voice documents of the live sound --------------------------------------

json Quorvane::MakeVoiceDocument(const std::string& name) const {
  return MakeVoiceDocumentJson(name, VoiceParamsToJson(), GetPatchVolumeDb(), EffectsToJson());
}

json Quorvane::MakeVoiceDocumentFromValues(const VoiceParams& values, const std::string& name) const {
  // Bare voice values carry no effects or volume, so defaults fill in. With the effects present,
  // ApplyVoiceDocument sets them instead of keeping the current ones.
  return MakeVoiceDocumentJson(name, VoiceValuesToJson(values), GetParam(kParamPatchVolume)->GetDefault(),
                               DefaultEffectsToJson());
}

// ---- The restore point ------------------------------------------------------

void Quorvane::CaptureSnapshot() {
  // Built aside and moved in at the end, so the previous restore point stays whole until the new
  // one is complete.
  SoundSnapshot s;
  s.isPerformance = CopyActivePerformance(s.performance, s.performancePath, s.performanceDirty);
  if (s.isPerformance) {
    // The Performance's effects are in the parameters only while the single voice's are parked;
    // otherwise the dormant copy holds them.
    s.performanceEffects = mSingleEffectsParked ? GetEffectValues() : mDormantPerformanceEffects;
    s.performancePatchVolumeDb = mSingleEffectsParked ? GetPatchVolumeDb() : mDormantPerformancePatchVolumeDb;
    s.performanceEffectsEdited = mPerformanceEffectsEdited.load();
  } else {
    s.voiceDocument = MakeVoiceDocument(mCurrentVoiceName);
    s.voiceName = mCurrentVoiceName;
    s.voicePath = mCurrentVoicePath;
  }
  s.valid = true;
  mSnapshot = std::move(s);
}

std::string Quorvane::RestoreSnapshot(AppliedValues& applied, bool& isPerformance) {
  if (!mSnapshot.valid) return "No restore point";
  // A refusal returns its message before anything is written, and isPerformance is left untouched;
  // an empty string means success.
  if (mSnapshot.isPerformance != IsPerformanceActive()) return "The restore point belongs to the other mode";
  isPerformance = mSnapshot.isPerformance;
  if (mSnapshot.isPerformance) {
    RestorePerformanceSnapshot(applied);
  } else {
    const json document = mSnapshot.voiceDocument;  // a copy: applying may not touch the snapshot
    ApplyVoiceDocument(document, applied);
    mCurrentVoiceName = mSnapshot.voiceName;
    mCurrentVoicePath = mSnapshot.voicePath;
    // Sent last, when the parameters and the name are those of the restored voice.
    SendVoiceEditBuffer("restore point");
  }
  return {};
}

}  // namespace qrvn
