#include "engine/opz_registers.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/opz_tables.h"

namespace qrvn::opz {

Registers::Registers() {
  for (uint32_t i = 0; i < 256; ++i) {
    // Each entry: AM in the low byte (unsigned), PM in the high byte (signed).
    auto pack = [](uint32_t am, int32_t pm) {
      return static_cast<int16_t>(static_cast<uint16_t>((am & 0xFF) | ((static_cast<uint32_t>(pm) & 0xFF) << 8)));
    };
    // Saw.
    mLfoTables[0][i] = pack(255 - i, i < 128 ? static_cast<int32_t>(i) : static_cast<int32_t>(i) - 255);
    // Square.
    mLfoTables[1][i] = i < 128 ? pack(255, 127) : pack(0, -127);
    // Triangle.
    const uint32_t am = i < 128 ? (2 * (255 - i)) & 0xFF : (2 * i) & 0xFF;
    int32_t pm;
    if ((i & 0x40) == 0) {
      pm = static_cast<int8_t>(static_cast<uint8_t>(~am));
    } else if (i < 128) {
      pm = static_cast<int8_t>(static_cast<uint8_t>(am));
    } else {
      pm = static_cast<int8_t>(static_cast<uint8_t>(am + 2));
    }
    mLfoTables[2][i] = pack(am, pm);
  }
}

void Registers::Reset() {
  mRegs.fill(0);
  for (uint32_t c = 0; c < 8; ++c) mRegs[0x30 + c] = 0x01;
  mLfoCounter = {0, 0};
  mNoiseLfsr = 1;
  mNoiseCounter = 0;
  mNoiseState = 0;
  mLfoAm = {0, 0};
  mLfoAmFine = {0, 0};
  mNoiseLfoTable.fill(0);
  mNoiseLfoTableId = 0;
  mFixedSubStep.fill(0);
  mLfoOverride = {};
  mCapture = 0;
  mCaptured.fill(0);
}

void Registers::CacheOperatorData(uint32_t o, OperatorCache& cache) {
  const uint32_t c = o & 7;
  const uint32_t slot = o >> 3;
  const uint8_t r40 = mRegs[0x40 + o];
  const uint8_t r80 = mRegs[0x80 + o];
  const uint8_t rA0 = mRegs[0xA0 + o];
  const uint8_t rC0 = mRegs[0xC0 + o];
  const uint8_t rE0 = mRegs[0xE0 + o];
  const uint8_t r100 = mRegs[0x100 + o];
  const uint8_t r120 = mRegs[0x120 + o];

  cache.blockFreq = (static_cast<uint32_t>(mRegs[0x28 + c] & 0x7F) << 6) | (mRegs[0x30 + c] >> 2);
  const uint32_t keyCode = cache.blockFreq >> 8;

  const int32_t dt = DetuneOffset(keyCode, (r40 >> 4) & 3);
  cache.detune = (r40 & 0x40) != 0 ? -dt : dt;

  uint32_t mul = static_cast<uint32_t>(r40 & 15) << 4;
  if (mul == 0) mul = 8;
  cache.multiple = mul | (r100 & 15);

  cache.totalLevel = static_cast<uint32_t>(mRegs[0x60 + o] & 0x7F) << 3;

  // Envelope rates with key scaling.
  const uint32_t ks = keyCode >> (3 - (r80 >> 6));
  auto rate = [ks](uint32_t reg) { return reg == 0 ? 0u : std::min(2 * reg + ks, 63u); };
  cache.egRate[0] = 0;
  cache.egRate[kEnvAttack] = static_cast<uint8_t>(rate(r80 & 31));
  cache.egRate[kEnvDecay] = static_cast<uint8_t>(rate(rA0 & 31));
  cache.egRate[kEnvSustain] = static_cast<uint8_t>(rate(rC0 & 31));
  const uint32_t release = std::min(4u * (rE0 & 15) + 2 + ks, 63u);
  cache.egRate[kEnvRelease] = static_cast<uint8_t>(release);
  const uint32_t rv = r120 & 7;
  cache.egRate[kEnvReverb] =
      static_cast<uint8_t>(rv != 0 ? std::min(release, std::min(4 * rv + 2 + ks, 63u)) : release);
  const uint32_t sl = rE0 >> 4;
  cache.sustainLevel = sl == 15 ? 1023 : sl * 32;
  cache.egShift = slot == 3 ? 0 : static_cast<uint8_t>(r120 >> 6);

  cache.waveform = static_cast<uint8_t>((r100 >> 4) & 7);
  cache.amEnable = static_cast<uint8_t>(rA0 >> 7);

  const bool fixed = (r80 & 0x20) != 0;
  const bool pm1 = (mRegs[0x189] & 0x7F) != 0 && ChLfo1Pms(c) != 0;
  const bool pm2 = (mRegs[0x188] & 0x7F) != 0 && ChLfo2Pms(c) != 0;
  if (fixed || pm1 || pm2) {
    cache.phaseStep = 1;
  } else {
    cache.phaseStep = ComputePhaseStep(o, cache, 0);
  }
}

int32_t Registers::ChannelPmDelta(uint32_t c, uint32_t pmWord) const {
  int32_t delta = 0;
  auto applyPm = [&delta](uint32_t sens, int32_t p) {
    if (sens == 0) return;
    if (sens <= 5) {
      delta += p / (1 << (6 - sens));
    } else {
      delta += p * (1 << (sens - 5));
    }
  };
  applyPm(ChLfo1Pms(c), static_cast<int8_t>(pmWord & 0xFF));
  applyPm(ChLfo2Pms(c), static_cast<int8_t>((pmWord >> 8) & 0xFF));
  return delta;
}

uint32_t Registers::PhaseStepWithPm(uint32_t o, const OperatorCache& cache, int32_t pmDelta) {
  const uint8_t r40 = mRegs[0x40 + o];
  if ((mRegs[0x80 + o] & 0x20) != 0) {
    // Fixed frequency: F is roughly the frequency in Hz.
    uint32_t f = static_cast<uint32_t>(r40 & 15) << 4;
    if (f == 0) f = 8;
    f = (f + (mRegs[0x100 + o] & 15)) << ((r40 >> 4) & 7);
    const uint32_t sum = 76800u * f + mFixedSubStep[o];
    mFixedSubStep[o] = static_cast<uint16_t>(sum & 0xFFF);
    return (sum >> 12) * 4;
  }
  static constexpr int32_t kDetune2[4] = {0, 384, 500, 608};
  const int32_t delta = kDetune2[mRegs[0xC0 + o] >> 6] + pmDelta;
  const uint32_t step = LookupPhaseStep(cache.blockFreq, delta);
  const uint32_t product = static_cast<uint32_t>(static_cast<int32_t>(step) + cache.detune) * cache.multiple;
  return (product >> 4) * 4;
}

// Called twice per sample from the LFO clock: keep it inlined there.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline uint32_t Registers::LfoWord(uint32_t lfo, uint32_t waveform, uint32_t p) const {
  const LfoPhaseOverride& ov = mLfoOverride[lfo];
  if (ov.enabled == 0) {
    const int16_t e = waveform == 3 ? mNoiseLfoTable[p] : mLfoTables[waveform][p];
    return static_cast<uint16_t>(e);
  }
  if (waveform == 3) {
    const int32_t t = ov.pmPhase;
    const int32_t pm = t < 128 ? -t : 255 - t;
    return ov.amPhase | ((static_cast<uint32_t>(pm) & 0xFF) << 8);
  }
  const uint16_t am = static_cast<uint16_t>(mLfoTables[waveform][ov.amPhase]) & 0xFF;
  const uint16_t pm = static_cast<uint16_t>(mLfoTables[waveform][ov.pmPhase]) & 0xFF00;
  return am | pm;
}

