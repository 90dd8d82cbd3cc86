#include "engine/opz_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

// The sample loop computes one operator stage of the eight channels at once
// with SSE2 (the x86-64 baseline); elsewhere it runs lane by lane.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64))
#define QRVN_OPZ_SIMD 1
#else
#define QRVN_OPZ_SIMD 0
#endif

#include "engine/opz_tables.h"
#include "engine/simd_path.h"

namespace qrvn::opz {
namespace {

// Modulation routing per algorithm: bit 0 selects O2's input, bits 1..3 O3's,
// bits 4..6 O4's (indices into the value list of the channel output); bits
// 7, 8, 9 add O1, O2, O3 to the output (O4 always sounds).
constexpr uint16_t kAlgorithmWords[8] = {53, 58, 100, 113, 305, 787, 769, 896};

// Nearest integer, ties to even (the default IEEE rounding mode).
inline int32_t RoundHalfEven(double x) {
#if defined(__SSE2__)
  return _mm_cvtsd_si32(_mm_set_sd(x));
#else
  return static_cast<int32_t>(std::nearbyint(x));
#endif
}

#if QRVN_OPZ_SIMD
// Four waveform values at the indices of idx.
inline __m128 GatherFloats(const float* table, __m128i idx) {
  const auto lo = static_cast<uint64_t>(_mm_cvtsi128_si64(idx));
  const auto hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(idx, idx)));
  return _mm_set_ps(table[hi >> 32], table[static_cast<uint32_t>(hi)], table[lo >> 32],
                    table[static_cast<uint32_t>(lo)]);
}

