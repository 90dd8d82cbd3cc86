// The receiving unit's rules: what each kind of TX81Z SysEx changes, from
// the link's MIDI IN or from the host. UI thread only. Host SysEx that
// changes only voice values may have been applied on the audio thread at its
// sample already (plugin/sysex/host_sysex_intake.h); the same rules then run
// here for the logs and the page without applying it again.
//
// mStateMutex is never held across a call that takes it again
// (ApplyPerformanceEdit, MatchesBasicChannel, the Performance side's own
// locking functions), nor while the host or the link is called.
#include "plugin/sysex/receiving_unit.h"

#include <cstring>
#include <mutex>
#include <string>

#include "plugin/link/hardware_link.h"
#include "platform/logger.h"
#include "plugin/performance/performance_side.h"
#include "plugin/quorvane_params.h"
#include "plugin/sysex/host_sysex_intake.h"
#include "plugin/sysex/program_memories.h"
#include "tx81z/performance_formats.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/tuning_tables.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

namespace {
constexpr int32_t kOctaveTuningBytes = 24;
constexpr int32_t kFullTuningBytes = 256;

// Gives a fixed-length name for the log. Bytes outside printable ASCII become spaces, so control
// characters in a received name cannot break the log line.
std::string PrintableName(const uint8_t* bytes) {
  std::string name(static_cast<size_t>(kHardwareNameLength), ' ');
  for (int32_t i = 0; i < kHardwareNameLength; ++i)
    if (bytes[i] >= 32 && bytes[i] <= 126) name[static_cast<size_t>(i)] = static_cast<char>(bytes[i]);
  return name;
}
}  // namespace

