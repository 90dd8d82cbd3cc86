// Process-wide tables of the OPZ chip core: the eight operator waveforms and
// the attenuation-to-gain table (built once on first use, read-only after),
// plus the constant phase, detune and envelope increment tables.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace qrvn {

// Chip sample rate in Hz (3.579545 MHz / 64).
inline constexpr double kOpzChipRate = 55930.390625;

namespace opz {

inline constexpr uint32_t kWaveformCount = 8;
inline constexpr uint32_t kWaveformLength = 8192;
inline constexpr uint32_t kGainLength = 4096;
// Gain indices at or above this value are silent.
inline constexpr uint32_t kGainSilent = 3328;
inline constexpr uint32_t kTableFloats = kWaveformCount * kWaveformLength + kGainLength;

// 69,632 floats: waveforms 0..7 of 8192 entries each, then 4096 gains.
struct OpzTables {
  std::array<float, kTableFloats> data;

  const float* Waveform(uint32_t w) const { return data.data() + (w & 7) * kWaveformLength; }
  const float* Gain() const { return data.data() + kWaveformCount * kWaveformLength; }
};

// The shared tables, built under thread-safe one-time initialisation.
const OpzTables& GetOpzTables();

// Phase table: 768 steps, 64 per semitone over one octave (block 7 scale).
inline constexpr uint32_t kPhaseTableSize = 768;
extern const std::array<uint32_t, kPhaseTableSize> kPhaseTable;

// Step used below the lowest block and above the highest one.
inline constexpr uint32_t kPhaseStepBelowRange = 324;
inline constexpr uint32_t kPhaseStepAboveRange = 82976;

// Phase-table step for a 13-bit block-frequency (block 3 bits, note code 4
// bits, fraction 6 bits) shifted by delta 64ths of a semitone, before detune
// and multiple. Indices left outside the table after the octave carries are
// clamped to 0..767.
// Inline: the steps of every PM operator are looked up again whenever the
// LFO's PM word moves.
inline uint32_t LookupPhaseStep(uint32_t blockFreq, int32_t delta) {
  int32_t block = static_cast<int32_t>((blockFreq >> 10) & 7);
  const int32_t code = static_cast<int32_t>((blockFreq >> 6) & 15);
  const int32_t fraction = static_cast<int32_t>(blockFreq & 63);
  int32_t e = (((code - (code >> 2)) << 6) | fraction) + delta;
  if (e < 0) {
    e += 768;
    if (block == 0) return kPhaseStepBelowRange;
    block -= 1;
  } else if (e >= 768) {
    if (e - 768 >= 768) {
      e -= 1536;
      block += 2;
    } else {
      e -= 768;
      block += 1;
    }
    if (block > 7) return kPhaseStepAboveRange;
  }
  // Deep PM on both LFOs can leave the index outside the table even after
  // the octave carries; keep every read inside it.
  e = std::clamp(e, 0, static_cast<int32_t>(kPhaseTableSize) - 1);
  return kPhaseTable[static_cast<uint32_t>(e)] >> (7 - block);
}

// Detune-1 offset magnitude for a 5-bit key code and magnitude 0..3.
int32_t DetuneOffset(uint32_t keyCode5, uint32_t magnitude);

// Envelope increment: nibble phase (0..7) of row rate (0..63).
uint32_t EnvelopeIncrement(uint32_t rate, uint32_t phase);

}  // namespace opz
}  // namespace qrvn
