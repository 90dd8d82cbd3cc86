// Incoming TX81Z SysEx, from the link's MIDI IN or from the host: the plug-in
// behaves like a receiving unit (its own basic channel, Exclusive switch and
// Memory Protect) and changes the voice, the active Performance, its setup,
// tables and the unit's banks as each kind requires. UI thread only, except
// what the host SysEx intake (plugin/sysex/) asks of the audio thread: host
// SysEx that changes only voice values (a VCED or ACED parameter change, a
// VCED or ACED bulk) is applied there at its sample, the way automation is;
// the UI timer then runs the same rules for the logs and the page, without
// applying it again.
//
// mStateMutex is never held across a call that takes it again
// (ApplyHardwarePerformanceEdit, MatchesBasicChannel, IsPerformanceActive),
// nor while effects are swapped or the page is answered.
#include <cstring>
#include <mutex>
#include <string>

#include "editor/protocol/action_reply.h"
#include "platform/clock.h"
#include "plugin/logger.h"
#include "plugin/quorvane.h"
#include "tx81z/performance_formats.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/tuning_tables.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

namespace {
constexpr double kSoundChangeFadeSeconds = 0.04;
constexpr int32_t kOctaveTuningBytes = 24;
constexpr int32_t kFullTuningBytes = 256;

std::string PrintableName(const uint8_t* bytes) {
  std::string name(static_cast<size_t>(kHardwareNameLength), ' ');
  for (int32_t i = 0; i < kHardwareNameLength; ++i)
    if (bytes[i] >= 32 && bytes[i] <= 126) name[static_cast<size_t>(i)] = static_cast<char>(bytes[i]);
  return name;
}
}  // namespace