// Sends one message to the rule for its kind. The order of the tests matters: a read session, a
// Program Change, a mode announcement and a probe answer are taken before the Exclusive setting is
// looked at, so these work with Exclusive off too. Null or empty input is ignored.
void ReceivingUnit::Apply(const uint8_t* bytes, int32_t size, bool fromLink) {
  QRVN_CHECK_UI();
  if (bytes == nullptr || size <= 0) return;
  const SysExInfo info = ClassifySysEx(bytes, size);
  // Lives until Apply returns by whichever path, so the drop lines below can print the message's
  // size and header, and Applying() stays true while the rules run.
  HostSysExIntake::ApplyingScope applying(mIntake, bytes, size);

  // While a read session exists the link's messages are its replies, and
  // nothing from the host is applied.
  if (mLink.TakeReadSysEx(bytes, size, fromLink)) return;
  // The low nibble of the status byte is the channel: C3 07 is change 7 on channel 3, both counted
  // from 0.
  if (size == 2 && (bytes[0] & 0xF0) == 0xC0) {
    ApplyProgramChange(bytes[0] & 0x0F, bytes[1] & 0x7F);
    return;
  }
  if (fromLink && mLink.OnModeAnnouncement(info.kind)) return;
  // A setup bulk that answers the link's probe goes to the link and stops here, so it does not
  // reach ApplySystemSetupBulk and the plug-in's own setup. With a bad checksum it falls through
  // and is dropped there.
  if (info.kind == SysExKind::SystemSetupBulk && info.checksumOk && mLink.ExpectsProbeAnswer(fromLink)) {
    mLink.TakeProbeAnswer(info.data);
    return;
  }
  // Both settings are copied and the lock is released before the dispatch, because many of the
  // rules below take the non-recursive mutex themselves.
  bool exclusive = true;
  bool memoryProtect = false;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    exclusive = mSetup.exclusive;
    memoryProtect = mSetup.memoryProtect;
  }
  // SysExKind::None passes this test so that it gets its own drop reason below instead of being
  // blamed on Exclusive.
  if (!exclusive && info.kind != SysExKind::None) {
    mIntake.LogDropped("Exclusive is off");
    return;
  }

  const int32_t ch = info.channel;
  // Runs before checksums and Memory Protect are looked at, so a bulk refused further down still
  // calls ProgramsChanged.
  switch (info.kind) {
    case SysExKind::ProgramTableEntry:
    case SysExKind::ProgramTableBulk:
    case SysExKind::PmemBulk:
    case SysExKind::VmemBulk:
      ProgramsChanged();  // what the programs select may change
      break;
    default:
      break;
  }
  // Dump requests are classified as Unsupported, so they must be tried before the switch drops
  // that kind. Only the host gets an answer; the same bytes from the link end in the drop line.
  if (info.kind == SysExKind::Unsupported && !fromLink && AnswerDumpRequest(bytes, size)) return;
  switch (info.kind) {
    case SysExKind::None:
      mIntake.LogDropped("not a TX81Z message");
      return;
    case SysExKind::Unsupported:
      mIntake.LogDropped("unsupported TX81Z format (VMEM/PMEM/PCED/Setup/request or malformed)");
      return;

    case SysExKind::VcedParam:
    case SysExKind::AcedParam: {
      mIntake.LogFirst(info.kind == SysExKind::VcedParam ? "VCED param change" : "ACED param change", ch);
      if (!MatchesBasicChannel(ch)) {
        mIntake.LogDropped("parameter change off the basic channel");
        return;
      }
      SetVoiceValues(info, false);
      return;
    }
    case SysExKind::PcedParam:
      ApplyPcedParam(info);
      return;
    case SysExKind::EffectParam: {
      PerformanceEdit edit;
      edit.kind = static_cast<int32_t>(PerformanceEditKind::EffectValue);
      edit.part = -1;
      // The message and the edit number two effect values the other way round: parameter 4 becomes
      // index 5 and 5 becomes 4, while the others keep their number.
      edit.index = info.parameter == 4 ? 5 : info.parameter == 5 ? 4 : info.parameter;
      edit.value = info.value;
      ApplyChannelEdit(ch, edit, "effect parameter change");
      return;
    }
    case SysExKind::SystemParam: {
      // The setting and the gate change under one lock. A new Exclusive or basic channel value
      // must reach the gate, or the audio thread would go on by the old one. A change off the
      // basic channel is ignored without a drop line.
      std::lock_guard<StateMutex> lock(mStateMutex);
      const int32_t own = mSetup.basicReceiveChannel;
      if (ch < 16 && (own == 16 || own == ch))
        SetSystemSetupParam(mSetup, info.parameter, static_cast<uint32_t>(info.value));
      PublishHostSysExGateLocked();
      return;
    }
    case SysExKind::ProgramTableEntry:
      ApplyProgramTableEntry(info);
      return;
    case SysExKind::MicroTuningEntry: {
      PerformanceEdit edit;
      edit.kind = static_cast<int32_t>(info.tuningKind == 0 ? PerformanceEditKind::MicroTuneOctave
                                                            : PerformanceEditKind::MicroTuneFull);
      edit.part = -1;
      edit.index = info.parameter;
      edit.value = info.value;
      ApplyChannelEdit(ch, edit, "micro tuning parameter change");
      return;
    }
    case SysExKind::RemoteSwitch:
      return;

    case SysExKind::PmemBulk:
      ApplyPmemBulk(info, memoryProtect);
      return;
    case SysExKind::PcedBulk:
      ApplyPcedBulk(info, fromLink);
      return;
    case SysExKind::ProgramTableBulk:
      ApplyProgramTableBulk(info);
      return;
    case SysExKind::EffectBulk:
      ApplyEffectBulk(info, memoryProtect);
      return;
    case SysExKind::SystemSetupBulk:
      ApplySystemSetupBulk(info, memoryProtect);
      return;
    case SysExKind::OctaveTuningBulk:
    case SysExKind::FullTuningBulk:
      ApplyTuningBulk(info, memoryProtect);
      return;
    case SysExKind::VcedBulk:
      if (!info.checksumOk) {
        mIntake.LogDropped("VCED bulk checksum mismatch");
        return;
      }
      mIntake.LogFirst("VCED bulk", ch);
      ApplyVcedBulk(info.data);
      return;
    case SysExKind::VmemBulk:
      ApplyVmemBulk(info);
      return;
    case SysExKind::AcedBulk:
      ApplyAcedBulk(info);
      return;
  }
}

