/*
 * Assembles outgoing byte strings from a channel, a few numbers and raw data blocks, with a fresh
 * vector for each call and no shared state. The named builders mostly just pick a group nibble, a
 * format byte and a header, then hand over to one of the common assemblers: universal bulk,
 * universal request, headerless bulk or a short fixed list. Bulks put the masked bytes in place
 * first and take the checksum from the output, so the order of the appends matters. The table bulk
 * first encodes one table of a record into a local block and yields an empty vector when that is
 * refused.
 */
#include "tx81z/sysex_messages.h"

#include <array>

#include "tx81z/performance_formats.h"
#include "tx81z/performance_record.h"
#include "tx81z/tuning_tables.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

namespace {

// Values wrap rather than clamp: 128 becomes 0 and -1 becomes 127, so range checks belong to the
// caller.
uint8_t Data7(int32_t value) { return static_cast<uint8_t>(value & 0x7F); }
// The group sits in the high nibble and the channel in the low one: group 0x10 with channel 3
// gives 0x13, and channel 16 wraps to 0.
uint8_t Status(uint8_t group, int32_t channel) { return static_cast<uint8_t>(group | (channel & 0x0F)); }

// Appends the header as exactly 10 seven-bit characters.
void AppendHeader(std::vector<uint8_t>& out, std::string_view header) {
  // The loop runs over the fixed length, not over the header's own, because the count bytes and
  // the data offset rely on exactly 10 characters.
  for (int32_t i = 0; i < kUniversalHeaderLength; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    out.push_back(k < header.size() ? Data7(static_cast<unsigned char>(header[k])) : uint8_t{' '});
  }
}

// Appends length data bytes (zeros when data is missing), masked to 7 bits so
// that a stray byte cannot end the message early or be read as a status byte.
void AppendData(std::vector<uint8_t>& out, const uint8_t* data, int32_t length) {
  // A data pointer that is not null must reach at least length bytes.
  for (int32_t i = 0; i < length; ++i) out.push_back(data != nullptr ? Data7(data[i]) : uint8_t{0});
}

std::vector<uint8_t> ShortMessage(std::initializer_list<uint8_t> bytes) { return std::vector<uint8_t>(bytes); }

// The count bytes are not derived from length, so the caller has to pass a pair that states the
// same number.
std::vector<uint8_t> HeaderlessBulk(int32_t channel, uint8_t format, uint8_t countHigh, uint8_t countLow,
                                    const uint8_t* data, int32_t length) {
  std::vector<uint8_t> out;
  // The 8 extra bytes are the six leading ones, the checksum and F7.
  out.reserve(static_cast<std::size_t>(length + 8));
  out.insert(out.end(), {kSysExStart, kYamahaId, Status(0x00, channel), format, countHigh, countLow});
  AppendData(out, data, length);
  // Summing the bytes already in out means that the checksum matches the masked data, not the
  // caller's unmasked input.
  out.push_back(SysExChecksum(out.data() + kHeaderlessDataOffset, length));
  out.push_back(kSysExEnd);
  return out;
}

}  // namespace

// For 7F 02 the sum is 129 and the result 127, as 129 + 127 = 256 = 2 x 128. A wrap of the 32-bit
// sum does no harm, since 2^32 is itself a multiple of 128.
uint8_t SysExChecksum(const uint8_t* bytes, int32_t count) {
  if (bytes == nullptr || count <= 0) return 0;
  uint32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<uint8_t>((0u - sum) & 0x7Fu);
}

bool VerifySysExChecksum(const uint8_t* bytes, int32_t count, uint8_t checksum) {
  // Starting from the checksum leaves one run to test against 0; with null bytes the checksum
  // alone decides.
  uint32_t sum = checksum;
  if (bytes != nullptr)
    for (int32_t i = 0; i < count; ++i) sum += bytes[i];
  return (sum & 0x7Fu) == 0;
}

