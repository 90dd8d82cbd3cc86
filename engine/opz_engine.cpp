#include "engine/opz_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/opz_engine_clock.h"
#include "engine/opz_rounding.h"
#include "engine/opz_tables.h"
#include "engine/simd_path.h"

namespace qrvn::opz {
namespace {

// Modulation routing per algorithm: bit 0 selects O2's input, bits 1..3 O3's,
// bits 4..6 O4's (indices into the value list of the channel output); bits
// 7, 8, 9 add O1, O2, O3 to the output (O4 always sounds).
constexpr uint16_t kAlgorithmWords[8] = {53, 58, 100, 113, 305, 787, 769, 896};

}  // namespace

int32_t RoundChannelSum(int32_t sum) {
  const int32_t r = sum >= 0 ? (sum + 2) >> 2 : -((2 - sum) >> 2);
  return std::clamp(r, -32768, 32767);
}

int32_t DacRound(int32_t v) { return DacRoundValue(v); }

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

bool Engine::AtRest() const {
  for (uint32_t c = 0; c < 8; ++c) {
    // The operators whose outputs the channel's output adds up: O4, and
    // those of O1..O3 the algorithm sends there. A modulator still heard
    // under EG Shift (whose envelope never passes the audible range) keeps
    // the chip at rest when every carrier it could reach is past it: the
    // output stays 0 until a key-on. It must also have nothing left to
    // move until then (released all the way, or a rate that no longer
    // steps). Channel 7's noise follows O4's level past that range, so
    // there every operator must be past it.
    const uint32_t word = kAlgorithmWords[mRegs.ChAlgorithm(c)];
    const uint32_t carriers = (c == 7 && mRegs.NoiseEnable()) ? 0xFu : 0x8u | ((word >> 7) & 7u);
    for (uint32_t k = 0; k < 4; ++k) {
      const Operator& op = *mChannels[c].mOps[k];
      if (op.mKeyState != 0 || op.mLiveKeyOn != 0) return false;
      if (*op.mEgIndex == Operator::kEgSilent) continue;
      if (((carriers >> k) & 1) != 0) return false;
      const bool parked = op.mEnvState == kEnvReverb && op.mEgRateState == kEnvReverb &&
                          (op.mAttenuation == 0xFFF || op.mEgIncrements == 0);
      if (!parked) return false;
    }
  }
  return true;
}

void Engine::ReAnchorClocks() {
  const std::array<uint8_t, kRegisterCount> regs = mRegs.mRegs;
  const uint8_t capture = mRegs.mCapture;
  mRegs.Reset();
  mRegs.mRegs = regs;
  mRegs.mCapture = capture;
  mEnvCounter = 0;
  mPrepareCount = 0;
  mLfoRunHeld = false;
  ForgetPmSteps();
  mStaleChannels = 0xFF;
  mModifiedChannels = 0xFF;
  mDormantKnown = false;
  mEgCheck = 0xFFFFFFFFu;
  mGainDirty = 0xFFFFFFFFu;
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
  ForgetPmSteps();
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

void Engine::SetLfoOverride(uint32_t lfo, bool enabled, uint8_t amPhase, uint8_t pmPhase) {
  if (lfo > 1) return;
  LfoPhaseOverride& ov = mRegs.mLfoOverride[lfo];
  ov.enabled = enabled ? 1 : 0;
  ov.amPhase = amPhase;
  ov.pmPhase = pmPhase;
}

void Engine::ApplyLfoStep(const LfoPhaseStep& step) { SetLfoOverride(step.lfo, true, step.amPhase, step.pmPhase); }

void Engine::FinishLfoSteps() {
  while (mLfoStepNext < mLfoStepCount) ApplyLfoStep(mLfoSteps[mLfoStepNext++]);
  SetLfoSteps(nullptr, 0);
}

uint32_t Engine::StartLfoRuns(Engine* const* engines, uint32_t chips, uint32_t s, uint32_t count) {
  uint32_t n = count - s;
  for (uint32_t g = 0; g < chips; ++g) n = std::min(n, engines[g]->StartLfoRun(s, count));
  return n;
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

// An operator in its reverb state with no key pending and current rate
// values, whose attenuation cannot move any more (at its maximum, fraction
// included, or with a rate that never steps), does nothing at its envelope
// clocks but mark itself for a recheck that finds nothing to do.
uint32_t Engine::MutedChannels() const {
  uint32_t muted = 0;
  for (uint32_t m = mActiveChannels; m != 0; m &= m - 1) {
    const auto c = static_cast<uint32_t>(std::countr_zero(m));
    if (c == 7 && mRegs.NoiseEnable()) continue;  // the noise follows O4's level
    const Channel& ch = mChannels[c];
    // O4, the carriers among O1..O3, and O1 for its feedback history.
    const uint32_t counted = 0x9u | ((ch.mWord >> 7) & 7u);
    bool silent = true;
    for (uint32_t k = 0; k < 4; ++k) {
      if (((counted >> k) & 1) != 0 && *ch.mOps[k]->mEgIndex != Operator::kEgSilent) silent = false;
    }
    if (silent && mRegs.mCaptured[c] == 0) muted |= 1u << c;
  }
  return muted;
}

bool Engine::Dormant() const {
  if (mModifiedChannels != 0) return false;
  if (mDormantKnown) return true;
  for (const Operator& op : mOperators) {
    if (op.mEnvState != kEnvReverb || op.mKeyState != 0 || op.mLiveKeyOn != 0 || op.mEgRateState != kEnvReverb ||
        (op.mAttenuation != 0xFFF && op.mEgIncrements != 0)) {
      return false;
    }
  }
  if (mActiveChannels != 0 && MutedChannels() != mActiveChannels) return false;
  mDormantKnown = true;
  return true;
}

uint32_t Engine::SkipSilence(uint32_t count) { return Dormant() ? AdvanceDormant(count) : 0; }

void Engine::SkipSilenceGroup(Engine* const* engines, uint32_t n, uint32_t count, uint32_t* skipped) {
  n = std::min(n, kMaxGroup);
  uint32_t run[kMaxGroup];
  const Engine* twin[kMaxGroup] = {};
  for (uint32_t g = 0; g < n; ++g) engines[g]->ApplyDueLfoSteps(0, 0);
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
  // Up to the sample that prepares the channels again, and to the next LFO
  // step (those due now are set: see SkipSilenceGroup, AdvanceDormant).
  uint32_t n = std::min(count, mPrepareCount < 4096 ? 4096 - mPrepareCount : 0u);
  if (mLfoStepNext < mLfoStepCount) n = std::min(n, mLfoSteps[mLfoStepNext].at - mLfoStepClock);
  return n;
}

uint32_t Engine::AdvanceDormant(uint32_t count, const Registers* twin) {
  ApplyDueLfoSteps(0, 0);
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
  mLfoStepClock += n;
  mPrepareCount += n;
  // The AM terms are redone from the LFO at the next computed sample.
  mAmFineSeen = 0xFFFFFFFFu;
  mGainDirty = 0xFFFFFFFFu;
  // An inactive channel's feedback input holds still and moves through the
  // history; a muted one's O1 puts out 0 every sample.
  for (uint32_t c = 0; c < 8; ++c) {
    const int32_t in = ((mActiveChannels >> c) & 1) != 0 ? 0 : mFeedbackIn[c];
    const int32_t old = n >= 3 ? in : n == 2 ? mFeedbackIn[c] : mFeedbackNew[c];
    mFeedbackNew[c] = n >= 2 ? in : mFeedbackIn[c];
    mFeedbackOld[c] = old;
    mFeedbackIn[c] = in;
  }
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
  if (mCaptureNext >= end) return;
  // Row by row (each channel's row is contiguous), from a copy of the values
  // the rows' stores could otherwise alias.
  int32_t captured[8];
  for (uint32_t c = 0; c < 8; ++c) captured[c] = mRegs.mCaptured[c];
  for (uint32_t c = 0; c < 8; ++c) {
    std::fill(mCaptureRows + c * mCaptureStride + mCaptureNext, mCaptureRows + c * mCaptureStride + end, captured[c]);
  }
  mCaptureNext = end;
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
  if (ActiveSimdPath() != SimdPath::kWide) {
    for (uint32_t i = 0; i < n; ++i) engines[i]->Generate(outputs[i], count);
    return;
  }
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
  if (group > 0) GenerateActiveGroup(busy, busyOutputs, group, count);
}

}  // namespace qrvn::opz
