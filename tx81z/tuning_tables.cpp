/*
 * Keeps the two micro-tuning tables and converts them to and from note, fine byte pairs. An entry
 * is one number, note x 64 + fine, so both directions are a split or a join at 6 bits. The kind
 * argument selects a table, and the presence flag next to it decides whether its numbers count.
 * Decoders validate a whole block before they store it and raise the flag last; setting a single
 * entry fills an absent table with defaults first.
 */
#include "tx81z/tuning_tables.h"

#include <algorithm>

namespace qrvn {
namespace {

// Entry 0 is note 60, 3840; entry 9 is note 69, 4416.
constexpr uint16_t OctaveDefault(int32_t k) { return static_cast<uint16_t>((60 + k) * 64); }

constexpr uint16_t FullDefault(int32_t k) {
  // Keys outside the note range share the edge values: 0..12 all hold 832 and 109..127 all hold
  // 6912.
  return static_cast<uint16_t>(std::clamp(k, kTuningNoteMin, kTuningNoteMax) * 64);
}

bool IsValidPair(uint8_t note, uint8_t fine) {
  return note >= kTuningNoteMin && note <= kTuningNoteMax && fine <= kTuningFineMax;
}

// The note byte is masked to 7 bits so that a value put in by hand can never
// produce a byte that ends a SysEx message early; every valid value fits anyway.
void EncodePair(uint32_t value, uint8_t* out) {
  // The largest valid value, 6975, splits into 108 and 63.
  out[0] = static_cast<uint8_t>((value >> 6) & 0x7F);
  out[1] = static_cast<uint8_t>(value & 0x3F);
}

// Checks the whole block before anything is written, so a refused block leaves
// the destination as it was.
template <std::size_t N>
bool DecodePairs(const uint8_t* bytes, std::size_t size, std::array<uint16_t, N>& out) {
  if (bytes == nullptr || size != 2 * N) return false;
  for (std::size_t k = 0; k < N; ++k) {
    if (!IsValidPair(bytes[2 * k], bytes[2 * k + 1])) return false;
  }
  for (std::size_t k = 0; k < N; ++k) {
    // At most 108 x 64 + 63 = 6975 after the check above, so the cast loses nothing.
    out[k] = static_cast<uint16_t>(bytes[2 * k] * 64 + bytes[2 * k + 1]);
  }
  return true;
}

}  // namespace

int32_t TuningTableSize(int32_t kind) {
  if (kind == kTuningKindOctave) return kOctaveTuningEntryCount;
  if (kind == kTuningKindFull) return kFullTuningEntryCount;
  // Size 0 makes the index tests of the callers refuse an unknown kind without a test of their
  // own.
  return 0;
}

void ResetTuningTable(TuningTables& tables, int32_t kind) {
  if (kind == kTuningKindOctave) {
    for (int32_t k = 0; k < kOctaveTuningEntryCount; ++k) {
      tables.octave[static_cast<std::size_t>(k)] = OctaveDefault(k);
    }
    tables.octavePresent = true;
  } else if (kind == kTuningKindFull) {
    for (int32_t k = 0; k < kFullTuningEntryCount; ++k) {
      tables.full[static_cast<std::size_t>(k)] = FullDefault(k);
    }
    tables.fullPresent = true;
  }
}

bool SetTuningEntry(TuningTables& tables, int32_t kind, int32_t index, uint32_t value) {
  if (value < kTuningValueMin || value > kTuningValueMax) return false;
  if (index < 0 || index >= TuningTableSize(kind)) return false;
  // Runs only after value and index have passed, so a refused call does not create a table.
  if (!HasTuningTable(tables, kind)) ResetTuningTable(tables, kind);
  // The size check has ruled out other kinds, so anything but octave means full here. The
  // reference is needed for the write to reach the table.
  auto& table_entry = kind == kTuningKindOctave ? tables.octave[static_cast<std::size_t>(index)]
                                                : tables.full[static_cast<std::size_t>(index)];
  table_entry = static_cast<uint16_t>(value);
  return true;
}

int32_t GetTuningEntry(const TuningTables& tables, int32_t kind, int32_t index) {
  // Entries are unsigned, so -1 cannot be mistaken for a stored one.
  if (!HasTuningTable(tables, kind)) return -1;
  if (index < 0 || index >= TuningTableSize(kind)) return -1;
  return kind == kTuningKindOctave ? tables.octave[static_cast<std::size_t>(index)]
                                   : tables.full[static_cast<std::size_t>(index)];
}

bool HasTuningTable(const TuningTables& tables, int32_t kind) {
  if (kind == kTuningKindOctave) return tables.octavePresent;
  if (kind == kTuningKindFull) return tables.fullPresent;
  return false;
}

bool DecodeOctaveTuning(TuningTables& tables, const uint8_t* bytes, std::size_t size) {
  if (!DecodePairs(bytes, size, tables.octave)) return false;
  // Set only after a full decode; a refused block leaves an earlier table present and unchanged.
  tables.octavePresent = true;
  return true;
}

bool EncodeOctaveTuning(const TuningTables& tables, uint8_t* out, std::size_t size) {
  if (!tables.octavePresent || out == nullptr || size != kOctaveTuningBlockSize) return false;
  for (std::size_t k = 0; k < tables.octave.size(); ++k) EncodePair(tables.octave[k], out + 2 * k);
  return true;
}

bool DecodeFullTuning(const uint8_t* bytes, std::size_t size,
                      std::array<uint16_t, kFullTuningEntryCount>& out) {
  return DecodePairs(bytes, size, out);
}

bool DecodeFullTuningInto(TuningTables& tables, const uint8_t* bytes, std::size_t size) {
  if (!DecodeFullTuning(bytes, size, tables.full)) return false;
  tables.fullPresent = true;
  return true;
}

bool EncodeFullTuning(const std::array<uint16_t, kFullTuningEntryCount>& values, uint8_t* out,
                      std::size_t size) {
  if (out == nullptr || size != kFullTuningBlockSize) return false;
  // Values are not range checked; EncodePair just keeps the bytes below 0x80.
  for (std::size_t k = 0; k < values.size(); ++k) EncodePair(values[k], out + 2 * k);
  return true;
}

}  // namespace qrvn
