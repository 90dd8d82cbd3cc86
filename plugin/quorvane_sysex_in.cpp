// Incoming TX81Z SysEx, from the link's MIDI IN or from the host: the plug-in
// behaves like a receiving unit (its own basic channel, Exclusive switch and
// Memory Protect) and changes the voice, the active Performance, its setup,
// tables and the unit's banks as each kind requires. UI thread only, except
// ApplyHostSysExOnAudioThread: host SysEx that changes only voice values
// (a VCED or ACED parameter change, a VCED or ACED bulk) is applied by the
// audio thread at its sample, the way automation is; the UI timer then runs
// the same rules for the logs and the page, without applying it again.
//
// mStateMutex is never held across a call that takes it again
// (ApplyHardwarePerformanceEdit, MatchesBasicChannel, IsPerformanceActive),
// nor while effects are swapped or the page is answered.
#include <cstring>
#include <mutex>
#include <string>

#include "editor/action_reply.h"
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

// Restores the "applying" flag and forgets the message on every way out.
class ApplyingScope {
 public:
  ApplyingScope(bool& flag, const uint8_t*& bytes, int32_t& size, const uint8_t* b, int32_t s)
      : mFlag(flag), mSaved(flag), mBytes(bytes), mSize(size) {
    mFlag = true;
    mBytes = b;
    mSize = s;
  }
  ~ApplyingScope() {
    mFlag = mSaved;
    mBytes = nullptr;
    mSize = 0;
  }
  ApplyingScope(const ApplyingScope&) = delete;
  ApplyingScope& operator=(const ApplyingScope&) = delete;

 private:
  bool& mFlag;
  bool mSaved;
  const uint8_t*& mBytes;
  int32_t& mSize;
};

// Calls set(index, value) for every voice value a VCED or ACED parameter
// change or bulk carries, in the order the unit takes them. acedKept: a VCED
// bulk leaves the ACED values as they are (an ACED bulk came just before)
// instead of setting them to their INIT values. Reads nothing but the
// message, so either thread may call it.
template <typename Set>
void ForEachReceivedVoiceValue(const SysExInfo& info, bool acedKept, Set&& set) {
  switch (info.kind) {
    case SysExKind::VcedParam: {
      if (info.parameter == kVcedOperatorEnableAddress) {
        for (int32_t op = 1; op <= kVoiceOperatorCount; ++op)
          set(OperatorParamIndex(op, kOpOperatorEnable), (info.value >> (4 - op)) & 1);
        return;
      }
      const int32_t index = VoiceParamOfVcedAddress(info.parameter);
      if (index >= 0) set(index, info.value);
      return;
    }
    case SysExKind::AcedParam: {
      const int32_t index = info.parameter < kAcedSize ? VoiceParamOfAcedAddress(info.parameter) : -1;
      if (index >= 0) set(index, info.value);
      return;
    }
    case SysExKind::AcedBulk:
      for (int32_t address = 0; address < kAcedSize; ++address) {
        const int32_t index = VoiceParamOfAcedAddress(address);
        if (index >= 0) set(index, info.data[address]);
      }
      return;
    case SysExKind::VcedBulk:
      for (int32_t i = 0; i < kVoiceParamCount; ++i) {
        const VoiceParamDescriptor& d = VoiceParamDescriptorOf(i);
        const bool operatorRow = i < kVoiceCommonParamBase;
        if (operatorRow && i % kVoiceOperatorRowCount == kOpOperatorEnable) {
          // A VCED bulk carries no operator on/off: every operator plays.
          set(i, VoiceParamDefault(i));
        } else if (d.storage == VoiceParamStorage::Vced) {
          const int32_t address = operatorRow
                                      ? OperatorParamAddress(i / kVoiceOperatorRowCount + 1, i % kVoiceOperatorRowCount)
                                      : d.address;
          if (address >= 0 && address < kVcedSize) set(i, info.data[address]);
        } else if (d.storage == VoiceParamStorage::Aced && !acedKept) {
          set(i, VoiceParamDefault(i));
        }
      }
      return;
    default:
      return;
  }
}

std::string PrintableName(const uint8_t* bytes) {
  std::string name(static_cast<size_t>(kHardwareNameLength), ' ');
  for (int32_t i = 0; i < kHardwareNameLength; ++i)
    if (bytes[i] >= 32 && bytes[i] <= 126) name[static_cast<size_t>(i)] = static_cast<char>(bytes[i]);
  return name;
}
}  // namespace

void Quorvane::LogFirstSysEx(const char* name, int32_t channel) {
  if (mFirstSysExLogged) return;
  mFirstSysExLogged = true;
  Logger::Instance().Log("SysExIn: first message accepted (%s, ch=%d)", name, channel + 1);
}