inline __m128i Load4(const int32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store4(int32_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Select(__m128i m, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}
#endif

}  // namespace

// The per-sample functions are small and called 32 times per sample: keep
// them inlined into the generation loop.
#if defined(__GNUC__)
#define QRVN_OPZ_HOT inline __attribute__((always_inline))
#define QRVN_OPZ_LAMBDA_HOT __attribute__((always_inline))
#else
#define QRVN_OPZ_LAMBDA_HOT
#define QRVN_OPZ_HOT inline
#endif

// Defined ahead of their use so that the sample loop inlines them.
QRVN_OPZ_HOT int32_t RoundChannelSumInline(int32_t sum) {
  const int32_t r = sum >= 0 ? (sum + 2) >> 2 : -((2 - sum) >> 2);
  return std::clamp(r, -32768, 32767);
}

QRVN_OPZ_HOT int32_t DacRoundInline(int32_t v) {
  if (v < -32768) return -32768;
  if (v > 32767) return 32767;
  const uint32_t s = v >= 0 ? static_cast<uint32_t>(v) : ~static_cast<uint32_t>(v);
  const int32_t m = s == 0 ? 0 : 31 - std::countl_zero(s);
  const int32_t clear = std::max(m - 8, 0);
  return static_cast<int32_t>(static_cast<uint32_t>(v) & ~((1u << clear) - 1u));
}

int32_t RoundChannelSum(int32_t sum) { return RoundChannelSumInline(sum); }

int32_t DacRound(int32_t v) { return DacRoundInline(v); }

// ---------------------------------------------------------------- Operator

void Operator::Init(uint32_t index, Registers* regs) {
  mIndex = index;
  mRegs = regs;
}

void Operator::Reset() {
  *mPhase = 0;
  mAttenuation = 1023;
  mEnvState = kEnvRelease;
  mKeyState = 0;
  mLiveKeyOn = 0;
  *mEgSkipLane = mEgSkipMask;
  UpdateEgIndex();
}

void Operator::RefreshCache() {
  mRegs->CacheOperatorData(mIndex, mCache);
  *mStep = mCache.phaseStep;
  mEgRateState = 0;
  mAmMask = mCache.amEnable != 0 ? ~0u : 0u;
  mFixedMode = mRegs->FixedFrequency(mIndex) ? 1 : 0;
  UpdateEgIndex();
}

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

bool Operator::ApplyKeyState() {
  const uint8_t live = mLiveKeyOn != 0 ? 1 : 0;
  if (live != mKeyState) {
    mKeyState = live;
    if (live != 0) {
      if (mEnvState != kEnvAttack) {
        mEnvState = kEnvAttack;
        *mPhase = 0;
        if (mCache.egRate[kEnvAttack] >= 62) mAttenuation = 0;
      }
    } else if (mEnvState < kEnvRelease) {
      mEnvState = kEnvRelease;
    }
  }
  UpdateEgIndex();
  mLiveKeyOn &= static_cast<uint8_t>(~4u);
  return !(mEnvState == kEnvReverb && (AttenuationInt() >> mCache.egShift) >= 896);
}

void Operator::UpdateEgRate() {
  const uint32_t r = mCache.egRate[mEnvState];
  uint32_t r2 = r;
  uint32_t k = 2;
  if (mEnvState != kEnvAttack && r >= 8 && r <= 47) {
    // Mid rates move in smaller, more frequent steps at the same speed.
    if ((r & 3) == 0) {
      r2 = r + 4;
      k = 1;
    } else {
      r2 = r + 8;
      k = 0;
    }
  }
  const uint32_t shift = r2 >> 2;
  mEgRateState = mEnvState;
  mEgRateShift = static_cast<uint8_t>(shift);
  mEgRateK = static_cast<uint8_t>(k);
  mEgRateMax = r >= 62 ? 1 : 0;
  // The low 11 bits of (n << shift) are zero exactly when these bits of n are.
  mEgSkipMask = shift >= 11 ? 0u : (0x7FFu >> shift);
  *mEgSkipLane = mEgSkipMask;
  // Increment for counter phase p: (mEgIncrements >> 4p) & 15.
  uint32_t incs = 0;
  for (uint32_t p = 0; p < 8; ++p) incs |= EnvelopeIncrement(r2, p) << (4 * p);
  mEgIncrements = incs;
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

// ----------------------------------------------------------------- Channel

void Channel::Init(uint32_t index, Registers* regs, Engine* engine) {
  mIndex = index;
  mRegs = regs;
  mEngine = engine;
}

void Channel::Reset() {
  *mFeedback[0] = 0;
  *mFeedback[1] = 0;
  *mFeedbackIn = 0;
}

bool Channel::Prepare(bool refresh) {
  const Registers& regs = *mRegs;
  mWord = kAlgorithmWords[regs.ChAlgorithm(mIndex)];
  mAms1 = static_cast<uint8_t>(regs.ChLfo1Ams(mIndex));
  mAms2 = static_cast<uint8_t>(regs.ChLfo2Ams(mIndex));
  mFeedbackLevel = static_cast<uint8_t>(regs.ChFeedback(mIndex));
  mLeftOn = regs.ChLeftEnable(mIndex) ? 1 : 0;
  mRightOn = regs.ChRightEnable(mIndex) ? 1 : 0;
  bool active = false;
  for (Operator* op : mOps) {
    if (refresh) op->RefreshCache();
    active = op->ApplyKeyState() || active;
  }
  return active;
}

// ------------------------------------------------------------------ Engine

Engine::Engine(HostInterface& host) : mHost(host) {
  mHost.engine = this;
  const OpzTables& tables = GetOpzTables();
  mGain = tables.Gain();
  mWaves = tables.Waveform(0);
  for (uint32_t n = 0; n < 32; ++n) mOperators[n].Init(n, &mRegs);
  for (uint32_t c = 0; c < 8; ++c) {
    Channel& ch = mChannels[c];
    ch.Init(c, &mRegs, this);
    ch.mFeedback = {&mFeedbackOld[c], &mFeedbackNew[c]};
    ch.mFeedbackIn = &mFeedbackIn[c];
    // Computation order O1..O4 = slots 0, 2, 1, 3.
    ch.mOps = {&mOperators[c], &mOperators[16 + c], &mOperators[8 + c], &mOperators[24 + c]};
    for (uint32_t k = 0; k < 4; ++k) {
      Operator* op = ch.mOps[k];
      op->mChannel = c;
      op->mLane = 8 * k + c;
      op->mPhase = &mLanePhase[op->mLane];
      op->mStep = &mLaneStep[op->mLane];
      op->mEgIndex = &mLaneEg[op->mLane];
      op->mGainDirty = &mGainDirty;
      op->mEgCheck = &mEgCheck;
      op->mEgSkipLane = &mLaneEgSkip[op->mLane];
      mLaneOperator[op->mLane] = op;
      *op->mEgIndex = Operator::kEgSilent;
    }
  }
}

Engine::~Engine() {
  if (mHost.engine == this) mHost.engine = nullptr;
}

void Engine::Reset() {
  mStatus = 0;
  mStaleChannels = 0xFF;
  mDormantKnown = false;
  mRegs.Reset();
  WriteRegister(0x14, 0);
  for (Channel& ch : mChannels) ch.Reset();
  for (Operator& op : mOperators) op.Reset();
}

void Engine::WriteRegister(uint16_t index, uint8_t data) {
  if (index >= kRegisterCount) return;
  if (index == 0x14) {
    mHost.ModeWrite(data);
    return;
  }
  mModifiedChannels = 0xFF;
  uint32_t target = index;
  if (index < 0x100) {
    const bool bit7 = (data & 0x80) != 0;
    if (index == 0x17 && bit7) {
      target = 0x188;
    } else if (index == 0x19 && bit7) {
      target = 0x189;
    } else if ((index & 0xF8) == 0x38 && bit7) {
      target = 0x180 + (index & 7);
    } else if ((index & 0xE0) == 0x40 && bit7) {
      target = 0x100 + (index & 0x1F);
    } else if ((index & 0xE0) == 0xC0 && (data & 0x20) != 0) {
      target = 0x120 + (index & 0x1F);
    }
  }
  if (mRegs.mRegs[target] != data) {
    // The channel and operator registers feed their own channel's operator
    // data; the rest (PM depths among them) may feed any channel's.
    const bool own = (target >= 0x20 && target < 0x140) || (target >= 0x180 && target < 0x188);
    mStaleChannels |= own ? 1u << (target & 7) : 0xFFu;
  }
  mRegs.mRegs[target] = data;
}

void Engine::KeyOnOff(uint32_t channel, uint32_t mask) {
  if (channel > 7) return;
  if (mask != 0) {
    const uint8_t sync = mRegs.mRegs[0x1B];
    if ((sync & 0x10) != 0) mRegs.mLfoCounter[0] = 0;
    if ((sync & 0x20) != 0) mRegs.mLfoCounter[1] = 0;
  }
  Channel& ch = mChannels[channel];
  for (uint32_t k = 0; k < 4; ++k) {
    Operator& op = *ch.mOps[k];
    op.mLiveKeyOn = static_cast<uint8_t>((op.mLiveKeyOn & ~1u) | ((mask >> k) & 1));
  }
  // A release is applied at once so that a key-on before the next sample
  // starts a fresh attack.
  if (mask == 0) ch.Prepare(((mStaleChannels >> channel) & 1) != 0);
  mModifiedChannels = 0xFF;
  mDormantKnown = false;
}

void Engine::EngineTimerExpired(uint32_t /*timer*/) {}

void Engine::EngineCheckInterrupts() {}

void Engine::EngineModeWrite(uint8_t data) {
  // Timers and interrupts are not observed in this system: only the value
  // is kept.
  mRegs.mRegs[0x14] = data;
  mModifiedChannels = 0xFF;
}

void Engine::PrepareLanes() {
  uint32_t pmOps = 0;
  uint32_t fixedOps = 0;
  for (Operator& op : mOperators) {
    mLaneAmMask[op.mLane] = op.mAmMask;
    mLaneWave[op.mLane] = static_cast<uint32_t>(op.mCache.waveform) * kWaveformLength;
    if (op.mCache.phaseStep != 1) continue;
    if (op.mFixedMode != 0) {
      fixedOps |= 1u << op.mIndex;
    } else {
      pmOps |= 1u << op.mIndex;
    }
  }
  mPmOperators = pmOps;
  mFixedOperators = fixedOps;
  mStepPmWord = Operator::kNoPmWord;
  mAmFineSeen = 0xFFFFFFFFu;
  mGainDirty = 0xFFFFFFFFu;

  // Which operator outputs make up each value of the algorithm word's list
  // (bit 0 = O1, bit 1 = O2, bit 2 = O3): 0, O1, O2, O3, 0, O1+O2, O1+O3,
  // O2+O3.
  static constexpr uint8_t kValueSources[8] = {0, 1, 2, 4, 0, 3, 5, 6};
  mFeedbackCommonShift = -1;
  mFeedbackChannels = 0;
  for (uint32_t c = 0; c < 8; ++c) {
    const uint32_t word = mChannels[c].mWord;
    const auto mask = [](uint32_t sources, uint32_t bit) { return ((sources >> bit) & 1) != 0 ? -1 : 0; };
    const uint32_t in2 = kValueSources[word & 1];
    const uint32_t in3 = kValueSources[(word >> 1) & 7];
    const uint32_t in4 = kValueSources[(word >> 4) & 7];
    mRoute[0][c] = mask(in2, 0);
    mRoute[1][c] = mask(in3, 0);
    mRoute[2][c] = mask(in3, 1);
    mRoute[3][c] = mask(in4, 0);
    mRoute[4][c] = mask(in4, 1);
    mRoute[5][c] = mask(in4, 2);
    mRoute[6][c] = mask(word >> 7, 0);
    mRoute[7][c] = mask(word >> 7, 1);
    mRoute[8][c] = mask(word >> 7, 2);
    const Channel& ch = mChannels[c];
    mFeedbackShift[c] = ch.mFeedbackLevel > 0 ? 9 - ch.mFeedbackLevel : 0;
    mFeedbackOn[c] = ch.mFeedbackLevel > 0 ? -1 : 0;
    if (ch.mFeedbackLevel > 0) {
      mFeedbackChannels |= 1u << c;
      if (mFeedbackCommonShift == -1) {
        mFeedbackCommonShift = mFeedbackShift[c];
      } else if (mFeedbackCommonShift != mFeedbackShift[c]) {
        mFeedbackCommonShift = -2;
      }
    }
    const bool active = ((mActiveChannels >> c) & 1) != 0;
    mLaneActive[c] = active ? -1 : 0;
    mLaneLeft[c] = active && ch.mLeftOn != 0 ? -1 : 0;
    mLaneRight[c] = active && ch.mRightOn != 0 ? -1 : 0;
  }
  // -1: no channel has feedback (any shift will do, the masks clear it);
  // -2: the shifts differ and are applied lane by lane.
  if (mFeedbackCommonShift == -1) mFeedbackCommonShift = 0;
  if (mFeedbackCommonShift == -2) mFeedbackCommonShift = -1;
}

QRVN_OPZ_HOT void Engine::UpdateGains() {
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

// One operator stage of the eight channels, lane by lane: the waveform
// value at modulation + 2 x (phase >> 10) times the lane's gain, rounded on
// the 16-bit scale.
QRVN_OPZ_HOT void Engine::StageOutput(uint32_t k, const int32_t* mod, int32_t* y) const {
  for (uint32_t c = 0; c < 8; ++c) {
    const uint32_t lane = 8 * k + c;
    const int32_t input = mod[c] + 2 * static_cast<int32_t>(mLanePhase[lane] >> 10);
    const float product = mLaneGain[lane] * mWaves[mLaneWave[lane] + (static_cast<uint32_t>(input) & 0x1FFF)];
    y[c] = RoundHalfEven(static_cast<double>(product) * 32767.0);
  }
}

void Engine::PrepareChannels() {
  uint32_t active = 0;
  for (uint32_t c = 0; c < 8; ++c) {
    if (mChannels[c].Prepare(((mStaleChannels >> c) & 1) != 0)) active |= 1u << c;
  }
  mStaleChannels = 0;
  mActiveChannels = active;
  mModifiedChannels = 0;
  mPrepareCount = 0;
  mDormantKnown = false;
  PrepareLanes();
}

QRVN_OPZ_HOT void Engine::UpdateSteps(uint32_t pm) {
  // The step of an operator under PM depends only on the registers (fixed
  // until the next prepare) and the PM word.
  if (pm != mStepPmWord) {
    mStepPmWord = pm;
    for (uint32_t m = mPmOperators; m != 0; m &= m - 1) {
      Operator& op = mOperators[static_cast<uint32_t>(std::countr_zero(m))];
      *op.mStep = mRegs.ComputePhaseStep(op.mIndex, op.mCache, pm);
    }
  }
  // Fixed frequency carries a sub-step from sample to sample.
  for (uint32_t m = mFixedOperators; m != 0; m &= m - 1) {
    Operator& op = mOperators[static_cast<uint32_t>(std::countr_zero(m))];
    *op.mStep = mRegs.ComputePhaseStep(op.mIndex, op.mCache, pm);
  }
}

QRVN_OPZ_HOT const LfoSample& Engine::LfoRunSample(uint32_t s, uint32_t count) {
  const uint32_t i = s % kLfoRun;
  if (i == 0) mLfoRunHeld = mRegs.ClockNoiseAndLfoRun(mLfoRun.data(), std::min(kLfoRun, count - s), false);
  return mLfoRun[mLfoRunHeld ? 0 : i];
}

void Engine::ClockLfoRuns(Engine* const* engines, uint32_t chips, uint32_t n, const LfoSample** runs) {
  // Chips written the same LFO registers at the same times (the
  // single-voice engine writes every chip alike) clock alike: one run
  // serves them all and the others take its end state.
  uint32_t source[kMaxGroup];
  chips = std::min(chips, kMaxGroup);
  for (uint32_t g = 0; g < chips; ++g) {
    source[g] = g;
    for (uint32_t h = 0; h < g; ++h) {
      if (source[h] == h && engines[g]->mRegs.SameLfoClock(engines[h]->mRegs)) {
        source[g] = h;
        break;
      }
    }
  }
  for (uint32_t g = 0; g < chips; ++g) {
    Engine& E = *engines[g];
    if (source[g] == g) {
      E.mRegs.ClockNoiseAndLfoRun(E.mLfoRun.data(), n);
      runs[g] = E.mLfoRun.data();
    } else {
      E.mRegs.CopyLfoState(engines[source[g]]->mRegs);
      runs[g] = runs[source[g]];
    }
  }
}

template <bool kPhases>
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
  if constexpr (kPhases) {
#if QRVN_OPZ_SIMD
    for (uint32_t i = 0; i < 32; i += 4) {
      __m128i* p = reinterpret_cast<__m128i*>(&mLanePhase[i]);
      const __m128i step = _mm_load_si128(reinterpret_cast<const __m128i*>(&mLaneStep[i]));
      _mm_store_si128(p, _mm_add_epi32(_mm_load_si128(p), step));
    }
#else
    for (uint32_t i = 0; i < 32; ++i) mLanePhase[i] += mLaneStep[i];
#endif
  }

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

// An operator in its reverb state with no key pending and current rate
// values, whose attenuation cannot move any more (at its maximum, fraction
// included, or with a rate that never steps), does nothing at its envelope
// clocks but mark itself for a recheck that finds nothing to do.
bool Engine::Dormant() const {
  if (mActiveChannels != 0 || mModifiedChannels != 0) return false;
  if (mDormantKnown) return true;
  for (const Operator& op : mOperators) {
    if (op.mEnvState != kEnvReverb || op.mKeyState != 0 || op.mLiveKeyOn != 0 || op.mEgRateState != kEnvReverb ||
        (op.mAttenuation != 0xFFF && op.mEgIncrements != 0)) {
      return false;
    }
  }
  mDormantKnown = true;
  return true;
}

uint32_t Engine::SkipSilence(uint32_t count) { return Dormant() ? AdvanceDormant(count) : 0; }

void Engine::SkipSilenceGroup(Engine* const* engines, uint32_t n, uint32_t count, uint32_t* skipped) {
  n = std::min(n, kMaxGroup);
  uint32_t run[kMaxGroup];
  const Engine* twin[kMaxGroup] = {};
  for (uint32_t g = 0; g < n; ++g) {
    const Engine& E = *engines[g];
    run[g] = E.Dormant() ? E.DormantRun(count) : 0;
    if (run[g] == 0 || !E.DormantSteady()) continue;
    // Compared before any of them advances.
    for (uint32_t h = 0; h < g; ++h) {
      const Engine& H = *engines[h];
      if (twin[h] == nullptr && run[h] == run[g] && H.DormantSteady() && E.mRegs.SameLfoClock(H.mRegs)) {
        twin[g] = &H;
        break;
      }
    }
  }
  for (uint32_t g = 0; g < n; ++g) {
    skipped[g] = run[g] == 0 ? 0 : engines[g]->AdvanceDormant(count, twin[g] != nullptr ? &twin[g]->mRegs : nullptr);
  }
}

uint32_t Engine::DormantRun(uint32_t count) const {
  // Up to the sample that prepares the channels again.
  return std::min(count, mPrepareCount < 4096 ? 4096 - mPrepareCount : 0u);
}

uint32_t Engine::AdvanceDormant(uint32_t count, const Registers* twin) {
  const uint32_t n = DormantRun(count);
  if (n == 0) return 0;
  const bool steady = DormantSteady();
  // The envelope counter steps through the residues 0, 1, 2 of 4: n samples
  // move it n places along that sequence.
  if ((mEnvCounter & 3) != 3) {
    const uint64_t place = static_cast<uint64_t>(mEnvCounter >> 2) * 3 + (mEnvCounter & 3) + n;
    mEnvCounter = static_cast<uint32_t>((place / 3) * 4 + place % 3);
  } else {
    for (uint32_t s = 0; s < n; ++s) {
      mEnvCounter += 1;
      if ((mEnvCounter & 3) == 3) mEnvCounter += 1;
    }
  }
  if (steady) {
    // No step follows the LFO: the phases move by whole runs, and the AM
    // and PM values are needed only as they stand at the end.
    if (twin != nullptr) {
      mRegs.CopyLfoState(*twin);
    } else {
      mRegs.ClockNoiseAndLfoCounters(n);
      mRegs.UpdateLfoOutputs();
    }
    for (uint32_t i = 0; i < 32; ++i) mLanePhase[i] += mLaneStep[i] * n;
  } else {
    for (uint32_t s = 0; s < n; ++s) {
      UpdateSteps(mRegs.ClockNoiseAndLfo());
      for (uint32_t i = 0; i < 32; ++i) mLanePhase[i] += mLaneStep[i];
    }
  }
  mTotalClocks = static_cast<uint8_t>(mTotalClocks + n);
  mPrepareCount += n;
  // The AM terms are redone from the LFO at the next computed sample.
  mAmFineSeen = 0xFFFFFFFFu;
  mGainDirty = 0xFFFFFFFFu;
  // Every channel is inactive, so the feedback inputs hold still and move
  // through the history.
  mFeedbackOld = n >= 2 ? mFeedbackIn : mFeedbackNew;
  mFeedbackNew = mFeedbackIn;
  return n;
}

uint32_t Engine::GenerateDormant(int32_t* output, uint32_t count) {
  const uint32_t n = AdvanceDormant(count);
  std::fill(output, output + 2 * n, 0);
  return n;
}

void Engine::GenerateCaptured(int32_t* output, int32_t* channels, uint32_t count) {
  Engine* self = this;
  GenerateCapturedGroup(&self, &output, &channels, 1, count);
}

void Engine::GenerateCapturedGroup(Engine* const* engines, int32_t* const* outputs, int32_t* const* channels, uint32_t n,
                                   uint32_t count) {
  for (uint32_t i = 0; i < n; ++i) {
    Engine& E = *engines[i];
    E.mCaptureRows = channels[i];
    E.mCaptureOrigin = outputs[i];
    E.mCaptureStride = count;
    E.mCaptureNext = 0;
  }
  GenerateGroup(engines, outputs, n, count);
  for (uint32_t i = 0; i < n; ++i) {
    Engine& E = *engines[i];
    // Samples that captured nothing (a silent or dormant chip) keep the
    // last captured values.
    E.FillCaptureRows(count);
    E.mCaptureRows = nullptr;
    E.mCaptureOrigin = nullptr;
  }
}

void Engine::FillCaptureRows(uint32_t end) {
  for (; mCaptureNext < end; ++mCaptureNext) {
    for (uint32_t c = 0; c < 8; ++c) mCaptureRows[c * mCaptureStride + mCaptureNext] = mRegs.mCaptured[c];
  }
}

void Engine::Generate(int32_t* output, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    if (!Dormant()) {
      GenerateActive(output + 2 * done, count - done);
      return;
    }
    done += GenerateDormant(output + 2 * done, count - done);
    // The periodic prepare and the envelope clock after it run the full
    // way, then the rest of the run can be dormant again.
    const uint32_t n = std::min(count - done, 4u);
    GenerateActive(output + 2 * done, n);
    done += n;
  }
}

void Engine::GenerateGroup(Engine* const* engines, int32_t* const* outputs, uint32_t n, uint32_t count) {
#if QRVN_OPZ_SIMD
  if (ActiveSimdPath() == SimdPath::kAvx2) {
    Engine* busy[kMaxGroup];
    int32_t* busyOutputs[kMaxGroup];
    uint32_t group = 0;
    for (uint32_t i = 0; i < n; ++i) {
      // A dormant chip runs its own way (mostly skipping); one that is not
      // would compute every sample of the call in Generate too.
      if (group == kMaxGroup || engines[i]->Dormant()) {
        engines[i]->Generate(outputs[i], count);
      } else {
        busy[group] = engines[i];
        busyOutputs[group] = outputs[i];
        ++group;
      }
    }
    if (group == 1 && Avx512Active()) {
      busy[0]->GenerateActiveAvx512(busyOutputs[0], count);
    } else if (group == 1) {
      busy[0]->GenerateActiveAvx2(busyOutputs[0], count);
    } else if (group > 1 && Avx512Active()) {
      GenerateActiveGroupAvx512(busy, busyOutputs, group, count);
    } else if (group > 1) {
      GenerateActiveGroupAvx2(busy, busyOutputs, group, count);
    }
    return;
  }
#endif
  for (uint32_t i = 0; i < n; ++i) engines[i]->Generate(outputs[i], count);
}

#if QRVN_OPZ_SIMD

void Engine::GenerateActive(int32_t* output, uint32_t count) {
  if (ActiveSimdPath() == SimdPath::kAvx2 && Avx512Active()) {
    GenerateActiveAvx512(output, count);
  } else if (ActiveSimdPath() == SimdPath::kAvx2) {
    GenerateActiveAvx2(output, count);
  } else {
    GenerateActiveSse2(output, count);
  }
}

void Engine::GenerateActiveSse2(int32_t* output, uint32_t count) {
  // Within a sample the operators of a channel wait on each other (O1 ->
  // O2 -> O3 -> O4), so the samples are computed as a wavefront: while O1
  // of sample s runs, O2 of s-1, O3 of s-2 and O4 of s-3 run too, each from
  // the phases and gains saved at its own sample. Only O1 waits on the
  // previous sample (feedback). Everything pending is finished before a
  // prepare (which may change the routing) and at the end of the call.
  struct Pending {
    __m128i phase[3][2];  // 2 x (phase >> 10) of O2..O4
    __m128 gain[3][2];
    __m128i y[3][2];      // O1..O3 outputs once known
    int32_t noiseValue;
    uint8_t noise;
    uint8_t stage;        // next operator to compute: 1..3 = O2..O4
    uint32_t index;       // sample index within this call
  };
  Pending ring[4];
  uint32_t first = 0;  // oldest unfinished sample
  const int64_t captureBase = mCaptureRows != nullptr ? (output - mCaptureOrigin) / 2 : -1;
  const float* const waves = mWaves;
  const __m128i waveMask = _mm_set1_epi32(0x1FFF);
  const __m128d scale = _mm_set1_pd(32767.0);

  const auto outputOf = [&](__m128i twicePhase, __m128 gain, const uint32_t* wave, __m128i mod) {
    const __m128i idx = _mm_add_epi32(_mm_and_si128(_mm_add_epi32(mod, twicePhase), waveMask),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(wave)));
    const __m128 product = _mm_mul_ps(gain, GatherFloats(waves, idx));
    // Exact in double; the conversion rounds to nearest, ties to even.
    const __m128d lo = _mm_mul_pd(_mm_cvtps_pd(product), scale);
    const __m128d hi = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(product, product)), scale);
    return _mm_unpacklo_epi64(_mm_cvtpd_epi32(lo), _mm_cvtpd_epi32(hi));
  };
  const auto twicePhaseOf = [](const uint32_t* phase) {
    return _mm_slli_epi32(_mm_srli_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(phase)), 10), 1);
  };

  const __m128i lane7 = _mm_set_epi32(-1, 0, 0, 0);
  const __m128i two = _mm_set1_epi32(2);
  const __m128i zero = _mm_setzero_si128();

  // Operator K (1..3 = O2..O4) of a pending sample; after O4 the sample is
  // output. K is a constant so that each use compiles to straight code.
  const auto advanceStage = [&](Pending& p, auto stage) QRVN_OPZ_LAMBDA_HOT {
    constexpr uint32_t k = decltype(stage)::value;
    __m128i v[2];
    for (uint32_t h = 0; h < 2; ++h) {
      const uint32_t c = 4 * h;
      const __m128i y1 = p.y[0][h];
      __m128i mod;
      if constexpr (k == 1) {
        mod = _mm_and_si128(y1, Load4(&mRoute[0][c]));
      } else if constexpr (k == 2) {
        mod = _mm_add_epi32(_mm_and_si128(y1, Load4(&mRoute[1][c])), _mm_and_si128(p.y[1][h], Load4(&mRoute[2][c])));
      } else {
        mod = _mm_add_epi32(
            _mm_add_epi32(_mm_and_si128(y1, Load4(&mRoute[3][c])), _mm_and_si128(p.y[1][h], Load4(&mRoute[4][c]))),
            _mm_and_si128(p.y[2][h], Load4(&mRoute[5][c])));
      }
      __m128i y = outputOf(p.phase[k - 1][h], p.gain[k - 1][h], &mLaneWave[8 * k + c], mod);
      if constexpr (k < 3) {
        p.y[k][h] = y;
        continue;
      }
      // Channel 7's O4 plays the noise value instead of its waveform.
      if (h == 1 && p.noise != 0) y = Select(lane7, _mm_set1_epi32(p.noiseValue), y);
      const __m128i sum = _mm_add_epi32(
          _mm_add_epi32(y, _mm_and_si128(y1, Load4(&mRoute[6][c]))),
          _mm_add_epi32(_mm_and_si128(p.y[1][h], Load4(&mRoute[7][c])), _mm_and_si128(p.y[2][h], Load4(&mRoute[8][c]))));
      // sum / 4 rounded to nearest with halves away from zero, then limited
      // to 16 bits (saturating pack, sign-extended back).
      const __m128i pos = _mm_srai_epi32(_mm_add_epi32(sum, two), 2);
      const __m128i neg = _mm_sub_epi32(zero, _mm_srai_epi32(_mm_sub_epi32(two, sum), 2));
      const __m128i q = Select(_mm_cmplt_epi32(sum, zero), neg, pos);
      const __m128i packed = _mm_packs_epi32(q, q);
      v[h] = _mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16);
    }
    if constexpr (k < 3) {
      p.stage = static_cast<uint8_t>(k + 1);
      return;
    }
    const __m128i accLeft = _mm_add_epi32(_mm_and_si128(v[0], Load4(&mLaneLeft[0])), _mm_and_si128(v[1], Load4(&mLaneLeft[4])));
    const __m128i accRight = _mm_add_epi32(_mm_and_si128(v[0], Load4(&mLaneRight[0])), _mm_and_si128(v[1], Load4(&mLaneRight[4])));
    const __m128i lr = _mm_add_epi32(_mm_unpacklo_epi32(accLeft, accRight), _mm_unpackhi_epi32(accLeft, accRight));
    const __m128i total = _mm_add_epi32(lr, _mm_srli_si128(lr, 8));
    output[2 * p.index] = DacRoundInline(_mm_cvtsi128_si32(total));
    output[2 * p.index + 1] = DacRoundInline(_mm_cvtsi128_si32(_mm_srli_si128(total, 4)));
    if (mRegs.mCapture != 0) {
      alignas(16) int32_t r[8];
      Store4(r, v[0]);
      Store4(r + 4, v[1]);
      if (captureBase >= 0) FillCaptureRows(static_cast<uint32_t>(captureBase) + p.index);
      for (uint32_t c = 0; c < 8; ++c) {
        if ((mActiveChannels >> c) & 1) mRegs.mCaptured[c] = r[c];
      }
      if (captureBase >= 0) FillCaptureRows(static_cast<uint32_t>(captureBase) + p.index + 1);
    }
    p.stage = 4;
  };
  // Finishes every pending sample before end, in wavefront steps too: the
  // samples first..end-1 (at most three) wait at O4, O3 and O2 from the
  // oldest, and each step moves every one of them on by one operator, oldest
  // first, as the sample loop would with no new samples. Samples still
  // finish in order.
  const auto drain = [&](uint32_t end) {
    for (uint32_t s = end; s < end + 3; ++s) {
      if (first + 3 <= s) advanceStage(ring[(s - 3) & 3], std::integral_constant<uint32_t, 3>{});
      if (first + 2 <= s && s - 2 < end) advanceStage(ring[(s - 2) & 3], std::integral_constant<uint32_t, 2>{});
      if (first + 1 <= s && s - 1 < end) advanceStage(ring[(s - 1) & 3], std::integral_constant<uint32_t, 1>{});
    }
    first = std::max(first, end);
  };

  // The feedback values stay in registers for the whole call.
  __m128i fbOld[2] = {Load4(&mFeedbackOld[0]), Load4(&mFeedbackOld[4])};
  __m128i fbNew[2] = {Load4(&mFeedbackNew[0]), Load4(&mFeedbackNew[4])};
  __m128i fbIn[2] = {Load4(&mFeedbackIn[0]), Load4(&mFeedbackIn[4])};

  for (uint32_t s = 0; s < count; ++s) {
    ++mTotalClocks;
    if (mModifiedChannels != 0 || mPrepareCount++ >= 4096) {
      drain(s);
      PrepareChannels();
    }
    bool noise = false;
    int32_t noiseValue = 0;
    ClockSample(LfoRunSample(s, count), noise, noiseValue);
    fbOld[0] = fbNew[0];
    fbOld[1] = fbNew[1];
    fbNew[0] = fbIn[0];
    fbNew[1] = fbIn[1];

    if (mActiveChannels == 0) {
      // Nothing is computed; earlier samples still finish in order.
      drain(s);
      first = s + 1;
      output[2 * s] = 0;
      output[2 * s + 1] = 0;
      continue;
    }

    // O1 of this sample.
    __m128i fb[2];
    if (mFeedbackCommonShift >= 0) {
      const __m128i shift = _mm_cvtsi32_si128(mFeedbackCommonShift);
      for (uint32_t h = 0; h < 2; ++h) {
        fb[h] = _mm_and_si128(_mm_sra_epi32(_mm_add_epi32(fbOld[h], fbNew[h]), shift), Load4(&mFeedbackOn[4 * h]));
      }
    } else {
      alignas(16) int32_t sum[8];
      Store4(sum, _mm_add_epi32(fbOld[0], fbNew[0]));
      Store4(sum + 4, _mm_add_epi32(fbOld[1], fbNew[1]));
      for (uint32_t c = 0; c < 8; ++c) sum[c] = (sum[c] >> mFeedbackShift[c]) & mFeedbackOn[c];
      fb[0] = Load4(sum);
      fb[1] = Load4(sum + 4);
    }
    Pending& p = ring[s & 3];
    for (uint32_t h = 0; h < 2; ++h) {
      const uint32_t c = 4 * h;
      const __m128i y1 = outputOf(twicePhaseOf(&mLanePhase[c]), _mm_load_ps(&mLaneGain[c]), &mLaneWave[c], fb[h]);
      // The feedback input (kept even when nothing is heard) holds the
      // output as a 16-bit value.
      fbIn[h] = Select(Load4(&mLaneActive[c]), _mm_srai_epi32(_mm_slli_epi32(y1, 16), 16), fbIn[h]);
      p.y[0][h] = y1;
      for (uint32_t k = 1; k < 4; ++k) {
        p.phase[k - 1][h] = twicePhaseOf(&mLanePhase[8 * k + c]);
        p.gain[k - 1][h] = _mm_load_ps(&mLaneGain[8 * k + c]);
      }
    }
    p.noise = noise ? 1 : 0;
    p.noiseValue = noiseValue;
    p.stage = 1;
    p.index = s;

    // The later operators of the samples before, oldest first.
    if (first + 3 <= s) advanceStage(ring[(s - 3) & 3], std::integral_constant<uint32_t, 3>{});
    if (first + 2 <= s) advanceStage(ring[(s - 2) & 3], std::integral_constant<uint32_t, 2>{});
    if (first + 1 <= s) advanceStage(ring[(s - 1) & 3], std::integral_constant<uint32_t, 1>{});
    if (first + 3 <= s) ++first;
  }
  drain(count);

  Store4(&mFeedbackOld[0], fbOld[0]);
  Store4(&mFeedbackOld[4], fbOld[1]);
  Store4(&mFeedbackNew[0], fbNew[0]);
  Store4(&mFeedbackNew[4], fbNew[1]);
  Store4(&mFeedbackIn[0], fbIn[0]);
  Store4(&mFeedbackIn[4], fbIn[1]);
}

