// The plug-in's side of the hardware link (plugin/link/): what is mirrored to
// a connected TX81Z (voice parameters, Performance edits, edit buffers,
// tables), a restored state's ports, host
// SysEx input. UI thread only;
// mStateMutex is held only for short reads of shared state, never while
// sending or logging.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "editor/protocol/action_reply.h"
#include "kit/param.h"
#include "platform/clock.h"
#include "platform/json_text.h"
#include "platform/logger.h"
#include "plugin/quorvane.h"
#include "presets/performance_document.h"
#include "presets/voice_document.h"
#include "tx81z/hardware_send_plan.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

// ---- Edit mirroring ---------------------------------------------------------------

void Quorvane::MirrorVoiceParam(int32_t paramIndex) {
  QRVN_CHECK_UI();
  // Nothing is mirrored while a read session is open; the edit is dropped here, not kept for
  // later.
  if (mLink.HasReadSession()) return;
  // Master tune is tested before the range check, so it is deferred whatever its index is relative
  // to kParamVoiceLast.
  if (paramIndex == kParamMasterTune) {
    mLink.DeferMirror(HardwareLink::kDeferMasterTune);
    return;
  }
  if (paramIndex < 0 || paramIndex > kParamVoiceLast) return;
  // The message is built from the voice held in mPatch, not from a value passed in, so the patch
  // must already contain the edit when this is called. An empty message means there is nothing to
  // send for this parameter.
  const std::vector<uint8_t> message = BuildVoiceParamMirror(mLink.GetHardwareChannel(), paramIndex, mPatch.GetVoiceParams());
  if (!message.empty()) mLink.SysExOut(message);
}

void Quorvane::MirrorPerformanceEdit(const PerformanceEdit& edit) {
  QRVN_CHECK_UI();
  // The Applying() test keeps edits that arise while received SysEx is being applied from being
  // sent on to the unit.
  if (mLink.HasReadSession() || mSysExIntake.Applying() || !mLink.LinkOutOpen()) return;
  const int32_t c = mLink.GetHardwareChannel();
  // Computed before the part is checked, so base may only be used where partOk is true.
  const int32_t base = edit.part * kPcedPartStride;
  const bool partOk = edit.part >= 0 && edit.part < kPerformancePartCount;
  const auto pced = [&](int32_t address, int32_t value) { mLink.SysExOut(BuildPcedParamChange(c, address, value)); };
  const auto defer = [&](int32_t flag) { mLink.DeferMirror(flag); };
  // PCED offsets of the part fields, by edit kind 1..9.
  static constexpr int32_t kPartOffset[] = {-1, 9, 8, 7, 6, 11, 10, 3, 4, 5};
  using K = PerformanceEditKind;
  const auto kind = static_cast<K>(edit.kind);
  switch (kind) {
    case K::Output:
    case K::Volume:
    case K::NoteShift:
    case K::Detune:
    case K::MicroTune:
    case K::LfoSelect:
    case K::ReceiveChannel:
    case K::LowNote:
    case K::HighNote:
      // The edit kind itself indexes the table, so these cases must keep the values 1 to 9; entry
      // 0 is only a filler. Renumbering the enum without reordering the table would send values to
      // the wrong address.
      if (partOk) pced(base + kPartOffset[edit.kind], edit.value);
      return;
    case K::Pan:
      // A pan edit carries its value shifted up by 100, so 100 becomes 0 here. The stored pans
      // have no such shift: the Mute case passes them on as they are.
      if (partOk) pced(base + 9, OutAssignFromPan(edit.value - 100));
      return;
    case K::Mute: {
      if (!partOk) return;
      // Mute writes to the same offset as Pan. A muted part is sent as assign 0; unmuting (value
      // 0) works the assign out again from the part's stored pan.
      int32_t assign = 0;
      if (edit.value == 0) {
        std::lock_guard<StateMutex> lock(mStateMutex);
        assign = OutAssignFromPan(mPerformance.Active().pans[static_cast<size_t>(edit.part)]);
      }
      // Sent after the inner block has released mStateMutex, which must not be held while sending.
      pced(base + 9, assign);
      return;
    }
    case K::MaxNotes: {
      if (!partOk) return;
      // A single change is enough only if the other parts keep their note counts. The Performance
      // is projected to PCED form, and if any part's count comes out different from the stored
      // one, the whole PCED is deferred instead. A value of 4 with all counts equal goes out as
      // one change; a value of 9 always takes the whole PCED.
      bool whole = edit.value >= 9;
      {
        std::lock_guard<StateMutex> lock(mStateMutex);
        if (mPerformance.On()) {
          PcedData projected;
          PerformanceToPced(mPerformance.Active(), projected);
          for (int32_t p = 0; p < kPerformancePartCount; ++p) {
            const auto i = static_cast<size_t>(p);
            if (projected.parts[i].maxNotes != mPerformance.Active().pced.parts[i].maxNotes) whole = true;
          }
        }
      }
      if (whole) {
        defer(HardwareLink::kDeferPced);
      } else {
        pced(base + 0, edit.value);
      }
      return;
    }
    case K::MicroTuneTable:
      pced(kPcedMicroTuneTableOffset, edit.value);
      return;
    case K::AssignMode:
      pced(kPcedAssignModeOffset, edit.value);
      return;
    case K::EffectSelect:
      pced(kPcedEffectSelectOffset, edit.value);
      return;
    case K::MicroTuneKey:
      pced(kPcedMicroTuneKeyOffset, edit.value);
      return;
    case K::NameChar:
      if (edit.index >= 0 && edit.index < kHardwareNameLength) pced(kPcedNameOffset + edit.index, edit.value);
      return;
    case K::EffectValue:
      // The unit numbers pan select and pan direction the other way round on this path.
      if (edit.index >= 0 && edit.index < kEffectDataSize) {
        const int32_t parameter = edit.index == 4 ? 5 : edit.index == 5 ? 4 : edit.index;
        // The mask keeps the value within the seven bits a SysEx data byte may hold: 130 would go
        // out as 2.
        mLink.SysExOut(BuildEffectParamChange(c, parameter, edit.value & 0x7F));
      }
      return;
    case K::MicroTuneOctave:
      // For this and the next two kinds only a flag reaches the link, not the edit's index or
      // value.
      defer(HardwareLink::kDeferOctave);
      return;
    case K::MicroTuneFull:
      defer(HardwareLink::kDeferFull);
      return;
    case K::ProgramTable:
      defer(HardwareLink::kDeferProgram);
      return;
    default:
      return;  // voice parameters, voice numbers, sources, own LFO, multi-timbral: not the unit's
  }
}