// Translates the parameter address into a Performance edit and hands it to ApplyPerformanceEdit. A
// voice number needs extra work first, as the message brings just one half of it.
void ReceivingUnit::ApplyPcedParam(const SysExInfo& info) {
  const int32_t ch = info.channel;
  if (!MatchesBasicChannel(ch)) {
    mIntake.LogDropped("PCED parameter change off the basic channel");
    return;
  }
  PcedCommand command = PcedParamToCommand(info.parameter, info.value);
  if (!command.valid) {
    mIntake.LogDropped("unsupported PCED parameter address");
    return;
  }
  if (command.voiceNumber) {
    bool active = false;
    int32_t current = 0;
    {
      // Reads the current number under the lock and releases it before ApplyPerformanceEdit, which
      // takes the same mutex.
      std::lock_guard<StateMutex> lock(mStateMutex);
      active = mPerformance.On();
      if (active) current = mPerformance.Active().pced.parts[static_cast<size_t>(command.part)].voiceNumber;
    }
    if (!active) {
      mIntake.LogDropped("PCED parameter change without a Performance");
      return;
    }
    // Voice numbers run to 159 and do not fit in seven bits, so the half that was not sent comes
    // from the current number. From 5, a high value of 1 gives 1 * 128 + 5 = 133; a low value of 7
    // then gives 128 + 7 = 135. From 40, a high value of 1 gives 168, which is refused.
    const int32_t number = command.voiceNumberHigh ? info.value * 128 + (current & 127)
                                                   : (current & ~127) + info.value;
    if (number >= 160) {
      mIntake.LogDropped("PCED voice number out of range");
      return;
    }
    command.edit.value = number;
  }
  if (!ApplyPerformanceEdit(command.edit)) {
    mIntake.LogDropped("PCED parameter change rejected (no Performance, queue full or invalid value)");
    return;
  }
  mIntake.LogFirst("PCED parameter change", ch);
}

// Stores one assignment in the table ProgramOfChangeLocked reads at that moment: the active
// Performance's own table through the edit path, or the single-mode table directly.
void ReceivingUnit::ApplyProgramTableEntry(const SysExInfo& info) {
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
    if (!ApplyPerformanceEdit(edit)) {
      mIntake.LogDropped("Program Change table entry rejected (queue full or invalid value)");
      return;
    }
  }
  mIntake.LogFirst("Program Change table entry", info.channel);
}

void ReceivingUnit::ApplyPmemBulk(const SysExInfo& info, bool memoryProtect) {
  if (!info.checksumOk) {
    mIntake.LogDropped("PMEM checksum mismatch");
    return;
  }
  if (memoryProtect) {
    mIntake.LogDropped("PMEM bulk refused: Memory Protect is on");
    return;
  }
  // Sums up the decode for the code after the lock: -1 means the data was refused, 0 that each
  // slot can be played, and a higher number how many cannot. A bank that decodes but is not valid
  // as a whole counts as kPmemPerformanceCount.
  int32_t unusable = 0;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    if (!DecodePmemBank(mPerformanceBank, info.data, kPmemBankSize)) {
      unusable = -1;
    } else if (!mPerformanceBank.valid) {
      unusable = kPmemPerformanceCount;
    } else {
      for (bool valid : mPerformanceBank.slotValid) unusable += valid ? 0 : 1;
    }
  }
  if (unusable < 0) {
    mIntake.LogDropped("PMEM contains invalid MIDI bytes");
    return;
  }
  // Invalid slots do not refuse the bank. It stays stored with slotValid marking what can be
  // played, and ProgramName skips the names of the invalid slots.
  if (unusable > 0)
    Logger::Instance().Log("SysExIn: PMEM stored raw (%d invalid slots preserved, unavailable for playback)",
                           unusable);
  // The host and the link are told after the lock is released, and only once the bank is stored.
  mHost.UnitStatusChanged();
  mIntake.LogFirst("PMEM bank storage", info.channel);
  mLink.OnUnitBankStored(SysExKind::PmemBulk);
}

void ReceivingUnit::ApplyProgramTableBulk(const SysExInfo& info) {
  if (!info.checksumOk) {
    mIntake.LogDropped("Program Change table checksum mismatch");
    return;
  }
  bool ok = false;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    // Decodes into the table used while no Performance is on. StoreProgramTable follows under the
    // same lock, and only when the decode succeeded.
    ok = DecodeProgramChangeTable(mPerformance.ProgramTable(), info.data, kProgramChangeBlockSize);
    if (ok) mPerformance.StoreProgramTable();
  }
  if (!ok) {
    mIntake.LogDropped("Program Change table contains invalid assignments");
    return;
  }
  mIntake.LogFirst("Program Change table bulk", info.channel);
}

