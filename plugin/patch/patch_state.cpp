// The patch state: the live sound (voice parameters 0..103, Patch Volume 106,
// effect parameters 107..151) read from and written into the parameters, the
// parking of the single voice's effects while a Performance's are live, and
// the restore point. UI thread, but for the all-voices-off hand-over.
#include <algorithm>
#include <cmath>
#include <string>

#include "plugin/patch/patch_state.h"
#include "plugin/quorvane_params.h"
#include "library/file_helpers.h"
#include "presets/voice_document.h"

namespace qrvn {

using nlohmann::json;

namespace {
// The 40 ms that ApplyVoiceDocument hands to StartOutputFade before it changes any parameter.
constexpr double kSoundChangeFadeSeconds = 0.04;

// NaN is tested first because std::clamp would return it unchanged; it becomes 0.
double Clamp01(double n) { return std::isnan(n) ? 0.0 : std::clamp(n, 0.0, 1.0); }
}  // namespace

// ---- Reading the live sound -------------------------------------------------

VoiceParams PatchState::GetVoiceParams() const {
  VoiceParams v;
  for (int32_t i = 0; i < kVoiceParamCount; ++i) {
    const VoiceParamDescriptor& d = VoiceParamDescriptorOf(i);
    // A parameter's value is a double, so it is rounded to a whole step, then held to the voice
    // table's range for that entry.
    const int32_t r = static_cast<int32_t>(kit::RoundHalfAway(mHost.PatchParam(i)->Value()));
    v[i] = std::clamp<int32_t>(r, d.minimum, d.maximum);
  }
  return v;
}

// Rounded like GetVoiceParams but not clamped to the table's range. The keys are those
// ApplyVoiceJson looks up, so its output can be applied again.
json PatchState::VoiceParamsToJson() const {
  json out = json::object();
  for (int32_t i = 0; i < kVoiceParamCount; ++i)
    out[VoiceParamKey(i)] = static_cast<int32_t>(kit::RoundHalfAway(mHost.PatchParam(i)->Value()));
  return out;
}

// Normalised values; entry 0 is parameter kParamFxFirst, and SetEffectValues writes them back in
// the same order.
dsp::EffectValues PatchState::GetEffectValues() const {
  dsp::EffectValues v{};
  for (int32_t i = 0; i < dsp::kNumEffectValues; ++i)
    v[static_cast<size_t>(i)] = mHost.PatchParam(kParamFxFirst + i)->GetNormalized();
  return v;
}

// GetDefault(true) is the normalised default, so the result can stand wherever GetEffectValues'
// can. The dB readers below use the plain GetDefault().
dsp::EffectValues PatchState::GetDefaultEffectValues() const {
  dsp::EffectValues v{};
  for (int32_t i = 0; i < dsp::kNumEffectValues; ++i)
    v[static_cast<size_t>(i)] = mHost.PatchParam(kParamFxFirst + i)->GetDefault(true);
  return v;
}

json PatchState::EffectsToJson() const { return EffectValuesToJson(GetEffectValues()); }
json PatchState::DefaultEffectsToJson() const { return EffectValuesToJson(GetDefaultEffectValues()); }

double PatchState::GetPatchVolumeDb() const { return mHost.PatchParam(kParamPatchVolume)->Value(); }

double PatchState::PatchVolumeDefaultDb() const { return mHost.PatchParam(kParamPatchVolume)->GetDefault(); }

bool PatchState::FxChainLockOn() const {
  return static_cast<int32_t>(mHost.PatchParam(kParamFxChainLock)->Value()) != 0;
}

// ---- Writing a sound --------------------------------------------------------

void PatchState::SetParamNormalizedFromUI(int32_t index, double normalized, AppliedValues* applied) {
  mHost.PatchSetParamFromUI(index, Clamp01(normalized));
  // The value is read back after the set, so applied holds what the parameter now has rather than
  // what was asked for. Keys are the index in decimal, such as "106".
  if (applied != nullptr) (*applied)[std::to_string(index)] = mHost.PatchParam(index)->GetNormalized();
}

void PatchState::SetVoiceParam(int32_t index, int32_t value) {
  // An index outside the voice range is dropped without a word; a value outside its range is
  // clamped below.
  if (index < kParamVoiceFirst || index > kParamVoiceLast) return;
  const VoiceParamDescriptor& d = VoiceParamDescriptorOf(index);
  const kit::IParam* p = mHost.PatchParam(index);
  const double n = p->ToNormalized(std::clamp<int32_t>(value, d.minimum, d.maximum));
  mHost.PatchSetParamFromUI(index, n);
  // The knob moves now, not at the next timer tick.
  mHost.PatchShowParam(index, n);
}

// Writes every voice parameter, each clamped to its parameter's own range, and returns how many
// were written.
int32_t PatchState::SetVoiceParams(const VoiceParams& values, AppliedValues& applied) {
  for (int32_t i = 0; i < kVoiceParamCount; ++i) {
    const kit::IParam* p = mHost.PatchParam(i);
    SetParamNormalizedFromUI(i, p->ToNormalized(std::clamp<double>(values[i], p->GetMin(), p->GetMax())), &applied);
  }
  return kVoiceParamCount;
}

// Replaces the whole voice rather than merging into it: each parameter is written, and a key that
// is missing or not a number gives that parameter's default. A voice that is not an object
// therefore gives the default voice.
int32_t PatchState::ApplyVoiceJson(const json& voice, AppliedValues& applied) {
  for (int32_t i = 0; i < kVoiceParamCount; ++i) {
    const kit::IParam* p = mHost.PatchParam(i);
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

// The defaults go in as the fallback values, so nothing of the previous live effects is passed on.
// The effects are not restarted here; ApplyVoiceDocument asks for that before it calls.
int32_t PatchState::ApplyEffectsJson(const json& effects, AppliedValues& applied) {
  const dsp::EffectValues values = EffectValuesFromJson(effects, GetDefaultEffectValues());
  for (int32_t i = 0; i < dsp::kNumEffectValues; ++i)
    SetParamNormalizedFromUI(kParamFxFirst + i, values[static_cast<size_t>(i)], &applied);
  return dsp::kNumEffectValues;
}

void PatchState::SetEffectValues(const dsp::EffectValues& values, AppliedValues* applied) {
  // Raised around the writes so that a parameter notification arriving meanwhile does not count as
  // a hand edit. It is a plain flag, not a counter: SetEffectValues and SetPatchVolumeDb must run
  // one after the other, never one inside the other, or the inner one would lower it too early.
  mApplyingSound.store(true);
  mHost.PatchResetEffects();  // carried out by the audio thread at its next block
  for (int32_t i = 0; i < dsp::kNumEffectValues; ++i)
    SetParamNormalizedFromUI(kParamFxFirst + i, values[static_cast<size_t>(i)], applied);
  mApplyingSound.store(false);
}

void PatchState::SetPatchVolumeDb(double db, AppliedValues* applied) {
  const kit::IParam* p = mHost.PatchParam(kParamPatchVolume);
  // Clamped in dB, before normalising. NaN would pass through std::clamp, so it takes the default
  // instead.
  const double clamped = std::isnan(db) ? p->GetDefault() : std::clamp(db, p->GetMin(), p->GetMax());
  mApplyingSound.store(true);
  SetParamNormalizedFromUI(kParamPatchVolume, p->ToNormalized(clamped), applied);
  mApplyingSound.store(false);
}

double PatchState::ReadPatchVolumeDb(const json& document) const {
  const kit::IParam* p = mHost.PatchParam(kParamPatchVolume);
  double db = p->GetDefault();
  const json patch = JsonObjectMember(document, "patch");
  const auto it = patch.find("volumeDb");
  // A missing, non-numeric or NaN volume leaves the default in place.
  if (it != patch.end() && it->is_number() && !std::isnan(it->get<double>())) db = it->get<double>();
  return std::clamp(db, p->GetMin(), p->GetMax());
}

void PatchState::ApplyVoiceDocument(const json& document, AppliedValues& applied) {
  // Read once, so that the whole document is applied under one lock state.
  const bool lock = FxChainLockOn();
  mHost.StartOutputFade(kSoundChangeFadeSeconds);
  // Must come before the writes. Leaving a Performance swaps the single voice's parked effects
  // back in; done later, that would store the document's effects as the Performance's and put the
  // old parked ones over them.
  mHost.SelectSingle(&applied);
  RequestAllVoicesOff();
  if (!lock) mHost.PatchResetEffects();
  // The voice is written whatever the lock says; the lock covers only the effects and Patch
  // Volume.
  ApplyVoiceJson(JsonObjectMember(document, "voice"), applied);
  if (!lock) {
    const json effects = JsonObjectMember(document, "effects");
    // A document with no effects leaves the effect parameters as they stand, while Patch Volume is
    // still set, to its default if the document has none.
    if (!effects.empty()) ApplyEffectsJson(effects, applied);
    SetPatchVolumeDb(ReadPatchVolumeDb(document), &applied);
  }
}

void PatchState::ApplyPerformanceEffects(const dsp::EffectValues& effects, double db, AppliedValues* applied) {
  const bool lock = FxChainLockOn();
  // Park only when the single voice still owns the live values. When a second Performance is
  // loaded over a first, the live effects are the first one's and would overwrite the single
  // voice's parked ones.
  if (!mSingleEffectsParked && !lock) {
    mParkedSingleEffects = GetEffectValues();
    mParkedSinglePatchVolumeDb = GetPatchVolumeDb();
  }
  // Ownership moves even under the lock, when no value does.
  mSingleEffectsParked = true;
  mDormantPerformanceEffects = effects;
  mDormantPerformancePatchVolumeDb = db;
  if (!lock) {
    SetEffectValues(effects, applied);
    SetPatchVolumeDb(db, applied);
  }
  // Cleared last: the effects now live are the loaded ones, not an edit of them.
  mPerformanceEffectsEdited.store(false);
}

void PatchState::SwapParkedEffects(bool performanceMode, AppliedValues* applied) {
  // Without this test a repeated call would save the live values into the wrong side's store.
  if (performanceMode == mSingleEffectsParked) return;
  mSingleEffectsParked = performanceMode;
  if (FxChainLockOn()) return;
  // Both live values are copied before anything is written, since the Set calls below overwrite
  // them. With the single voice at -3 dB and the Performance at -6 dB, a swap to true parks -3 and
  // makes -6 live; if the volume is then turned to -8, a swap to false keeps -8 for the
  // Performance and brings -3 back.
  const dsp::EffectValues live = GetEffectValues();
  const double liveDb = GetPatchVolumeDb();
  if (performanceMode) {
    mParkedSingleEffects = live;
    mParkedSinglePatchVolumeDb = liveDb;
    SetEffectValues(mDormantPerformanceEffects, applied);
    SetPatchVolumeDb(mDormantPerformancePatchVolumeDb, applied);
  } else {
    mDormantPerformanceEffects = live;
    mDormantPerformancePatchVolumeDb = liveDb;
    SetEffectValues(mParkedSingleEffects, applied);
    SetPatchVolumeDb(mParkedSinglePatchVolumeDb, applied);
  }
}

void PatchState::PerformanceEffectsToSave(bool performanceOn, dsp::EffectValues& effects, double& patchVolumeDb) const {
  // The live values are the Performance's only while one is active and the single voice's are
  // parked; otherwise the stored copies are used.
  if (performanceOn && mSingleEffectsParked) {
    effects = GetEffectValues();
    patchVolumeDb = GetPatchVolumeDb();
  } else {
    effects = mDormantPerformanceEffects;
    patchVolumeDb = mDormantPerformancePatchVolumeDb;
  }
}

// Changes only the stored copies; the live parameters stay as they are.
void PatchState::ResetDormantPerformanceEffects() {
  mDormantPerformanceEffects = GetDefaultEffectValues();
  mDormantPerformancePatchVolumeDb = PatchVolumeDefaultDb();
}

// ---- The parked effects in the state extension ---------------------------------

void PatchState::WriteParkedEffects(json& ext) const {
  // Only the side that does not own the live parameters is written, so the extension holds one
  // pair of keys or the other.
  if (mSingleEffectsParked) {
    ext["parkedSingleEffects"] = EffectValuesToJson(mParkedSingleEffects);
    ext["parkedSinglePatchVolumeDb"] = mParkedSinglePatchVolumeDb;
  } else {
    ext["dormantPerformanceEffects"] = EffectValuesToJson(mDormantPerformanceEffects);
    ext["dormantPerformancePatchVolumeDb"] = mDormantPerformancePatchVolumeDb;
  }
}

// Sets the members only and writes no parameter. Anything missing from ext falls back to the
// defaults, so no value from before the call survives.
void PatchState::ReadParkedEffects(const json& ext, bool performanceOn, bool dormant) {
  const kit::IParam* volume = mHost.PatchParam(kParamPatchVolume);
  const auto volumeOr = [&](const char* key) {
    const auto it = ext.find(key);
    return (it != ext.end() && it->is_number()) ? std::clamp(it->get<double>(), volume->GetMin(), volume->GetMax())
                                                : volume->GetDefault();
  };
  const dsp::EffectValues defaults = GetDefaultEffectValues();
  mSingleEffectsParked = performanceOn;
  mDormantPerformanceEffects = defaults;
  mDormantPerformancePatchVolumeDb = volume->GetDefault();
  // Without a dormant Performance the defaults set above stand, even if ext has these keys.
  if (dormant) {
    const auto fx = ext.find("dormantPerformanceEffects");
    if (fx != ext.end()) mDormantPerformanceEffects = EffectValuesFromJson(*fx, defaults);
    mDormantPerformancePatchVolumeDb = volumeOr("dormantPerformancePatchVolumeDb");
  }
  const auto parked = ext.find("parkedSingleEffects");
  mParkedSingleEffects = parked != ext.end() ? EffectValuesFromJson(*parked, defaults) : defaults;
  mParkedSinglePatchVolumeDb = volumeOr("parkedSinglePatchVolumeDb");
}

// ---- Voice documents of the live sound --------------------------------------

json PatchState::MakeVoiceDocument(const std::string& name) const {
  return MakeVoiceDocumentJson(name, VoiceParamsToJson(), GetPatchVolumeDb(), EffectsToJson());
}

// The values carry voice parameters only, so the document gets default effects and volume, not the
// live ones.
json PatchState::MakeVoiceDocumentFromValues(const VoiceParams& values, const std::string& name) const {
  return MakeVoiceDocumentJson(name, VoiceValuesToJson(values), PatchVolumeDefaultDb(), DefaultEffectsToJson());
}

// ---- The restore point ------------------------------------------------------

void PatchState::CaptureSnapshot() {
  // Built in a local and moved in at the end, replacing the previous restore point whole.
  SoundSnapshot s;
  s.isPerformance = mHost.CopyActivePerformance(s.performance, s.performancePath, s.performanceDirty);
  if (s.isPerformance) {
    // The same choice as in PerformanceEffectsToSave: live values if the Performance owns them,
    // else its stored ones.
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

// Both refusals return before anything is changed, isPerformance included. The snapshot is kept
// after a restore, so it can be restored again.
std::string PatchState::RestoreSnapshot(AppliedValues& applied, bool& isPerformance) {
  if (!mSnapshot.valid) return "No restore point";
  if (mSnapshot.isPerformance != mHost.IsPerformanceActive()) return "The restore point belongs to the other mode";
  isPerformance = mSnapshot.isPerformance;
  if (mSnapshot.isPerformance) {
    RestorePerformanceSnapshot(applied);
  } else {
    const json document = mSnapshot.voiceDocument;  // a copy: applying may not touch the snapshot
    ApplyVoiceDocument(document, applied);
    // ApplyVoiceDocument does not touch the name or path, so they are restored here.
    mCurrentVoiceName = mSnapshot.voiceName;
    mCurrentVoicePath = mSnapshot.voicePath;
    mHost.SendVoiceEditBuffer("restore point");
  }
  return {};
}

void PatchState::RestorePerformanceSnapshot(AppliedValues& applied) {
  mHost.InstallPerformance(mSnapshot.performance, mSnapshot.performancePath, mSnapshot.performanceDirty);
  ApplyPerformanceEffects(mSnapshot.performanceEffects, mSnapshot.performancePatchVolumeDb, &applied);
  // Must follow ApplyPerformanceEffects, which clears this flag.
  mPerformanceEffectsEdited.store(mSnapshot.performanceEffectsEdited);
  mHost.SendPerformanceEditBuffer("restore point");
}

// ---- Silencing the single voice ------------------------------------------------

bool PatchState::TakeAllVoicesOff() {
  // Requests are counted, not flagged: three made since the last call take the count from 0 to 3,
  // give one true, and the next call gives false. Testing for inequality keeps this working when
  // the counter wraps.
  const uint32_t requests = mAllVoicesOffRequests.load(std::memory_order_acquire);
  if (requests == mAllVoicesOffApplied) return false;
  // Stores the count loaded above, so a request that arrives in between is still seen by the next
  // call.
  mAllVoicesOffApplied = requests;
  return true;
}

}  // namespace qrvn
