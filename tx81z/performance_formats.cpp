/*
 * Converts between the unit's raw blocks and the program's structs: PCED, packed PMEM entries and
 * banks, effect data, system setup and the program change table. PMEM goes through PCED both ways:
 * decoding unpacks the bit fields into a PCED image for DecodePced, and encoding packs what
 * EncodePced produced, so the range rules sit in one place. PerformanceToPced comes before the
 * encoders, because a record may ask for more notes than the unit can play. Decoders check their
 * input before they change the output; a PMEM bank with single bad entries is still accepted and
 * marks those entries.
 */
#include "tx81z/performance_formats.h"

#include <algorithm>
#include <cstring>

namespace qrvn {
namespace {

// MIDI SysEx data bytes must have the top bit clear; a set bit means the data is damaged or is not
// a message body.
bool AllSevenBit(const uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] & 0x80) return false;
  }
  return true;
}

// Per-part ranges of the PCED block as the unit accepts them.
bool PcedPartInRange(const uint8_t* p) {
  // The voice number is split over two bytes, the high bit in p[1] and the low seven in p[2]: 1
  // and 31 make 159, the highest accepted.
  const int32_t voice = (p[1] & 0x01) * 128 + p[2];
  return p[0] <= kUnitVoiceCount && p[1] <= 1 && voice <= 159 && p[3] <= 16 && p[4] <= 127 &&
         p[5] <= 127 && p[6] <= 14 && p[7] <= 48 && p[8] <= 99 && p[9] <= 3 && p[10] <= 3 &&
         p[11] <= 1;
}

// The value limits of the effect block, in the unit's order.
constexpr std::array<uint8_t, 7> kEffectBlockLimits = {127, 48, 7, 99, 3, 1, 99};

}  // namespace

bool DecodePced(const uint8_t* bytes, std::size_t size, PcedData& out) {
  if (bytes == nullptr || size != static_cast<std::size_t>(kPcedSize)) return false;
  if (!AllSevenBit(bytes, size)) return false;
  int32_t noteSum = 0;
  for (int32_t n = 0; n < kPerformancePartCount; ++n) {
    const uint8_t* p = bytes + kPcedPartStride * n;
    if (!PcedPartInRange(p)) return false;
    noteSum += p[0];
  }
  // The total counts as well as each part: two parts with 5 notes each pass the part check, but
  // their sum of 10 is above the unit's 8.
  if (noteSum > kUnitVoiceCount) return false;
  if (bytes[kPcedMicroTuneTableOffset] > 12 || bytes[kPcedAssignModeOffset] > 1 ||
      bytes[kPcedEffectSelectOffset] > 3 || bytes[kPcedMicroTuneKeyOffset] > 11) {
    return false;
  }
  for (int32_t i = 0; i < kHardwareNameLength; ++i) {
    // Control codes are refused in names; the seven-bit test above already limits the upper end.
    if (bytes[kPcedNameOffset + i] < 32) return false;
  }

  PcedData d;
  for (int32_t n = 0; n < kPerformancePartCount; ++n) {
    const uint8_t* p = bytes + kPcedPartStride * n;
    PcedPart& part = d.parts[static_cast<std::size_t>(n)];
    part.maxNotes = p[0];
    part.voiceNumber = static_cast<uint8_t>((p[1] & 0x01) * 128 + p[2]);
    part.receiveChannel = p[3];
    part.lowNote = p[4];
    part.highNote = p[5];
    part.detune = p[6];
    part.noteShift = p[7];
    part.volume = p[8];
    part.output = p[9];
    part.lfoSelect = p[10];
    part.microTune = p[11];
  }
  d.microTuneTable = bytes[kPcedMicroTuneTableOffset];
  d.assignMode = bytes[kPcedAssignModeOffset];
  d.effectSelect = bytes[kPcedEffectSelectOffset];
  d.microTuneKey = bytes[kPcedMicroTuneKeyOffset];
  for (int32_t i = 0; i < kHardwareNameLength; ++i) {
    d.name[static_cast<std::size_t>(i)] = static_cast<char>(bytes[kPcedNameOffset + i]);
  }
  out = d;
  return true;
}

