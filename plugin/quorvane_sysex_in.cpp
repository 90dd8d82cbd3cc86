// What the host SysEx intake and the receiving unit (plugin/sysex/) ask of
// the instance: voice values set on the audio thread at a message's sample,
// the sound change a received voice makes, and on the UI thread the page, the
// link and the Performance's effects.
#include <algorithm>

#include "editor/protocol/action_reply.h"
#include "plugin/quorvane.h"

namespace qrvn {

namespace {
constexpr double kSoundChangeFadeSeconds = 0.04;
}  // namespace

// ---- What the receiving unit asks of the instance ------------------------------------

void Quorvane::UnitSetVoiceParam(int32_t index, int32_t value) { SetVoiceParam(index, value); }

void Quorvane::UnitShowVoiceParam(int32_t index) {
  // Set already: the page hears of it as it would of SetVoiceParam.
  SendParameterValueFromDelegate(index, GetParam(index)->GetNormalized(), true);
  OnParamChangeUI(index, kit::EParamSource::kUI);
}

void Quorvane::UnitStartSoundChange(bool allVoicesOff) { IntakeStartSoundChange(allVoicesOff); }

void Quorvane::UnitPerformanceReceived() {
  SwapParkedEffects(true, nullptr);
  mResendAllParams.store(true);
}

void Quorvane::UnitStatusChanged() { mStatusDirty.store(true); }

void Quorvane::UnitReply(const ActionReply& reply) { SendPresetActionResult(reply); }

// ---- Audio thread ---------------------------------------------------------------------

void Quorvane::IntakeSetVoiceParamOnAudio(int32_t index, int32_t value) {
  // The same value, range and step as SetVoiceParam, through the path host
  // automation takes: the engine takes it at the start of the next piece.
  if (index < kParamVoiceFirst || index > kParamVoiceLast) return;
  const VoiceParamDescriptor& d = VoiceParamDescriptorOf(index);
  kit::IParam* p = GetParam(index);
  p->SetNormalized(p->ToNormalized(std::clamp<int32_t>(value, d.minimum, d.maximum)));
  OnParamChange(index);
}

void Quorvane::IntakeStartSoundChange(bool allVoicesOff) {
  StartOutputFade(kSoundChangeFadeSeconds);
  if (allVoicesOff) RequestAllVoicesOff();
}

// ---- UI thread ----------------------------------------------------------------------

bool Quorvane::IntakeIsLinkEcho(const uint8_t* bytes, int32_t size, int64_t nowMs) {
  return mLink.IsEchoOfLinkInput(bytes, size, nowMs);
}

void Quorvane::IntakeApply(const uint8_t* bytes, int32_t size) { mUnit.Apply(bytes, size, false); }

void Quorvane::IntakeForwardToLink(const uint8_t* bytes, int32_t size) { mLink.ForwardHostSysEx(bytes, size); }

}  // namespace qrvn