void Quorvane::ApplyIncomingSysEx(const uint8_t* bytes, int32_t size, bool fromLink) {
  if (bytes == nullptr || size <= 0) return;
  const SysExInfo info = ClassifySysEx(bytes, size);
  HostSysExIntake::ApplyingScope applying(mSysExIntake, bytes, size);

  // While a read session exists the link's messages are its replies, and
  // nothing from the host is applied.
  if (mLink.TakeReadSysEx(bytes, size, fromLink)) return;
  if (fromLink && mLink.OnModeAnnouncement(info.kind)) return;
  if (info.kind == SysExKind::SystemSetupBulk && info.checksumOk && mLink.ExpectsProbeAnswer(fromLink)) {
    mLink.TakeProbeAnswer(info.data);
    return;
  }
  bool exclusive = true;
  bool memoryProtect = false;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    exclusive = mSystemSetup.exclusive;
    memoryProtect = mSystemSetup.memoryProtect;
  }
  if (!exclusive && info.kind != SysExKind::None) {
    mSysExIntake.LogDropped("Exclusive is off");
    return;
  }

  const int32_t ch = info.channel;
  Logger& log = Logger::Instance();
  switch (info.kind) {
    case SysExKind::None:
      mSysExIntake.LogDropped("not a TX81Z message");
      return;
    case SysExKind::Unsupported:
      mSysExIntake.LogDropped("unsupported TX81Z format (VMEM/PMEM/PCED/Setup/request or malformed)");
      return;

    case SysExKind::VcedParam: {
      mSysExIntake.LogFirst("VCED param change", ch);
      if (!MatchesBasicChannel(ch)) {
        mSysExIntake.LogDropped("parameter change off the basic channel");
        return;
      }
      ForEachReceivedVoiceValue(info, false, [this](int32_t i, int32_t v) { SetReceivedVoiceParam(i, v); });
      return;
    }
    case SysExKind::AcedParam: {
      mSysExIntake.LogFirst("ACED param change", ch);
      if (!MatchesBasicChannel(ch)) {
        mSysExIntake.LogDropped("parameter change off the basic channel");
        return;
      }
      ForEachReceivedVoiceValue(info, false, [this](int32_t i, int32_t v) { SetReceivedVoiceParam(i, v); });
      return;
    }
    case SysExKind::PcedParam: {
      if (!MatchesBasicChannel(ch)) {
        mSysExIntake.LogDropped("PCED parameter change off the basic channel");
        return;
      }
      PcedCommand command = PcedParamToCommand(info.parameter, info.value);
      if (!command.valid) {
        mSysExIntake.LogDropped("unsupported PCED parameter address");
        return;
      }
      if (command.voiceNumber) {
        bool active = false;
        int32_t current = 0;
        {
          std::lock_guard<StateMutex> lock(mStateMutex);
          active = mPerformance.On();
          if (active) current = mPerformance.Active().pced.parts[static_cast<size_t>(command.part)].voiceNumber;
        }
        if (!active) {
          mSysExIntake.LogDropped("PCED parameter change without a Performance");
          return;
        }
        const int32_t number = command.voiceNumberHigh ? info.value * 128 + (current & 127)
                                                       : (current & ~127) + info.value;
        if (number >= 160) {
          mSysExIntake.LogDropped("PCED voice number out of range");
          return;
        }
        command.edit.value = number;
      }
      if (!ApplyHardwarePerformanceEdit(command.edit)) {
        mSysExIntake.LogDropped("PCED parameter change rejected (no Performance, queue full or invalid value)");
        return;
      }
      mSysExIntake.LogFirst("PCED parameter change", ch);
      return;
    }
    case SysExKind::EffectParam: {
      if (!MatchesBasicChannel(ch)) {
        mSysExIntake.LogDropped("effect parameter change off the basic channel");
        return;
      }
      PerformanceEdit edit;
      edit.kind = static_cast<int32_t>(PerformanceEditKind::EffectValue);
      edit.part = -1;
      edit.index = info.parameter == 4 ? 5 : info.parameter == 5 ? 4 : info.parameter;
      edit.value = info.value;
      if (!ApplyHardwarePerformanceEdit(edit)) {
        mSysExIntake.LogDropped("effect parameter change rejected (no Performance, queue full or invalid value)");
        return;
      }
      mSysExIntake.LogFirst("effect parameter change", ch);
      return;
    }
    case SysExKind::SystemParam: {
      std::lock_guard<StateMutex> lock(mStateMutex);
      const int32_t own = mSystemSetup.basicReceiveChannel;
      if (ch < 16 && (own == 16 || own == ch))
        SetSystemSetupParam(mSystemSetup, info.parameter, static_cast<uint32_t>(info.value));
      PublishHostSysExGateLocked();
      return;
    }
    case SysExKind::ProgramTableEntry: {
      bool active = false;
      {
        std::lock_guard<StateMutex> lock(mStateMutex);
        active = mPerformance.On();
        if (!active) mPerformance.SetSingleModeProgramEntry(info.parameter, info.value);
      }
      if (active) {
        PerformanceEdit edit;
        edit.kind = static_cast<int32_t>(PerformanceEditKind::ProgramTable);
        edit.part = -1;
        edit.index = info.parameter;
        edit.value = info.value;
        if (!ApplyHardwarePerformanceEdit(edit)) {
          mSysExIntake.LogDropped("Program Change table entry rejected (queue full or invalid value)");
          return;
        }
      }
      mSysExIntake.LogFirst("Program Change table entry", ch);
      return;
    }
    case SysExKind::MicroTuningEntry: {
      if (!MatchesBasicChannel(ch)) {
        mSysExIntake.LogDropped("micro tuning parameter change off the basic channel");
        return;
      }
      PerformanceEdit edit;
      edit.kind = static_cast<int32_t>(info.tuningKind == 0 ? PerformanceEditKind::MicroTuneOctave
                                                            : PerformanceEditKind::MicroTuneFull);
      edit.part = -1;
      edit.index = info.parameter;
      edit.value = info.value;
      if (!ApplyHardwarePerformanceEdit(edit)) {
        mSysExIntake.LogDropped("micro tuning parameter change rejected (no Performance, queue full or invalid value)");
        return;
      }
      mSysExIntake.LogFirst("micro tuning parameter change", ch);
      return;
    }
    case SysExKind::RemoteSwitch:
      return;

    case SysExKind::PmemBulk: {
      if (!info.checksumOk) {
        mSysExIntake.LogDropped("PMEM checksum mismatch");
        return;
      }
      if (memoryProtect) {
        mSysExIntake.LogDropped("PMEM bulk refused: Memory Protect is on");
        return;
      }
      int32_t unusable = 0;
      {
        std::lock_guard<StateMutex> lock(mStateMutex);
        if (!DecodePmemBank(mReceivedPmemBank, info.data, kPmemBankSize)) {
          unusable = -1;
        } else if (!mReceivedPmemBank.valid) {
          unusable = kPmemPerformanceCount;
        } else {
          for (bool valid : mReceivedPmemBank.slotValid) unusable += valid ? 0 : 1;
        }
      }
      if (unusable < 0) {
        mSysExIntake.LogDropped("PMEM contains invalid MIDI bytes");
        return;
      }
      if (unusable > 0) log.Log("SysExIn: PMEM stored raw (%d invalid slots preserved, unavailable for playback)", unusable);
      mStatusDirty.store(true);
      mSysExIntake.LogFirst("PMEM bank storage", ch);
      mLink.OnUnitBankStored(SysExKind::PmemBulk);
      return;
    }
    case SysExKind::PcedBulk:
      ApplyPcedBulk(info, fromLink);
      return;
    case SysExKind::ProgramTableBulk: {
      if (!info.checksumOk) {
        mSysExIntake.LogDropped("Program Change table checksum mismatch");
        return;
      }
      bool ok = false;
      {
        std::lock_guard<StateMutex> lock(mStateMutex);
        ok = DecodeProgramChangeTable(mPerformance.ProgramTable(), info.data, kProgramChangeBlockSize);
        if (ok) mPerformance.StoreProgramTable();
      }
      if (!ok) {
        mSysExIntake.LogDropped("Program Change table contains invalid assignments");
        return;
      }
      mSysExIntake.LogFirst("Program Change table bulk", ch);
      return;
    }
    case SysExKind::EffectBulk: {
      if (!info.checksumOk) {
        mSysExIntake.LogDropped("effect bulk checksum mismatch");
        return;
      }
      if (memoryProtect) {
        mSysExIntake.LogDropped("effect bulk refused: Memory Protect is on");
        return;
      }
      EffectData effect{};
      if (!DecodeEffectData(info.data, kEffectBlockSize, effect)) {
        mSysExIntake.LogDropped("effect bulk contains invalid effect data");
        return;
      }
      bool active = false;
      {
        std::lock_guard<StateMutex> lock(mStateMutex);
        mPerformance.SyncAudioSelection();
        active = mPerformance.On();
        if (active) {
          PerformanceRecord record = mPerformance.Active();
          record.effectData = effect;
          mPerformance.ReplaceActive(record);
        }
      }
      if (!active) {
        mSysExIntake.LogDropped("effect bulk without a Performance");
        return;
      }
      mStatusDirty.store(true);
      mSysExIntake.LogFirst("effect bulk", ch);
      return;
    }
    case SysExKind::SystemSetupBulk: {
      if (!info.checksumOk) {
        mSysExIntake.LogDropped("system setup bulk checksum mismatch");
        return;
      }
      if (memoryProtect) {
        mSysExIntake.LogDropped("system setup bulk refused: Memory Protect is on");
        return;
      }
      {
        std::lock_guard<StateMutex> lock(mStateMutex);
        const int32_t own = mSystemSetup.basicReceiveChannel;
        if (ch < 16 && (own == 16 || own == ch)) {
          for (int32_t parameter : {kSysBasicReceiveChannel, kSysProgramChangeSwitch, kSysExclusive, kSysMemoryProtect})
            SetSystemSetupParam(mSystemSetup, parameter, info.data[parameter]);
          PublishHostSysExGateLocked();
        }
      }
      mSysExIntake.LogFirst("system setup bulk", ch);
      return;
    }
    case SysExKind::OctaveTuningBulk:
    case SysExKind::FullTuningBulk: {
      const bool full = info.kind == SysExKind::FullTuningBulk;
      if (!info.checksumOk) {
        mSysExIntake.LogDropped("micro tuning bulk checksum mismatch");
        return;
      }
      if (memoryProtect) {
        mSysExIntake.LogDropped("micro tuning bulk refused: Memory Protect is on");
        return;
      }
      bool ok = false;
      {
        std::lock_guard<StateMutex> lock(mStateMutex);
        mPerformance.SyncAudioSelection();
        TuningTables tables = mPerformance.Active().tuning;
        ok = full ? DecodeFullTuningInto(tables, info.data, kFullTuningBytes)
                  : DecodeOctaveTuning(tables, info.data, kOctaveTuningBytes);
        if (ok) {
          PerformanceRecord record = mPerformance.Active();
          record.tuning = tables;
          mPerformance.ReplaceActive(record);
        }
      }
      if (!ok) {
        mSysExIntake.LogDropped("micro tuning bulk contains invalid data");
        return;
      }
      mStatusDirty.store(true);
      mSysExIntake.LogFirst(full ? "micro tuning full bulk" : "micro tuning octave bulk", ch);
      return;
    }
    case SysExKind::VcedBulk:
      if (!info.checksumOk) {
        mSysExIntake.LogDropped("VCED bulk checksum mismatch");
        return;
      }
      mSysExIntake.LogFirst("VCED bulk", ch);
      ApplyVcedBulk(info.data);
      return;
    case SysExKind::VmemBulk:
      ApplyVmemBulk(info);
      return;
    case SysExKind::AcedBulk: {
      if (!info.checksumOk) {
        mSysExIntake.LogDropped("ACED bulk checksum mismatch");
        return;
      }
      mSysExIntake.LogFirst("ACED bulk", ch);
      if (!mSysExIntake.AppliedOnAudio()) {
        StartOutputFade(kSoundChangeFadeSeconds);
        mSysExIntake.MarkAcedReceived();
      }
      ForEachReceivedVoiceValue(info, false, [this](int32_t i, int32_t v) { SetReceivedVoiceParam(i, v); });
      log.Log("SysExIn: ACED bulk applied");
      return;
    }
  }
}