void ReceivingUnit::ApplyEffectBulk(const SysExInfo& info, bool memoryProtect) {
  if (!BulkAccepted(info, memoryProtect, "effect bulk")) return;
  // Decoded into a local first, so invalid effect data is refused before the active Performance is
  // touched.
  EffectData effect{};
  if (!DecodeEffectData(info.data, kEffectBlockSize, effect)) {
    mIntake.LogDropped("effect bulk contains invalid effect data");
    return;
  }
  bool active = false;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    // The lambda declines by returning false while no Performance is on, and a false result from
    // EditActive ends in the drop line below. The On() test sits inside the lock, so it holds for
    // the record being written.
    active = mPerformance.EditActive([&](PerformanceRecord& record) {
      if (!mPerformance.On()) return false;
      record.effectData = effect;
      return true;
    });
  }
  if (!active) {
    mIntake.LogDropped("effect bulk without a Performance");
    return;
  }
  mHost.UnitStatusChanged();
  mIntake.LogFirst("effect bulk", info.channel);
}

// Memory Protect refuses the bulk as a whole, so a bulk cannot switch the protection off; a single
// SystemParam change in Apply has no such test.
void ReceivingUnit::ApplySystemSetupBulk(const SysExInfo& info, bool memoryProtect) {
  if (!BulkAccepted(info, memoryProtect, "system setup bulk")) return;
  const int32_t ch = info.channel;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    const int32_t own = mSetup.basicReceiveChannel;
    if (ch < 16 && (own == 16 || own == ch)) {
      // Takes four settings from the block and leaves its other bytes alone. The parameter number
      // is also the byte's position in the block. The gate is published under the same lock
      // because Exclusive and the basic channel are among the four.
      for (int32_t parameter : {kSysBasicReceiveChannel, kSysProgramChangeSwitch, kSysExclusive, kSysMemoryProtect})
        SetSystemSetupParam(mSetup, parameter, info.data[parameter]);
      PublishHostSysExGateLocked();
    }
  }
  mIntake.LogFirst("system setup bulk", ch);
}

void ReceivingUnit::ApplyTuningBulk(const SysExInfo& info, bool memoryProtect) {
  const bool full = info.kind == SysExKind::FullTuningBulk;
  if (!BulkAccepted(info, memoryProtect, "micro tuning bulk")) return;
  bool ok = false;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    // Decodes straight into the record's tuning, which is why the decode itself runs inside
    // EditActive and under the lock; its result decides between the drop line and the status
    // update.
    ok = mPerformance.EditActive([&](PerformanceRecord& record) {
      return full ? DecodeFullTuningInto(record.tuning, info.data, kFullTuningBytes)
                  : DecodeOctaveTuning(record.tuning, info.data, kOctaveTuningBytes);
    });
  }
  if (!ok) {
    mIntake.LogDropped("micro tuning bulk contains invalid data");
    return;
  }
  mHost.UnitStatusChanged();
  mIntake.LogFirst(full ? "micro tuning full bulk" : "micro tuning octave bulk", info.channel);
}

void ReceivingUnit::ApplyAcedBulk(const SysExInfo& info) {
  if (!info.checksumOk) {
    mIntake.LogDropped("ACED bulk checksum mismatch");
    return;
  }
  mIntake.LogFirst("ACED bulk", info.channel);
  // When the audio thread has applied the bulk, it has also started the fade and set the mark.
  // Marking again here would be wrong: if a VCED bulk right behind it already took the mark on the
  // audio thread, the new one would stay and make some later, unrelated VCED bulk keep the old
  // ACED values.
  if (!mIntake.AppliedOnAudio()) {
    mHost.UnitStartSoundChange(false);
    mIntake.MarkAcedReceived();
  }
  // Runs in both cases: it sets the values, or just updates the page when the audio thread has set
  // them.
  SetVoiceValues(info, false);
  Logger::Instance().Log("SysExIn: ACED bulk applied");
}

// Expects kVcedSize bytes whose checksum Apply has already verified.
void ReceivingUnit::ApplyVcedBulk(const uint8_t* vced) {
  // For a bulk applied on the audio thread the queued entry says what happened there. Otherwise
  // the mark is taken here, which also clears it for the next VCED bulk.
  const bool aced = mIntake.AppliedOnAudio() ? mIntake.AcedKeptOnAudio() : mIntake.TakeAcedReceived();
  if (!mIntake.AppliedOnAudio()) {
    mHost.UnitStartSoundChange(true);
  }
  // Kind and data are enough, as ForEachReceivedVoiceValue reads no other field for a VCED bulk.
  SysExInfo bulk;
  bulk.kind = SysExKind::VcedBulk;
  bulk.data = vced;
  SetVoiceValues(bulk, aced);
  Logger::Instance().Log("SysExIn: VCED bulk applied (name='%s', acedKept=%d)",
                         PrintableName(vced + kVcedNameAddress).c_str(), aced ? 1 : 0);
}

