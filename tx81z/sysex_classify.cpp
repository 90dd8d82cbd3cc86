/*
 * Sorts one complete SysEx message into a kind and extracts its channel, parameter and value, or a
 * pointer to its bulk data. ClassifySysEx checks the framing, then the upper bits of the third
 * byte choose the parameter change or the bulk path. Both paths start from Unsupported for a
 * format they know and raise the kind only once the checks for that format pass. Bulk data is not
 * copied, so the caller's bytes must outlive the result.
 */
#include "tx81z/sysex_classify.h"

#include <string_view>

#include "tx81z/sysex_messages.h"

namespace qrvn {

namespace {

// One universal bulk format: its header, the whole message size and the kind.
// The count bytes follow from the size (header plus data = size - 8).
struct UniversalRow {
  std::string_view header;
  int32_t size;
  SysExKind kind;
};

// Compared in this order; the ACED row is last and is checked more loosely
// (see ClassifyUniversalBulk).
constexpr UniversalRow kUniversalRows[] = {
    {kHeaderPmem, 2450, SysExKind::PmemBulk},
    {kHeaderPced, 128, SysExKind::PcedBulk},
    {kHeaderSystemSetup, 45, SysExKind::SystemSetupBulk},
    {kHeaderEffect, 73, SysExKind::EffectBulk},
    {kHeaderOctaveTuning, 42, SysExKind::OctaveTuningBulk},
    {kHeaderFullTuning, 274, SysExKind::FullTuningBulk},
    {kHeaderProgramTable, 274, SysExKind::ProgramTableBulk},
    {kHeaderAced, 41, SysExKind::AcedBulk},
};

bool HeaderMatches(const uint8_t* bytes, std::string_view header) {
  for (int32_t i = 0; i < kUniversalHeaderLength; ++i)
    if (bytes[6 + i] != static_cast<uint8_t>(header[static_cast<std::size_t>(i)])) return false;
  return true;
}

// The count is sent as two 7-bit halves, high half first: a PMEM bulk counts 2450 - 8 = 2442
// bytes, sent as 19 and 10 (19 * 128 + 10).
bool CountBytesMatch(const uint8_t* bytes, int32_t counted) {
  return bytes[4] == ((counted >> 7) & 0x7F) && bytes[5] == (counted & 0x7F);
}

// True when every byte from first to last (inclusive) is below 0x80.
bool AllSevenBit(const uint8_t* bytes, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; ++i)
    if (bytes[i] & 0x80) return false;
  return true;
}

void ClassifyParameterChange(const uint8_t* b, int32_t size, SysExInfo& info) {
  info.kind = SysExKind::Unsupported;
  // The caller's 0x70 mask ignores bit 7, so a status of 0x90..0x9F also arrives here; the
  // branches that test this flag turn it away.
  const bool noHighBit = b[2] < 0x20;
  if (b[3] == 0x10 && size == 8 && b[4] == kSysParamGroup) {
    const int32_t p = b[5];
    const int32_t v = b[6];
    // Stays -1 for a parameter that is not handled, which no value can satisfy.
    int32_t maximum = -1;
    if (p == 1) maximum = 16;
    else if (p == 3) maximum = 2;
    else if (p == 7 || p == 8) maximum = 1;
    if (maximum >= 0 && noHighBit && v <= maximum) {
      info.kind = SysExKind::SystemParam;
      info.parameter = p;
      info.value = v;
    }
    return;
  }
  if (b[3] == 0x10 && size == 8 && b[4] == kEffectParamGroup) {
    // Only the position (0..54) and the 7-bit limit are checked; the narrower range of each effect
    // value is not applied here.
    if (b[5] <= 54 && b[6] < 0x80) {
      info.kind = SysExKind::EffectParam;
      info.parameter = b[5];
      info.value = b[6];
    }
    return;
  }
  if (b[3] == 0x10 && size == 9 && b[4] == kProgramTableEntryGroup) {
    // The largest accepted pair is 1 and 55, giving 183; 1 and 56 give 184 and are refused.
    const int32_t program = b[6] * 128 + b[7];
    if (noHighBit && b[5] <= 127 && b[6] <= 1 && b[7] <= 127 && program <= 183) {
      info.kind = SysExKind::ProgramTableEntry;
      info.parameter = b[5];
      info.value = program;
    }
    return;
  }
  if (b[3] == 0x10 && size == 9 && (b[4] == kOctaveTuningEntryGroup || b[4] == kFullTuningEntryGroup)) {
    const int32_t entries = b[4] == kOctaveTuningEntryGroup ? 12 : 128;
    if (noHighBit && b[5] < entries && b[6] >= 13 && b[6] <= 108 && b[7] <= 63) {
      info.kind = SysExKind::MicroTuningEntry;
      info.parameter = b[5];
      // Packs both bytes into one number, so 60 and 32 become 3872; dividing by 64 gives them back
      // as quotient and remainder.
      info.value = b[6] * 64 + b[7];
      info.tuningKind = b[4] - kOctaveTuningEntryGroup;
    }
    return;
  }
  if (b[3] == 0x10 && size == 7) {
    if (b[4] <= 109 && b[5] < 0x80) {
      info.kind = SysExKind::PcedParam;
      info.parameter = b[4];
      info.value = b[5];
    }
    return;
  }
  if (b[3] == 0x12 && size == 7 && b[4] <= kVcedOperatorEnableAddress) {
    info.kind = SysExKind::VcedParam;
    info.parameter = b[4];
    // A high bit in the value is dropped here, not refused as in the PCED branch above.
    info.value = b[5] & 0x7F;
    return;
  }
  if (b[3] == 0x13 && size == 7) {
    if (b[4] >= kRemoteSwitchFirst && b[4] <= kRemoteSwitchLast) {
      info.kind = SysExKind::RemoteSwitch;
    } else if (b[4] <= 22) {
      info.kind = SysExKind::AcedParam;
    } else {
      return;
    }
    info.parameter = b[4];
    info.value = b[5] & 0x7F;
  }
}

// The checksum covers the bytes from checksummedFrom up to the one before the checksum itself: 120
// bytes for a 128-byte PCED bulk. A mismatch leaves the kind set and shows only in checksumOk, so
// callers must look at both.
void SetBulk(const uint8_t* b, int32_t size, SysExKind kind, int32_t dataOffset, int32_t checksummedFrom,
             SysExInfo& info) {
  info.kind = kind;
  info.data = b + dataOffset;
  info.checksumOk = VerifySysExChecksum(b + checksummedFrom, size - 2 - checksummedFrom, b[size - 2]);
}

void ClassifyUniversalBulk(const uint8_t* b, int32_t size, SysExInfo& info) {
  info.kind = SysExKind::Unsupported;
  // Keeps the header comparison, which starts at byte 6, inside the message.
  if (size <= 17) return;
  for (const UniversalRow& row : kUniversalRows) {
    if (!HeaderMatches(b, row.header)) continue;
    const int32_t counted = row.size - 8;
    if (row.kind == SysExKind::AcedBulk) {
      // The unit's ACED bulk is taken on size and count alone.
      if (size == row.size && CountBytesMatch(b, counted))
        SetBulk(b, size, row.kind, kUniversalDataOffset, 6, info);
      return;
    }
    if (size == row.size && b[2] < 0x10 && CountBytesMatch(b, counted) && AllSevenBit(b, 6, size - 2))
      SetBulk(b, size, row.kind, kUniversalDataOffset, 6, info);
    // A known header settles the matter: with a wrong size or count the message stays Unsupported
    // and no further row is tried.
    return;
  }
}

void ClassifyBulk(const uint8_t* b, int32_t size, SysExInfo& info) {
  switch (b[3]) {
    case 0x03:
      info.kind = SysExKind::Unsupported;
      if (size == kVcedBulkSize && b[4] == 0x00 && b[5] == 0x5D)
        SetBulk(b, size, SysExKind::VcedBulk, kHeaderlessDataOffset, kHeaderlessDataOffset, info);
      return;
    case 0x04:
      info.kind = SysExKind::Unsupported;
      // 0x20 0x00 is a count of 32 * 128 = 4096 data bytes. Unlike the VCED case, high bits in the
      // status, data or checksum are refused.
      if (size == kVmemBulkSize && b[2] < 0x10 && b[4] == 0x20 && b[5] == 0x00 && AllSevenBit(b, 6, size - 2))
        SetBulk(b, size, SysExKind::VmemBulk, kHeaderlessDataOffset, kHeaderlessDataOffset, info);
      return;
    case 0x7E:
      ClassifyUniversalBulk(b, size, info);
      return;
    default:
      info.kind = SysExKind::None;
      return;
  }
}

}  // namespace

SysExInfo ClassifySysEx(const uint8_t* bytes, int32_t size) {
  SysExInfo info;
  // At least five bytes are needed because the branches below read bytes 3 and 4 before they test
  // the exact size.
  if (bytes == nullptr || size <= 4 || bytes[0] != kSysExStart) return info;
  if (bytes[size - 1] != kSysExEnd || bytes[1] != kYamahaId) return info;
  info.channel = bytes[2] & 0x0F;
  switch (bytes[2] & 0x70) {
    case 0x10:
      ClassifyParameterChange(bytes, size, info);
      break;
    case 0x00:
      ClassifyBulk(bytes, size, info);
      break;
    case 0x20:
      info.kind = SysExKind::Unsupported;
      break;
    default:
      break;
  }
  return info;
}

}  // namespace qrvn
