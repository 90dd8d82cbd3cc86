#pragma once

// The packed forms in which the TX81Z exchanges Performances (110-byte PCED,
// 76-byte PMEM entry, 2432-byte PMEM image), the effect block with the chord
// table (55 bytes), the program change table (256 bytes) and its system setup,
// and the scaling of a Performance's max notes down to the unit's 8 voices.
// Pure functions on caller-owned memory: no allocation, no locks, any thread.

#include <array>
#include <cstddef>
#include <cstdint>

#include "tx81z/performance_record.h"

namespace qrvn {

inline constexpr int32_t kPcedSize = 110;
inline constexpr int32_t kPcedPartStride = 12;
inline constexpr int32_t kPcedMicroTuneTableOffset = 96;
inline constexpr int32_t kPcedAssignModeOffset = 97;
inline constexpr int32_t kPcedEffectSelectOffset = 98;
inline constexpr int32_t kPcedMicroTuneKeyOffset = 99;
inline constexpr int32_t kPcedNameOffset = 100;
inline constexpr int32_t kPmemPartStride = 8;
inline constexpr int32_t kPmemMicroTuneTableOffset = 64;
inline constexpr int32_t kPmemCommonOffset = 65;
inline constexpr int32_t kPmemNameOffset = 66;
inline constexpr int32_t kEffectBlockSize = kEffectDataSize;  // 55
inline constexpr int32_t kProgramChangeBlockSize = 2 * kProgramTableSize;  // 256
inline constexpr int32_t kSystemSetupBlockSize = 27;
inline constexpr int32_t kUnitVoiceCount = 8;

// The unit's effect block puts pan select at byte 4 and pan direction at byte 5.
inline constexpr int32_t kEffectBlockPanSelect = 4;
inline constexpr int32_t kEffectBlockPanDirection = 5;

// SYS parameters the program keeps or reads.
inline constexpr int32_t kSysMasterTune = 0;
inline constexpr int32_t kSysBasicReceiveChannel = 1;
inline constexpr int32_t kSysProgramChangeSwitch = 3;
inline constexpr int32_t kSysExclusive = 7;
inline constexpr int32_t kSysMemoryProtect = 8;

// The system setup the plug-in obeys as a receiving unit. Master tune is not
// kept here.
struct SystemSetup {
  int32_t basicReceiveChannel = 16;  // 0..15, 16 = omni
  int32_t programChangeSwitch = 0;   // 0 off, 1 com, 2 ind
  bool memoryProtect = false;
  bool exclusive = true;

  friend constexpr bool operator==(const SystemSetup&, const SystemSetup&) = default;
};

// Which program (0..159 voices, 160..183 PF01..PF24) a received Program Change
// number selects. An entry that is not set has no meaning.
struct ProgramChangeTable {
  std::array<uint8_t, kProgramTableSize> program{};
  std::array<bool, kProgramTableSize> set{};

  friend constexpr bool operator==(const ProgramChangeTable&, const ProgramChangeTable&) = default;
};

// A 110-byte PCED block into out. False, out untouched, for missing bytes, a
// size other than 110, any byte of 0x80 or more, a voice number above 159, a
// micro tune switch or assign mode above 1, any field out of its range, a
// max-notes sum above 8 or a name character below 32.
bool DecodePced(const uint8_t* bytes, std::size_t size, PcedData& out);

// Writes the 110-byte PCED block. False, nothing written, when the Performance
// does not fit the unit (IsValidPcedData against 8 voices) or its assign mode is
// above 1; the micro tune switch is written as 0 or 1.
bool EncodePced(const PcedData& pced, uint8_t* out);

// A 76-byte PMEM entry into out. False, out untouched, for missing bytes, a size
// other than 76, a byte of 0x80 or more, or a Performance DecodePced refuses.
bool DecodePmemEntry(const uint8_t* bytes, std::size_t size, PcedData& out);

// Packs a Performance into its 76-byte PMEM entry. False, nothing written, when
// EncodePced refuses it.
bool EncodePmemEntry(const PcedData& pced, uint8_t* out);

// The 2432-byte PMEM image into out. False, out untouched, for missing bytes, a
// size other than 2432 or a byte of 0x80 or more. Otherwise the image and the 32
// entries are stored (an entry that does not decode keeps the default and is not
// slot-valid), the bank becomes valid and the result is true.
bool DecodePmemBank(PmemBank& out, const uint8_t* bytes, std::size_t size);

// The record's Performance block with its max notes scaled down to the unit's 8
// voices when they add up to more: quotas in proportion, at least one note for
// every part that had any, trimmed from the largest and topped up by the largest
// remainder.
PcedData& PerformanceToPced(const PerformanceRecord& record, PcedData& out);

// A 55-byte effect block into out (pan select and pan direction swapped into the
// stored order). False, out untouched, for missing bytes, a size other than 55
// or any value out of its range.
bool DecodeEffectData(const uint8_t* bytes, std::size_t size, EffectData& out);

// Writes the 55-byte effect block (pan select and direction swapped into the
// unit's order). False, nothing written, when a value is out of its range, so
// that no byte of 0x80 or more can reach a SysEx message.
bool EncodeEffectData(const EffectData& effectData, uint8_t* out);

// Sets SYS parameter 1 (0..16), 3 (0..2), 7 (0, 1) or 8 (0, 1). False, nothing
// changed, for any other parameter or a value out of range.
bool SetSystemSetupParam(SystemSetup& setup, int32_t parameter, uint32_t value);

// The 256-byte program change block (program >> 7, program & 0x7F per entry).
// False, out untouched, for missing bytes, a size other than 256, a high byte
// above 1 or a program above 183; otherwise every entry is set.
bool DecodeProgramChangeTable(ProgramChangeTable& out, const uint8_t* bytes, std::size_t size);

// Builds a table from 128 values: -1 leaves an entry unset, 0..183 sets it.
// False, out untouched, for any other value.
bool MakeProgramChangeTable(ProgramChangeTable& out, const int32_t* values);

// The program of each set entry, -1 for an unset one.
void ProgramChangeTableToInts(const ProgramChangeTable& table, int32_t* out);

// The identity program table of a Performance: entry i = i.
void InitProgramChangeTable(uint8_t* table);

}  // namespace qrvn