// Stores the internal voice bank and, when the selected voice lies in it, loads that voice's new
// contents into the edit buffer.
void ReceivingUnit::ApplyVmemBulk(const SysExInfo& info) {
  bool memoryProtect = false;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    memoryProtect = mSetup.memoryProtect;
  }
  if (!BulkAccepted(info, memoryProtect, "VMEM bulk")) return;
  int32_t clamped = 0;
  bool ok = false;
  bool reload = false;
  VoiceParams voice{};
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    ok = DecodeVmemBank(mVoiceBank, info.data, kVmemBankSize, &clamped);
    // The selected number can also point into the preset banks, such as 40, or be negative for
    // none. A VMEM bulk does not replace those, so the edit buffer then stays as it is.
    if (ok && mVoiceBank.valid && mSelectedSingleVoice >= 0 && mSelectedSingleVoice < kVmemVoiceCount) {
      // Copied under the lock, so the host can be called with the values after the lock is gone.
      voice = mVoiceBank.voices[static_cast<size_t>(mSelectedSingleVoice)];
      reload = true;
    }
  }
  if (!ok) {
    mIntake.LogDropped("VMEM contains invalid voice data");
    return;
  }
  if (reload) {
    mHost.UnitStartSoundChange(true);
    for (int32_t i = 0; i < kVoiceParamCount; ++i) mHost.UnitSetVoiceParam(i, voice[i]);
  }
  mHost.UnitStatusChanged();
  mIntake.LogFirst("VMEM internal bank storage", info.channel);
  Logger::Instance().Log("SysExIn: VMEM stored (%d out-of-range values clamped); edit buffer %s", clamped,
                         reload ? "reloaded from the selected number" : "unchanged (no selected number)");
  mLink.OnUnitBankStored(SysExKind::VmemBulk);
}