namespace {

// The noise generator and LFO counters as one sample's clock moves them.
struct NoiseLfoClock {
  uint32_t noiseFreq;
  uint32_t step1;
  uint32_t step2;
  uint32_t lfsr;
  uint32_t counter;
  uint32_t state;
  uint32_t lfo1;
  uint32_t lfo2;

  // One sample: two noise steps, both LFO counters, and the noise waveform
  // picking up a new random value just ahead of each LFO.
#if defined(__GNUC__)
  __attribute__((always_inline))
#endif
  inline void Sample(int16_t* noiseTable) {
    // Both noise steps at once (each new bit depends only on bits 14 and 17
    // back, which are older than the other step's), so the register's chain
    // from sample to sample is one step long; the first step's bit 17 is
    // bit 18 after both.
    const uint32_t two = (lfsr << 2) | (~((lfsr >> 15) ^ (lfsr >> 12)) & 3);
    for (uint32_t bit = 18; bit >= 17; --bit) {
      if (counter >= noiseFreq) {
        counter = 0;
        state = (two >> bit) & 1;
      } else {
        ++counter;
      }
    }
    lfsr = two;
    lfo1 += step1;
    lfo2 += step2;
    const uint32_t b = (lfsr >> 17) & 0xFF;
    const int16_t nb = static_cast<int16_t>(static_cast<uint16_t>(b | (b << 8)));
    noiseTable[(((lfo1 >> 22) & 0xFF) + 1) & 0xFF] = nb;
    noiseTable[(((lfo2 >> 22) & 0xFF) + 1) & 0xFF] = nb;
  }
};

}  // namespace