bool EncodePced(const PcedData& pced, uint8_t* out) {
  if (out == nullptr || !IsValidPcedData(pced, kUnitVoiceCount)) return false;
  // The validity rule leaves the assign mode to the engine, but any value above 1
  // would put a byte into the message that the unit refuses (or one of 0x80 or more).
  if (pced.assignMode > 1) return false;
  for (int32_t n = 0; n < kPerformancePartCount; ++n) {
    const PcedPart& part = pced.parts[static_cast<std::size_t>(n)];
    uint8_t* p = out + kPcedPartStride * n;
    p[0] = part.maxNotes;
    // The inverse of the split in DecodePced: voice 130 is written as 1 and 2.
    p[1] = static_cast<uint8_t>(part.voiceNumber >> 7);
    p[2] = static_cast<uint8_t>(part.voiceNumber & 0x7F);
    p[3] = part.receiveChannel;
    p[4] = part.lowNote;
    p[5] = part.highNote;
    p[6] = part.detune;
    p[7] = part.noteShift;
    p[8] = part.volume;
    p[9] = part.output;
    p[10] = part.lfoSelect;
    // Any nonzero setting is sent as 1, since the unit's block allows just 0 or 1 here.
    p[11] = part.microTune != 0 ? 1 : 0;
  }
  out[kPcedMicroTuneTableOffset] = pced.microTuneTable;
  out[kPcedAssignModeOffset] = pced.assignMode;
  out[kPcedEffectSelectOffset] = pced.effectSelect;
  out[kPcedMicroTuneKeyOffset] = pced.microTuneKey;
  for (int32_t i = 0; i < kHardwareNameLength; ++i) {
    out[kPcedNameOffset + i] = static_cast<uint8_t>(pced.name[static_cast<std::size_t>(i)]);
  }
  return true;
}

bool DecodePmemEntry(const uint8_t* bytes, std::size_t size, PcedData& out) {
  if (bytes == nullptr || size != static_cast<std::size_t>(kPmemEntrySize)) return false;
  if (!AllSevenBit(bytes, size)) return false;
  std::array<uint8_t, kPcedSize> pced{};
  for (int32_t n = 0; n < kPerformancePartCount; ++n) {
    const uint8_t* e = bytes + kPmemPartStride * n;
    uint8_t* p = pced.data() + kPcedPartStride * n;
    // The first packed byte holds max notes in bits 0-3, the voice number's high bit in bit 4 and
    // the output in bits 5-6. 0x58 gives 8 notes, high bit 1 and output 2.
    p[0] = e[0] & 0x0F;
    p[1] = (e[0] >> 4) & 0x01;
    p[2] = e[1];
    p[3] = e[2] & 0x1F;
    p[4] = e[3];
    p[5] = e[4];
    p[6] = e[5];
    p[7] = e[6] & 0x3F;
    p[8] = e[7];
    p[9] = (e[0] >> 5) & 0x03;
    p[10] = (e[2] >> 5) & 0x03;
    p[11] = (e[6] >> 6) & 0x01;
  }
  pced[kPcedMicroTuneTableOffset] = bytes[kPmemMicroTuneTableOffset];
  pced[kPcedAssignModeOffset] = bytes[kPmemCommonOffset] & 0x01;
  pced[kPcedEffectSelectOffset] = (bytes[kPmemCommonOffset] >> 1) & 0x03;
  // Four bits can hold up to 15 while the key ends at 11, so the masks alone do not make a field
  // valid; DecodePced at the end refuses such values.
  pced[kPcedMicroTuneKeyOffset] = (bytes[kPmemCommonOffset] >> 3) & 0x0F;
  std::memcpy(pced.data() + kPcedNameOffset, bytes + kPmemNameOffset, kHardwareNameLength);
  return DecodePced(pced.data(), pced.size(), out);
}

bool EncodePmemEntry(const PcedData& pced, uint8_t* out) {
  if (out == nullptr) return false;
  std::array<uint8_t, kPcedSize> p{};
  // Packing relies on this check: the fields are joined without masks, so an oversized value would
  // spill into its neighbour's bits. It also means out is not written on failure.
  if (!EncodePced(pced, p.data())) return false;
  for (int32_t n = 0; n < kPerformancePartCount; ++n) {
    const uint8_t* s = p.data() + kPcedPartStride * n;
    uint8_t* e = out + kPmemPartStride * n;
    e[0] = static_cast<uint8_t>(s[0] | (s[1] << 4) | (s[9] << 5));
    e[1] = s[2];
    // Channel in the low five bits, LFO select above it: channel 16 with LFO 3 gives 16 + 96 =
    // 112.
    e[2] = static_cast<uint8_t>(s[3] | (s[10] << 5));
    e[3] = s[4];
    e[4] = s[5];
    e[5] = s[6];
    e[6] = static_cast<uint8_t>(s[7] | (s[11] << 6));
    e[7] = s[8];
  }
  out[kPmemMicroTuneTableOffset] = p[kPcedMicroTuneTableOffset];
  // Assign mode takes bit 0, effect select bits 1-2 and the key bits 3-6: mode 1, effect 2 and key
  // 5 give 1 + 4 + 40 = 45.
  out[kPmemCommonOffset] = static_cast<uint8_t>(p[kPcedAssignModeOffset] |
                                                (p[kPcedEffectSelectOffset] << 1) |
                                                (p[kPcedMicroTuneKeyOffset] << 3));
  std::memcpy(out + kPmemNameOffset, p.data() + kPcedNameOffset, kHardwareNameLength);
  return true;
}