// Replaces the active Performance, or edits it when one is on. The new state is built in a copy
// and activated only if its voices can be found and the record is valid; otherwise the active
// Performance stays as it was.
void ReceivingUnit::ApplyPcedBulk(const SysExInfo& info, bool fromLink) {
  PcedData pced{};
  if (!info.checksumOk || !DecodePced(info.data, kPcedSize, pced)) {
    mIntake.LogDropped("Invalid PCED bulk");
    return;
  }
  Logger& log = Logger::Instance();
  // Must come before the state is touched: a PCED the link recognises as the echo of its own
  // transfer would otherwise overwrite the plug-in's Performance.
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
      // While editing, a part whose voice number is unchanged keeps its voice and source,
      // including edits made to that voice since it was loaded.
      if (!replace && part.voiceNumber == copy.pced.parts[i].voiceNumber) continue;
      // Only the internal bank can supply a voice. Higher numbers name the unit's preset banks and
      // get null here.
      const VoiceParams* voice = part.voiceNumber < kVmemVoiceCount ? GetVmemVoice(mVoiceBank, part.voiceNumber)
                                                                    : nullptr;
      copy.voices[i] = voice != nullptr ? *voice : kInitVoiceParams;
      // A part with maxNotes 0 plays no notes, so an unavailable voice there is tolerated and
      // filled with the Init voice. Number 40 with maxNotes 8 refuses the whole bulk; with
      // maxNotes 0 it passes.
      if (voice == nullptr && part.maxNotes != 0) ++unreceived;
      copy.sources[i] = PartSource{};
    }
    if (unreceived == 0) {
      changed = replace;
      if (!replace) {
        uint8_t before[kPcedSize];
        uint8_t after[kPcedSize];
        // Compares the encoded bytes, so receiving the same Performance again does not mark it as
        // edited. If either side cannot be encoded, it counts as changed.
        changed = !EncodePced(mPerformance.Active().pced, before) || !EncodePced(pced, after) ||
                  std::memcmp(before, after, kPcedSize) != 0;
      }
      copy.pced = pced;
      valid = IsPerformanceRecordValid(copy);
      if (valid) {
        // A replacement is a new Performance, so the old file path goes and it starts without
        // unsaved changes. An edit keeps the path and turns dirty only when the bytes differ.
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
  // Reported after the lock is released, since this calls the host. The reply tells the user how
  // to get the voices the bulk refers to.
  if (unreceived > 0) {
    mIntake.LogDropped("PCED references unavailable voices (ROM is not bundled)");
    mHost.UnitReply(MakeActionReply(
        "requestHardwareDump", "error",
        "Performance references unavailable voices. Use the current Performance import from your TX81Z to retrieve them."));
    return;
  }
  if (!valid) {
    mIntake.LogDropped("PCED references unavailable tuning");
    return;
  }
  log.Log("SysExIn: PCED bulk applied (name='%s', %s, %d unreceived I-bank voice(s) play Init)",
          PrintableName(reinterpret_cast<const uint8_t*>(pced.name.data())).c_str(),
          replace ? "replaces the Performance" : changed ? "edits the loaded Performance" : "no change", unreceived);
  mHost.UnitStatusChanged();
  mIntake.LogFirst("PCED bulk", info.channel);
  mHost.UnitPerformanceReceived();
}

// The shared entry test of the protected bulks. It logs the reason itself, so callers simply
// return on false; with "effect bulk" the line reads "effect bulk checksum mismatch".
bool ReceivingUnit::BulkAccepted(const SysExInfo& info, bool memoryProtect, const char* what) {
  if (!info.checksumOk) {
    mIntake.LogDropped((std::string(what) + " checksum mismatch").c_str());
    return false;
  }
  if (memoryProtect) {
    mIntake.LogDropped((std::string(what) + " refused: Memory Protect is on").c_str());
    return false;
  }
  return true;
}

// Shared by the effect and micro tuning changes. The channel test and the edit take the state
// mutex themselves, one after the other, so the caller must not hold it.
void ReceivingUnit::ApplyChannelEdit(int32_t channel, const PerformanceEdit& edit, const char* what) {
  if (!MatchesBasicChannel(channel)) {
    mIntake.LogDropped((std::string(what) + " off the basic channel").c_str());
    return;
  }
  if (!ApplyPerformanceEdit(edit)) {
    mIntake.LogDropped((std::string(what) + " rejected (no Performance, queue full or invalid value)").c_str());
    return;
  }
  mIntake.LogFirst(what, channel);
}

// Walks the values of a message in one of two ways. Normally it sets them through the host. When
// the audio thread has already applied the message it only asks the page to show them, since
// setting them again could undo a change made in between. The index test keeps that to voice
// parameters.
void ReceivingUnit::SetVoiceValues(const SysExInfo& info, bool acedKept) {
  const bool appliedOnAudio = mIntake.AppliedOnAudio();
  ForEachReceivedVoiceValue(info, acedKept, [&](int32_t index, int32_t value) {
    if (!appliedOnAudio) {
      mHost.UnitSetVoiceParam(index, value);
    } else if (index >= kParamVoiceFirst && index <= kParamVoiceLast) {
      mHost.UnitShowVoiceParam(index);
    }
  });
}

bool ReceivingUnit::ApplyPerformanceEdit(const PerformanceEdit& edit) {
  QRVN_CHECK_UI();
  return mPerformance.ApplyHardwareEdit(edit, mVoiceBank);
}

void ReceivingUnit::PublishHostSysExGateLocked() {
  QRVN_CHECK_UI();
  mStateMutex.CheckHeld("PublishHostSysExGateLocked");
  // The audio thread may apply messages only with Exclusive on, the link's MIDI IN closed and no
  // read session. Call this again whenever one of these or the basic channel changes: with channel
  // 3 the gate is 3, and opening the link's input must turn it to -1.
  const bool direct = mSetup.exclusive && !mLink.LinkInOpen() && !mLink.HasReadSession();
  mIntake.SetGate(direct ? mSetup.basicReceiveChannel : -1);
}

bool ReceivingUnit::MatchesBasicChannel(int32_t channel) {
  QRVN_CHECK_UI();
  // Tested before the omni case, so a message without a usable channel does not match even when
  // the basic channel is 16.
  if (channel < 0 || channel > 15) return false;
  std::lock_guard<StateMutex> lock(mStateMutex);
  return mSetup.basicReceiveChannel == 16 || mSetup.basicReceiveChannel == channel;
}

// Like the other accessors ending in Locked, this returns a reference into guarded state. The
// caller must hold the mutex for as long as it uses the reference, not just for the call.
SystemSetup& ReceivingUnit::SetupLocked() {
  QRVN_CHECK_UI();
  mStateMutex.CheckHeld("ReceivingUnit::SetupLocked");
  return mSetup;
}

VmemBank& ReceivingUnit::VoiceBankLocked() {
  QRVN_CHECK_UI();
  ProgramsChanged();  // a caller may replace it
  mStateMutex.CheckHeld("ReceivingUnit::VoiceBankLocked");
  return mVoiceBank;
}

PmemBank& ReceivingUnit::PerformanceBankLocked() {
  QRVN_CHECK_UI();
  ProgramsChanged();  // a caller may replace it
  mStateMutex.CheckHeld("ReceivingUnit::PerformanceBankLocked");
  return mPerformanceBank;
}

int32_t& ReceivingUnit::SelectedVoiceLocked() {
  QRVN_CHECK_UI();
  mStateMutex.CheckHeld("ReceivingUnit::SelectedVoiceLocked");
  return mSelectedSingleVoice;
}

// Returns a copy, so the caller can work on the bank without holding the mutex.
VmemBank ReceivingUnit::CopyVoiceBank() {
  QRVN_CHECK_UI();
  std::lock_guard<StateMutex> lock(mStateMutex);
  return mVoiceBank;
}

int32_t ReceivingUnit::BasicChannel() {
  QRVN_CHECK_UI();
  std::lock_guard<StateMutex> lock(mStateMutex);
  return mSetup.basicReceiveChannel;
}

// Keeps the plug-in's banks in step with what was sent. vmem must point to a full bank; a null
// pmem leaves the Performance bank as it is.
void ReceivingUnit::StoreSentBanks(const uint8_t* vmem, const uint8_t* pmem) {
  QRVN_CHECK_UI();
  ProgramsChanged();
  std::lock_guard<StateMutex> lock(mStateMutex);
  DecodeVmemBank(mVoiceBank, vmem, kVmemBankSize, nullptr);
  if (pmem != nullptr) DecodePmemBank(mPerformanceBank, pmem, kPmemBankSize);
}

// ---- Program Changes and dump requests ------------------------------------------

int32_t ReceivingUnit::ProgramOfChangeLocked(int32_t changeNumber) {
  mStateMutex.CheckHeld("ReceivingUnit::ProgramOfChangeLocked");
  // The mask keeps the index within 0 to 127. An active Performance decides with its own table.
  // Otherwise an assigned entry wins, and an unassigned number selects the program of the same
  // number: change 5 selects program 5, which is I06.
  const auto n = static_cast<size_t>(changeNumber & 0x7F);
  if (mPerformance.On()) return mPerformance.Active().programTable[n];
  const ProgramChangeTable& table = mPerformance.ProgramTable();
  return table.set[n] ? table.program[n] : static_cast<int32_t>(n);
}

// Looks for the sound first in the received internal bank, then among the factory presets. What it
// needs is copied under the lock, and the host is called after the release.
void ReceivingUnit::ApplyProgramChange(int32_t channel, int32_t changeNumber) {
  int32_t program = -1;
  bool bankVoice = false;
  VoiceParams voice{};
  std::array<uint8_t, kHardwareNameLength> name{};
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    const int32_t own = mSetup.basicReceiveChannel;
    // With Program Changes switched off, or on another channel, the message is ignored without a
    // log line.
    if (mSetup.programChangeSwitch == 0 || (own != 16 && own != channel)) return;
    program = ProgramOfChangeLocked(changeNumber);
    bankVoice = program < kVmemVoiceCount && mVoiceBank.valid;
    if (bankVoice) {
      voice = mVoiceBank.voices[static_cast<size_t>(program)];
      // The name comes from the bank's raw image, where the voice starts at program *
      // kVmemVoiceSize.
      std::copy_n(mVoiceBank.image.begin() + program * kVmemVoiceSize + kVmemVoiceNameOffset, kHardwareNameLength,
                  name.begin());
    }
    // A Performance program leaves the remembered single voice alone, so a later VMEM bulk still
    // reloads that voice.
    if (program < kFirstPerformanceProgram) mSelectedSingleVoice = program;
  }
  Logger::Instance().Log("SysExIn: Program Change %d on ch %d selects %s", changeNumber + 1, channel + 1,
                         ProgramSlotLabel(program).c_str());
  if (bankVoice) {
    // The unit's own voice, as a VCED with its ACED would bring it.
    uint8_t vced[kVcedSize];
    uint8_t aced[kAcedSize];
    EncodeVcedAced(voice, reinterpret_cast<const char*>(name.data()), vced, aced);
    mHost.UnitStartSoundChange(true);
    SysExInfo part;
    // The ACED values go first and the VCED part is then told to keep them. With false in the
    // second call, the VCED part would reset them to their defaults. Both arrays are local, which
    // is enough because SetVoiceValues reads them before it returns.
    part.kind = SysExKind::AcedBulk;
    part.data = aced;
    SetVoiceValues(part, false);
    part.kind = SysExKind::VcedBulk;
    part.data = vced;
    SetVoiceValues(part, true);
    return;
  }
  // A program with no factory preset behind it selects nothing, and the current sound stays.
  if (const FactoryPresetEntry* preset = FactoryPresetOfProgram(program)) mHost.UnitLoadFactoryPreset(*preset);
}