void Quorvane::ApplyVcedBulk(const uint8_t* vced) {
  const bool aced = mSysExIntake.AppliedOnAudio() ? mSysExIntake.AcedKeptOnAudio() : mSysExIntake.TakeAcedReceived();
  if (!mSysExIntake.AppliedOnAudio()) {
    StartOutputFade(kSoundChangeFadeSeconds);
    mPatch.RequestAllVoicesOff();
  }
  SysExInfo bulk;
  bulk.kind = SysExKind::VcedBulk;
  bulk.data = vced;
  ForEachReceivedVoiceValue(bulk, aced, [this](int32_t i, int32_t v) { SetReceivedVoiceParam(i, v); });
  Logger::Instance().Log("SysExIn: VCED bulk applied (name='%s', acedKept=%d)",
                         PrintableName(vced + kVcedNameAddress).c_str(), aced ? 1 : 0);
}

void Quorvane::ApplyVmemBulk(const SysExInfo& info) {
  if (!info.checksumOk) {
    mSysExIntake.LogDropped("VMEM bulk checksum mismatch");
    return;
  }
  bool memoryProtect = false;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    memoryProtect = mSystemSetup.memoryProtect;
  }
  if (memoryProtect) {
    mSysExIntake.LogDropped("VMEM bulk refused: Memory Protect is on");
    return;
  }
  int32_t clamped = 0;
  bool ok = false;
  bool reload = false;
  VoiceParams voice{};
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    ok = DecodeVmemBank(mReceivedVmemBank, info.data, kVmemBankSize, &clamped);
    if (ok && mReceivedVmemBank.valid && mSelectedSingleVoice >= 0 && mSelectedSingleVoice < kVmemVoiceCount) {
      voice = mReceivedVmemBank.voices[static_cast<size_t>(mSelectedSingleVoice)];
      reload = true;
    }
  }
  if (!ok) {
    mSysExIntake.LogDropped("VMEM contains invalid voice data");
    return;
  }
  if (reload) {
    StartOutputFade(kSoundChangeFadeSeconds);
    mPatch.RequestAllVoicesOff();
    for (int32_t i = 0; i < kVoiceParamCount; ++i) mPatch.SetVoiceParam(i, voice[i]);
  }
  mStatusDirty.store(true);
  mSysExIntake.LogFirst("VMEM internal bank storage", info.channel);
  Logger::Instance().Log("SysExIn: VMEM stored (%d out-of-range values clamped); edit buffer %s", clamped,
                         reload ? "reloaded from the selected number" : "unchanged (no selected number)");
  mLink.OnUnitBankStored(SysExKind::VmemBulk);
}

