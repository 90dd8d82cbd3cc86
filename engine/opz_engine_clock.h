// The per-sample clocks of the chip (envelopes, phase steps, gains, LFO
// runs) and its capture, inlined into every kernel of the sample loop: they
// are small and run up to 32 times per sample. Included by opz_engine.cpp and opz_kernel.cpp
// only.
#pragma once

#include <algorithm>
#include <bit>

#include "engine/opz_engine.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The due envelope lanes are found four at a time with SSE2 (the x86-64
// baseline); elsewhere lane by lane.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64))
#define QRVN_OPZ_SIMD 1
#else
#define QRVN_OPZ_SIMD 0
#endif

#if defined(__GNUC__)
#define QRVN_OPZ_HOT inline __attribute__((always_inline))
#else
#define QRVN_OPZ_HOT inline
#endif

namespace qrvn::opz {

QRVN_OPZ_HOT void Operator::UpdateEgIndex() {
  *mEgCheck |= 1u << mLane;
  *mGainDirty |= 1u << mLane;
  const uint32_t a10 = mAttenuation & 0x3FF;
  const uint32_t shift = mCache.egShift;
  if ((a10 >> shift) > 896) {
    *mEgIndex = kEgSilent;
    return;
  }
  const uint32_t a = (((a10 << 2) | (mAttenuation >> 10)) >> shift) + (mCache.totalLevel << 2);
  *mEgIndex = std::min(a, 4095u);
}

QRVN_OPZ_HOT void Operator::ClockEnvelope(uint32_t n, bool check) {
  if (check) {
    // Nothing below can change until the attenuation, state or cache does.
    const uint32_t a = mAttenuation & 0x3FF;
    if (mEnvState == kEnvAttack && a == 0) mEnvState = kEnvDecay;
    if (mEnvState == kEnvDecay && a >= mCache.sustainLevel) mEnvState = kEnvSustain;
    if (mEnvState != mEgRateState) UpdateEgRate();
  }
  if ((n & mEgSkipMask) != 0) return;

  uint32_t a10 = mAttenuation & 0x3FF;
  const uint32_t shift = mEgRateShift;
  const uint32_t c = n << shift;
  const uint32_t inc = (mEgIncrements >> (4 * ((c >> std::max(shift, 11u)) & 7))) & 15;

  if (mEnvState == kEnvAttack) {
    if (mEgRateMax == 0) {
      const int32_t a = static_cast<int32_t>(a10);
      a10 = static_cast<uint32_t>(a + ((~a * static_cast<int32_t>(inc)) >> 4));
    }
    if (mAttenuation != a10) {
      mAttenuation = static_cast<uint16_t>(a10);  // fraction cleared
      UpdateEgIndex();
    }
    return;
  }
  const uint32_t frac = mAttenuation >> 10;
  const uint32_t v = std::min(a10 * 4 + frac + (inc << mEgRateK), 4095u);
  const auto moved = static_cast<uint16_t>((v >> 2) | ((v & 3) << 10));
  const uint8_t state = mEnvState;
  if (state == kEnvRelease && (v >> 2) >= 192) mEnvState = kEnvReverb;
  if (moved != mAttenuation || mEnvState != state) {
    mAttenuation = moved;
    UpdateEgIndex();
    return;
  }
  // Nothing moved, and with the attenuation at its maximum or a rate whose
  // steps are all 0 nothing will until a key or register change rebuilds
  // the rate (UpdateEgRate): leave the lane out of the due steps till then.
  // A released operator sits there for most of its life.
  if (mEgRateState == state && (mAttenuation == 0xFFF || mEgIncrements == 0)) *mEgSkipLane = kEgParked;
}

QRVN_OPZ_HOT void Engine::UpdateGains() {
  mGainsMoved |= mGainDirty;
  for (uint32_t m = mGainDirty; m != 0; m &= m - 1) {
    const uint32_t lane = static_cast<uint32_t>(std::countr_zero(m));
    const uint32_t eg = mLaneEg[lane];
    if (eg == Operator::kEgSilent) {
      // A zero gain makes the product (and so the output) 0.
      mLaneGain[lane] = 0.0f;
    } else {
      mLaneGain[lane] = mGain[std::min(eg + (mAmAtt[lane & 7] & mLaneAmMask[lane]), 4095u)];
    }
  }
  mGainDirty = 0;
}

QRVN_OPZ_HOT void Engine::UpdateSteps(uint32_t pm) {
  // The step of an operator under PM depends only on the registers (fixed
  // until the next prepare) and the PM word.
  if (pm != mStepPmWord) {
    mStepPmWord = pm;
    if (mPmOperators != 0) {
      // The PM term belongs to the channel: once for its four operators,
      // and only where it moved (a low sensitivity divides the word, so
      // most moves of the word leave it where it was).
      uint32_t moved = 0;
      for (uint32_t c = 0; c < 8; ++c) {
        const int32_t delta = mRegs.ChannelPmDelta(c, pm);
        if (delta != mChannelPmDelta[c]) {
          mChannelPmDelta[c] = delta;
          moved |= 1u << c;
        }
      }
      for (uint32_t m = mPmOperators; m != 0; m &= m - 1) {
        Operator& op = mOperators[static_cast<uint32_t>(std::countr_zero(m))];
        const uint32_t c = op.mIndex & 7;
        if (((moved >> c) & 1) != 0) *op.mStep = mRegs.PhaseStepWithPm(op.mIndex, op.mCache, mChannelPmDelta[c]);
      }
    }
  }
  // Fixed frequency carries a sub-step from sample to sample.
  for (uint32_t m = mFixedOperators; m != 0; m &= m - 1) {
    Operator& op = mOperators[static_cast<uint32_t>(std::countr_zero(m))];
    *op.mStep = mRegs.ComputePhaseStep(op.mIndex, op.mCache, pm);
  }
}

// Every sample of a chip with capture on (each chip of the plug-in) passes
// here.
QRVN_OPZ_HOT void Engine::CaptureSample(int64_t base, uint32_t index, const int32_t* values) {
  const uint32_t active = mActiveChannels;
  if (base < 0) {
    for (uint32_t c = 0; c < 8; ++c) {
      if ((active >> c) & 1) mRegs.mCaptured[c] = values[c];
    }
    return;
  }
  const uint32_t at = static_cast<uint32_t>(base) + index;
  if (mCaptureNext < at) FillCaptureRows(at);
  // The values in locals: the rows' stores could alias them.
  int32_t captured[8];
  for (uint32_t c = 0; c < 8; ++c) captured[c] = ((active >> c) & 1) ? values[c] : mRegs.mCaptured[c];
  for (uint32_t c = 0; c < 8; ++c) mRegs.mCaptured[c] = captured[c];
  if (mCaptureNext == at) {
    int32_t* const row = mCaptureRows + at;
    const uint32_t stride = mCaptureStride;
    for (uint32_t c = 0; c < 8; ++c) row[c * stride] = captured[c];
    mCaptureNext = at + 1;
  }
}

QRVN_OPZ_HOT uint32_t Engine::ApplyDueLfoSteps(uint32_t s, uint32_t limit) {
  if (mLfoStepNext == mLfoStepCount) [[likely]] return limit;
  const uint32_t at = mLfoStepClock + s;
  while (mLfoStepNext < mLfoStepCount && mLfoSteps[mLfoStepNext].at <= at) ApplyLfoStep(mLfoSteps[mLfoStepNext++]);
  return mLfoStepNext < mLfoStepCount ? std::min(limit, mLfoSteps[mLfoStepNext].at - at) : limit;
}

QRVN_OPZ_HOT uint32_t Engine::StartLfoRun(uint32_t s, uint32_t count) {
  return ApplyDueLfoSteps(s, std::min(count - s, kLfoRun));
}

QRVN_OPZ_HOT const LfoSample& Engine::LfoRunSample(uint32_t s, uint32_t count) {
  if (s == mLfoRunEnd) {
    const uint32_t n = StartLfoRun(s, count);
    mLfoRunHeld = mRegs.ClockNoiseAndLfoRun(mLfoRun.data(), n, false);
    mLfoRunStart = s;
    mLfoRunEnd = s + n;
  }
  return mLfoRun[mLfoRunHeld ? 0 : s - mLfoRunStart];
}

QRVN_OPZ_HOT void Engine::ClockSample(const LfoSample& lfo, bool& noise, int32_t& noiseValue, const uint32_t* due) {
  mEnvCounter = NextEnvCounter(mEnvCounter);

  const uint32_t pm = lfo.pmWord;

  const bool envTick = (mEnvCounter & 3) == 0;
  const uint32_t n = mEnvCounter >> 2;
  if (envTick) {
    // Only operators due for a step at this counter value, or changed since
    // their last clock, have anything to do; they are independent, so the
    // order does not matter.
    const uint32_t check = mEgCheck;
    mEgCheck = 0;
    mDormantKnown = false;
    uint32_t lanes = check;
    if (due != nullptr) {
      lanes |= *due;
    } else {
#if QRVN_OPZ_SIMD
      const __m128i nv = _mm_set1_epi32(static_cast<int32_t>(n));
      for (uint32_t i = 0; i < 32; i += 4) {
        const __m128i skip = _mm_load_si128(reinterpret_cast<const __m128i*>(&mLaneEgSkip[i]));
        const __m128i z = _mm_cmpeq_epi32(_mm_and_si128(nv, skip), _mm_setzero_si128());
        lanes |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(z))) << i;
      }
#else
      for (uint32_t i = 0; i < 32; ++i) {
        if ((n & mLaneEgSkip[i]) == 0) lanes |= 1u << i;
      }
#endif
    }
    for (uint32_t m = lanes; m != 0; m &= m - 1) {
      const uint32_t lane = static_cast<uint32_t>(std::countr_zero(m));
      mLaneOperator[lane]->ClockEnvelope(n, ((check >> lane) & 1) != 0);
    }
  }

  UpdateSteps(pm);

  // LFO AM of each channel for the operators that enable it; it follows the
  // fine AM values, which hold still between LFO steps.
  const uint32_t fine = lfo.amFine;
  const uint32_t fine1 = fine & 0xFFFF;
  const uint32_t fine2 = fine >> 16;
  if (fine != mAmFineSeen) {
    mAmFineSeen = fine;
    for (uint32_t c = 0; c < 8; ++c) {
      const uint32_t s1 = mChannels[c].mAms1;
      const uint32_t s2 = mChannels[c].mAms2;
      uint32_t am = 0;
      if (s1 > 0) am += (fine1 << (s1 - 1)) >> 6;
      if (s2 > 0) am += (fine2 << (s2 - 1)) >> 6;
      mAmAtt[c] = 2 * am;
    }
    mGainDirty = 0xFFFFFFFFu;
  }
  if (mGainDirty != 0) UpdateGains();

  // The noise operator (O4 of channel 7) plays its envelope level with a
  // random sign instead of a waveform.
  noise = mRegs.NoiseEnable();
  noiseValue = 0;
  if (noise) {
    const Operator& o4 = *mChannels[7].mOps[3];
    uint32_t level = (o4.AttenuationInt() >> o4.mCache.egShift) + o4.mCache.totalLevel;
    if (o4.mCache.amEnable != 0) {
      // It uses the coarse AM values.
      const uint32_t s1 = mChannels[7].mAms1;
      const uint32_t s2 = mChannels[7].mAms2;
      if (s1 > 0) level += ((fine1 >> 7) & 0xFF) << (s1 - 1);
      if (s2 > 0) level += ((fine2 >> 7) & 0xFF) << (s2 - 1);
    }
    int32_t v = static_cast<int32_t>(std::min(level, 1023u) ^ 1023u) * 2;
    if ((lfo.noiseState & 1) != 0) v = -v;
    noiseValue = v * 4;
  }
}

}  // namespace qrvn::opz