std::string ReceivingUnit::ProgramName(int32_t changeNumber) {
  QRVN_CHECK_UI();
  std::string name;
  int32_t program = 0;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    program = ProgramOfChangeLocked(changeNumber);
    // Counts from the first Performance memory: program 162 gives 2, which is PF03. Voice programs
    // give a negative number, which the test below rules out.
    const int32_t pf = program - kFirstPerformanceProgram;
    if (program < kVmemVoiceCount && mVoiceBank.valid) {
      name = HardwareNameToString(mVoiceBank.image.data() + program * kVmemVoiceSize + kVmemVoiceNameOffset,
                                  kHardwareNameLength);
    } else if (pf >= 0 && mPerformanceBank.valid && mPerformanceBank.slotValid[static_cast<size_t>(pf)]) {
      name = HardwareNameToString(mPerformanceBank.performances[static_cast<size_t>(pf)].name);
    }
  }
  // Reached with an empty name when no received sound is behind the program or its name is empty.
  // If there is no factory preset either, ProgramListName falls back to the slot label.
  if (name.empty()) {
    if (const FactoryPresetEntry* preset = FactoryPresetOfProgram(program)) name = FactoryPresetName(*preset);
  }
  return ProgramListName(changeNumber, name, program);
}

// The reverse of ProgramOfChangeLocked: finds the change number that selects the current single
// voice. When several do, the lowest wins; -1 means no voice is selected or no number leads to it.
// The lock spans the whole search, as the lookup requires.
int32_t ReceivingUnit::SelectedProgramChange() {
  QRVN_CHECK_UI();
  std::lock_guard<StateMutex> lock(mStateMutex);
  if (mSelectedSingleVoice < 0) return -1;
  for (int32_t n = 0; n < kProgramTableSize; ++n)
    if (ProgramOfChangeLocked(n) == mSelectedSingleVoice) return n;
  return -1;
}

