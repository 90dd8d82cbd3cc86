#pragma once

// Builders of the System Exclusive messages the program sends to a TX81Z or
// writes into export files: universal bulks and requests with their
// 10-character headers, the headerless VCED and VMEM bulks, parameter changes
// and remote switches, and the checksum they all share. Each builder returns
// one complete message from F0 to F7 and never fails; every byte between F0 and
// F7 is masked to 0..127 so that no argument can end a message early. Builders
// take no lock and touch only their arguments.

#include <cstdint>
#include <string_view>
#include <vector>

namespace qrvn {

struct PerformanceRecord;

inline constexpr uint8_t kSysExStart = 0xF0;
inline constexpr uint8_t kSysExEnd = 0xF7;
inline constexpr uint8_t kYamahaId = 0x43;

inline constexpr int32_t kUniversalHeaderLength = 10;
// F0 43 0n 7E cH cL, header, data, checksum, F7 = data length + 18.
inline constexpr int32_t kUniversalBulkOverhead = 18;
// F0 43 2n 7E, header, F7: no count bytes, data or checksum.
inline constexpr int32_t kUniversalRequestSize = 15;
inline constexpr int32_t kUniversalDataOffset = 16;

inline constexpr std::string_view kHeaderAced = "LM  8976AE";
inline constexpr std::string_view kHeaderPced = "LM  8976PE";
inline constexpr std::string_view kHeaderPmem = "LM  8976PM";
inline constexpr std::string_view kHeaderSystemSetup = "LM  8976S0";
inline constexpr std::string_view kHeaderProgramTable = "LM  8976S1";
inline constexpr std::string_view kHeaderEffect = "LM  8976S2";
inline constexpr std::string_view kHeaderOctaveTuning = "LM  MCRTE0";
inline constexpr std::string_view kHeaderFullTuning = "LM  MCRTE1";

// Headerless bulks: F0 43 0n 03 00 5D (93 VCED bytes) and F0 43 0n 04 20 00
// (32 x 128 VMEM bytes); data at byte 6, checksum of the data alone.
inline constexpr int32_t kHeaderlessDataOffset = 6;
inline constexpr int32_t kVcedBulkSize = 101;
inline constexpr int32_t kVmemBulkSize = 4104;
inline constexpr int32_t kVmemRequestSize = 5;
inline constexpr int32_t kParamChangeSize = 7;

// VCED parameter 93 is the operator on/off mask (bit 3 OP1 .. bit 0 OP4).
inline constexpr int32_t kVcedOperatorEnableAddress = 93;
// Front-panel switches 64..75 reached through the ACED parameter group.
inline constexpr int32_t kRemoteSwitchFirst = 64;
inline constexpr int32_t kRemoteSwitchLast = 75;
inline constexpr int32_t kRemoteSwitchPlay = 68;

// Second bytes of the PCED-group messages that address other tables.
inline constexpr uint8_t kSysParamGroup = 0x7B;
inline constexpr uint8_t kEffectParamGroup = 0x7C;
inline constexpr uint8_t kOctaveTuningEntryGroup = 0x7D;
inline constexpr uint8_t kFullTuningEntryGroup = 0x7E;
inline constexpr uint8_t kProgramTableEntryGroup = 0x7F;

// (-(sum of the count bytes)) & 0x7F: the byte that makes the run add up to 0
// modulo 128. Missing bytes or a count of 0 or less give 0.
uint8_t SysExChecksum(const uint8_t* bytes, int32_t count);

// True when the count bytes plus checksum add up to 0 modulo 128.
bool VerifySysExChecksum(const uint8_t* bytes, int32_t count, uint8_t checksum);

// F0 43 0n 7E cH cL, header, data, checksum over header and data, F7, where
// cH cL is (length + 10) in two 7-bit bytes. A header shorter than 10
// characters is padded with spaces, a longer one cut; missing data is sent as
// length zero bytes, a negative length as none.
std::vector<uint8_t> BuildUniversalBulk(int32_t channel, std::string_view header, const uint8_t* data,
                                        int32_t length);

// F0 43 2n 7E, header, F7 (15 bytes); the unit answers with the bulk of the header.
std::vector<uint8_t> BuildUniversalRequest(int32_t channel, std::string_view header);

// Universal bulks of a 23-byte ACED block, a 110-byte PCED block and a
// 2432-byte PMEM image.
std::vector<uint8_t> BuildAcedBulk(int32_t channel, const uint8_t* aced);
std::vector<uint8_t> BuildPcedBulk(int32_t channel, const uint8_t* pced);
std::vector<uint8_t> BuildPmemBulk(int32_t channel, const uint8_t* pmem);

std::vector<uint8_t> BuildAcedRequest(int32_t channel);
std::vector<uint8_t> BuildEffectRequest(int32_t channel);
// "LM  MCRTE1" when full is set, else "LM  MCRTE0".
std::vector<uint8_t> BuildMicroTuningRequest(int32_t channel, bool full);
std::vector<uint8_t> BuildPmemRequest(int32_t channel);
std::vector<uint8_t> BuildProgramChangeTableRequest(int32_t channel);
// F0 43 2n 04 F7.
std::vector<uint8_t> BuildVmemRequest(int32_t channel);

// F0 43 0n 03 00 5D, the 93 VCED bytes, their checksum, F7 (101 bytes).
std::vector<uint8_t> BuildVcedBulk(int32_t channel, const uint8_t* vced);
// F0 43 0n 04 20 00, the 4096 VMEM bytes, their checksum, F7 (4104 bytes).
std::vector<uint8_t> BuildVmemBulk(int32_t channel, const uint8_t* vmem);

// F0 43 1n 12 address value F7.
std::vector<uint8_t> BuildVcedParamChange(int32_t channel, int32_t address, int32_t value);
// The VCED parameter change of address 93 with mask & 0F.
std::vector<uint8_t> BuildOperatorEnableChange(int32_t channel, int32_t mask);
// F0 43 1n 13 address value F7.
std::vector<uint8_t> BuildAcedParamChange(int32_t channel, int32_t address, int32_t value);
// F0 43 1n 13 switch (7F pressed, 00 released) F7.
std::vector<uint8_t> BuildRemoteSwitch(int32_t channel, int32_t switchNumber, bool pressed);
// F0 43 1n 10 address value F7.
std::vector<uint8_t> BuildPcedParamChange(int32_t channel, int32_t address, int32_t value);
// F0 43 1n 10 7B parameter value F7.
std::vector<uint8_t> BuildSystemParamChange(int32_t channel, int32_t parameter, int32_t value);
// SYS parameter 8.
std::vector<uint8_t> BuildMemoryProtectChange(int32_t channel, int32_t value);
// F0 43 1n 10 7C parameter value F7. The parameter numbers the effect values
// as the unit does on this path: 4 is the pan direction and 5 the pan select,
// the other way round from the effect block.
std::vector<uint8_t> BuildEffectParamChange(int32_t channel, int32_t parameter, int32_t value);
// F0 43 1n 10 7D (octave table) or 7E (full keyboard, any tuning kind but 0)
// entry note fine F7, where value = note x 64 + fine.
std::vector<uint8_t> BuildMicroTuningEntry(int32_t channel, int32_t tuningKind, int32_t entry, int32_t value);
// F0 43 1n 10 7F entry (program >> 7) (program & 7F) F7.
std::vector<uint8_t> BuildProgramChangeTableEntry(int32_t channel, int32_t entry, int32_t program);

// The universal bulk that carries one table of a Performance, by the table
// documents' kind name: "octave" ("LM  MCRTE0") and "full" ("LM  MCRTE1") when
// that tuning table is present, "chord" (the whole effect block, "LM  8976S2")
// and "program" (the 128-entry program table, "LM  8976S1"). Empty when there
// is nothing to send: no record, a kind name other than these four, an absent
// tuning table, or an effect block with a value the unit cannot hold.
std::vector<uint8_t> BuildPerformanceTableBulk(const PerformanceRecord* record, std::string_view kind,
                                               int32_t channel);

}  // namespace qrvn