#else

void Engine::GenerateActive(int32_t* output, uint32_t count) {
  const int64_t captureBase = mCaptureRows != nullptr ? (output - mCaptureOrigin) / 2 : -1;
  for (uint32_t s = 0; s < count; ++s) {
    ++mTotalClocks;
    if (mModifiedChannels != 0 || mPrepareCount++ >= 4096) PrepareChannels();
    bool noise = false;
    int32_t noiseValue = 0;
    ClockSample(LfoRunSample(s, count), noise, noiseValue);
    mFeedbackOld = mFeedbackNew;
    mFeedbackNew = mFeedbackIn;

    int32_t left = 0;
    int32_t right = 0;
    const uint32_t activeMask = mActiveChannels;
    if (activeMask != 0) {
      alignas(16) int32_t mod[8];
      alignas(16) int32_t y1[8];
      alignas(16) int32_t y2[8];
      alignas(16) int32_t y3[8];
      alignas(16) int32_t y4[8];
      for (uint32_t c = 0; c < 8; ++c) {
        mod[c] = ((mFeedbackOld[c] + mFeedbackNew[c]) >> mFeedbackShift[c]) & mFeedbackOn[c];
      }
      StageOutput(0, mod, y1);
      // The feedback input is kept even when nothing is heard.
      for (uint32_t c = 0; c < 8; ++c) {
        if ((activeMask >> c) & 1) mFeedbackIn[c] = static_cast<int16_t>(y1[c]);
      }
      for (uint32_t c = 0; c < 8; ++c) mod[c] = y1[c] & mRoute[0][c];
      StageOutput(1, mod, y2);
      for (uint32_t c = 0; c < 8; ++c) mod[c] = (y1[c] & mRoute[1][c]) + (y2[c] & mRoute[2][c]);
      StageOutput(2, mod, y3);
      for (uint32_t c = 0; c < 8; ++c) {
        mod[c] = (y1[c] & mRoute[3][c]) + (y2[c] & mRoute[4][c]) + (y3[c] & mRoute[5][c]);
      }
      StageOutput(3, mod, y4);
      if (noise) y4[7] = noiseValue;
      if (mRegs.mCapture != 0 && captureBase >= 0) FillCaptureRows(static_cast<uint32_t>(captureBase) + s);
      for (uint32_t c = 0; c < 8; ++c) {
        const int32_t sum = y4[c] + (y1[c] & mRoute[6][c]) + (y2[c] & mRoute[7][c]) + (y3[c] & mRoute[8][c]);
        const int32_t r = RoundChannelSumInline(sum);
        left += r & mLaneLeft[c];
        right += r & mLaneRight[c];
        if (mRegs.mCapture != 0 && ((activeMask >> c) & 1) != 0) mRegs.mCaptured[c] = r;
      }
      if (mRegs.mCapture != 0 && captureBase >= 0) FillCaptureRows(static_cast<uint32_t>(captureBase) + s + 1);
    }
    output[2 * s] = DacRoundInline(left);
    output[2 * s + 1] = DacRoundInline(right);
  }
}