bool DecodePmemBank(PmemBank& out, const uint8_t* bytes, std::size_t size) {
  if (bytes == nullptr || size != static_cast<std::size_t>(kPmemBankSize)) return false;
  if (!AllSevenBit(bytes, size)) return false;
  std::memcpy(out.image.data(), bytes, out.image.size());
  for (int32_t k = 0; k < kPmemPerformanceCount; ++k) {
    PcedData& slot = out.performances[static_cast<std::size_t>(k)];
    // DecodePmemEntry writes the slot only on success, so without this reset a bad entry would
    // keep what a reused bank held there before.
    slot = PcedData{};
    out.slotValid[static_cast<std::size_t>(k)] =
        DecodePmemEntry(bytes + kPmemEntrySize * k, kPmemEntrySize, slot);
  }
  // This vouches for the size and the seven-bit bytes of the whole bank; whether a single
  // Performance can be used is told by its slotValid flag.
  out.valid = true;
  return true;
}

// Copies the PCED and, when the parts ask for more than the unit's 8 notes in total, shares the 8
// out in proportion. Each sounding part gets its rounded-down share but at least one note, then
// the total is trimmed or topped up to 8. Max notes 10, 5 and 1 (sum 16) give 5, 2 and 0 raised to
// 1, which is 8 at once. Silent parts stay at 0.
PcedData& PerformanceToPced(const PerformanceRecord& record, PcedData& out) {
  out = record.pced;
  std::array<int32_t, kPerformancePartCount> m{};
  int32_t sum = 0;
  for (int32_t i = 0; i < kPerformancePartCount; ++i) {
    m[static_cast<std::size_t>(i)] = out.parts[static_cast<std::size_t>(i)].maxNotes;
    sum += m[static_cast<std::size_t>(i)];
  }
  if (sum <= kUnitVoiceCount) return out;

  std::array<int32_t, kPerformancePartCount> quota{};
  std::array<int32_t, kPerformancePartCount> remainder{};
  int32_t total = 0;
  for (std::size_t i = 0; i < quota.size(); ++i) {
    if (m[i] == 0) continue;
    quota[i] = std::max(1, kUnitVoiceCount * m[i] / sum);
    remainder[i] = (kUnitVoiceCount * m[i]) % sum;
    total += quota[i];
  }
  // The minimum of one note per sounding part can push the total above 8.
  while (total > kUnitVoiceCount) {
    int32_t pick = -1;
    for (std::size_t i = 0; i < quota.size(); ++i) {
      if (quota[i] > 1 && (pick < 0 || quota[i] > quota[static_cast<std::size_t>(pick)])) {
        pick = static_cast<int32_t>(i);
      }
    }
    if (pick < 0) break;
    --quota[static_cast<std::size_t>(pick)];
    --total;
  }
  // Hand out what rounding down left over, one note per part at most.
  while (total < kUnitVoiceCount) {
    int32_t pick = -1;
    for (std::size_t i = 0; i < quota.size(); ++i) {
      if (m[i] > 0 && quota[i] < m[i] && quota[i] < kUnitVoiceCount &&
          (pick < 0 || remainder[i] > remainder[static_cast<std::size_t>(pick)])) {
        pick = static_cast<int32_t>(i);
      }
    }
    if (pick < 0) break;
    ++quota[static_cast<std::size_t>(pick)];
    // Below any real remainder, so a part that has had its extra note ranks behind those that have
    // not.
    remainder[static_cast<std::size_t>(pick)] = -1;
    ++total;
  }
  for (std::size_t i = 0; i < quota.size(); ++i) {
    out.parts[i].maxNotes = static_cast<uint8_t>(std::min(quota[i], kUnitVoiceCount));
  }
  return out;
}