void Registers::RenameNoiseLfoTable() {
  // Ids are unique across every chip of the process (a lock-free counter):
  // chips of different instances never meet in one group, but ids must
  // never be reused while a copy of one may live on.
  static std::atomic<uint64_t> next{1};
  mNoiseLfoTableId = next.fetch_add(1, std::memory_order_relaxed);
}

void Registers::ClockNoiseAndLfoCounters(uint32_t samples) {
  if (samples > 0) RenameNoiseLfoTable();
  const uint8_t rate1 = mRegs[0x18];
  const uint8_t rate2 = mRegs[0x16];
  NoiseLfoClock k{NoiseFrequency(), (16u + (rate1 & 15)) << (rate1 >> 4), (16u + (rate2 & 15)) << (rate2 >> 4),
                  mNoiseLfsr, mNoiseCounter, mNoiseState, mLfoCounter[0], mLfoCounter[1]};
  uint32_t s = 0;
  // With the noise sampled at every step, a run of samples that leaves both
  // LFO positions where its first sample puts them writes the same two
  // table entries each time, so only its last writes count; and each new
  // noise bit depends only on bits 14 and 17 back, so up to 14 of them come
  // from the register as it stands.
  while (s < samples) {
    if (k.noiseFreq == 0) {
      const uint32_t a1 = k.lfo1 + k.step1;
      const uint32_t a2 = k.lfo2 + k.step2;
      const uint32_t run = std::min({1 + ((a1 | 0x3FFFFFu) - a1) / k.step1, 1 + ((a2 | 0x3FFFFFu) - a2) / k.step2,
                                     samples - s});
      if (run >= 2) {
        uint32_t steps = 2 * run;
        for (; steps >= 14; steps -= 14) k.lfsr = (k.lfsr << 14) | (~((k.lfsr >> 3) ^ k.lfsr) & 0x3FFF);
        if (steps > 0) {
          k.lfsr = (k.lfsr << steps) | (~((k.lfsr >> (17 - steps)) ^ (k.lfsr >> (14 - steps))) & ((1u << steps) - 1));
        }
        // The noise output holds the last step's bit.
        k.state = (k.lfsr >> 17) & 1;
        k.counter = 0;
        k.lfo1 += run * k.step1;
        k.lfo2 += run * k.step2;
        const uint32_t b = (k.lfsr >> 17) & 0xFF;
        const int16_t nb = static_cast<int16_t>(static_cast<uint16_t>(b | (b << 8)));
        mNoiseLfoTable[((k.lfo1 >> 22) + 1) & 0xFF] = nb;
        mNoiseLfoTable[((k.lfo2 >> 22) + 1) & 0xFF] = nb;
        s += run;
        continue;
      }
    }
    k.Sample(mNoiseLfoTable.data());
    ++s;
  }
  mNoiseLfsr = k.lfsr;
  mNoiseCounter = static_cast<uint8_t>(k.counter);
  mNoiseState = static_cast<uint8_t>(k.state);
  mLfoCounter[0] = k.lfo1;
  mLfoCounter[1] = k.lfo2;
}

bool Registers::ClockNoiseAndLfoRun(LfoSample* out, uint32_t count, bool fill) {
  // With every AM and PM depth at 0 the AM and PM values are 0 wherever the
  // LFOs stand, and with the noise off no one reads its output bit: the
  // counters then advance by whole runs and one sample serves the run.
  if (count > 0 && !NoiseEnable() && ((mRegs[0x19] | mRegs[0x17] | mRegs[0x189] | mRegs[0x188]) & 0x7F) == 0) {
    ClockNoiseAndLfoCounters(count);
    LfoSample flat{};
    flat.pmWord = static_cast<uint16_t>(UpdateLfoOutputs());
    flat.amFine = mLfoAmFine[0] | (static_cast<uint32_t>(mLfoAmFine[1]) << 16);
    flat.noiseState = mNoiseState;
    out[0] = flat;
    if (fill) {
      // Whole words: member by member the stores are three narrow ones each.
      static_assert(sizeof(LfoSample) == sizeof(uint64_t));
      uint64_t word = 0;
      std::memcpy(&word, &flat, sizeof word);
      for (uint32_t s = 1; s < count; ++s) std::memcpy(static_cast<void*>(&out[s]), &word, sizeof word);
    }
    return true;
  }
  const uint8_t rate1 = mRegs[0x18];
  const uint8_t rate2 = mRegs[0x16];
  NoiseLfoClock k{NoiseFrequency(), (16u + (rate1 & 15)) << (rate1 >> 4), (16u + (rate2 & 15)) << (rate2 >> 4),
                  mNoiseLfsr, mNoiseCounter, mNoiseState, mLfoCounter[0], mLfoCounter[1]};
  // Unless an LFO plays the noise waveform (whose entries change under
  // it), the AM and PM values follow the two positions alone.
  const uint8_t lfoWave = mRegs[0x1B];
  const bool noiseWave = (lfoWave & 3) == 3 || (lfoWave & 12) == 12;
  if (count > 0) RenameNoiseLfoTable();
  uint32_t positions = 0xFFFFFFFFu;
  LfoSample held{};
  for (uint32_t s = 0; s < count; ++s) {
    k.Sample(mNoiseLfoTable.data());
    const uint32_t now = ((k.lfo1 >> 22) & 0xFF) | (((k.lfo2 >> 22) & 0xFF) << 8);
    if (noiseWave || now != positions) {
      positions = now;
      mLfoCounter[0] = k.lfo1;
      mLfoCounter[1] = k.lfo2;
      held.pmWord = static_cast<uint16_t>(UpdateLfoOutputs());
      held.amFine = mLfoAmFine[0] | (static_cast<uint32_t>(mLfoAmFine[1]) << 16);
    }
    held.noiseState = static_cast<uint8_t>(k.state);
    out[s] = held;
  }
  mNoiseLfsr = k.lfsr;
  mNoiseCounter = static_cast<uint8_t>(k.counter);
  mNoiseState = static_cast<uint8_t>(k.state);
  mLfoCounter[0] = k.lfo1;
  mLfoCounter[1] = k.lfo2;
  return false;
}

