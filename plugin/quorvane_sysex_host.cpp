// What the host SysEx intake and the receiving unit ask of the instance
// (quorvane_sysex_host.h).
#include "plugin/quorvane_sysex_host.h"

#include <algorithm>

#include "editor/protocol/action_reply.h"
#include "plugin/quorvane.h"

namespace qrvn {

namespace {
constexpr double kSoundChangeFadeSeconds = 0.04;
}  // namespace

// ---- What the receiving unit asks of the instance ------------------------------------

void QuorvaneSysExHost::UnitSetVoiceParam(int32_t index, int32_t value) { mPlugin.mPatch.SetVoiceParam(index, value); }

void QuorvaneSysExHost::UnitShowVoiceParam(int32_t index) {
  // Set already: the page hears of it as it would of SetVoiceParam.
  mPlugin.SendParameterValueFromDelegate(index, mPlugin.GetParam(index)->GetNormalized(), true);
  mPlugin.OnParamChangeUI(index, kit::EParamSource::kUI);
}

void QuorvaneSysExHost::UnitStartSoundChange(bool allVoicesOff) { IntakeStartSoundChange(allVoicesOff); }

void QuorvaneSysExHost::UnitPerformanceReceived() {
  mPlugin.mPatch.SwapParkedEffects(true, nullptr);
  mPlugin.mResendAllParams.store(true);
}

void QuorvaneSysExHost::UnitStatusChanged() { mPlugin.mStatusDirty.store(true); }

void QuorvaneSysExHost::UnitReply(const ActionReply& reply) { mPlugin.SendPresetActionResult(reply); }

VoiceParams QuorvaneSysExHost::UnitCurrentVoice(HardwareName& name) {
  name = ToHardwareName(mPlugin.mPatch.CurrentVoiceName(), kBlankHardwareName);
  return mPlugin.mPatch.GetVoiceParams();
}

void QuorvaneSysExHost::UnitAnswerHost(const std::vector<uint8_t>& message) {
  mPlugin.SendSysexMsgFromUI(kit::ISysEx(0, message.data(), static_cast<int>(message.size())));
}

void QuorvaneSysExHost::UnitLoadFactoryPreset(const FactoryPresetEntry& entry) {
  mPlugin.mPresets.LoadEmbeddedPreset(entry);
}

// ---- Audio thread ---------------------------------------------------------------------

void QuorvaneSysExHost::IntakeSetVoiceParamOnAudio(int32_t index, int32_t value) {
  // The same value, range and step as SetVoiceParam, through the path host
  // automation takes: the engine takes it at the start of the next piece.
  if (index < kParamVoiceFirst || index > kParamVoiceLast) return;
  const VoiceParamDescriptor& d = VoiceParamDescriptorOf(index);
  kit::IParam* p = mPlugin.GetParam(index);
  p->SetNormalized(p->ToNormalized(std::clamp<int32_t>(value, d.minimum, d.maximum)));
  mPlugin.OnParamChange(index);
}

void QuorvaneSysExHost::IntakeStartSoundChange(bool allVoicesOff) {
  mPlugin.StartOutputFade(kSoundChangeFadeSeconds);
  if (allVoicesOff) mPlugin.mPatch.RequestAllVoicesOff();
}

// ---- UI thread ----------------------------------------------------------------------

bool QuorvaneSysExHost::IntakeIsLinkEcho(const uint8_t* bytes, int32_t size, int64_t nowMs) {
  QRVN_CHECK_UI();
  return mPlugin.mLink.IsEchoOfLinkInput(bytes, size, nowMs);
}

void QuorvaneSysExHost::IntakeApply(const uint8_t* bytes, int32_t size) { QRVN_CHECK_UI(); mPlugin.mUnit.Apply(bytes, size, false); }

void QuorvaneSysExHost::IntakeForwardToLink(const uint8_t* bytes, int32_t size) {
  QRVN_CHECK_UI();
  mPlugin.mLink.ForwardHostSysEx(bytes, size);
}

}  // namespace qrvn
