#pragma once
// The 1281-byte image of a whole Performance that Performance documents carry
// under "data", and the building of a record from the unit's raw blocks. Pure
// functions on caller-owned memory.

#include <array>
#include <cstddef>
#include <cstdint>

#include "tx81z/performance_record.h"

namespace qrvn {

inline constexpr int32_t kPerformanceDataBlockSize = 1281;
inline constexpr int32_t kDataBlockVersion = 1;
inline constexpr int32_t kDataBlockControllerReceive = 1;
inline constexpr int32_t kDataBlockPitchBendReceive = 2;
inline constexpr int32_t kDataBlockFlags = 3;
inline constexpr int32_t kDataBlockPced = 4;
inline constexpr int32_t kDataBlockEffect = 114;
inline constexpr int32_t kDataBlockVoices = 169;
inline constexpr int32_t kDataBlockOctaveTuning = 1001;
inline constexpr int32_t kDataBlockFullTuning = 1025;
inline constexpr uint8_t kDataBlockOctavePresent = 1;
inline constexpr uint8_t kDataBlockFullPresent = 2;
inline constexpr int32_t kPartVoiceBytesSize = kPerformancePartCount * kVoiceParamCount;  // 832

using PerformanceDataBlock = std::array<uint8_t, kPerformanceDataBlockSize>;

// The 8 x 104 part voice values, part 1 first, each as one byte.
void PerformancePartVoices(const PerformanceRecord& record, uint8_t* out);

// Writes the block: version, the two receive settings, the tuning flags, the
// PCED with max notes scaled to the unit's 8 voices, the effect block, the part
// voices and each present tuning table (zero where absent). False, nothing
// written, when the record is not valid or its PCED cannot be encoded.
bool EncodePerformanceDataBlock(const PerformanceRecord& record, PerformanceDataBlock& out);

// A record from the unit's PCED, effect block and 832 part voice bytes, on top
// of the default record. Every voice byte must lie within its parameter's range
// (nothing is clamped: a corrupted document is refused, not repaired). Each
// part's pan follows its output assign. False, out untouched, on any refusal.
bool BuildPerformanceFromSysEx(const uint8_t* pced, std::size_t pcedSize, const uint8_t* effect,
                               std::size_t effectSize, const uint8_t* voices, PerformanceRecord& out);

// Reads a block as a Performance document's reader does: version 1, receive
// settings at most 17, flags at most 3, the PCED, effect and voice bytes
// accepted by BuildPerformanceFromSysEx, each flagged tuning table decoding,
// and a valid result. False, out untouched, otherwise.
bool DecodePerformanceDataBlock(const PerformanceDataBlock& block, PerformanceRecord& out);

}  // namespace qrvn