std::vector<uint8_t> BuildUniversalBulk(int32_t channel, std::string_view header, const uint8_t* data,
                                        int32_t length) {
  // This has to come before the size arithmetic: a negative total cast to size_t would ask reserve
  // for a huge block.
  if (length < 0) length = 0;
  // The count includes the header: 23 ACED bytes are announced as 33 (00 21), 2432 PMEM bytes as
  // 2442 (13 0A). Two 7-bit bytes reach 16383, so length may go up to 16373.
  const int32_t counted = length + kUniversalHeaderLength;
  std::vector<uint8_t> out;
  out.reserve(static_cast<std::size_t>(length + kUniversalBulkOverhead));
  out.insert(out.end(), {kSysExStart, kYamahaId, Status(0x00, channel), 0x7E, Data7(counted >> 7), Data7(counted)});
  AppendHeader(out, header);
  AppendData(out, data, length);
  // Offset 6 is the first header character; unlike in the headerless bulks, the header is part of
  // the sum.
  out.push_back(SysExChecksum(out.data() + 6, counted));
  out.push_back(kSysExEnd);
  return out;
}

std::vector<uint8_t> BuildUniversalRequest(int32_t channel, std::string_view header) {
  std::vector<uint8_t> out;
  out.reserve(kUniversalRequestSize);
  // The 0x20 group marks a request, where a bulk with the same header uses 0x00.
  out.insert(out.end(), {kSysExStart, kYamahaId, Status(0x20, channel), 0x7E});
  AppendHeader(out, header);
  out.push_back(kSysExEnd);
  return out;
}

std::vector<uint8_t> BuildAcedBulk(int32_t channel, const uint8_t* aced) {
  return BuildUniversalBulk(channel, kHeaderAced, aced, kAcedSize);
}

std::vector<uint8_t> BuildPcedBulk(int32_t channel, const uint8_t* pced) {
  return BuildUniversalBulk(channel, kHeaderPced, pced, kPcedSize);
}

std::vector<uint8_t> BuildPmemBulk(int32_t channel, const uint8_t* pmem) {
  return BuildUniversalBulk(channel, kHeaderPmem, pmem, kPmemBankSize);
}

std::vector<uint8_t> BuildAcedRequest(int32_t channel) { return BuildUniversalRequest(channel, kHeaderAced); }

std::vector<uint8_t> BuildEffectRequest(int32_t channel) { return BuildUniversalRequest(channel, kHeaderEffect); }

std::vector<uint8_t> BuildMicroTuningRequest(int32_t channel, bool full) {
  return BuildUniversalRequest(channel, full ? kHeaderFullTuning : kHeaderOctaveTuning);
}

std::vector<uint8_t> BuildPmemRequest(int32_t channel) { return BuildUniversalRequest(channel, kHeaderPmem); }

std::vector<uint8_t> BuildProgramChangeTableRequest(int32_t channel) {
  return BuildUniversalRequest(channel, kHeaderProgramTable);
}

std::vector<uint8_t> BuildVmemRequest(int32_t channel) {
  // Format byte 04 is the one BuildVmemBulk sends; this form carries no text header.
  return ShortMessage({kSysExStart, kYamahaId, Status(0x20, channel), 0x04, kSysExEnd});
}

std::vector<uint8_t> BuildVcedBulk(int32_t channel, const uint8_t* vced) {
  // 00 5D is 93 in two 7-bit bytes and must stay in step with kVcedSize.
  return HeaderlessBulk(channel, 0x03, 0x00, 0x5D, vced, kVcedSize);
}

std::vector<uint8_t> BuildVmemBulk(int32_t channel, const uint8_t* vmem) {
  // 20 00 reads as 32 x 128 = 4096, the size of the bank.
  return HeaderlessBulk(channel, 0x04, 0x20, 0x00, vmem, kVmemBankSize);
}

std::vector<uint8_t> BuildVcedParamChange(int32_t channel, int32_t address, int32_t value) {
  return ShortMessage({kSysExStart, kYamahaId, Status(0x10, channel), 0x12, Data7(address), Data7(value), kSysExEnd});
}

std::vector<uint8_t> BuildOperatorEnableChange(int32_t channel, int32_t mask) {
  return BuildVcedParamChange(channel, kVcedOperatorEnableAddress, mask & 0x0F);
}

std::vector<uint8_t> BuildAcedParamChange(int32_t channel, int32_t address, int32_t value) {
  return ShortMessage({kSysExStart, kYamahaId, Status(0x10, channel), 0x13, Data7(address), Data7(value), kSysExEnd});
}

std::vector<uint8_t> BuildRemoteSwitch(int32_t channel, int32_t switchNumber, bool pressed) {
  // Switches share the address byte of the ACED parameters, and the number is not checked against
  // 64..75 here.
  return BuildAcedParamChange(channel, switchNumber, pressed ? 0x7F : 0x00);
}