void Quorvane::SendPerformanceEditBuffer(const char* reason) {
  QRVN_CHECK_UI();
  if (mLink.HasReadSession() || !mLink.LinkOutOpen()) return;
  PerformanceRecord record;
  std::array<uint8_t, kVmemBankSize> image{};
  bool hasImage = false;
  {
    // The record and the voice image are copied under the lock, so encoding, logging and sending
    // below work on the copies with the lock released.
    std::lock_guard<StateMutex> lock(mStateMutex);
    if (!mPerformance.On()) return;
    record = mPerformance.Active();
    const VmemBank& vmem = mUnit.VoiceBankLocked();
    hasImage = vmem.valid;
    if (hasImage) image = vmem.image;
  }
  HardwareSendOptions options;
  options.startSlot = 0;
  options.storeToMemory = false;
  HardwareSendPlan plan;
  std::string error;
  Logger& log = Logger::Instance();
  // Without a valid voice bank the encoder gets a null image. If encoding fails, the reason is
  // logged and nothing is sent.
  if (!EncodePerformanceForHardware(record, GetPartDisplayNames(record), options, hasImage ? image.data() : nullptr,
                                    plan, error)) {
    log.Log("HardwareLink: %s -> PCED not sent (%s)", reason, error.c_str());
    return;
  }
  log.Log("HardwareLink: %s -> the PCED goes to the TX81Z edit buffer", reason);
  std::vector<std::vector<uint8_t>> messages;
  messages.push_back(BuildPcedBulk(mLink.GetHardwareChannel(), plan.pcedBlock.data()));
  mLink.SendInMode(kHardwareModePerformance, std::move(messages), reason);
}

void Quorvane::SendVoiceEditBuffer(const char* reason) {
  QRVN_CHECK_UI();
  if (mLink.HasReadSession() || !mLink.LinkOutOpen()) return;
  const VoiceParams voice = mPatch.GetVoiceParams();
  const HardwareName name = ToHardwareName(mPatch.CurrentVoiceName(), kBlankHardwareName);
  Logger::Instance().Log("HardwareLink: %s -> the voice '%s' goes to the TX81Z edit buffer", reason,
                         HardwareNameToString(name).c_str());
  mLink.SendInMode(kHardwareModeSingle, BuildVoiceEditBufferMessages(mLink.GetHardwareChannel(), voice, name), reason);
}