#endif  // QRVN_OPZ_SIMD

}  // namespace qrvn::opz

#if QRVN_OPZ_SIMD && defined(__clang__)

namespace qrvn::opz {

// clang does not carry a target pragma into the lambdas of the AVX2
// functions below, so its builds (the fuzzers) run the SSE2 code instead.
void Engine::GenerateActiveAvx2(int32_t* output, uint32_t count) { GenerateActiveSse2(output, count); }

void Engine::GenerateActiveAvx512(int32_t* output, uint32_t count) { GenerateActiveSse2(output, count); }

void Engine::GenerateActiveGroupAvx2(Engine* const* engines, int32_t* const* outputs, uint32_t chips, uint32_t count) {
  for (uint32_t i = 0; i < chips; ++i) engines[i]->GenerateActiveSse2(outputs[i], count);
}

void Engine::GenerateActiveGroupAvx512(Engine* const* engines, int32_t* const* outputs, uint32_t chips, uint32_t count) {
  GenerateActiveGroupAvx2(engines, outputs, chips, count);
}

}  // namespace qrvn::opz

#elif QRVN_OPZ_SIMD && defined(__GNUC__)

// The AVX2 path: the same wavefront as the SSE2 one with all eight channels
// of an operator stage in one vector and the waveform values fetched by one
// gather. Every step computes exactly what the SSE2 path computes (the same
// float products, the same conversions), so the samples are identical.
// Only these functions are built for AVX2; the dispatcher calls them only
// on processors that have it.
#pragma GCC push_options
#pragma GCC target("avx2")

