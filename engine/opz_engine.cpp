#include "engine/opz_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/opz_tables.h"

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

}  // namespace

// The per-sample functions are small and called 32 times per sample: keep
// them inlined into the generation loop.
#if defined(__GNUC__)
#define QRVN_OPZ_HOT inline __attribute__((always_inline))
#else
#define QRVN_OPZ_HOT inline
#endif

// ---------------------------------------------------------------- Operator

void Operator::Init(uint32_t index, Registers* regs) {
  mIndex = index;
  mRegs = regs;
  const OpzTables& tables = GetOpzTables();
  mGain = tables.Gain();
  mWaves = tables.Waveform(0);
}

void Operator::Reset() {
  mPhase = 0;
  mAttenuation = 1023;
  mEnvState = kEnvRelease;
  mKeyState = 0;
  mLiveKeyOn = 0;
  UpdateEgIndex();
}

void Operator::RefreshCache() {
  mRegs->CacheOperatorData(mIndex, mCache);
  mLastPmWord = kNoPmWord;
  mAmMask = mCache.amEnable != 0 ? ~0u : 0u;
  mFixedMode = mRegs->FixedFrequency(mIndex) ? 1 : 0;
  UpdateEgIndex();
}

QRVN_OPZ_HOT void Operator::UpdateEgIndex() {
  const uint32_t a10 = mAttenuation & 0x3FF;
  const uint32_t shift = mCache.egShift;
  if ((a10 >> shift) > 896) {
    mEgIndex = kEgSilent;
    return;
  }
  const uint32_t a = (((a10 << 2) | (mAttenuation >> 10)) >> shift) + (mCache.totalLevel << 2);
  mEgIndex = std::min(a, 4095u);
}

