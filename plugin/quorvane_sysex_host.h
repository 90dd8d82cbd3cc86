#pragma once
// QuorvaneSysExHost: what the host SysEx intake and the receiving unit
// (plugin/sysex/) ask of the instance: voice values set on the audio thread
// at a message's sample, the sound change a received voice makes, and on the
// UI thread the page, the link and the Performance's effects. It answers from
// the plug-in's state, as one of the plug-in's own files, and holds nothing
// of its own.
#include "plugin/sysex/host_sysex_intake.h"
#include "plugin/sysex/receiving_unit.h"

namespace qrvn {

class Quorvane;

class QuorvaneSysExHost final : public HostSysExIntakeHost, public ReceivingUnitHost {
 public:
  explicit QuorvaneSysExHost(Quorvane& plugin) : mPlugin(plugin) {}
  QuorvaneSysExHost(const QuorvaneSysExHost&) = delete;
  QuorvaneSysExHost& operator=(const QuorvaneSysExHost&) = delete;

  // ---- The intake
  QRVN_AUDIO void IntakeSetVoiceParamOnAudio(int32_t index, int32_t value) override;
  QRVN_AUDIO void IntakeStartSoundChange(bool allVoicesOff) override;
  QRVN_UI bool IntakeIsLinkEcho(const uint8_t* bytes, int32_t size, int64_t nowMs) override;
  QRVN_UI void IntakeApply(const uint8_t* bytes, int32_t size) override;
  QRVN_UI void IntakeForwardToLink(const uint8_t* bytes, int32_t size) override;
  // ---- The receiving unit (UI thread)
  void UnitSetVoiceParam(int32_t index, int32_t value) override;
  void UnitShowVoiceParam(int32_t index) override;
  void UnitStartSoundChange(bool allVoicesOff) override;
  void UnitPerformanceReceived() override;
  void UnitStatusChanged() override;
  void UnitReply(const ActionReply& reply) override;
  VoiceParams UnitCurrentVoice(HardwareName& name) override;
  void UnitAnswerHost(const std::vector<uint8_t>& message) override;
  void UnitLoadFactoryPreset(const FactoryPresetEntry& entry) override;

 private:
  Quorvane& mPlugin;
};

}  // namespace qrvn