namespace qrvn::opz {
namespace {

inline __m256i Load8(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store8(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
inline __m256i Select8(__m256i m, __m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, m); }

// 2 x (phase >> 10) of eight lanes.
inline __m256i TwicePhase8(__m256i phase) { return _mm256_slli_epi32(_mm256_srli_epi32(phase, 10), 1); }

// DacRound of four sums at once: clamped, then cut to 10 significant bits
// with the exponent read off the float conversion of the magnitude (exact
// below 2^24); a sum above the range stays 32767 uncut, as in DacRound.
inline __m128i DacRound4(__m128i v) {
  const __m128i top = _mm_set1_epi32(32767);
  const __m128i over = _mm_cmpgt_epi32(v, top);
  const __m128i c = _mm_max_epi32(_mm_min_epi32(v, top), _mm_set1_epi32(-32768));
  const __m128i magnitude = _mm_xor_si128(c, _mm_srai_epi32(c, 31));
  const __m128i exponent = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(magnitude)), 23);
  const __m128i clear = _mm_max_epi32(_mm_sub_epi32(exponent, _mm_set1_epi32(127 + 8)), _mm_setzero_si128());
  return _mm_blendv_epi8(_mm_and_si128(c, _mm_sllv_epi32(_mm_set1_epi32(-1), clear)), top, over);
}

// One operator stage of eight channels: the waveform value at modulation +
// 2 x (phase >> 10) times the gain, rounded on the 16-bit scale (exact in
// double; the conversion rounds to nearest, ties to even).
template <bool kGather = true>
inline __m256i StageOutput8(const float* waves, __m256i twicePhase, __m256 gain, const uint32_t* wave, __m256i mod) {
  const __m256i idx =
      _mm256_add_epi32(_mm256_and_si256(_mm256_add_epi32(mod, twicePhase), _mm256_set1_epi32(0x1FFF)), Load8(wave));
  __m256 values;
  if constexpr (kGather) {
    values = _mm256_i32gather_ps(waves, idx, 4);
  } else {
    const __m128i lo = _mm256_castsi256_si128(idx);
    const __m128i hi = _mm256_extracti128_si256(idx, 1);
    const auto a = static_cast<uint64_t>(_mm_cvtsi128_si64(lo));
    const auto b = static_cast<uint64_t>(_mm_extract_epi64(lo, 1));
    const auto c = static_cast<uint64_t>(_mm_cvtsi128_si64(hi));
    const auto d = static_cast<uint64_t>(_mm_extract_epi64(hi, 1));
    values = _mm256_set_ps(waves[d >> 32], waves[static_cast<uint32_t>(d)], waves[c >> 32], waves[static_cast<uint32_t>(c)],
                           waves[b >> 32], waves[static_cast<uint32_t>(b)], waves[a >> 32], waves[static_cast<uint32_t>(a)]);
  }
  const __m256 product = _mm256_mul_ps(gain, values);
  // The float product scaled in float, rounded: h is within half an ulp of
  // the exact value x, and h - round(h) is a multiple of that ulp, so
  // unless h lies exactly halfway between two integers x rounds as h does.
  // Only then (rarely) is x itself needed, in double.
  const __m256 h = _mm256_mul_ps(product, _mm256_set1_ps(32767.0f));
  const __m256i rounded = _mm256_cvtps_epi32(h);
  const __m256 off = _mm256_sub_ps(h, _mm256_cvtepi32_ps(rounded));
  const __m256 tie = _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), off), _mm256_set1_ps(0.5f), _CMP_EQ_OQ);
  if (_mm256_testz_ps(tie, tie)) return rounded;
  const __m256d scale = _mm256_set1_pd(32767.0);
  const __m128i lo = _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(product)), scale));
  const __m128i hi = _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(product, 1)), scale));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

}  // namespace

void Engine::GenerateActiveAvx2(int32_t* output, uint32_t count) {
  Engine* self = this;
  GenerateActiveGroupAvx2(&self, &output, 1, count);
}

void Engine::GenerateActiveGroupAvx2(Engine* const* engines, int32_t* const* outputs, uint32_t chips, uint32_t count) {
  // See GenerateActiveSse2 for the wavefront: O1 of sample s runs beside O2
  // of s-1, O3 of s-2 and O4 of s-3. Each chip's O1 waits on its own O1 of
  // the sample before (feedback), so the chips of the group take turns
  // sample by sample: their chains overlap instead of running one after the
  // other. The chips share nothing, so each one's output is what it would
  // be alone.
  struct Pending {
    __m256i phase[3];  // 2 x (phase >> 10) of O2..O4
    __m256 gain[3];
    __m256i y[3];  // O1..O3 outputs once known
    int32_t noiseValue;
    uint8_t noise;
    uint32_t index;
  };
  struct Lanes {
    Engine* e;
    int32_t* output;
    Pending ring[4];
    uint32_t first;  // oldest unfinished sample
    __m256i fbOld;
    __m256i fbNew;
    __m256i fbIn;
  };
  Lanes group[kMaxGroup];
  chips = std::min(chips, kMaxGroup);
  for (uint32_t g = 0; g < chips; ++g) {
    Lanes& L = group[g];
    L.e = engines[g];
    L.output = outputs[g];
    L.first = 0;
    L.fbOld = Load8(&L.e->mFeedbackOld[0]);
    L.fbNew = Load8(&L.e->mFeedbackNew[0]);
    L.fbIn = Load8(&L.e->mFeedbackIn[0]);
  }
  const float* const waves = engines[0]->mWaves;
  const __m256i lane7 = _mm256_set_epi32(-1, 0, 0, 0, 0, 0, 0, 0);
  const __m256i two = _mm256_set1_epi32(2);
  const __m256i zero = _mm256_setzero_si256();

  const auto advanceStage = [&](Lanes& L, Pending& p, auto stage) QRVN_OPZ_LAMBDA_HOT {
    constexpr uint32_t k = decltype(stage)::value;
    const Engine& E = *L.e;
    const __m256i y1 = p.y[0];
    __m256i mod;
    if constexpr (k == 1) {
      mod = _mm256_and_si256(y1, Load8(&E.mRoute[0][0]));
    } else if constexpr (k == 2) {
      mod = _mm256_add_epi32(_mm256_and_si256(y1, Load8(&E.mRoute[1][0])), _mm256_and_si256(p.y[1], Load8(&E.mRoute[2][0])));
    } else {
      mod = _mm256_add_epi32(
          _mm256_add_epi32(_mm256_and_si256(y1, Load8(&E.mRoute[3][0])), _mm256_and_si256(p.y[1], Load8(&E.mRoute[4][0]))),
          _mm256_and_si256(p.y[2], Load8(&E.mRoute[5][0])));
    }
    __m256i y = StageOutput8(waves, p.phase[k - 1], p.gain[k - 1], &E.mLaneWave[8 * k], mod);
    if constexpr (k < 3) {
      p.y[k] = y;
    } else {
      // Channel 7's O4 plays the noise value instead of its waveform.
      if (p.noise != 0) y = Select8(lane7, _mm256_set1_epi32(p.noiseValue), y);
      const __m256i sum = _mm256_add_epi32(
          _mm256_add_epi32(y, _mm256_and_si256(y1, Load8(&E.mRoute[6][0]))),
          _mm256_add_epi32(_mm256_and_si256(p.y[1], Load8(&E.mRoute[7][0])), _mm256_and_si256(p.y[2], Load8(&E.mRoute[8][0]))));
      // sum / 4 rounded to nearest with halves away from zero, limited to
      // 16 bits.
      const __m256i pos = _mm256_srai_epi32(_mm256_add_epi32(sum, two), 2);
      const __m256i neg = _mm256_sub_epi32(zero, _mm256_srai_epi32(_mm256_sub_epi32(two, sum), 2));
      const __m256i q = Select8(_mm256_cmpgt_epi32(zero, sum), neg, pos);
      const __m256i v = _mm256_max_epi32(_mm256_min_epi32(q, _mm256_set1_epi32(32767)), _mm256_set1_epi32(-32768));
      const __m256i left = _mm256_and_si256(v, Load8(&E.mLaneLeft[0]));
      const __m256i right = _mm256_and_si256(v, Load8(&E.mLaneRight[0]));
      // Eight lanes each side: fold to (left, right) in the low two lanes.
      const __m128i l4 = _mm_add_epi32(_mm256_castsi256_si128(left), _mm256_extracti128_si256(left, 1));
      const __m128i r4 = _mm_add_epi32(_mm256_castsi256_si128(right), _mm256_extracti128_si256(right, 1));
      const __m128i lr = _mm_add_epi32(_mm_unpacklo_epi32(l4, r4), _mm_unpackhi_epi32(l4, r4));
      const __m128i total = _mm_add_epi32(lr, _mm_srli_si128(lr, 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&L.output[2 * p.index]), DacRound4(total));
      if (E.mRegs.mCapture != 0) {
        alignas(32) int32_t r[8];
        Store8(r, v);
        // A block capture keeps one row per sample: the rows up to this
        // sample hold the values before it, this sample's row its own.
        const int64_t captureBase = L.e->mCaptureRows != nullptr ? (L.output - L.e->mCaptureOrigin) / 2 : -1;
        if (captureBase >= 0) L.e->FillCaptureRows(static_cast<uint32_t>(captureBase) + p.index);
        for (uint32_t c = 0; c < 8; ++c) {
          if ((E.mActiveChannels >> c) & 1) L.e->mRegs.mCaptured[c] = r[c];
        }
        if (captureBase >= 0) L.e->FillCaptureRows(static_cast<uint32_t>(captureBase) + p.index + 1);
      }
    }
  };
  // Finishes the chip's pending samples before end (see the SSE2 path).
  const auto drain = [&](Lanes& L, uint32_t end) {
    for (uint32_t s = end; s < end + 3; ++s) {
      if (L.first + 3 <= s) advanceStage(L, L.ring[(s - 3) & 3], std::integral_constant<uint32_t, 3>{});
      if (L.first + 2 <= s && s - 2 < end) advanceStage(L, L.ring[(s - 2) & 3], std::integral_constant<uint32_t, 2>{});
      if (L.first + 1 <= s && s - 1 < end) advanceStage(L, L.ring[(s - 1) & 3], std::integral_constant<uint32_t, 1>{});
    }
    L.first = std::max(L.first, end);
  };

  Engine* chipEngines[kMaxGroup];
  for (uint32_t g = 0; g < chips; ++g) chipEngines[g] = group[g].e;
  const LfoSample* lfoRun[kMaxGroup];

  for (uint32_t s = 0; s < count; ++s) {
    if (s % kLfoRun == 0) ClockLfoRuns(chipEngines, chips, std::min(kLfoRun, count - s), lfoRun);
    for (uint32_t g = 0; g < chips; ++g) {
      Lanes& L = group[g];
      Engine& E = *L.e;
      ++E.mTotalClocks;
      if (E.mModifiedChannels != 0 || E.mPrepareCount++ >= 4096) {
        drain(L, s);
        E.PrepareChannels();
      }
      bool noise = false;
      int32_t noiseValue = 0;
      E.ClockSample<false>(lfoRun[g][s % kLfoRun], noise, noiseValue);
      // The phase advance, eight lanes at a time: the stages below read the
      // new phases straight from these registers.
      __m256i phase[4];
      for (uint32_t k = 0; k < 4; ++k) {
        phase[k] = _mm256_add_epi32(Load8(&E.mLanePhase[8 * k]), Load8(&E.mLaneStep[8 * k]));
        Store8(&E.mLanePhase[8 * k], phase[k]);
      }
      L.fbOld = L.fbNew;
      L.fbNew = L.fbIn;

      if (E.mActiveChannels == 0) {
        drain(L, s);
        L.first = s + 1;
        L.output[2 * s] = 0;
        L.output[2 * s + 1] = 0;
        continue;
      }

      // O1 of this sample; each channel's feedback has its own shift. Without
      // feedback its input is a plain zero, so that one sample's O1 need not
      // wait for the one before (masking the history would still wait).
      __m256i fb = zero;
      if (E.mFeedbackChannels != 0) {
        fb = _mm256_and_si256(_mm256_srav_epi32(_mm256_add_epi32(L.fbOld, L.fbNew), Load8(&E.mFeedbackShift[0])),
                              Load8(&E.mFeedbackOn[0]));
      }
      Pending& p = L.ring[s & 3];
      const __m256i y1 = StageOutput8<false>(waves, TwicePhase8(phase[0]),
                                             _mm256_loadu_ps(&E.mLaneGain[0]), &E.mLaneWave[0], fb);
      // The feedback input (kept even when nothing is heard) holds the
      // output as a 16-bit value.
      L.fbIn = Select8(Load8(&E.mLaneActive[0]), _mm256_srai_epi32(_mm256_slli_epi32(y1, 16), 16), L.fbIn);
      p.y[0] = y1;
      for (uint32_t k = 1; k < 4; ++k) {
        p.phase[k - 1] = TwicePhase8(phase[k]);
        p.gain[k - 1] = _mm256_loadu_ps(&E.mLaneGain[8 * k]);
      }
      p.noise = noise ? 1 : 0;
      p.noiseValue = noiseValue;
      p.index = s;

      if (L.first + 3 <= s) advanceStage(L, L.ring[(s - 3) & 3], std::integral_constant<uint32_t, 3>{});
      if (L.first + 2 <= s) advanceStage(L, L.ring[(s - 2) & 3], std::integral_constant<uint32_t, 2>{});
      if (L.first + 1 <= s) advanceStage(L, L.ring[(s - 1) & 3], std::integral_constant<uint32_t, 1>{});
      if (L.first + 3 <= s) ++L.first;
    }
  }
  for (uint32_t g = 0; g < chips; ++g) {
    Lanes& L = group[g];
    drain(L, count);
    Store8(&L.e->mFeedbackOld[0], L.fbOld);
    Store8(&L.e->mFeedbackNew[0], L.fbNew);
    Store8(&L.e->mFeedbackIn[0], L.fbIn);
  }
}

}  // namespace qrvn::opz