void Quorvane::ApplyPcedBulk(const SysExInfo& info, bool fromLink) {
  PcedData pced{};
  if (!info.checksumOk || !DecodePced(info.data, kPcedSize, pced)) {
    mSysExIntake.LogDropped("Invalid PCED bulk");
    return;
  }
  Logger& log = Logger::Instance();
  if (fromLink && mLink.TakePcedEcho(pced)) {
    log.Log("SysExIn: Performance transfer PCED echo ignored (plugin state preserved)");
    return;
  }
  int32_t unreceived = 0;
  bool replace = false;
  bool changed = false;
  bool valid = false;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    mPerformance.SyncAudioSelection();
    PerformanceRecord copy = mPerformance.Active();
    replace = !mPerformance.On();
    for (int32_t p = 0; p < kPerformancePartCount; ++p) {
      const auto i = static_cast<size_t>(p);
      const PcedPart& part = pced.parts[i];
      if (!replace && part.voiceNumber == copy.pced.parts[i].voiceNumber) continue;
      const VoiceParams* voice = part.voiceNumber < kVmemVoiceCount ? GetVmemVoice(mReceivedVmemBank, part.voiceNumber)
                                                                    : nullptr;
      copy.voices[i] = voice != nullptr ? *voice : kInitVoiceParams;
      if (voice == nullptr && part.maxNotes != 0) ++unreceived;
      copy.sources[i] = PartSource{};
    }
    if (unreceived == 0) {
      changed = replace;
      if (!replace) {
        uint8_t before[kPcedSize];
        uint8_t after[kPcedSize];
        changed = !EncodePced(mPerformance.Active().pced, before) || !EncodePced(pced, after) ||
                  std::memcmp(before, after, kPcedSize) != 0;
      }
      copy.pced = pced;
      valid = IsPerformanceRecordValid(copy);
      if (valid) {
        if (replace) {
          mPerformance.ClearDormant();
          mPerformance.SetPath({});
          mPerformance.SetDirty(false);
        } else if (changed) {
          mPerformance.SetDirty(true);
        }
        mPerformance.Activate(copy);
      }
    }
  }
  if (unreceived > 0) {
    mSysExIntake.LogDropped("PCED references unavailable voices (ROM is not bundled)");
    SendPresetActionResult(MakeActionReply(
        "requestHardwareDump", "error",
        "Performance references unavailable voices. Use the current Performance import from your TX81Z to retrieve them."));
    return;
  }
  if (!valid) {
    mSysExIntake.LogDropped("PCED references unavailable tuning");
    return;
  }
  log.Log("SysExIn: PCED bulk applied (name='%s', %s, %d unreceived I-bank voice(s) play Init)",
          PrintableName(reinterpret_cast<const uint8_t*>(pced.name.data())).c_str(),
          replace ? "replaces the Performance" : changed ? "edits the loaded Performance" : "no change", unreceived);
  mStatusDirty.store(true);
  mSysExIntake.LogFirst("PCED bulk", info.channel);
  mPatch.SwapParkedEffects(true, nullptr);
  mResendAllParams.store(true);
}