void Quorvane::ApplyIncomingSysEx(const uint8_t* bytes, int32_t size, bool fromLink) {
  if (bytes == nullptr || size <= 0) return;
  const SysExInfo info = ClassifySysEx(bytes, size);
  ApplyingScope applying(mApplyingHardwareSysEx, mApplyingBytes, mApplyingSize, bytes, size);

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
    LogDroppedSysEx("Exclusive is off");
    return;
  }

  const int32_t ch = info.channel;
  Logger& log = Logger::Instance();
  switch (info.kind) {
    case SysExKind::None:
      LogDroppedSysEx("not a TX81Z message");
      return;
    case SysExKind::Unsupported:
      LogDroppedSysEx("unsupported TX81Z format (VMEM/PMEM/PCED/Setup/request or malformed)");
      return;

    case SysExKind::VcedParam: {
      LogFirstSysEx("VCED param change", ch);
      if (!MatchesBasicChannel(ch)) {
        LogDroppedSysEx("parameter change off the basic channel");
        return;
      }
      ForEachReceivedVoiceValue(info, false, [this](int32_t i, int32_t v) { SetReceivedVoiceParam(i, v); });
      return;
    }
    case SysExKind::AcedParam: {
      LogFirstSysEx("ACED param change", ch);
      if (!MatchesBasicChannel(ch)) {
        LogDroppedSysEx("parameter change off the basic channel");
        return;
      }
      ForEachReceivedVoiceValue(info, false, [this](int32_t i, int32_t v) { SetReceivedVoiceParam(i, v); });
      return;
    }
    case SysExKind::PcedParam: {
      if (!MatchesBasicChannel(ch)) {
        LogDroppedSysEx("PCED parameter change off the basic channel");
        return;
      }
      PcedCommand command = PcedParamToCommand(info.parameter, info.value);
      if (!command.valid) {
        LogDroppedSysEx("unsupported PCED parameter address");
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
          LogDroppedSysEx("PCED parameter change without a Performance");
          return;
        }
        const int32_t number = command.voiceNumberHigh ? info.value * 128 + (current & 127)
                                                       : (current & ~127) + info.value;
        if (number >= 160) {
          LogDroppedSysEx("PCED voice number out of range");
          return;
        }
        command.edit.value = number;
      }
      if (!ApplyHardwarePerformanceEdit(command.edit)) {
        LogDroppedSysEx("PCED parameter change rejected (no Performance, queue full or invalid value)");
        return;
      }
      LogFirstSysEx("PCED parameter change", ch);
      return;
    }
    case SysExKind::EffectParam: {
      if (!MatchesBasicChannel(ch)) {
        LogDroppedSysEx("effect parameter change off the basic channel");
        return;
      }
      PerformanceEdit edit;
      edit.kind = static_cast<int32_t>(PerformanceEditKind::EffectValue);
      edit.part = -1;
      edit.index = info.parameter == 4 ? 5 : info.parameter == 5 ? 4 : info.parameter;
      edit.value = info.value;
      if (!ApplyHardwarePerformanceEdit(edit)) {
        LogDroppedSysEx("effect parameter change rejected (no Performance, queue full or invalid value)");
        return;
      }
      LogFirstSysEx("effect parameter change", ch);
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
          LogDroppedSysEx("Program Change table entry rejected (queue full or invalid value)");
          return;
        }
      }
      LogFirstSysEx("Program Change table entry", ch);
      return;
    }
    case SysExKind::MicroTuningEntry: {
      if (!MatchesBasicChannel(ch)) {
        LogDroppedSysEx("micro tuning parameter change off the basic channel");
        return;
      }
      PerformanceEdit edit;
      edit.kind = static_cast<int32_t>(info.tuningKind == 0 ? PerformanceEditKind::MicroTuneOctave
                                                            : PerformanceEditKind::MicroTuneFull);
      edit.part = -1;
      edit.index = info.parameter;
      edit.value = info.value;
      if (!ApplyHardwarePerformanceEdit(edit)) {
        LogDroppedSysEx("micro tuning parameter change rejected (no Performance, queue full or invalid value)");
        return;
      }
      LogFirstSysEx("micro tuning parameter change", ch);
      return;
    }
    case SysExKind::RemoteSwitch:
      return;

    case SysExKind::PmemBulk: {
      if (!info.checksumOk) {
        LogDroppedSysEx("PMEM checksum mismatch");
        return;
      }
      if (memoryProtect) {
        LogDroppedSysEx("PMEM bulk refused: Memory Protect is on");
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
        LogDroppedSysEx("PMEM contains invalid MIDI bytes");
        return;
      }
      if (unusable > 0) log.Log("SysExIn: PMEM stored raw (%d invalid slots preserved, unavailable for playback)", unusable);
      mStatusDirty.store(true);
      LogFirstSysEx("PMEM bank storage", ch);
      mLink.OnUnitBankStored(SysExKind::PmemBulk);
      return;
    }
    case SysExKind::PcedBulk:
      ApplyPcedBulk(info, fromLink);
      return;
    case SysExKind::ProgramTableBulk: {
      if (!info.checksumOk) {
        LogDroppedSysEx("Program Change table checksum mismatch");
        return;
      }
      bool ok = false;
      {
        std::lock_guard<StateMutex> lock(mStateMutex);
        ok = DecodeProgramChangeTable(mPerformance.ProgramTable(), info.data, kProgramChangeBlockSize);
        if (ok) mPerformance.StoreProgramTable();
      }
      if (!ok) {
        LogDroppedSysEx("Program Change table contains invalid assignments");
        return;
      }
      LogFirstSysEx("Program Change table bulk", ch);
      return;
    }
    case SysExKind::EffectBulk: {
      if (!info.checksumOk) {
        LogDroppedSysEx("effect bulk checksum mismatch");
        return;
      }
      if (memoryProtect) {
        LogDroppedSysEx("effect bulk refused: Memory Protect is on");
        return;
      }
      EffectData effect{};
      if (!DecodeEffectData(info.data, kEffectBlockSize, effect)) {
        LogDroppedSysEx("effect bulk contains invalid effect data");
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
        LogDroppedSysEx("effect bulk without a Performance");
        return;
      }
      mStatusDirty.store(true);
      LogFirstSysEx("effect bulk", ch);
      return;
    }
    case SysExKind::SystemSetupBulk: {
      if (!info.checksumOk) {
        LogDroppedSysEx("system setup bulk checksum mismatch");
        return;
      }
      if (memoryProtect) {
        LogDroppedSysEx("system setup bulk refused: Memory Protect is on");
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
      LogFirstSysEx("system setup bulk", ch);
      return;
    }
    case SysExKind::OctaveTuningBulk:
    case SysExKind::FullTuningBulk: {
      const bool full = info.kind == SysExKind::FullTuningBulk;
      if (!info.checksumOk) {
        LogDroppedSysEx("micro tuning bulk checksum mismatch");
        return;
      }
      if (memoryProtect) {
        LogDroppedSysEx("micro tuning bulk refused: Memory Protect is on");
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
        LogDroppedSysEx("micro tuning bulk contains invalid data");
        return;
      }
      mStatusDirty.store(true);
      LogFirstSysEx(full ? "micro tuning full bulk" : "micro tuning octave bulk", ch);
      return;
    }
    case SysExKind::VcedBulk:
      if (!info.checksumOk) {
        LogDroppedSysEx("VCED bulk checksum mismatch");
        return;
      }
      LogFirstSysEx("VCED bulk", ch);
      ApplyVcedBulk(info.data);
      return;
    case SysExKind::VmemBulk:
      ApplyVmemBulk(info);
      return;
    case SysExKind::AcedBulk: {
      if (!info.checksumOk) {
        LogDroppedSysEx("ACED bulk checksum mismatch");
        return;
      }
      LogFirstSysEx("ACED bulk", ch);
      if (!mApplyingAppliedOnAudio) {
        StartOutputFade(kSoundChangeFadeSeconds);
        mAcedJustReceived.store(true);
      }
      ForEachReceivedVoiceValue(info, false, [this](int32_t i, int32_t v) { SetReceivedVoiceParam(i, v); });
      log.Log("SysExIn: ACED bulk applied");
      return;
    }
  }
}