#pragma GCC pop_options

// The AVX-512 widening of the AVX2 group path: two chips share each vector
// (lanes 0..7 the first, 8..15 the second), so one stage of a pair costs
// about what one chip's costs at eight lanes. Each lane computes exactly
// what the eight-lane path computes.
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl,avx512dq,avx512bw")
// GCC 12's AVX-512 headers leave the pass-through operand of some
// conversions undefined on purpose, which its own analysis then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace qrvn::opz {
namespace {

inline __m256i Load8W(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// Eight lanes of each engine of a pair as one vector.
inline __m512i JoinPair(const void* a, const void* b) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(Load8W(a)), Load8W(b), 1);
}

// DacRound of sixteen sums at once (see DacRound4).
inline __m512i DacRound16(__m512i v) {
  const __m512i top = _mm512_set1_epi32(32767);
  const __mmask16 over = _mm512_cmpgt_epi32_mask(v, top);
  const __m512i c = _mm512_max_epi32(_mm512_min_epi32(v, top), _mm512_set1_epi32(-32768));
  const __m512i magnitude = _mm512_xor_si512(c, _mm512_srai_epi32(c, 31));
  const __m512i exponent = _mm512_srli_epi32(_mm512_castps_si512(_mm512_cvtepi32_ps(magnitude)), 23);
  const __m512i clear = _mm512_max_epi32(_mm512_sub_epi32(exponent, _mm512_set1_epi32(127 + 8)), _mm512_setzero_si512());
  return _mm512_mask_mov_epi32(_mm512_and_si512(c, _mm512_sllv_epi32(_mm512_set1_epi32(-1), clear)), over, top);
}

// DacRound of count (left, right) sums in place.
inline void DacRoundAll(int32_t* output, uint32_t count) {
  for (uint32_t i = 0; i < 2 * count; i += 16) {
    const __mmask16 m = 2 * count - i >= 16 ? __mmask16(0xFFFF) : static_cast<__mmask16>((1u << (2 * count - i)) - 1u);
    _mm512_mask_storeu_epi32(&output[i], m, DacRound16(_mm512_maskz_loadu_epi32(m, &output[i])));
  }
}

// Eight lanes in the upper half of a vector whose lower half is 0.
inline __m512i UpperHalf(const void* p) { return _mm512_inserti64x4(_mm512_setzero_si512(), Load8W(p), 1); }

// The (left, right) sums of n rows of eight channel values, the channels
// taken through the masks left2 and right2 (each the eight lanes twice),
// two rows per vector.
inline void FoldRows(const int32_t* rows, uint32_t n, __m512i left2, __m512i right2, int32_t* out) {
  for (uint32_t i = 0; i < n; i += 2) {
    const __m512i v = n - i >= 2 ? _mm512_load_si512(&rows[8 * i]) : _mm512_maskz_load_epi32(0x00FF, &rows[8 * i]);
    const __m512i l = _mm512_and_si512(v, left2);
    const __m512i r = _mm512_and_si512(v, right2);
    // Per 128 bits: l0+l2, r0+r2, l1+l3, r1+r3; then the four lanes' sums
    // in the low pair, and the two halves of each row added.
    const __m512i a = _mm512_add_epi32(_mm512_unpacklo_epi32(l, r), _mm512_unpackhi_epi32(l, r));
    const __m512i b = _mm512_add_epi32(a, _mm512_shuffle_epi32(a, _MM_PERM_BADC));
    const __m512i c = _mm512_add_epi32(b, _mm512_shuffle_i64x2(b, b, 0xB1));
    const __m128i pair = _mm_unpacklo_epi64(_mm512_castsi512_si128(c), _mm512_extracti32x4_epi32(c, 2));
    if (n - i >= 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&out[2 * i]), pair);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&out[2 * i]), pair);
    }
  }
}

// 2 x (phase >> 10) of eight lanes of each engine.
inline __m512i TwicePhasePair(const uint32_t* a, const uint32_t* b) {
  return _mm512_slli_epi32(_mm512_srli_epi32(JoinPair(a, b), 10), 1);
}

// Sixteen lanes of one operator stage: the waveform value at modulation +
// 2 x (phase >> 10) times the gain, rounded on the 16-bit scale (exact in
// double; the conversion rounds to nearest, ties to even).
template <bool kWide = true>
inline __m512i StageOutput16(const float* waves, __m512i twicePhase, __m512 gain, __m512i wave, __m512i mod) {
  const __m512i idx = _mm512_add_epi32(_mm512_and_si512(_mm512_add_epi32(mod, twicePhase), _mm512_set1_epi32(0x1FFF)), wave);
  __m512 values;
  if constexpr (kWide) {
    values = _mm512_i32gather_ps(idx, waves, 4);
  } else {
    const __m256 lo = _mm256_i32gather_ps(waves, _mm512_castsi512_si256(idx), 4);
    const __m256 hi = _mm256_i32gather_ps(waves, _mm512_extracti64x4_epi64(idx, 1), 4);
    values = _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
  }
  const __m512 product = _mm512_mul_ps(gain, values);
  // Rounded in float unless a lane lies exactly halfway (see StageOutput8).
  const __m512 h = _mm512_mul_ps(product, _mm512_set1_ps(32767.0f));
  const __m512i rounded = _mm512_cvtps_epi32(h);
  // h - round(h) in one step, beside the conversion rather than after it.
  const __m512 off = _mm512_reduce_ps(h, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  if (_mm512_cmp_ps_mask(_mm512_abs_ps(off), _mm512_set1_ps(0.5f), _CMP_EQ_OQ) == 0) return rounded;
  const __m512d scale = _mm512_set1_pd(32767.0);
  const __m256 upper = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(product), 1));
  const __m256i lo = _mm512_cvtpd_epi32(_mm512_mul_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(product)), scale));
  const __m256i hi = _mm512_cvtpd_epi32(_mm512_mul_pd(_mm512_cvtps_pd(upper), scale));
  return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

}  // namespace

