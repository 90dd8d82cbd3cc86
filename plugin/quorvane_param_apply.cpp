// Turning parameter values into engine, effect and output settings.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "editor/protocol/msg_tags.h"
#include "kit/param.h"
#include "plugin/quorvane.h"

namespace qrvn {

namespace {
constexpr double kDbToLn = 0.1151292546497;  // ln(10) / 20
constexpr double kCentsPerTuneStep = 1.5625;
constexpr double kHandEditEpsilon = 1e-6;
constexpr double kEffectTypeFadeSeconds = 0.01;

int32_t VoicesFromPolyphonyValue(double value) {
  const int32_t choice = static_cast<int32_t>(kit::RoundHalfAway(value));
  return std::clamp(choice + 1, 1, 4) * 8;
}
}  // namespace

void Quorvane::OnParamChange(int paramIdx) {
  if (paramIdx < 0 || paramIdx >= kNumParams) return;
  const kit::IParam* p = GetParam(paramIdx);

  static_assert(kParamFxFirst == kParamPatchVolume + 1, "the cached values are one run of parameters");
  if (paramIdx >= kFirstCachedParam && paramIdx <= kLastCachedParam) {
    const double n = p->GetNormalized();
    const double old = CachedParamValue(paramIdx).exchange(n);
    if (old >= 0.0 && std::fabs(old - n) > kHandEditEpsilon && mPerformance.OnForAnyThread() && !mPatch.ApplyingSound() &&
        mPatch.MarkPerformanceEffectsEdited()) {
      // The next status message tells the page the Performance's effects were edited by hand.
      mStatusDirty.store(true);
    }
    if (paramIdx == kParamPatchVolume) {
      ApplyParameter(paramIdx);
    } else {
      ApplyEffectParameter(paramIdx);
    }
    return;
  }
  if (paramIdx == kParamFxChainLock) return;  // read where effects are swapped
  if (paramIdx >= kParamFxBypassFirst && paramIdx < kParamFxBypassFirst + dsp::kNumFxSlots) {
    mRenderer.Chain().SetSlotBypass(paramIdx - kParamFxBypassFirst, p->Value() != 0.0);
    return;
  }
  if (paramIdx >= kParamCcMapFirst) {
    const int32_t target = paramIdx - kParamCcMapFirst;
    mMidiControl.OnCcMapParamChange(target, p->Value());
    return;
  }
  ApplyParameter(paramIdx);
}

void Quorvane::QueueVoiceParameter(int32_t index, int32_t value) {
  mPendingVoiceValues[static_cast<size_t>(index)].store(value, std::memory_order_relaxed);
  mPendingVoiceDirty[static_cast<size_t>(index / 64)].fetch_or(uint64_t{1} << (index % 64), std::memory_order_release);
}

void Quorvane::ApplyPendingEngineChanges() {
  // Before the voice values: a sound change silences the old notes first.
  if (mPatch.TakeAllVoicesOff()) mRenderer.SingleVoice().AllVoicesOff();
  for (size_t w = 0; w < mPendingVoiceDirty.size(); ++w) {
    if (mPendingVoiceDirty[w].load(std::memory_order_relaxed) == 0) continue;
    uint64_t bits = mPendingVoiceDirty[w].exchange(0, std::memory_order_acquire);
    while (bits != 0) {
      const int bit = __builtin_ctzll(bits);
      bits &= bits - 1;
      const int32_t index = static_cast<int32_t>(w * 64) + bit;
      const int32_t value = mPendingVoiceValues[static_cast<size_t>(index)].load(std::memory_order_relaxed);
      // Only a real move reaches the playing part: re-applying every value
      // (reset, restore) must not overwrite the part's own voice.
      const bool moved = mRenderer.SingleVoice().Voice()[static_cast<size_t>(index)] != value;
      mRenderer.SingleVoice().SetVoiceParameter(index, value);
      if (moved) mPerformance.ApplyVoiceParameter(index, value);
    }
  }
  const double tune = mMasterTuneCents.load(std::memory_order_relaxed);
  if (std::isfinite(tune) && tune != mRenderer.SingleVoice().MasterTune()) mRenderer.SingleVoice().SetMasterTune(tune);
}

bool Quorvane::ApplyParameter(int32_t index) {
  const kit::IParam* p = GetParam(index);
  if (p == nullptr) return false;
  const double value = p->Value();
  if (index >= kParamVoiceFirst && index <= kParamVoiceLast) {
    QueueVoiceParameter(index, static_cast<int32_t>(kit::RoundHalfAway(value)));
    return true;
  }
  switch (index) {
    case kParamMasterVolume: {
      const double g = std::exp((value + 4.0) * kDbToLn);
      mRenderer.SetMasterGain(g);
      return true;
    }
    case kParamMasterTune:
      // Whole steps only: a host that keeps normalised values in single
      // precision hands back the default as a hair below 0, and the pitch's
      // key fraction is cut, not rounded, at a semitone's edge, so a hair
      // below would play a whole fraction step flat. The engine takes it at
      // the start of the next block.
      mMasterTuneCents.store(kit::RoundHalfAway(value) * kCentsPerTuneStep);
      return true;
    case kParamPatchVolume: {
      const double g = std::exp(value * kDbToLn);
      mRenderer.SetPatchGain(g);
      return true;
    }
    case kParamAnalogOut:
      mRenderer.SetAnalogOut(value != 0.0);
      return true;
    case kParamPolyphony:
      mRenderer.RequestVoices(VoicesFromPolyphonyValue(value));
      return true;
    case kParamFxMasterBypass:
      mRenderer.Chain().SetMasterBypass(value != 0.0);
      return true;
    default:
      return false;
  }
}

void Quorvane::ApplyEffectParameter(int32_t index) {
  if (index < kParamFxFirst || index > kParamFxLast) return;
  const int32_t slot = (index - kParamFxFirst) / dsp::kNumFxSlotValues;
  const int32_t k = (index - kParamFxFirst) % dsp::kNumFxSlotValues;  // 0 the type, 1.. the knobs
  const double value = GetParam(index)->Value();
  if (k > 0) {
    mRenderer.Chain().SetSlotParam(slot, k - 1, value);
    return;
  }
  int32_t type = static_cast<int32_t>(value);
  if (!dsp::IsEffectType(type)) type = 0;  // the reserved entries act as Off
  StartOutputFade(kEffectTypeFadeSeconds);
  // One request: the audio thread takes type, clearing and knobs in one go.
  double knobs[dsp::kNumFxParams];
  for (int32_t p = 0; p < dsp::kNumFxParams; ++p) knobs[p] = GetParam(index + 1 + p)->Value();
  mRenderer.Chain().SetSlotTypeWithParams(slot, static_cast<uint8_t>(type), knobs);
}

void Quorvane::ApplyAllParameters() {
  QRVN_CHECK_UI();
  for (int32_t i = 0; i < kNumMappableParams; ++i) {  // every row's parameter
    if (!IsEffectSettingParam(i)) ApplyParameter(i);
  }
}

void Quorvane::OnParamChangeUI(int paramIdx, kit::EParamSource source) {
  QRVN_CHECK_UI();
  if (paramIdx < 0 || paramIdx >= kNumParams) return;
  uint8_t msg[kParamRealValueMsgSize];
  const int32_t index = paramIdx;
  const double real = GetParam(paramIdx)->Value();
  std::memcpy(msg, &index, sizeof index);  // little-endian on every supported target
  std::memcpy(msg + 4, &real, sizeof real);
  SendArbitraryMsgFromDelegate(kMsgTagParamRealValue, kParamRealValueMsgSize, msg);
  if (paramIdx == kParamPolyphony) mStatusDirty.store(true);
  // An effect type or knob set from this side (the page, a preset, a
  // Performance) brings its lines in here, so the audio thread need not
  // wait for the next timer tick to play it.
  if (paramIdx >= kParamFxFirst && paramIdx <= kParamFxLast) mRenderer.Chain().MakeRequestedTypesResident();
  // Host and page edits reach a connected TX81Z; what the unit itself sent does not go back.
  if ((source == kit::EParamSource::kHost || source == kit::EParamSource::kUI) && !mSysExIntake.Applying() &&
      mLink.LinkOutOpen())
    MirrorVoiceParam(paramIdx);
}

void Quorvane::OnParamReset(kit::EParamSource source) {
  QRVN_CHECK_UI();
  RefreshParamValueCache();
  // The effects the values bring in are made resident here, before the audio
  // thread hears of them: otherwise its first blocks with them fault their
  // lines in page by page.
  for (int32_t s = 0; s < dsp::kNumFxSlots; ++s) {
    const int32_t first = kParamFxFirst + s * dsp::kNumFxSlotValues;
    const int32_t type = static_cast<int32_t>(GetParam(first)->Value());
    if (!dsp::IsEffectType(type)) continue;
    double knobs[dsp::kNumFxParams];
    for (int32_t p = 0; p < dsp::kNumFxParams; ++p) knobs[p] = GetParam(first + 1 + p)->Value();
    mRenderer.Chain().MakeTypeResident(s, static_cast<uint8_t>(type), knobs);
  }
  for (int i = 0; i < kNumParams; ++i) kit::PluginBase::OnParamChange(i, source);
  mResendAllParams.store(true);
}

void Quorvane::RefreshParamValueCache() {
  QRVN_CHECK_UI();
  for (int32_t i = kFirstCachedParam; i <= kLastCachedParam; ++i)
    CachedParamValue(i).store(GetParam(i)->GetNormalized());
}

int32_t Quorvane::GetPolyphonyVoices() const { return VoicesFromPolyphonyValue(GetParam(kParamPolyphony)->Value()); }

void Quorvane::StartOutputFade(double seconds) {
  const double samples = seconds * GetSampleRate();
  if (!(samples >= 1.0)) return;
  const int32_t n = samples >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(samples);
  mRenderer.StartFade(n);
}

}  // namespace qrvn
