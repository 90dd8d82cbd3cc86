#pragma once

// The two user micro-tuning tables of a Performance (12-entry octave table and
// 128-entry full keyboard table), their entry operations and the packed
// 24- and 256-byte blocks the TX81Z exchanges them in. Pure functions on
// caller-owned memory; nothing allocates.

#include <array>
#include <cstddef>
#include <cstdint>

namespace qrvn {

inline constexpr int32_t kTuningKindOctave = 0;
inline constexpr int32_t kTuningKindFull = 1;

inline constexpr int32_t kOctaveTuningEntryCount = 12;
inline constexpr int32_t kFullTuningEntryCount = 128;
inline constexpr int32_t kOctaveTuningBlockSize = 2 * kOctaveTuningEntryCount;  // 24
inline constexpr int32_t kFullTuningBlockSize = 2 * kFullTuningEntryCount;      // 256

// An entry is note x 64 + fine with note 13..108 and fine 0..63.
inline constexpr int32_t kTuningNoteMin = 13;
inline constexpr int32_t kTuningNoteMax = 108;
inline constexpr int32_t kTuningFineMax = 63;
inline constexpr uint32_t kTuningValueMin = kTuningNoteMin * 64;                   // 832
inline constexpr uint32_t kTuningValueMax = kTuningNoteMax * 64 + kTuningFineMax;  // 6975

// Both user tables with a presence flag each. A table that is not present holds
// nothing meaningful and reads as absent (-1). Plain and fixed-size: it travels
// inside every PerformanceRecord to the audio thread.
struct TuningTables {
  std::array<uint16_t, kOctaveTuningEntryCount> octave{};
  std::array<uint16_t, kFullTuningEntryCount> full{};
  bool octavePresent = false;
  bool fullPresent = false;

  friend constexpr bool operator==(const TuningTables&, const TuningTables&) = default;
};

// 12 for the octave kind, 128 for the full keyboard kind, 0 for any other value.
int32_t TuningTableSize(int32_t kind);

// Fills the table of the kind with its equal-tempered default and marks it
// present: octave entry k = (60 + k) x 64, full entry k = clamp(k, 13, 108) x 64.
// Other kinds do nothing.
void ResetTuningTable(TuningTables& tables, int32_t kind);

// Sets one entry. False, nothing changed, for a value outside 832..6975 or an
// index outside the table of the kind (an unknown kind has no entries). A table
// that is not present is first reset to its default, so the other entries are
// equal-tempered.
bool SetTuningEntry(TuningTables& tables, int32_t kind, int32_t index, uint32_t value);

// The entry, or -1 when the table is not present, the kind is unknown or the
// index is outside the table.
int32_t GetTuningEntry(const TuningTables& tables, int32_t kind, int32_t index);

// The presence flag of the kind; false for any other kind.
bool HasTuningTable(const TuningTables& tables, int32_t kind);

// 24 bytes of note, fine pairs. False, tables unchanged, for missing bytes, a
// size other than 24, or any note outside 13..108 or fine above 63.
bool DecodeOctaveTuning(TuningTables& tables, const uint8_t* bytes, std::size_t size);

// Writes the octave table as 24 bytes of note, fine pairs. False, nothing
// written, when the octave table is not present, out is missing or size is not 24.
bool EncodeOctaveTuning(const TuningTables& tables, uint8_t* out, std::size_t size);

// 256 bytes of note, fine pairs into 128 values. False, out untouched, for
// missing bytes, a size other than 256, or any note outside 13..108 or fine
// above 63.
bool DecodeFullTuning(const uint8_t* bytes, std::size_t size,
                      std::array<uint16_t, kFullTuningEntryCount>& out);

// DecodeFullTuning into the full keyboard table, which becomes present on success.
bool DecodeFullTuningInto(TuningTables& tables, const uint8_t* bytes, std::size_t size);

// Writes 128 values as 256 bytes of note, fine pairs. False when out is missing
// or size is not 256. The presence flag is the caller's business.
bool EncodeFullTuning(const std::array<uint16_t, kFullTuningEntryCount>& values, uint8_t* out,
                      std::size_t size);

}  // namespace qrvn
