#pragma once

// Classification of one complete incoming System Exclusive message: which
// TX81Z message it is, whether its framing, size and values hold, its channel,
// parameter and value, where its data starts and whether its checksum
// verifies. Every receiver acts only on this result. Reads nothing but the
// message, allocates nothing, never fails.

#include <cstdint>

namespace qrvn {

enum class SysExKind : int32_t {
  None = 0,         // not a TX81Z message
  Unsupported = 1,  // a TX81Z message that is not recognised or is malformed
  VcedParam = 2,
  AcedParam = 3,
  PcedParam = 4,
  EffectParam = 5,
  PmemBulk = 6,
  PcedBulk = 7,
  SystemParam = 8,
  ProgramTableBulk = 9,
  EffectBulk = 10,
  SystemSetupBulk = 11,
  OctaveTuningBulk = 12,
  FullTuningBulk = 13,
  ProgramTableEntry = 14,
  MicroTuningEntry = 15,
  RemoteSwitch = 16,
  VcedBulk = 17,
  VmemBulk = 18,
  AcedBulk = 19,
};

struct SysExInfo {
  SysExKind kind = SysExKind::None;
  // Low 4 bits of byte 2, set once framing and manufacturer pass.
  int32_t channel = 0;
  // Parameter number, table entry or switch number of a parameter message.
  int32_t parameter = -1;
  // Value of a parameter message: the program number of a program table
  // entry, note x 64 + fine of a micro-tuning entry.
  int32_t value = 0;
  // Micro-tuning entry: 0 octave table, 1 full keyboard.
  int32_t tuningKind = -1;
  // First data byte of a bulk (byte 6 of a VCED or VMEM bulk, byte 16 of a
  // universal bulk); points into the message and lives only as long as it.
  const uint8_t* data = nullptr;
  // Bulks only: the checksum verifies. A bulk with a bad checksum keeps its
  // kind; each receiver decides what to do with it.
  bool checksumOk = false;
};

// Classifies size bytes starting at bytes (F0 .. F7). Missing bytes or a
// non-positive size give None. Never reads outside the given size.
SysExInfo ClassifySysEx(const uint8_t* bytes, int32_t size);

}  // namespace qrvn