bool Operator::ApplyKeyState() {
  const uint8_t live = mLiveKeyOn != 0 ? 1 : 0;
  if (live != mKeyState) {
    mKeyState = live;
    if (live != 0) {
      if (mEnvState != kEnvAttack) {
        mEnvState = kEnvAttack;
        mPhase = 0;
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

QRVN_OPZ_HOT void Operator::ClockEnvelope(uint32_t n) {
  uint32_t a10 = mAttenuation & 0x3FF;
  if (mEnvState == kEnvAttack && a10 == 0) mEnvState = kEnvDecay;
  if (mEnvState == kEnvDecay && a10 >= mCache.sustainLevel) mEnvState = kEnvSustain;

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
  const uint32_t c = n << shift;
  if ((c & 0x7FF) != 0) return;
  const uint32_t inc = EnvelopeIncrement(r2, (c >> std::max(shift, 11u)) & 7);

  if (mEnvState == kEnvAttack) {
    if (r < 62) {
      const int32_t a = static_cast<int32_t>(a10);
      a10 = static_cast<uint32_t>(a + ((~a * static_cast<int32_t>(inc)) >> 4));
    }
    mAttenuation = static_cast<uint16_t>(a10);  // fraction cleared
    UpdateEgIndex();
    return;
  }
  const uint32_t frac = mAttenuation >> 10;
  const uint32_t v = std::min(a10 * 4 + frac + (inc << k), 4095u);
  mAttenuation = static_cast<uint16_t>((v >> 2) | ((v & 3) << 10));
  UpdateEgIndex();
  if (mEnvState == kEnvRelease && (v >> 2) >= 192) mEnvState = kEnvReverb;
}

QRVN_OPZ_HOT void Operator::ClockPhase(uint32_t pmWord) {
  uint32_t step = mCache.phaseStep;
  if (step == 1) {
    if (mFixedMode != 0) {
      // Fixed frequency carries a sub-step from sample to sample.
      step = mRegs->ComputePhaseStep(mIndex, mCache, pmWord);
    } else {
      if (pmWord != mLastPmWord) {
        mLastPmStep = mRegs->ComputePhaseStep(mIndex, mCache, pmWord);
        mLastPmWord = pmWord;
      }
      step = mLastPmStep;
    }
  }
  mPhase += step;
}

QRVN_OPZ_HOT int32_t Operator::Output(int32_t phaseInput, uint32_t amAttenuation) const {
  uint32_t a = mEgIndex;
  if (a == kEgSilent) return 0;
  a = std::min(a + (amAttenuation & mAmMask), 4095u);
  const float g = mGain[a];
  const float w = mWaves[mCache.waveform * kWaveformLength + (static_cast<uint32_t>(phaseInput) & 0x1FFF)];
  const float product = g * w;
  return RoundHalfEven(static_cast<double>(product) * 32767.0);
}

// ----------------------------------------------------------------- Channel

void Channel::Init(uint32_t index, Registers* regs, Engine* engine) {
  mIndex = index;
  mRegs = regs;
  mEngine = engine;
}

void Channel::Reset() {
  mFeedback = {0, 0};
  mFeedbackIn = 0;
}

bool Channel::Prepare() {
  const Registers& regs = *mRegs;
  mWord = kAlgorithmWords[regs.ChAlgorithm(mIndex)];
  mAms1 = static_cast<uint8_t>(regs.ChLfo1Ams(mIndex));
  mAms2 = static_cast<uint8_t>(regs.ChLfo2Ams(mIndex));
  mFeedbackLevel = static_cast<uint8_t>(regs.ChFeedback(mIndex));
  mLeftOn = regs.ChLeftEnable(mIndex) ? 1 : 0;
  mRightOn = regs.ChRightEnable(mIndex) ? 1 : 0;
  bool active = false;
  for (Operator* op : mOps) {
    op->RefreshCache();
    active = op->ApplyKeyState() || active;
  }
  return active;
}

// The channel output runs in four stages so that the engine can interleave
// the (independent) channels: each operator's output waits on the one
// before it, and working across channels hides that latency.
QRVN_OPZ_HOT void Channel::OutputBegin(OutputWork& w) {
  Operator& o1 = *mOps[0];
  const Registers& regs = *mRegs;

  // LFO AM of this channel for the operators that enable it.
  const uint32_t s1 = mAms1;
  const uint32_t s2 = mAms2;
  uint32_t am = 0;
  if (s1 > 0) am += (static_cast<uint32_t>(regs.mLfoAmFine[0]) << (s1 - 1)) >> 6;
  if (s2 > 0) am += (static_cast<uint32_t>(regs.mLfoAmFine[1]) << (s2 - 1)) >> 6;
  w.amAtt = 2 * am;

  const uint32_t fbLevel = mFeedbackLevel;
  int32_t fb = 0;
  if (fbLevel > 0) fb = (static_cast<int32_t>(mFeedback[0]) + mFeedback[1]) >> (9 - fbLevel);

  const int32_t y1 = o1.Output(fb + 2 * static_cast<int32_t>(o1.mPhase >> 10), w.amAtt);
  // The feedback input is kept even when nothing is heard.
  mFeedbackIn = static_cast<int16_t>(y1);

  w.left = mLeftOn;
  w.right = mRightOn;
  w.compute = (w.left | w.right | regs.mCapture) != 0 ? 1 : 0;
  w.word = mWord;
  w.val[0] = 0;
  w.val[1] = y1;
  w.val[4] = 0;
}

QRVN_OPZ_HOT void Channel::OutputO2(OutputWork& w) {
  const Operator& o2 = *mOps[1];
  const int32_t y2 = o2.Output(w.val[w.word & 1] + 2 * static_cast<int32_t>(o2.mPhase >> 10), w.amAtt);
  w.val[2] = y2;
  w.val[5] = w.val[1] + y2;
}

QRVN_OPZ_HOT void Channel::OutputO3(OutputWork& w) {
  const Operator& o3 = *mOps[2];
  const int32_t y3 = o3.Output(w.val[(w.word >> 1) & 7] + 2 * static_cast<int32_t>(o3.mPhase >> 10), w.amAtt);
  w.val[3] = y3;
  w.val[6] = w.val[1] + y3;
  w.val[7] = w.val[2] + y3;
}

QRVN_OPZ_HOT void Channel::OutputEnd(OutputWork& w, int32_t& left, int32_t& right) {
  const Operator& o4 = *mOps[3];
  const Registers& regs = *mRegs;
  int32_t y4;
  if (mIndex == 7 && regs.NoiseEnable()) {
    // The noise operator plays its envelope level with a random sign.
    uint32_t level = (o4.AttenuationInt() >> o4.mCache.egShift) + o4.mCache.totalLevel;
    if (o4.mCache.amEnable != 0) {
      // It uses the coarse AM values.
      const uint32_t s1 = mAms1;
      const uint32_t s2 = mAms2;
      if (s1 > 0) level += static_cast<uint32_t>(regs.mLfoAm[0]) << (s1 - 1);
      if (s2 > 0) level += static_cast<uint32_t>(regs.mLfoAm[1]) << (s2 - 1);
    }
    int32_t n = static_cast<int32_t>(std::min(level, 1023u) ^ 1023u) * 2;
    if ((regs.mNoiseState & 1) != 0) n = -n;
    y4 = n * 4;
  } else {
    y4 = o4.Output(w.val[(w.word >> 4) & 7] + 2 * static_cast<int32_t>(o4.mPhase >> 10), w.amAtt);
  }

  int32_t sum = y4;
  if ((w.word & 0x080) != 0) sum += w.val[1];
  if ((w.word & 0x100) != 0) sum += w.val[2];
  if ((w.word & 0x200) != 0) sum += w.val[3];

  const int32_t r = RoundChannelSum(sum);

  if (regs.mCapture != 0) mRegs->mCaptured[mIndex] = r;
  if (w.left != 0) left += r;
  if (w.right != 0) right += r;
}

// ------------------------------------------------------------------ Engine

Engine::Engine(HostInterface& host) : mHost(host) {
  mHost.engine = this;
  for (uint32_t n = 0; n < 32; ++n) mOperators[n].Init(n, &mRegs);
  for (uint32_t c = 0; c < 8; ++c) {
    Channel& ch = mChannels[c];
    ch.Init(c, &mRegs, this);
    // Computation order O1..O4 = slots 0, 2, 1, 3.
    ch.mOps = {&mOperators[c], &mOperators[16 + c], &mOperators[8 + c], &mOperators[24 + c]};
    for (Operator* op : ch.mOps) op->mChannel = c;
  }
}

Engine::~Engine() {
  if (mHost.engine == this) mHost.engine = nullptr;
}

void Engine::Reset() {
  mStatus = 0;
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
  if (mask == 0) ch.Prepare();
  mModifiedChannels = 0xFF;
}

void Engine::EngineTimerExpired(uint32_t /*timer*/) {}

void Engine::EngineCheckInterrupts() {}

void Engine::EngineModeWrite(uint8_t data) {
  // Timers and interrupts are not observed in this system: only the value
  // is kept.
  mRegs.mRegs[0x14] = data;
  mModifiedChannels = 0xFF;
}

void Engine::Generate(int32_t* output, uint32_t count) {
  for (uint32_t s = 0; s < count; ++s) {
    ++mTotalClocks;

    if (mModifiedChannels != 0 || mPrepareCount++ >= 4096) {
      uint32_t active = 0;
      for (uint32_t c = 0; c < 8; ++c) {
        if (mChannels[c].Prepare()) active |= 1u << c;
      }
      mActiveChannels = active;
      mModifiedChannels = 0;
      mPrepareCount = 0;
    }

    mEnvCounter += 1;
    if ((mEnvCounter & 3) == 3) mEnvCounter += 1;

    const uint32_t pm = mRegs.ClockNoiseAndLfo();

    const bool envTick = (mEnvCounter & 3) == 0;
    const uint32_t n = mEnvCounter >> 2;
    for (Channel& ch : mChannels) {
      ch.mFeedback[0] = ch.mFeedback[1];
      ch.mFeedback[1] = ch.mFeedbackIn;
    }
    // Operators are independent of each other here, so they are clocked in
    // index order rather than channel by channel.
    if (envTick) {
      for (Operator& op : mOperators) op.ClockEnvelope(n);
    }
    for (Operator& op : mOperators) op.ClockPhase(pm);

    // Channel outputs, stage by stage across the active channels.
    Channel::OutputWork work[8];
    Channel* heard[8];
    uint32_t count = 0;
    for (uint32_t c = 0; c < 8; ++c) {
      if ((mActiveChannels & (1u << c)) == 0) continue;
      Channel& ch = mChannels[c];
      ch.OutputBegin(work[count]);
      if (work[count].compute != 0) heard[count++] = &ch;
    }
    for (uint32_t i = 0; i < count; ++i) heard[i]->OutputO2(work[i]);
    for (uint32_t i = 0; i < count; ++i) heard[i]->OutputO3(work[i]);
    int32_t left = 0;
    int32_t right = 0;
    for (uint32_t i = 0; i < count; ++i) heard[i]->OutputEnd(work[i], left, right);
    output[2 * s] = DacRound(left);
    output[2 * s + 1] = DacRound(right);
  }
}

int32_t RoundChannelSum(int32_t sum) {
  const int32_t r = sum >= 0 ? (sum + 2) >> 2 : -((2 - sum) >> 2);
  return std::clamp(r, -32768, 32767);
}

int32_t DacRound(int32_t v) {
  if (v < -32768) return -32768;
  if (v > 32767) return 32767;
  const uint32_t s = v >= 0 ? static_cast<uint32_t>(v) : ~static_cast<uint32_t>(v);
  const int32_t m = s == 0 ? 0 : 31 - std::countl_zero(s);
  const int32_t clear = std::max(m - 8, 0);
  return static_cast<int32_t>(static_cast<uint32_t>(v) & ~((1u << clear) - 1u));
}

}  // namespace qrvn::opz