bool DecodeEffectData(const uint8_t* bytes, std::size_t size, EffectData& out) {
  if (bytes == nullptr || size != static_cast<std::size_t>(kEffectBlockSize)) return false;
  // The limits are in the unit's order, so they are applied to the raw bytes before the pan fields
  // are swapped.
  for (std::size_t i = 0; i < kEffectBlockLimits.size(); ++i) {
    if (bytes[i] > kEffectBlockLimits[i]) return false;
  }
  for (int32_t i = kEffectChordBase; i < kEffectBlockSize; ++i) {
    if (bytes[i] > kChordEmpty) return false;
  }
  EffectData d;
  std::memcpy(d.values.data(), bytes, d.values.size());
  // The struct stores pan direction and pan select in the opposite order to the unit;
  // EncodeEffectData makes the same swap on the way out, so a round trip restores the bytes.
  std::swap(d.values[kEffectPanDirection], d.values[kEffectPanSelect]);
  out = d;
  return true;
}

bool EncodeEffectData(const EffectData& effectData, uint8_t* out) {
  if (out == nullptr || !IsValidEffectData(effectData)) return false;
  std::memcpy(out, effectData.values.data(), effectData.values.size());
  std::swap(out[kEffectBlockPanSelect], out[kEffectBlockPanDirection]);
  return true;
}

// A value out of range or an unknown parameter returns false with the setup unchanged. Being
// unsigned, value needs no test for negatives.
bool SetSystemSetupParam(SystemSetup& setup, int32_t parameter, uint32_t value) {
  switch (parameter) {
    case kSysBasicReceiveChannel:
      if (value > 16) return false;
      setup.basicReceiveChannel = static_cast<int32_t>(value);
      return true;
    case kSysProgramChangeSwitch:
      if (value > 2) return false;
      setup.programChangeSwitch = static_cast<int32_t>(value);
      return true;
    case kSysExclusive:
      if (value > 1) return false;
      setup.exclusive = value != 0;
      return true;
    case kSysMemoryProtect:
      if (value > 1) return false;
      setup.memoryProtect = value != 0;
      return true;
    default:
      return false;
  }
}

// Each entry takes two bytes, high then low: 1 and 3 make program 131, which is then held to
// kProgramNumberMax. One bad entry refuses the whole table, and on success every entry counts as
// set.
bool DecodeProgramChangeTable(ProgramChangeTable& out, const uint8_t* bytes, std::size_t size) {
  if (bytes == nullptr || size != static_cast<std::size_t>(kProgramChangeBlockSize)) return false;
  ProgramChangeTable t;
  for (int32_t i = 0; i < kProgramTableSize; ++i) {
    const uint8_t high = bytes[2 * i];
    const uint8_t low = bytes[2 * i + 1];
    if (high > 1 || low > 127) return false;
    const int32_t program = high * 128 + low;
    if (program > kProgramNumberMax) return false;
    t.program[static_cast<std::size_t>(i)] = static_cast<uint8_t>(program);
    t.set[static_cast<std::size_t>(i)] = true;
  }
  out = t;
  return true;
}

bool MakeProgramChangeTable(ProgramChangeTable& out, const int32_t* values) {
  if (values == nullptr) return false;
  ProgramChangeTable t;
  for (int32_t i = 0; i < kProgramTableSize; ++i) {
    const int32_t v = values[i];
    // -1 stands for an entry without a program: it stays unset, and ProgramChangeTableToInts turns
    // it back into -1. Other negative numbers are refused.
    if (v == -1) continue;
    if (v < 0 || v > kProgramNumberMax) return false;
    t.program[static_cast<std::size_t>(i)] = static_cast<uint8_t>(v);
    t.set[static_cast<std::size_t>(i)] = true;
  }
  out = t;
  return true;
}

// out needs room for one integer per table entry, the same layout MakeProgramChangeTable reads.
void ProgramChangeTableToInts(const ProgramChangeTable& table, int32_t* out) {
  for (std::size_t i = 0; i < table.program.size(); ++i) {
    out[i] = table.set[i] ? table.program[i] : -1;
  }
}

// Starts with each program number mapped to itself; table must hold kProgramTableSize bytes.
void InitProgramChangeTable(uint8_t* table) {
  for (int32_t i = 0; i < kProgramTableSize; ++i) table[i] = static_cast<uint8_t>(i);
}

}  // namespace qrvn