void Engine::GenerateActiveGroupAvx512(Engine* const* engines, int32_t* const* outputs, uint32_t chips, uint32_t count) {
  // The wavefront of the AVX2 group path, run by pairs of chips. An odd
  // chip is paired with itself: the upper half repeats its lanes and is
  // thrown away.
  struct Pending {
    __m512i phase[3];  // 2 x (phase >> 10) of O2..O4
    __m512 gain[3];
    __m512i y[3];  // O1..O3 outputs once known
    int32_t noiseValue[2];
    uint8_t noise[2];
    uint32_t index;
  };
  struct Pair {
    Engine* e[2];
    int32_t* output[2];
    uint32_t chips;  // 1 or 2
    Pending ring[4];
    uint32_t first;  // oldest unfinished sample
    __m512i fbOld;
    __m512i fbNew;
    __m512i fbIn;
  };
  chips = std::min(chips, kMaxGroup);
  Pair pairs[kMaxGroup / 2];
  const uint32_t pairCount = (chips + 1) / 2;
  for (uint32_t q = 0; q < pairCount; ++q) {
    Pair& P = pairs[q];
    P.chips = 2 * q + 1 < chips ? 2 : 1;
    for (uint32_t h = 0; h < 2; ++h) {
      P.e[h] = engines[2 * q + (h < P.chips ? h : 0)];
      P.output[h] = outputs[2 * q + (h < P.chips ? h : 0)];
    }
    P.first = 0;
    P.fbOld = JoinPair(&P.e[0]->mFeedbackOld[0], &P.e[1]->mFeedbackOld[0]);
    P.fbNew = JoinPair(&P.e[0]->mFeedbackNew[0], &P.e[1]->mFeedbackNew[0]);
    P.fbIn = JoinPair(&P.e[0]->mFeedbackIn[0], &P.e[1]->mFeedbackIn[0]);
  }
  const float* const waves = engines[0]->mWaves;
  const __m512i two = _mm512_set1_epi32(2);
  const __m512i zero = _mm512_setzero_si512();
  // Channel 7's O4 of each chip of the pair.
  constexpr __mmask16 kLane7[2] = {0x0080, 0x8000};

  const auto advanceStage = [&](Pair& P, Pending& p, auto stage) QRVN_OPZ_LAMBDA_HOT {
    constexpr uint32_t k = decltype(stage)::value;
    const Engine& A = *P.e[0];
    const Engine& B = *P.e[1];
    const __m512i y1 = p.y[0];
    __m512i mod;
    if constexpr (k == 1) {
      mod = _mm512_and_si512(y1, JoinPair(&A.mRoute[0][0], &B.mRoute[0][0]));
    } else if constexpr (k == 2) {
      mod = _mm512_add_epi32(_mm512_and_si512(y1, JoinPair(&A.mRoute[1][0], &B.mRoute[1][0])),
                             _mm512_and_si512(p.y[1], JoinPair(&A.mRoute[2][0], &B.mRoute[2][0])));
    } else {
      mod = _mm512_add_epi32(_mm512_add_epi32(_mm512_and_si512(y1, JoinPair(&A.mRoute[3][0], &B.mRoute[3][0])),
                                              _mm512_and_si512(p.y[1], JoinPair(&A.mRoute[4][0], &B.mRoute[4][0]))),
                             _mm512_and_si512(p.y[2], JoinPair(&A.mRoute[5][0], &B.mRoute[5][0])));
    }
    __m512i y = StageOutput16(waves, p.phase[k - 1], p.gain[k - 1], JoinPair(&A.mLaneWave[8 * k], &B.mLaneWave[8 * k]), mod);
    if constexpr (k < 3) {
      p.y[k] = y;
    } else {
      for (uint32_t h = 0; h < 2; ++h) {
        if (p.noise[h] != 0) y = _mm512_mask_mov_epi32(y, kLane7[h], _mm512_set1_epi32(p.noiseValue[h]));
      }
      const __m512i sum = _mm512_add_epi32(
          _mm512_add_epi32(y, _mm512_and_si512(y1, JoinPair(&A.mRoute[6][0], &B.mRoute[6][0]))),
          _mm512_add_epi32(_mm512_and_si512(p.y[1], JoinPair(&A.mRoute[7][0], &B.mRoute[7][0])),
                           _mm512_and_si512(p.y[2], JoinPair(&A.mRoute[8][0], &B.mRoute[8][0]))));
      // sum / 4 rounded to nearest with halves away from zero, limited to
      // 16 bits.
      const __m512i pos = _mm512_srai_epi32(_mm512_add_epi32(sum, two), 2);
      const __m512i neg = _mm512_sub_epi32(zero, _mm512_srai_epi32(_mm512_sub_epi32(two, sum), 2));
      const __m512i q = _mm512_mask_mov_epi32(pos, _mm512_cmplt_epi32_mask(sum, zero), neg);
      const __m512i v = _mm512_max_epi32(_mm512_min_epi32(q, _mm512_set1_epi32(32767)), _mm512_set1_epi32(-32768));
      const __m512i left = _mm512_and_si512(v, JoinPair(&A.mLaneLeft[0], &B.mLaneLeft[0]));
      const __m512i right = _mm512_and_si512(v, JoinPair(&A.mLaneRight[0], &B.mLaneRight[0]));
      for (uint32_t h = 0; h < P.chips; ++h) {
        Engine& E = *P.e[h];
        const __m256i l8 = h == 0 ? _mm512_castsi512_si256(left) : _mm512_extracti64x4_epi64(left, 1);
        const __m256i r8 = h == 0 ? _mm512_castsi512_si256(right) : _mm512_extracti64x4_epi64(right, 1);
        const __m128i l4 = _mm_add_epi32(_mm256_castsi256_si128(l8), _mm256_extracti128_si256(l8, 1));
        const __m128i r4 = _mm_add_epi32(_mm256_castsi256_si128(r8), _mm256_extracti128_si256(r8, 1));
        const __m128i lr = _mm_add_epi32(_mm_unpacklo_epi32(l4, r4), _mm_unpackhi_epi32(l4, r4));
        const __m128i total = _mm_add_epi32(lr, _mm_srli_si128(lr, 8));
        int32_t* output = P.output[h];
        // The DAC rounding is done for the whole call at its end.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&output[2 * p.index]), total);
        if (E.mRegs.mCapture != 0) {
          alignas(64) int32_t r[16];
          _mm512_store_si512(r, v);
          // A block capture keeps one row per sample: the rows up to this
          // sample hold the values before it, this sample's row its own.
          const int64_t captureBase = E.mCaptureRows != nullptr ? (output - E.mCaptureOrigin) / 2 : -1;
          if (captureBase >= 0) E.FillCaptureRows(static_cast<uint32_t>(captureBase) + p.index);
          for (uint32_t c = 0; c < 8; ++c) {
            if ((E.mActiveChannels >> c) & 1) E.mRegs.mCaptured[c] = r[8 * h + c];
          }
          if (captureBase >= 0) E.FillCaptureRows(static_cast<uint32_t>(captureBase) + p.index + 1);
        }
      }
    }
  };
  // Finishes the pair's pending samples before end (see the SSE2 path).
  const auto drain = [&](Pair& P, uint32_t end) {
    for (uint32_t s = end; s < end + 3; ++s) {
      if (P.first + 3 <= s) advanceStage(P, P.ring[(s - 3) & 3], std::integral_constant<uint32_t, 3>{});
      if (P.first + 2 <= s && s - 2 < end) advanceStage(P, P.ring[(s - 2) & 3], std::integral_constant<uint32_t, 2>{});
      if (P.first + 1 <= s && s - 1 < end) advanceStage(P, P.ring[(s - 1) & 3], std::integral_constant<uint32_t, 1>{});
    }
    P.first = std::max(P.first, end);
  };

  const LfoSample* lfoRun[kMaxGroup];
  for (uint32_t s = 0; s < count; ++s) {
    if (s % kLfoRun == 0) ClockLfoRuns(engines, chips, std::min(kLfoRun, count - s), lfoRun);
    for (uint32_t q = 0; q < pairCount; ++q) {
      Pair& P = pairs[q];
      Pending& p = P.ring[s & 3];
      for (uint32_t h = 0; h < 2; ++h) {
        if (h >= P.chips) {
          p.noise[h] = p.noise[0];
          p.noiseValue[h] = p.noiseValue[0];
          continue;
        }
        Engine& E = *P.e[h];
        ++E.mTotalClocks;
        if (E.mModifiedChannels != 0 || E.mPrepareCount++ >= 4096) {
          drain(P, s);
          E.PrepareChannels();
        }
        bool noise = false;
        int32_t noiseValue = 0;
        E.ClockSample<false>(lfoRun[2 * q + h][s % kLfoRun], noise, noiseValue);
        // The phase advance in the width the pair's loads below read.
        for (uint32_t k = 0; k < 4; ++k) {
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(&E.mLanePhase[8 * k]),
                              _mm256_add_epi32(Load8W(&E.mLanePhase[8 * k]), Load8W(&E.mLaneStep[8 * k])));
        }
        p.noise[h] = noise ? 1 : 0;
        p.noiseValue[h] = noiseValue;
      }
      const Engine& A = *P.e[0];
      const Engine& B = *P.e[1];
      P.fbOld = P.fbNew;
      P.fbNew = P.fbIn;
      // A chip with no active channel is computed too: its output switches
      // and feedback masks are all clear, so its samples come out 0 and its
      // feedback holds, as when it is skipped.
      // Without feedback in either chip O1's input is a plain zero (see the
      // AVX2 path).
      __m512i fb = zero;
      if ((A.mFeedbackChannels | B.mFeedbackChannels) != 0) {
        fb = _mm512_and_si512(
            _mm512_srav_epi32(_mm512_add_epi32(P.fbOld, P.fbNew), JoinPair(&A.mFeedbackShift[0], &B.mFeedbackShift[0])),
            JoinPair(&A.mFeedbackOn[0], &B.mFeedbackOn[0]));
      }
      const __m512i y1 = StageOutput16<false>(waves, TwicePhasePair(&A.mLanePhase[0], &B.mLanePhase[0]),
                                       _mm512_castsi512_ps(JoinPair(&A.mLaneGain[0], &B.mLaneGain[0])),
                                       JoinPair(&A.mLaneWave[0], &B.mLaneWave[0]), fb);
      // The feedback input (kept even when nothing is heard) holds the
      // output as a 16-bit value.
      const __mmask16 active = _mm512_movepi32_mask(JoinPair(&A.mLaneActive[0], &B.mLaneActive[0]));
      P.fbIn = _mm512_mask_mov_epi32(P.fbIn, active, _mm512_srai_epi32(_mm512_slli_epi32(y1, 16), 16));
      p.y[0] = y1;
      for (uint32_t k = 1; k < 4; ++k) {
        p.phase[k - 1] = TwicePhasePair(&A.mLanePhase[8 * k], &B.mLanePhase[8 * k]);
        p.gain[k - 1] = _mm512_castsi512_ps(JoinPair(&A.mLaneGain[8 * k], &B.mLaneGain[8 * k]));
      }
      p.index = s;

      if (P.first + 3 <= s) advanceStage(P, P.ring[(s - 3) & 3], std::integral_constant<uint32_t, 3>{});
      if (P.first + 2 <= s) advanceStage(P, P.ring[(s - 2) & 3], std::integral_constant<uint32_t, 2>{});
      if (P.first + 1 <= s) advanceStage(P, P.ring[(s - 1) & 3], std::integral_constant<uint32_t, 1>{});
      if (P.first + 3 <= s) ++P.first;
    }
  }
  for (uint32_t q = 0; q < pairCount; ++q) {
    Pair& P = pairs[q];
    drain(P, count);
    for (uint32_t h = 0; h < P.chips; ++h) DacRoundAll(P.output[h], count);
    const __m512i vectors[3] = {P.fbOld, P.fbNew, P.fbIn};
    for (uint32_t h = 0; h < P.chips; ++h) {
      int32_t* stores[3] = {&P.e[h]->mFeedbackOld[0], &P.e[h]->mFeedbackNew[0], &P.e[h]->mFeedbackIn[0]};
      for (uint32_t i = 0; i < 3; ++i) {
        const __m256i half = h == 0 ? _mm512_castsi512_si256(vectors[i]) : _mm512_extracti64x4_epi64(vectors[i], 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(stores[i]), half);
      }
    }
  }
}