void Quorvane::ApplyVcedBulk(const uint8_t* vced) {
  const bool aced = mApplyingAppliedOnAudio ? mApplyingAcedKept : mAcedJustReceived.exchange(false);
  if (!mApplyingAppliedOnAudio) {
    StartOutputFade(kSoundChangeFadeSeconds);
    RequestAllVoicesOff();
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
    LogDroppedSysEx("VMEM bulk checksum mismatch");
    return;
  }
  bool memoryProtect = false;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    memoryProtect = mSystemSetup.memoryProtect;
  }
  if (memoryProtect) {
    LogDroppedSysEx("VMEM bulk refused: Memory Protect is on");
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
    LogDroppedSysEx("VMEM contains invalid voice data");
    return;
  }
  if (reload) {
    StartOutputFade(kSoundChangeFadeSeconds);
    RequestAllVoicesOff();
    for (int32_t i = 0; i < kVoiceParamCount; ++i) SetVoiceParam(i, voice[i]);
  }
  mStatusDirty.store(true);
  LogFirstSysEx("VMEM internal bank storage", info.channel);
  Logger::Instance().Log("SysExIn: VMEM stored (%d out-of-range values clamped); edit buffer %s", clamped,
                         reload ? "reloaded from the selected number" : "unchanged (no selected number)");
  mLink.OnUnitBankStored(SysExKind::VmemBulk);
}