void Quorvane::SendTableToHardware(std::string_view tableName, const char* reason) {
  QRVN_CHECK_UI();
  if (mLink.HasReadSession() || mSysExIntake.Applying() || !mLink.LinkOutOpen()) return;
  const int32_t c = mLink.GetHardwareChannel();
  std::vector<uint8_t> bulk;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    bulk = mPerformance.BuildTableBulk(tableName, c);
  }
  // Returning before the memory protect step means protection is not switched off when there is no
  // table to send.
  if (bulk.empty()) return;
  const bool protectOff = mLink.GetHardwareMemoryProtect() != 0;
  // A string_view need not end in a null character, which the %s below relies on, hence the copy.
  const std::string table(tableName);
  Logger::Instance().Log("HardwareLink: %s -> the %s table goes to the TX81Z%s", reason, table.c_str(),
                         protectOff ? " (memory protect off first)" : "");
  // The protect change has to be queued ahead of the bulk, or the table would reach a unit whose
  // memory is still protected.
  if (protectOff) mLink.QueueLinkMessage(BuildMemoryProtectChange(c, 0), 150);
  mLink.QueueLinkMessage(std::move(bulk), 250);
}

// ---- Restored ports -----------------------------------------------------------------

void Quorvane::RestoreLinkPorts() {
  QRVN_CHECK_UI();
  // A restored state chunk names the ports; the standalone program's own file does the same.
  StandaloneLinkPorts& standalone = mPage.LinkPorts();
  // The standalone program's request is passed to mSavedState and picked up again just below, so
  // both sources take the same path.
  if (standalone.restorePending) {
    standalone.restorePending = false;
    mSavedState.RequestPortRestore(standalone.pendingRestoreIn, standalone.pendingRestoreOut);
  }
  SavedState::PendingPortRestore ports;
  // OnIdle calls this on every tick; with no restore pending it ends here.
  if (!mSavedState.TakePortRestore(ports)) return;
  // A command-line render must never reach a connected device, whatever
  // ports a restored state names.
  if (GetAPI() == kit::EAPI::kCli) return;
  // A state that names no ports opens no MIDI client: the link's clients
  // exist only once the user sets the link up.
  if (!mLink.HasPorts() && ports.in.empty() && ports.out.empty()) return;
  MidiPortIo& io = mLink.LinkPorts();
  // Each direction is handled by itself: an empty input name closes the input even if an output is
  // opened below.
  if (ports.in.empty()) {
    io.CloseIn();
  } else {
    io.OpenIn(ports.in);
  }
  if (ports.out.empty()) {
    io.CloseOut();
  } else {
    io.OpenOut(ports.out);
  }
  Logger::Instance().Log("MidiPortRestore: in='%s' -> open=%d, out='%s' -> open=%d", ports.in.c_str(),
                         io.IsInOpen() ? 1 : 0, ports.out.c_str(), io.IsOutOpen() ? 1 : 0);
  // Only a port that really opened becomes the selected one, under the name it reports itself.
  if (io.IsInOpen()) mLink.SetSelectedLinkPort(true, io.InName());
  if (io.IsOutOpen()) mLink.SetSelectedLinkPort(false, io.OutName());
  if (GetAPI() == kit::EAPI::kApp) {
    bool changed = false;
    // A port that failed to open leaves its saved name untouched, so a device that is absent now
    // is not forgotten. The settings are written only if a name changed.
    if (io.IsInOpen() && io.InName() != standalone.savedIn) {
      standalone.savedIn = io.InName();
      changed = true;
    }
    if (io.IsOutOpen() && io.OutName() != standalone.savedOut) {
      standalone.savedOut = io.OutName();
      changed = true;
    }
    if (changed) mPage.SaveStandaloneMidi();
  }
  // Reached even if neither port opened, so the page is still sent the list.
  mPage.SendMidiPortList("", "");
  mLink.StartChannelProbe();
}


// ---- Host SysEx input ---------------------------------------------------------------

void Quorvane::HostSysExIn() {
  AssertUiThread();
  // Handles what the intake has queued from ProcessMidiMsg (program changes) and ReceiveHostSysEx.
  // OnIdle publishes the host SysEx gate after this call.
  mSysExIntake.Drain();
}

}  // namespace qrvn
