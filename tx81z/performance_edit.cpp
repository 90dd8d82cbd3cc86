/*
 * Checks single edits, applies them to a Performance record and maps edit kinds to and from field
 * names. An edit is meant to pass IsValid, which holds the range rules of each kind, before
 * ApplyTo writes it; ApplyTo repeats only the guards that keep a bad edit inside the record. Kinds
 * with a plain range take their limit from a table indexed by kind, and the others have a case of
 * their own. Output and pan are kept in step: an edit of one may move the other, and mute switches
 * the output while leaving the pan to restore it from.
 */
#include "tx81z/performance_edit.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "tx81z/performance_formats.h"
#include "tx81z/tuning_tables.h"

namespace qrvn {
namespace {

using Kind = PerformanceEditKind;

// Indexed by kind number, so the order must follow PerformanceEditKind; a new kind needs an entry
// here and in kValueMax.
constexpr std::array<const char*, kPerformanceEditKindCount> kFieldNames = {
    nullptr,          "output",         "volume",        "noteShift",    "detune",
    "microTune",      "lfoSelect",      "receiveChannel", "lowNote",     "highNote",
    "maxNotes",       "voiceNumber",    "pan",           "mute",         nullptr,
    nullptr,          "lfoOwn",         "microTuneTable", "assignMode",  "effectSelect",
    "microTuneKey",   "effectData",     "name",          "multiTimbral", "microTuneOctave",
    "microTuneFull",  "programTable",
};

// Highest value of the kinds whose rule is a plain 0..limit range; -1 for the
// kinds with a rule of their own.
constexpr std::array<int32_t, kPerformanceEditKindCount> kValueMax = {
    -1, 3, 99, 48, 14, 1, 3, 16, 127, 127,  // 0..9
    32, 159, 200, 1, -1, 1, 1, 12, 1, 3,    // 10..19
    11, -1, -1, 1, -1, -1, kProgramNumberMax,  // 20..26
};

// The cast turns a negative value into a huge one (-1 becomes 4294967295), so one comparison
// covers both ends. By the same rule a limit of -1 would let everything through, which is why each
// kind marked -1 in kValueMax needs its own case in IsValid.
bool InRange(int32_t value, uint32_t max) { return static_cast<uint32_t>(value) <= max; }

}  // namespace

const char* PerformanceEditFieldName(int32_t kind) {
  if (kind < 0 || kind >= kPerformanceEditKindCount) return nullptr;
  return kFieldNames[static_cast<std::size_t>(kind)];
}

int32_t PerformanceEditKindOfField(std::string_view field) {
  for (int32_t k = 0; k < kPerformanceEditKindCount; ++k) {
    const char* name = kFieldNames[static_cast<std::size_t>(k)];
    // The null test must come first, because comparing a string_view with a null pointer would
    // read through it.
    if (name != nullptr && field == name) return k;
  }
  return -1;
}

bool IsPartVoiceParamEditable(int32_t index) {
  if (index < 0 || index >= kVoiceParamCount) return false;
  return index != kVpPolyMono && index != kVpPortamentoFootSwitch && index != kVpSustain &&
         index != kVpChorus;
}

// The index goes to the descriptor lookup unchecked, so callers must have it within 0..103 first.
int32_t VoiceParamMin(int32_t index) { return VoiceParamDescriptorOf(index).minimum; }
int32_t VoiceParamMax(int32_t index) { return VoiceParamDescriptorOf(index).maximum; }

bool SetVoiceParamClamped(VoiceParams& voice, int32_t index, int32_t value) {
  if (index < 0 || index >= kVoiceParamCount) return false;
  const int32_t clamped = std::clamp(value, VoiceParamMin(index), VoiceParamMax(index));
  if (voice[index] == clamped) return false;
  voice[index] = clamped;
  return true;
}

int32_t EffectEditValueMax(int32_t index) {
  // In the unit's order, these must stay equal to kEffectBlockLimits in the effect decoder;
  // otherwise IsValid would pass a value that SetEffectEditValue then refuses.
  static constexpr std::array<int32_t, 7> kLimits = {127, 48, 7, 99, 3, 1, 99};
  if (index < 0 || index >= kEffectDataSize) return -1;
  if (index < kEffectChordBase) return kLimits[static_cast<std::size_t>(index)];
  return kChordEmpty;
}

bool SetEffectEditValue(EffectData& effectData, int32_t index, int32_t value) {
  // The 0xFF bound keeps the narrowing below honest: without it 256 would be stored as 0 and
  // accepted.
  if (index < 0 || index >= kEffectBlockSize || value < 0 || value > 0xFF) return false;
  std::array<uint8_t, kEffectBlockSize> block{};
  // The whole block in the unit's order goes through the decoder again, so the
  // effect data changes only when every value of the result is in range.
  for (int32_t i = 0; i < kEffectBlockSize; ++i) block[static_cast<std::size_t>(i)] = effectData[i];
  // The record keeps pan select and pan direction the other way round from the unit. Swapping
  // before the write makes index mean the unit's order, and DecodeEffectData swaps them back.
  std::swap(block[kEffectBlockPanSelect], block[kEffectBlockPanDirection]);
  block[static_cast<std::size_t>(index)] = static_cast<uint8_t>(value);
  EffectData decoded;
  if (!DecodeEffectData(block.data(), block.size(), decoded)) return false;
  effectData = decoded;
  return true;
}

bool PerformanceEdit::IsValid() const {
  if (kind < 0 || kind >= kPerformanceEditKindCount) return false;
  // Common kinds skip the part check because their cases in ApplyTo do not use the part.
  if (kind < kFirstCommonEditKind && (part < 0 || part >= kPerformancePartCount)) return false;
  switch (static_cast<Kind>(kind)) {
    case Kind::PartVoiceParam:
      // The editable test stands first because it also bounds the index before the range lookups
      // use it.
      return IsPartVoiceParamEditable(index) && value >= VoiceParamMin(index) &&
             value <= VoiceParamMax(index);
    case Kind::VoiceNumber:
      // The number alone is not enough: ApplyTo copies the voice carried by the edit and looks
      // nothing up by number.
      return InRange(value, 159) && hasVoice;
    case Kind::PartVoiceAndSource:
      return hasVoice;
    case Kind::EffectValue: {
      const int32_t max = EffectEditValueMax(index);
      return max >= 0 && InRange(value, static_cast<uint32_t>(max));
    }
    case Kind::NameChar:
      // The value must be a printable ASCII character, 32 to 126.
      return InRange(index, kHardwareNameLength - 1) && value >= 32 && InRange(value, 126);
    case Kind::MicroTuneOctave:
    case Kind::MicroTuneFull: {
      // The octave and full tables differ in length, so the last allowed index comes from the
      // table the kind names.
      const int32_t size = TuningTableSize(kind == static_cast<int32_t>(Kind::MicroTuneOctave)
                                               ? kTuningKindOctave
                                               : kTuningKindFull);
      return InRange(index, static_cast<uint32_t>(size - 1)) && value >= 0 &&
             static_cast<uint32_t>(value) >= kTuningValueMin &&
             static_cast<uint32_t>(value) <= kTuningValueMax;
    }
    case Kind::ProgramTable:
      return InRange(index, kProgramTableSize - 1) && InRange(value, kProgramNumberMax);
    default:
      return InRange(value, static_cast<uint32_t>(kValueMax[static_cast<std::size_t>(kind)]));
  }
}

void PerformanceEdit::ApplyTo(PerformanceRecord& record) const {
  if (kind < 0 || kind >= kPerformanceEditKindCount) return;
  // Common kinds ignore the part; a part edit with a bad part was refused by IsValid,
  // but the record is indexed only with a part in range all the same.
  const std::size_t p = static_cast<std::size_t>(std::clamp(part, 0, kPerformancePartCount - 1));
  PcedPart& pp = record.pced.parts[p];
  const uint8_t v8 = static_cast<uint8_t>(value);
  switch (static_cast<Kind>(kind)) {
    case Kind::PartVoiceParam:
      SetVoiceParamClamped(record.voices[p], index, value);
      // Set whether or not the stored value moved, so sending the current value again also marks
      // the voice as edited.
      record.sources[p].edited = true;
      break;
    case Kind::Output:
      pp.output = v8;
      // The pan moves only if it lies on another side than the new output, so a finer pan on the
      // same side survives. Output off leaves the pan alone, which lets a later unmute find the
      // side again.
      if (value != kOutputOff && v8 != OutAssignFromPan(record.pans[p])) {
        record.pans[p] = static_cast<int8_t>(PanFromOutAssign(value));
      }
      break;
    case Kind::Volume: pp.volume = v8; break;
    case Kind::NoteShift: pp.noteShift = v8; break;
    case Kind::Detune: pp.detune = v8; break;
    case Kind::MicroTune: pp.microTune = v8; break;
    case Kind::LfoSelect: pp.lfoSelect = v8; break;
    case Kind::ReceiveChannel: pp.receiveChannel = v8; break;
    case Kind::LowNote: pp.lowNote = v8; break;
    case Kind::HighNote: pp.highNote = v8; break;
    case Kind::MaxNotes: pp.maxNotes = v8; break;
    case Kind::VoiceNumber:
      record.voices[p] = voice;
      pp.voiceNumber = v8;
      // A voice picked by number replaces whatever the part held, so the old source is reset to
      // its default.
      record.sources[p] = PartSource{};
      break;
    // Pan travels shifted up by 100 to stay non-negative: 100 means pan 0, and 0 means -100 before
    // the clamp.
    case Kind::Pan: {
      // 64-bit: an unchecked value near INT_MIN must not overflow on the way.
      const int32_t pan = static_cast<int32_t>(
          std::clamp<int64_t>(static_cast<int64_t>(value) - 100, -kPerformancePanMax, kPerformancePanMax));
      record.pans[p] = static_cast<int8_t>(pan);
      // A pan never unmutes: a muted part keeps output 0 until it is unmuted.
      if (pp.output != kOutputOff) pp.output = OutAssignFromPan(pan);
      break;
    }
    case Kind::Mute:
      // Unmuting does not bring back a stored output; it derives one from the pan, including any
      // pan change made while muted.
      pp.output = value != 0 ? kOutputOff : OutAssignFromPan(record.pans[p]);
      break;
    case Kind::PartVoiceAndSource:
      record.voices[p] = voice;
      record.sources[p] = source;
      // A newly placed voice starts unedited, whatever flag the edit's source carried.
      record.sources[p].edited = false;
      break;
    case Kind::PartSourceOnly:
      record.sources[p] = source;
      // Here value is the edited flag itself and the part's voice stays as it is.
      record.sources[p].edited = value != 0;
      break;
    case Kind::LfoOwn: record.lfoOwn[p] = value != 0; break;
    case Kind::MicroTuneTable: record.pced.microTuneTable = v8; break;
    case Kind::AssignMode: record.pced.assignMode = v8; break;
    case Kind::EffectSelect: record.pced.effectSelect = v8; break;
    case Kind::MicroTuneKey: record.pced.microTuneKey = v8; break;
    case Kind::EffectValue:
      SetEffectEditValue(record.effectData, index, value);
      break;
    case Kind::NameChar:
      // Tested again because ApplyTo may be given an edit that IsValid would refuse.
      if (index >= 0 && index < kHardwareNameLength) {
        record.pced.name[static_cast<std::size_t>(index)] = static_cast<char>(v8);
      }
      break;
    case Kind::MultiTimbral: record.multiTimbral = value != 0; break;
    case Kind::MicroTuneOctave:
      SetTuningEntry(record.tuning, kTuningKindOctave, index, static_cast<uint32_t>(value));
      break;
    case Kind::MicroTuneFull:
      SetTuningEntry(record.tuning, kTuningKindFull, index, static_cast<uint32_t>(value));
      break;
    case Kind::ProgramTable:
      if (index >= 0 && index < kProgramTableSize) {
        record.programTable[static_cast<std::size_t>(index)] = v8;
      }
      break;
  }
}

}  // namespace qrvn
