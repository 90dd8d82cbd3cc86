#pragma once
// QuorvaneLinkHost: what the hardware link (plugin/link/) asks of the
// instance: its basic channel, the host's MIDI output, the received unit's
// messages and banks, the documents a read session writes, the page. It
// answers from the plug-in's state, as one of the plug-in's own files, and
// holds nothing of its own. UI thread only.
#include "plugin/link/hardware_link.h"

namespace qrvn {

class Quorvane;

class QuorvaneLinkHost final : public HardwareLinkHost {
 public:
  explicit QuorvaneLinkHost(Quorvane& plugin) : mPlugin(plugin) {}
  QuorvaneLinkHost(const QuorvaneLinkHost&) = delete;
  QuorvaneLinkHost& operator=(const QuorvaneLinkHost&) = delete;

  int32_t LinkOwnBasicChannel() override;
  bool LinkApplyingUnitSysEx() const override;
  bool LinkPerformanceOn() override;
  int32_t LinkMasterTuneSetting() override;
  bool LinkSendShortToHost(uint8_t status, uint8_t data1, uint8_t data2) override;
  bool LinkSendSysExToHost(const uint8_t* bytes, int32_t size) override;
  void LinkApplySysEx(const uint8_t* bytes, int32_t size) override;
  void LinkSendDeferredMirror(int32_t flags) override;
  void LinkStatusChanged() override;
  void LinkPortsMayOpen() override;
  void LinkReply(const nlohmann::json& reply) override;
  void LinkLibraryChanged() override;
  void LinkInstallReadPerformance(const PerformanceRecord& record) override;
  bool LinkPerformanceDocument(const PerformanceRecord& record, nlohmann::json& document) override;
  nlohmann::json LinkVoiceDocument(const VoiceParams& values, const std::string& name) override;
  void LinkReceivedVoiceBank(VmemBank& bank) override;
  bool LinkPerformanceToSend(PerformanceSendSource& source) override;
  void LinkBanksSent(const uint8_t* vmem, const uint8_t* pmem) override;

 private:
  Quorvane& mPlugin;
};

}  // namespace qrvn
