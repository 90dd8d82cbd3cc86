// What the hardware link asks of the instance (quorvane_link_host.h). UI
// thread only; the state lock is held only for short reads of shared state.
#include "plugin/quorvane_link_host.h"

#include <mutex>
#include <string>

#include "kit/param.h"
#include "plugin/quorvane.h"
#include "presets/performance_document.h"
#include "presets/voice_document.h"

namespace qrvn {

int32_t QuorvaneLinkHost::LinkOwnBasicChannel() { return mPlugin.mUnit.BasicChannel(); }

bool QuorvaneLinkHost::LinkApplyingUnitSysEx() const { return mPlugin.mSysExIntake.Applying(); }
bool QuorvaneLinkHost::LinkPerformanceOn() { return mPlugin.IsPerformanceActive(); }

int32_t QuorvaneLinkHost::LinkMasterTuneSetting() {
  // The cast alone cuts toward zero, so a value a hair under a step, such as 2.9999, would read as
  // 2; rounding first gives 3.
  return static_cast<int32_t>(kit::RoundHalfAway(mPlugin.GetParam(kParamMasterTune)->Value()));
}

bool QuorvaneLinkHost::LinkSendShortToHost(uint8_t status, uint8_t data1, uint8_t data2) {
  // The host route reports what its queue refused, so a dropped message is not counted as sent.
  return mPlugin.SendMidiMsgFromUI(kit::IMidiMsg(0, status, data1, data2));
}

bool QuorvaneLinkHost::LinkSendSysExToHost(const uint8_t* bytes, int32_t size) {
  return mPlugin.SendSysexMsgFromUI(kit::ISysEx(0, bytes, size));
}

void QuorvaneLinkHost::LinkApplySysEx(const uint8_t* bytes, int32_t size) { mPlugin.mUnit.Apply(bytes, size, true); }

// Each bit is tested on its own, so one call can send several items, in the fixed order below
// whatever order they were deferred in; zero sends nothing.
void QuorvaneLinkHost::LinkSendDeferredMirror(int32_t flags) {
  if (flags & HardwareLink::kDeferOctave) mPlugin.SendTableToHardware("octave", "tuning edited");
  if (flags & HardwareLink::kDeferFull) mPlugin.SendTableToHardware("full", "tuning edited");
  if (flags & HardwareLink::kDeferProgram) mPlugin.SendTableToHardware("program", "program change table edited");
  if (flags & HardwareLink::kDeferMasterTune) mPlugin.mLink.SendMasterTune("master tune edited", false);
  if (flags & HardwareLink::kDeferPced) mPlugin.SendPerformanceEditBuffer("max notes edited (hardware projection)");
}

void QuorvaneLinkHost::LinkStatusChanged() { mPlugin.mStatusDirty.store(true); }

void QuorvaneLinkHost::LinkPortsMayOpen() {
  // The audio thread leaves host SysEx to the UI timer again (the next tick
  // reopens the gate when the MIDI IN is closed).
  mPlugin.mSysExIntake.SetGate(-1);
}

void QuorvaneLinkHost::LinkReply(const nlohmann::json& reply) { mPlugin.SendPresetActionResult(reply); }

void QuorvaneLinkHost::LinkLibraryChanged() { mPlugin.mPresets.SendPresetLibrarySnapshot(); }

void QuorvaneLinkHost::LinkInstallReadPerformance(const PerformanceRecord& record) {
  {
    // The inner braces drop the lock before the install, so InstallPerformance and
    // SwapParkedEffects run without it.
    std::lock_guard<StateMutex> lock(mPlugin.mStateMutex);
    mPlugin.mPerformance.SyncAudioSelection();
  }
  mPlugin.InstallPerformance(record, "", false);
  mPlugin.mPatch.SwapParkedEffects(true, nullptr);
  // Set last, so that whoever sees the flag finds the record and the effects already in place.
  mPlugin.mResendAllParams.store(true);
}

// Only the record comes from the caller; effects and volume are taken from the plug-in's patch. On
// false neither of them is added, so check the result before using the document.
bool QuorvaneLinkHost::LinkPerformanceDocument(const PerformanceRecord& record, nlohmann::json& document) {
  if (!PerformanceToJson(record, document)) return false;
  document["effects"] = mPlugin.mPatch.DefaultEffectsToJson();
  document["patch"] = MakePatchJson(mPlugin.mPatch.GetPatchVolumeDb());
  return true;
}

nlohmann::json QuorvaneLinkHost::LinkVoiceDocument(const VoiceParams& values, const std::string& name) {
  return mPlugin.mPatch.MakeVoiceDocumentFromValues(values, name);
}

void QuorvaneLinkHost::LinkReceivedVoiceBank(VmemBank& bank) { bank = mPlugin.mUnit.CopyVoiceBank(); }

// The result says only whether a Performance is on. With it off, record and names stay as the
// caller passed them, while the bank fields are still set.
bool QuorvaneLinkHost::LinkPerformanceToSend(PerformanceSendSource& source) {
  // One lock spans all the reads, so the record and both banks belong to the same moment; the
  // Locked accessors below are called under it.
  std::lock_guard<StateMutex> lock(mPlugin.mStateMutex);
  const bool on = mPlugin.mPerformance.On();
  if (on) {
    source.record = mPlugin.mPerformance.Active();
    source.names = GetPartDisplayNames(source.record);
  }
  const VmemBank& vmem = mPlugin.mUnit.VoiceBankLocked();
  const PmemBank& pmem = mPlugin.mUnit.PerformanceBankLocked();
  // An image is written only when its bank is valid; otherwise the field keeps its old content, so
  // hasVmem or hasPmem has to be read first.
  source.hasVmem = vmem.valid;
  if (source.hasVmem) source.vmem = vmem.image;
  source.hasPmem = pmem.valid;
  if (source.hasPmem) source.pmem = pmem.image;
  return on;
}

void QuorvaneLinkHost::LinkBanksSent(const uint8_t* vmem, const uint8_t* pmem) { mPlugin.mUnit.StoreSentBanks(vmem, pmem); }

}  // namespace qrvn