bool Registers::SameLfoClock(const Registers& other) const {
  // Noise frequency/enable, LFO rates, AM and PM depths, waveforms and sync.
  static constexpr uint16_t kClockRegisters[] = {0x0F, 0x16, 0x17, 0x18, 0x19, 0x1B, 0x188, 0x189};
  if (mLfoCounter != other.mLfoCounter || mNoiseLfsr != other.mNoiseLfsr) return false;
  for (const uint16_t r : kClockRegisters) {
    if (mRegs[r] != other.mRegs[r]) return false;
  }
  for (uint32_t i = 0; i < 2; ++i) {
    const LfoPhaseOverride& a = mLfoOverride[i];
    const LfoPhaseOverride& b = other.mLfoOverride[i];
    if (a.enabled != b.enabled || a.amPhase != b.amPhase || a.pmPhase != b.pmPhase) return false;
  }
  return mNoiseCounter == other.mNoiseCounter && mNoiseState == other.mNoiseState &&
         (mNoiseLfoTableId == other.mNoiseLfoTableId || mNoiseLfoTable == other.mNoiseLfoTable);
}

void Registers::CopyLfoState(const Registers& other) {
  mLfoCounter = other.mLfoCounter;
  mNoiseLfsr = other.mNoiseLfsr;
  mNoiseCounter = other.mNoiseCounter;
  mNoiseState = other.mNoiseState;
  mLfoAm = other.mLfoAm;
  mLfoAmFine = other.mLfoAmFine;
  if (mNoiseLfoTableId != other.mNoiseLfoTableId) {
    mNoiseLfoTable = other.mNoiseLfoTable;
    mNoiseLfoTableId = other.mNoiseLfoTableId;
  }
}

uint32_t Registers::UpdateLfoOutputs() {
  const uint32_t p1 = (mLfoCounter[0] >> 22) & 0xFF;
  const uint32_t p2 = (mLfoCounter[1] >> 22) & 0xFF;
  const uint8_t lfoWave = mRegs[0x1B];
  const uint32_t w1 = LfoWord(0, lfoWave & 3, p1);
  const uint32_t w2 = LfoWord(1, (lfoWave >> 2) & 3, p2);

  mLfoAmFine[0] = static_cast<uint16_t>((mRegs[0x19] & 0x7F) * (w1 & 0xFF));
  mLfoAm[0] = static_cast<uint8_t>(mLfoAmFine[0] >> 7);
  mLfoAmFine[1] = static_cast<uint16_t>((mRegs[0x17] & 0x7F) * (w2 & 0xFF));
  mLfoAm[1] = static_cast<uint8_t>(mLfoAmFine[1] >> 7);

  const int32_t pm1 = static_cast<int32_t>(mRegs[0x189] & 0x7F) * static_cast<int8_t>((w1 >> 8) & 0xFF) / 128;
  const int32_t pm2 = static_cast<int32_t>(mRegs[0x188] & 0x7F) * static_cast<int8_t>((w2 >> 8) & 0xFF) / 128;
  return ((static_cast<uint32_t>(pm2) & 0xFF) << 8) | (static_cast<uint32_t>(pm1) & 0xFF);
}

}  // namespace qrvn::opz