void Quorvane::ApplyPcedBulk(const SysExInfo& info, bool fromLink) {
  PcedData pced{};
  if (!info.checksumOk || !DecodePced(info.data, kPcedSize, pced)) {
    LogDroppedSysEx("Invalid PCED bulk");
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
    LogDroppedSysEx("PCED references unavailable voices (ROM is not bundled)");
    SendPresetActionResult(MakeActionReply(
        "requestHardwareDump", "error",
        "Performance references unavailable voices. Use the current Performance import from your TX81Z to retrieve them."));
    return;
  }
  if (!valid) {
    LogDroppedSysEx("PCED references unavailable tuning");
    return;
  }
  log.Log("SysExIn: PCED bulk applied (name='%s', %s, %d unreceived I-bank voice(s) play Init)",
          PrintableName(reinterpret_cast<const uint8_t*>(pced.name.data())).c_str(),
          replace ? "replaces the Performance" : changed ? "edits the loaded Performance" : "no change", unreceived);
  mStatusDirty.store(true);
  LogFirstSysEx("PCED bulk", info.channel);
  SwapParkedEffects(true, nullptr);
  mResendAllParams.store(true);
}

void Quorvane::SetReceivedVoiceParam(int32_t index, int32_t value) {
  if (!mApplyingAppliedOnAudio) {
    SetVoiceParam(index, value);
    return;
  }
  // Set already: the page hears of it as it would of SetVoiceParam.
  if (index < kParamVoiceFirst || index > kParamVoiceLast) return;
  SendParameterValueFromDelegate(index, GetParam(index)->GetNormalized(), true);
  OnParamChangeUI(index, kit::EParamSource::kUI);
}

// ---- Audio thread -----------------------------------------------------------------

bool Quorvane::ApplyHostSysExOnAudioThread(const uint8_t* bytes, int32_t size, bool& acedKept) {
  acedKept = false;
  // Behind a message the UI timer has still to apply, this one waits too.
  if (mHostSysExDeferred.load(std::memory_order_relaxed) != mHostSysExDeferredDone.load(std::memory_order_acquire))
    return false;
  const int32_t own = mHostSysExGate.load(std::memory_order_acquire);
  if (own < 0) return false;
  const SysExInfo info = ClassifySysEx(bytes, size);
  // The same value, range and step as SetVoiceParam, through the path host
  // automation takes: the engine takes it at the start of the next piece.
  auto set = [this](int32_t index, int32_t value) {
    if (index < kParamVoiceFirst || index > kParamVoiceLast) return;
    const VoiceParamDescriptor& d = VoiceParamDescriptorOf(index);
    kit::IParam* p = GetParam(index);
    p->SetNormalized(p->ToNormalized(std::clamp<int32_t>(value, d.minimum, d.maximum)));
    OnParamChange(index);
  };
  switch (info.kind) {
    case SysExKind::None:
    case SysExKind::Unsupported:
    case SysExKind::RemoteSwitch:
      return true;  // they change nothing; the UI timer logs them
    case SysExKind::VcedParam:
    case SysExKind::AcedParam:
      if (info.channel < 16 && (own == 16 || own == info.channel)) ForEachReceivedVoiceValue(info, false, set);
      return true;
    case SysExKind::AcedBulk:
      if (!info.checksumOk) return true;
      StartOutputFade(kSoundChangeFadeSeconds);
      ForEachReceivedVoiceValue(info, false, set);
      mAcedJustReceived.store(true);
      return true;
    case SysExKind::VcedBulk:
      if (!info.checksumOk) return true;
      acedKept = mAcedJustReceived.exchange(false);
      StartOutputFade(kSoundChangeFadeSeconds);
      RequestAllVoicesOff();
      ForEachReceivedVoiceValue(info, acedKept, set);
      return true;
    default:
      return false;  // Performance, setup, tables, banks: the UI timer's
  }
}

void Quorvane::PublishHostSysExGateLocked() {
  mStateMutex.CheckHeld("PublishHostSysExGateLocked");
  const bool direct = mSystemSetup.exclusive && !mLink.LinkInOpen() && !mLink.HasReadSession();
  mHostSysExGate.store(direct ? mSystemSetup.basicReceiveChannel : -1, std::memory_order_release);
}

}  // namespace qrvn