std::vector<uint8_t> BuildPcedParamChange(int32_t channel, int32_t address, int32_t value) {
  // An address of 0x7B..0x7F would look like the group byte that opens the longer messages below.
  return ShortMessage({kSysExStart, kYamahaId, Status(0x10, channel), 0x10, Data7(address), Data7(value), kSysExEnd});
}

std::vector<uint8_t> BuildSystemParamChange(int32_t channel, int32_t parameter, int32_t value) {
  return ShortMessage({kSysExStart, kYamahaId, Status(0x10, channel), 0x10, kSysParamGroup, Data7(parameter),
                       Data7(value), kSysExEnd});
}

std::vector<uint8_t> BuildMemoryProtectChange(int32_t channel, int32_t value) {
  return BuildSystemParamChange(channel, kSysMemoryProtect, value);
}

std::vector<uint8_t> BuildEffectParamChange(int32_t channel, int32_t parameter, int32_t value) {
  return ShortMessage({kSysExStart, kYamahaId, Status(0x10, channel), 0x10, kEffectParamGroup, Data7(parameter),
                       Data7(value), kSysExEnd});
}

std::vector<uint8_t> BuildMicroTuningEntry(int32_t channel, int32_t tuningKind, int32_t entry, int32_t value) {
  const uint8_t group = tuningKind == kTuningKindOctave ? kOctaveTuningEntryGroup : kFullTuningEntryGroup;
  // The split is at 6 bits, not 7: 3872 = 60 x 64 + 32 goes out as 3C 20.
  return ShortMessage({kSysExStart, kYamahaId, Status(0x10, channel), 0x10, group, Data7(entry), Data7(value >> 6),
                       static_cast<uint8_t>(value & 0x3F), kSysExEnd});
}

std::vector<uint8_t> BuildProgramChangeTableEntry(int32_t channel, int32_t entry, int32_t program) {
  // Program numbers pass 127, hence two bytes: 183 becomes 01 37.
  return ShortMessage({kSysExStart, kYamahaId, Status(0x10, channel), 0x10, kProgramTableEntryGroup, Data7(entry),
                       Data7(program >> 7), Data7(program), kSysExEnd});
}

std::vector<uint8_t> BuildPerformanceTableBulk(const PerformanceRecord* record, std::string_view kind,
                                               int32_t channel) {
  if (record == nullptr) return {};
  if (kind == "octave") {
    std::array<uint8_t, kOctaveTuningBlockSize> block{};
    // The octave encoder gets the whole tables and checks the presence flag itself.
    if (!EncodeOctaveTuning(record->tuning, block.data(), block.size())) return {};
    return BuildUniversalBulk(channel, kHeaderOctaveTuning, block.data(), kOctaveTuningBlockSize);
  }
  if (kind == "full") {
    // EncodeFullTuning sees only the values, so the flag must be tested here or an absent table
    // would go out as zeros.
    if (!record->tuning.fullPresent) return {};
    std::array<uint8_t, kFullTuningBlockSize> block{};
    if (!EncodeFullTuning(record->tuning.full, block.data(), block.size())) return {};
    return BuildUniversalBulk(channel, kHeaderFullTuning, block.data(), kFullTuningBlockSize);
  }
  if (kind == "chord") {
    std::array<uint8_t, kEffectBlockSize> block{};
    if (!EncodeEffectData(record->effectData, block.data())) return {};
    return BuildUniversalBulk(channel, kHeaderEffect, block.data(), kEffectBlockSize);
  }
  if (kind == "program") {
    // A program above 183 would reach the unit as a number it cannot select;
    // such a table is not sent at all rather than partly wrong.
    std::array<uint8_t, kProgramChangeBlockSize> block{};
    for (std::size_t i = 0; i < record->programTable.size(); ++i) {
      const int32_t program = record->programTable[i];
      if (program > kProgramNumberMax) return {};
      // High part first, two bytes per entry: program 130 is stored as 01 02. The block must
      // therefore hold twice as many bytes as the table has entries.
      block[2 * i] = Data7(program >> 7);
      block[2 * i + 1] = Data7(program);
    }
    return BuildUniversalBulk(channel, kHeaderProgramTable, block.data(), kProgramChangeBlockSize);
  }
  return {};
}

}  // namespace qrvn