void Quorvane::SetReceivedVoiceParam(int32_t index, int32_t value) {
  if (!mSysExIntake.AppliedOnAudio()) {
    mPatch.SetVoiceParam(index, value);
    return;
  }
  // Set already: the page hears of it as it would of SetVoiceParam.
  if (index < kParamVoiceFirst || index > kParamVoiceLast) return;
  SendParameterValueFromDelegate(index, GetParam(index)->GetNormalized(), true);
  OnParamChangeUI(index, kit::EParamSource::kUI);
}

// ---- Audio thread -----------------------------------------------------------------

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
  if (allVoicesOff) mPatch.RequestAllVoicesOff();
}

// ---- UI thread ----------------------------------------------------------------------

bool Quorvane::IntakeIsLinkEcho(const uint8_t* bytes, int32_t size, int64_t nowMs) {
  return mLink.IsEchoOfLinkInput(bytes, size, nowMs);
}

void Quorvane::IntakeApply(const uint8_t* bytes, int32_t size) { ApplyIncomingSysEx(bytes, size, false); }

void Quorvane::IntakeForwardToLink(const uint8_t* bytes, int32_t size) { mLink.ForwardHostSysEx(bytes, size); }

void Quorvane::PublishHostSysExGateLocked() {
  mStateMutex.CheckHeld("PublishHostSysExGateLocked");
  const bool direct = mSystemSetup.exclusive && !mLink.LinkInOpen() && !mLink.HasReadSession();
  mSysExIntake.SetGate(direct ? mSystemSetup.basicReceiveChannel : -1);
}

}  // namespace qrvn