void Engine::GenerateActiveAvx512(int32_t* output, uint32_t count) {
  // One busy chip at sixteen lanes: the four operator stages of the
  // wavefront (O1 of s, O2 of s-1, O3 of s-2, O4 of s-3) do not wait on each
  // other, so two of them share each vector: X holds O1 of s and O2 of s-1,
  // Y holds O3 of s-2 and O4 of s-3 (lanes 0..7 and 8..15, channel by
  // channel). Each lane computes exactly what the eight-lane path computes.
  // Pending samples are finished by the same two stages with nothing new
  // coming in (their other lanes compute values nobody reads).
  // A power-of-two size keeps the ring's addressing to one shift.
  struct alignas(512) Pending {
    __m512i phase[2];  // 2 x (phase >> 10): O1|O2, O3|O4
    __m512 gain[2];
    __m512i x;  // X at this sample: O1 of it | O2 of the one before
    __m512i y;  // Y at this sample: O3 of s-2 | O4 of s-3 (only O3 is kept)
    int32_t noiseValue;
    uint8_t noise;
  };
  static_assert(sizeof(Pending) == 512);
  Pending ring[4];
  for (Pending& p : ring) {
    p.phase[0] = p.phase[1] = _mm512_setzero_si512();
    p.gain[0] = p.gain[1] = _mm512_setzero_ps();
    p.x = p.y = _mm512_setzero_si512();
    p.noiseValue = 0;
    p.noise = 0;
  }
  uint32_t first = 0;  // oldest unfinished sample
  const int64_t captureBase = mCaptureRows != nullptr ? (output - mCaptureOrigin) / 2 : -1;
  const float* const waves = mWaves;
  const __m512i two = _mm512_set1_epi32(2);
  const __m256i zero8 = _mm256_setzero_si256();
  constexpr __mmask16 kUpper = 0xFF00;
  constexpr __mmask16 kNoiseLane = 0x8000;  // channel 7's O4 in Y

  // The routing as the two stages read it (reloaded after every prepare):
  // X's upper half takes O1 through O2's mask; Y's lower half O3's inputs,
  // its upper half O4's, and the output sum O4's lanes with the outputs
  // added to it.
  __m512i routeX, routeA, routeB, routeC, route6, route7, route8, left2, right2, waveX, waveY;
  const auto loadRoutes = [&]() QRVN_OPZ_LAMBDA_HOT {
    routeX = UpperHalf(&mRoute[0][0]);
    routeA = JoinPair(&mRoute[1][0], &mRoute[3][0]);
    routeB = JoinPair(&mRoute[2][0], &mRoute[4][0]);
    routeC = UpperHalf(&mRoute[5][0]);
    route6 = UpperHalf(&mRoute[6][0]);
    route7 = UpperHalf(&mRoute[7][0]);
    route8 = UpperHalf(&mRoute[8][0]);
    left2 = JoinPair(&mLaneLeft[0], &mLaneLeft[0]);
    right2 = JoinPair(&mLaneRight[0], &mLaneRight[0]);
    waveX = _mm512_loadu_si512(&mLaneWave[0]);
    waveY = _mm512_loadu_si512(&mLaneWave[16]);
  };
  loadRoutes();

  // The channel values of the finished samples foldStart.. wait in rows
  // and are summed to (left, right) pairs kFold samples at a time, two per
  // vector, rather than one by one; the rows go out before anything that
  // breaks their run or changes the masks.
  constexpr uint32_t kFold = 32;
  alignas(64) int32_t rows[8 * kFold];
  uint32_t foldStart = 0;
  uint32_t folded = 0;  // rows waiting
  const auto flushRows = [&]() {
    FoldRows(rows, folded, left2, right2, &output[2 * foldStart]);
    foldStart += folded;
    folded = 0;
  };

  // Y at sample s, then the output of sample s - 3 when it is due: the
  // samples before first are finished (or were never started), and those at
  // or after end are not samples of this run.
  const auto stageY = [&](uint32_t s, uint32_t end) QRVN_OPZ_LAMBDA_HOT {
    const Pending& p1 = ring[(s - 1) & 3];
    const Pending& p2 = ring[(s - 2) & 3];
    const Pending& p3 = ring[(s - 3) & 3];
    // O1 and O2 of s-2 | of s-3, and O3 of s-3 in the upper half.
    const __m512i y1 = _mm512_shuffle_i64x2(p2.x, p3.x, 0x44);
    const __m512i y2 = _mm512_shuffle_i64x2(p1.x, p2.x, 0xEE);
    const __m512i y3 = _mm512_shuffle_i64x2(p1.y, p1.y, 0x44);
    const __m512i mod = _mm512_add_epi32(_mm512_add_epi32(_mm512_and_si512(y1, routeA), _mm512_and_si512(y2, routeB)),
                                         _mm512_and_si512(y3, routeC));
    const __m512i phase = _mm512_mask_blend_epi32(kUpper, p2.phase[1], p3.phase[1]);
    const __m512 gain = _mm512_mask_blend_ps(kUpper, p2.gain[1], p3.gain[1]);
    __m512i y = StageOutput16(waves, phase, gain, waveY, mod);
    ring[s & 3].y = y;
    if (first + 3 > s || s - 3 >= end) return;
    // Channel 7's O4 plays the noise value instead of its waveform.
    if (p3.noise != 0) y = _mm512_mask_mov_epi32(y, kNoiseLane, _mm512_set1_epi32(p3.noiseValue));
    const __m512i sum = _mm512_add_epi32(_mm512_add_epi32(y, _mm512_and_si512(y1, route6)),
                                         _mm512_add_epi32(_mm512_and_si512(y2, route7), _mm512_and_si512(y3, route8)));
    // sum / 4 rounded to nearest with halves away from zero (for a negative
    // sum that is floor((sum + 1) / 4)), limited to 16 bits (the lower half
    // is not a channel and is dropped below).
    const __m512i q = _mm512_srai_epi32(_mm512_add_epi32(_mm512_add_epi32(sum, two), _mm512_srai_epi32(sum, 31)), 2);
    const __m512i v = _mm512_max_epi32(_mm512_min_epi32(q, _mm512_set1_epi32(32767)), _mm512_set1_epi32(-32768));
    const uint32_t t = s - 3;
    // The DAC rounding is done for the whole call at its end.
    _mm256_store_si256(reinterpret_cast<__m256i*>(&rows[8 * folded]), _mm512_extracti64x4_epi64(v, 1));
    if (++folded == kFold) flushRows();
    if (mRegs.mCapture != 0) {
      alignas(64) int32_t r[16];
      _mm512_store_si512(r, v);
      // A block capture keeps one row per sample: the rows up to this
      // sample hold the values before it, this sample's row its own.
      if (captureBase >= 0) FillCaptureRows(static_cast<uint32_t>(captureBase) + t);
      for (uint32_t c = 0; c < 8; ++c) {
        if ((mActiveChannels >> c) & 1) mRegs.mCaptured[c] = r[8 + c];
      }
      if (captureBase >= 0) FillCaptureRows(static_cast<uint32_t>(captureBase) + t + 1);
    }
  };
  // Finishes the samples first..end-1 (at most three) as the sample loop
  // would with no new samples: O2 of end-1 with X at end, the rest with Y
  // at end..end+2. X's lower half (no O1) is never read.
  const auto drain = [&](uint32_t end) QRVN_OPZ_LAMBDA_HOT {
    if (first < end) {
      const Pending& p1 = ring[(end - 1) & 3];
      const __m512i mod = _mm512_and_si512(_mm512_shuffle_i64x2(p1.x, p1.x, 0x44), routeX);
      Pending& p = ring[end & 3];
      p.x = StageOutput16(waves, p1.phase[0], p1.gain[0], waveX, mod);
      for (uint32_t s = end; s < end + 3; ++s) stageY(s, end);
    }
    first = std::max(first, end);
  };

  // The feedback values stay in registers for the whole call.
  __m256i fbOld = Load8W(&mFeedbackOld[0]);
  __m256i fbNew = Load8W(&mFeedbackNew[0]);
  __m256i fbIn = Load8W(&mFeedbackIn[0]);
  // So do the phases: only a prepare (a key-on restarts a phase) touches
  // them in between.
  __m512i phase01 = _mm512_loadu_si512(&mLanePhase[0]);
  __m512i phase23 = _mm512_loadu_si512(&mLanePhase[16]);

  for (uint32_t s = 0; s < count; ++s) {
    ++mTotalClocks;
    if (mModifiedChannels != 0 || mPrepareCount++ >= 4096) {
      drain(s);
      flushRows();
      _mm512_storeu_si512(&mLanePhase[0], phase01);
      _mm512_storeu_si512(&mLanePhase[16], phase23);
      PrepareChannels();
      loadRoutes();
      phase01 = _mm512_loadu_si512(&mLanePhase[0]);
      phase23 = _mm512_loadu_si512(&mLanePhase[16]);
    }
    bool noise = false;
    int32_t noiseValue = 0;
    // The lanes due for an envelope step, sixteen at a time.
    const __m512i counter = _mm512_set1_epi32(static_cast<int32_t>(NextEnvCounter(mEnvCounter) >> 2));
    const uint32_t due = _mm512_testn_epi32_mask(counter, _mm512_loadu_si512(&mLaneEgSkip[0])) |
                         static_cast<uint32_t>(_mm512_testn_epi32_mask(counter, _mm512_loadu_si512(&mLaneEgSkip[16]))) << 16;
    ClockSample<false>(LfoRunSample(s, count), noise, noiseValue, &due);
    phase01 = _mm512_add_epi32(phase01, _mm512_loadu_si512(&mLaneStep[0]));
    phase23 = _mm512_add_epi32(phase23, _mm512_loadu_si512(&mLaneStep[16]));
    fbOld = fbNew;
    fbNew = fbIn;

    if (mActiveChannels == 0) {
      // Nothing is computed; earlier samples still finish in order.
      drain(s);
      flushRows();
      first = s + 1;
      foldStart = first;
      output[2 * s] = 0;
      output[2 * s + 1] = 0;
      continue;
    }

    Pending& p = ring[s & 3];
    const Pending& p1 = ring[(s - 1) & 3];
    p.phase[0] = _mm512_slli_epi32(_mm512_srli_epi32(phase01, 10), 1);
    p.phase[1] = _mm512_slli_epi32(_mm512_srli_epi32(phase23, 10), 1);
    p.gain[0] = _mm512_loadu_ps(&mLaneGain[0]);
    p.gain[1] = _mm512_loadu_ps(&mLaneGain[16]);
    p.noise = noise ? 1 : 0;
    p.noiseValue = noiseValue;

    // X: O1 of this sample, each channel's feedback with its own shift
    // (without feedback a plain zero, so that O1 need not wait for the
    // sample before), and O2 of the sample before.
    __m256i fb = zero8;
    if (mFeedbackChannels != 0) {
      fb = _mm256_and_si256(_mm256_srav_epi32(_mm256_add_epi32(fbOld, fbNew), Load8W(&mFeedbackShift[0])),
                            Load8W(&mFeedbackOn[0]));
    }
    const __m512i modX =
        _mm512_add_epi32(_mm512_zextsi256_si512(fb), _mm512_and_si512(_mm512_shuffle_i64x2(p1.x, p1.x, 0x44), routeX));
    const __m512i x = StageOutput16(waves, _mm512_mask_blend_epi32(kUpper, p.phase[0], p1.phase[0]),
                                    _mm512_mask_blend_ps(kUpper, p.gain[0], p1.gain[0]), waveX, modX);
    p.x = x;
    // The feedback input (kept even when nothing is heard) holds the
    // output as a 16-bit value.
    const __m256i y1 = _mm512_castsi512_si256(x);
    fbIn = _mm256_blendv_epi8(fbIn, _mm256_srai_epi32(_mm256_slli_epi32(y1, 16), 16), Load8W(&mLaneActive[0]));

    stageY(s, count);
    if (first + 3 <= s) ++first;
  }
  drain(count);
  flushRows();
  DacRoundAll(output, count);

  _mm512_storeu_si512(&mLanePhase[0], phase01);
  _mm512_storeu_si512(&mLanePhase[16], phase23);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&mFeedbackOld[0]), fbOld);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&mFeedbackNew[0]), fbNew);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&mFeedbackIn[0]), fbIn);
}

}  // namespace qrvn::opz

#pragma GCC diagnostic pop
#pragma GCC pop_options

#endif  // QRVN_OPZ_SIMD && __GNUC__ && !__clang__