// False means the message is not a request this code knows, and Apply goes on to drop it as
// unsupported. True means it has been dealt with, which includes a request refused for its
// channel.
bool ReceivingUnit::AnswerDumpRequest(const uint8_t* bytes, int32_t size) {
  // F0 43 2n 03 F7 asks for the voice edit buffer (VCED), F0 43 2n 7E
  // "LM  8976AE" F7 for its additional values (ACED).
  if (size < 5 || bytes[1] != kYamahaId || (bytes[2] & 0xF0) != 0x20) return false;
  const bool vced = size == 5 && bytes[3] == 0x03;
  const bool aced = size == kUniversalRequestSize && bytes[3] == 0x7E &&
                    std::string_view(reinterpret_cast<const char*>(bytes + 4), kUniversalHeaderLength) == kHeaderAced;
  if (!vced && !aced) return false;
  // The low nibble of the third byte is the channel, so F0 43 23 03 F7 asks on channel 3, counted
  // from 0. The answer goes out on the same channel.
  const int32_t ch = bytes[2] & 0x0F;
  if (!MatchesBasicChannel(ch)) {
    mIntake.LogDropped("dump request off the basic channel");
    return true;
  }
  // Starts out blank and is passed to UnitCurrentVoice along with the request for the values, so
  // the voice and its name come from one call.
  HardwareName name = kBlankHardwareName;
  const VoiceParams voice = mHost.UnitCurrentVoice(name);
  uint8_t vcedBytes[kVcedSize];
  uint8_t acedBytes[kAcedSize];
  // One call encodes both blocks, although just the requested one is sent.
  EncodeVcedAced(voice, name, vcedBytes, acedBytes);
  mHost.UnitAnswerHost(vced ? BuildVcedBulk(ch, vcedBytes) : BuildAcedBulk(ch, acedBytes));
  mIntake.LogFirst(vced ? "VCED dump request answered" : "ACED dump request answered", ch);
  return true;
}

}  // namespace qrvn
