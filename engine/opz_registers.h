// opz::Registers: the register file of one OPZ chip, its LFO and noise state
// and the computations derived from the registers (operator data cache,
// phase steps, LFO/noise clock).
#pragma once

#include <array>
#include <cstdint>

namespace qrvn::opz {

inline constexpr uint32_t kRegisterCount = 0x190;

// Envelope states (0 is never used).
enum EnvelopeState : uint8_t {
  kEnvAttack = 1,
  kEnvDecay = 2,
  kEnvSustain = 3,
  kEnvRelease = 4,
  kEnvReverb = 5,
};

struct LfoPhaseOverride {
  uint8_t enabled = 0;
  uint8_t amPhase = 0;
  uint8_t pmPhase = 0;
};

// An LFO position set from outside at a sample of a render: the override of
// chip LFO `lfo` (0 or 1) from sample `at` on (counted from the render's
// start).
struct LfoPhaseStep {
  uint32_t at = 0;
  uint8_t lfo = 0;
  uint8_t amPhase = 0;
  uint8_t pmPhase = 0;
};

// What the LFO and noise clock leave for the operators after one sample.
struct LfoSample {
  uint32_t amFine = 0;      // fine AM of LFO 1 (bits 0..15) and LFO 2 (bits 16..31)
  uint16_t pmWord = 0;      // raw PM word
  uint8_t noiseState = 0;   // noise output bit
};

// Per-operator values refreshed at every channel prepare.
struct OperatorCache {
  uint32_t phaseStep = 0;     // 1 means: recompute every sample
  uint32_t totalLevel = 0;    // total level x 8
  uint32_t blockFreq = 0;     // 13 bits
  int32_t detune = 0;         // signed detune-1 offset
  uint32_t multiple = 0;      // x.4 fixed point
  uint32_t sustainLevel = 0;  // 0..1023
  std::array<uint8_t, 6> egRate{};  // indexed by envelope state
  uint8_t egShift = 0;
  // Register fields read in the per-sample path, cached with the rest.
  uint8_t waveform = 0;
  uint8_t amEnable = 0;
};

class Registers {
public:
  Registers();

  // Power-on state of everything but the LFO waveform tables.
  void Reset();

  uint8_t Byte(uint32_t index) const { return mRegs[index]; }

  // Channel fields (c = 0..7).
  uint32_t ChLfo1Pms(uint32_t c) const { return (mRegs[0x38 + c] >> 4) & 7; }
  uint32_t ChLfo1Ams(uint32_t c) const { return mRegs[0x38 + c] & 3; }
  uint32_t ChLfo2Pms(uint32_t c) const { return (mRegs[0x180 + c] >> 4) & 7; }
  uint32_t ChLfo2Ams(uint32_t c) const { return mRegs[0x180 + c] & 3; }
  uint32_t ChFeedback(uint32_t c) const { return (mRegs[0x20 + c] >> 3) & 7; }
  uint32_t ChAlgorithm(uint32_t c) const { return mRegs[0x20 + c] & 7; }
  bool ChLeftEnable(uint32_t c) const { return (mRegs[0x30 + c] & 1) != 0; }
  bool ChRightEnable(uint32_t c) const { return (mRegs[0x20 + c] & 0x80) != 0; }
  bool FixedFrequency(uint32_t o) const { return (mRegs[0x80 + o] & 0x20) != 0; }
  bool NoiseEnable() const { return (mRegs[0x0F] & 0x80) != 0; }
  uint32_t NoiseFrequency() const { return mRegs[0x0F] & 0x1F; }

  // Refreshes every cached value of operator offset o (slot x 8 + channel).
  void CacheOperatorData(uint32_t o, OperatorCache& cache);

  // Phase step of operator offset o with the raw PM word (LFO 1 PM in bits
  // 0..7, LFO 2 PM in bits 8..15). In fixed-frequency mode this advances
  // the operator's sub-step.
  uint32_t ComputePhaseStep(uint32_t o, const OperatorCache& cache, uint32_t pmWord) {
    return PhaseStepWithPm(o, cache, ChannelPmDelta(o & 7, pmWord));
  }
  // The same in two parts, so that the PM term is worked out once per
  // channel for its four operators: channel c's PM offset in 64ths of a
  // semitone, and the step of operator o with its channel's offset.
  int32_t ChannelPmDelta(uint32_t c, uint32_t pmWord) const;
  uint32_t PhaseStepWithPm(uint32_t o, const OperatorCache& cache, int32_t pmDelta);

  // Clocks the noise generator and both LFOs by one sample and returns the
  // raw PM word.
  uint32_t ClockNoiseAndLfo() {
    ClockNoiseAndLfoCounters();
    return UpdateLfoOutputs();
  }
  // The two halves of ClockNoiseAndLfo: the counters, the noise generator
  // and the noise waveform advance by one sample; the AM values and the PM
  // word follow the current positions. While nothing listens to the AM and
  // PM values, a run of samples needs only the first half per sample and
  // the second once at its end.
  void ClockNoiseAndLfoCounters(uint32_t samples = 1);
  uint32_t UpdateLfoOutputs();
  // ClockNoiseAndLfo for count samples in a row, storing what each sample
  // leaves; the state ends as after count single clocks. While the noise is
  // off its output bit is not read, and the run may hold the last one.
  // Returns true when it found that every sample leaves the same values;
  // then, unless fill, only out[0] is stored.
  bool ClockNoiseAndLfoRun(LfoSample* out, uint32_t count, bool fill = true);
  // True when other's LFO and noise clock runs exactly as this one's: the
  // same counters, noise, overrides, noise waveform and registers. Chips
  // written alike (as the single-voice engine writes them) then need the
  // clock computed once.
  bool SameLfoClock(const Registers& other) const;
  // Takes the LFO and noise state of other, which ran the run this one
  // shares (see SameLfoClock).
  void CopyLfoState(const Registers& other);

  // State, in the chip's order.
  std::array<uint32_t, 2> mLfoCounter{};
  uint32_t mNoiseLfsr = 1;
  uint8_t mNoiseCounter = 0;
  uint8_t mNoiseState = 0;
  std::array<uint8_t, 2> mLfoAm{};        // coarse AM
  std::array<uint16_t, 2> mLfoAmFine{};   // fine AM
  std::array<LfoPhaseOverride, 2> mLfoOverride{};
  uint8_t mCapture = 0;
  std::array<int32_t, 8> mCaptured{};
  std::array<uint8_t, kRegisterCount> mRegs{};
  std::array<uint16_t, 32> mFixedSubStep{};
  std::array<int16_t, 256> mNoiseLfoTable{};
  // Names the noise table's entries: chips with the same id hold the same
  // table, so chips clocked alike compare an id instead of 512 bytes at
  // every run, and a copy of a table not written since is skipped. Every
  // write takes a new id, a copy takes its source's, and 0 is the cleared
  // table.
  uint64_t mNoiseLfoTableId = 0;
  std::array<std::array<int16_t, 256>, 3> mLfoTables{};

private:
  // Before the noise table is written: its entries are no longer those of
  // any other chip's id.
  void RenameNoiseLfoTable();
  // The AM/PM word of one LFO (0 or 1) at position p.
  uint32_t LfoWord(uint32_t lfo, uint32_t waveform, uint32_t p) const;
};

}  // namespace qrvn::opz
