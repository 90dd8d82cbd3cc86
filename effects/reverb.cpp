#include "effects/reverb.h"

#include <algorithm>
#include <cstring>
#include <numbers>

#include "effects/fx_knob_value.h"

namespace qrvn::dsp {
namespace {

constexpr double kInputCutoffHz = 9000.0;
constexpr double kCrossfadeSeconds = 0.05;

// Samples taken stage by stage in ProcessBlock.
constexpr int kStretch = 256;

}  // namespace

Reverb::Reverb() : mRing(kPreDelaySize) {}

void Reverb::Prepare(double sampleRate) {
  mRate = SanitizeSampleRate(sampleRate);
  // The ring holds the longest pre-delay of this rate (200 ms) and the
  // sample after it, as the smallest power of two.
  const double longest = std::min(0.2 * mRate, kMaxPreDelay) + 4.0;
  int size = 1;
  while (size < longest && size < kPreDelaySize) size *= 2;
  if (size != mRingSize) {
    mRingSize = size;
    mRing.Allocate(static_cast<size_t>(size));
  }
  mInCoef = rvb::OnePoleCoef(kInputCutoffHz, mRate);
  mStep = 1.0 / std::max(1.0, std::floor(kCrossfadeSeconds * mRate + 0.5));
  for (ReverbCore* core : mCores) core->Prepare(mRate);
  mResidentCores.store(0, std::memory_order_relaxed);
  // Pre-delay, tone and damping are set in samples and per-sample
  // coefficients: keep their times and cutoffs across a rate change.
  ApplyPreDelay();
  ApplyTone();
  if (mDampingKnob) {
    for (ReverbCore* core : mCores) core->SetDamping(*mDampingKnob);
  }
  Reset();
}

void Reverb::ApplyPreDelay() { mPreDelay = std::min(mPreDelayMs * mRate / 1000.0, kMaxPreDelay); }

void Reverb::ApplyTone() {
  if (mToneKnob) mToneCoef = rvb::OnePoleCoef(ParamExp(*mToneKnob, 1000.0, 16000.0), mRate);
}

void Reverb::Reset() {
  mRing.Clear();
  mRingW = 0;
  mRingZeroRun = mRingSize;
  mInState = 0.0;
  mToneL = 0.0;
  mToneR = 0.0;
  for (ReverbCore* core : mCores) core->Reset();
  // A running crossfade ends at once.
  for (int c = 0; c < kNumCores; ++c) mWeight[c] = mTarget[c];
}

void Reverb::SelectAlgorithm(int algorithm) {
  if (algorithm == mAlgorithm) return;
  // A silent core starts clean; one still fading out keeps its tail.
  if (mWeight[algorithm] == 0.0) mCores[algorithm]->Reset();
  mAlgorithm = algorithm;
  for (int c = 0; c < kNumCores; ++c) mTarget[c] = c == algorithm ? 1.0 : 0.0;
}

static_assert(FxKnobOf(EffectType::Reverb, 0).choices.size() == Reverb::kNumCores);

int Reverb::ChosenAlgorithm(const double* knobs) {
  return std::clamp(FxKnobChoice(FxKnobOf(EffectType::Reverb, 0), ClampParam(knobs[0])), 0, kNumCores - 1);
}

void Reverb::MakeResidentFor(const double* knobs) const {
  MakeResident();
  const int chosen = ChosenAlgorithm(knobs);
  if (!(mWeight[chosen] > 0.0 || mTarget[chosen] > 0.0)) MakeCoreResident(chosen);
}

void Reverb::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0:
      mWanted = FxKnobChoice(FxKnobOf(EffectType::Reverb, 0), v);
      if (mWaitForLines) {
        TakeWantedAlgorithm();
      } else {
        // Played at once, the core's lines fault in as it writes them; no
        // other thread touches them from here on (one touching them now is
        // waited for, a block at a time).
        mResidentCores.fetch_or(1u << mWanted, std::memory_order_seq_cst);
        TakeWantedAlgorithm();
      }
      break;
    case 1:
      mPreDelayMs = FxKnobValue(FxKnobOf(EffectType::Reverb, 1), v);
      ApplyPreDelay();
      break;
    case 2: {
      const double seconds = FxKnobValue(FxKnobOf(EffectType::Reverb, 2), v);
      for (ReverbCore* core : mCores) core->SetDecay(seconds);
      break;
    }
    case 3:
      mDampingKnob = FxKnobShare(FxShareKnobOf(EffectType::Reverb, 3), v);
      for (ReverbCore* core : mCores) core->SetDamping(*mDampingKnob);
      break;
    case 4:
      for (ReverbCore* core : mCores) core->SetDiffusion(FxKnobShare(FxShareKnobOf(EffectType::Reverb, 4), v));
      break;
    case 5:
      mToneKnob = FxKnobShare(FxShareKnobOf(EffectType::Reverb, 5), v);  // a share of its travel
      ApplyTone();
      break;
    case 6:
      mWidth = FxKnobShare(FxShareKnobOf(EffectType::Reverb, 6), v);
      break;
    case 7: {
      // cos(v pi / 2) written as sin((1 - v) pi / 2) so both ends are exact:
      // mix 0 is fully dry and mix 1 carries no dry signal at all.
      const double mix = FxKnobShare(FxShareKnobOf(EffectType::Reverb, 7), v);
      mDry = std::sin((1.0 - mix) * std::numbers::pi / 2.0);
      mWet = std::sin(mix * std::numbers::pi / 2.0);
      break;
    }
    default:
      break;
  }
}

void Reverb::Process(double& left, double& right) { ProcessBlock(&left, &right, 1); }

// One sample of the crossfade: the weight moves toward its target; a move
// that would pass it (within rounding of the accumulated steps) lands on
// it, so a fade lasts exactly its length.
void Reverb::StepWeight(int c) {
  if (mWeight[c] == mTarget[c]) return;  // outside a crossfade there is nothing to move
  const double d = mTarget[c] - mWeight[c];
  if (std::fabs(d) <= mStep * (1.0 + 1e-9)) {
    mWeight[c] = mTarget[c];
  } else {
    mWeight[c] += d > 0.0 ? mStep : -mStep;
  }
}

// How many of the next count samples core c plays: all while it is faded in
// or fading in, until its weight reaches 0 while it fades out, none once out.
int Reverb::PlayingSamples(int c, int count) const {
  if (mTarget[c] > 0.0) return count;
  // Replays StepWeight on a copy of the weight.
  double w = mWeight[c];
  int n = 0;
  while (n < count && w > 0.0) {
    ++n;
    const double d = mTarget[c] - w;
    w = std::fabs(d) <= mStep * (1.0 + 1e-9) ? mTarget[c] : w + (d > 0.0 ? mStep : -mStep);
  }
  return n;
}

// The input path of one sample: into the pre-delay ring, out of it at the
// pre-delay, through the input filter.
template <bool kFlush>
inline double Reverb::InputSample(Flow& flow, double inL, double inR, Stereo2& changed) {
  const int mask = mRingSize - 1;
  const double into = (inL + inR) / 2.0;
  mRing[flow.w] = into;
  flow.zeroRun = into == 0.0 ? std::min(flow.zeroRun + 1, mRingSize) : 0;
  double p = flow.w - mPreDelay;
  while (p < 0.0) p += mRingSize;
  const int at = static_cast<int>(p);
  const double f = p - at;
  const double x = (1.0 - f) * mRing[at & mask] + f * mRing[(at + 1) & mask];
  flow.w = (flow.w + 1) & mask;
  flow.in = FlushOrNote<kFlush>(flow.in + (x - flow.in) * mInCoef, changed);
  return flow.in;
}

// The mix of one sample: the cores weighted, the tone filter, width and
// the wet and dry levels.
inline void Reverb::MixSample(Flow& flow, const double* coreL, const double* coreR, int stride, double& left,
                              double& right) {
  double sumL = 0.0;
  double sumR = 0.0;
  for (int c = 0; c < kNumCores; ++c) {
    if (!(mWeight[c] > 0.0 || mTarget[c] > 0.0)) continue;
    StepWeight(c);
    sumL += mWeight[c] * coreL[c * stride];
    sumR += mWeight[c] * coreR[c * stride];
  }
  flow.toneL = FlushDenormal(flow.toneL + (sumL - flow.toneL) * mToneCoef);
  flow.toneR = FlushDenormal(flow.toneR + (sumR - flow.toneR) * mToneCoef);

  const double mid = (flow.toneL + flow.toneR) / 2.0;
  const double side = (flow.toneL - flow.toneR) / 2.0 * mWidth;
  left = (mid + side) * mWet + left * mDry;
  right = (mid - side) * mWet + right * mDry;
}

// The mix of a stretch with one core playing at its fixed weight, sharing
// its loop with the input path of the next stretch as ProcessBlock does: the
// same arithmetic as MixSample, whose weight steps do nothing here. Without
// kFlush, returns whether the flush would have changed a value.
template <bool kFlush>
inline bool Reverb::MixSteadyRun(Flow& flow, int core, const double* coreL, const double* coreR, int n, double* outL,
                                 double* outR, const double* nextL, const double* nextR, int next, double* in) {
  const double w = mWeight[core];
  const double tone = mToneCoef;
  const double width = mWidth;
  const double wet = mWet;
  const double dry = mDry;
  Stereo2 changed = {0.0, 0.0};
  // Both tone filters in the lanes of one value: one chain of operations
  // instead of two, each lane's arithmetic that of MixSample.
  Stereo2 toned = {flow.toneL, flow.toneR};
  const auto mix = [&](int i) {
    const Stereo2 sum = Stereo2{0.0, 0.0} + Splat2(w) * Stereo2{coreL[i], coreR[i]};
    toned = FlushOrNote2<kFlush>(toned + (sum - toned) * tone, changed);
    const double mid = (toned[0] + toned[1]) / 2.0;
    const double side = (toned[0] - toned[1]) / 2.0 * width;
    outL[i] = (mid + side) * wet + outL[i] * dry;
    outR[i] = (mid - side) * wet + outR[i] * dry;
  };
  const int both = std::min(n, next);
  int i = 0;
  for (; i < both; ++i) {
    in[i] = InputSample<kFlush>(flow, nextL[i], nextR[i], changed);
    mix(i);
  }
  for (int j = i; j < n; ++j) mix(j);
  for (int j = i; j < next; ++j) in[j] = InputSample<kFlush>(flow, nextL[j], nextR[j], changed);
  flow.toneL = toned[0];
  flow.toneR = toned[1];
  return AnyBits2(changed);
}

// Whether the input path can run a stretch of n samples a second time: a
// pre-delay that leaves fewer than n + 2 slots of the ring ahead of the
// write index would then read what the first run wrote further on.
bool Reverb::RingReadsStayBehind(int n) const { return mPreDelay + n + 2.0 < mRingSize; }

// The filters run without their flush of tiny values, which sits on each
// one's sample-to-sample chain yet changes nothing until the sound has died
// away to about -600 dB; a stretch where it would have changed a value runs
// again with it, from the states and samples it started with (the input
// path's writes into the pre-delay ring are written again, the same; where
// its reads would reach those writes, the stretch runs with the flush at
// once). The same bits either way.
inline void Reverb::MixSteady(Flow& flow, int core, const double* coreL, const double* coreR, int n, double* outL,
                              double* outR, const double* nextL, const double* nextR, int next, double* in) {
  if (!RingReadsStayBehind(next)) {
    MixSteadyRun<true>(flow, core, coreL, coreR, n, outL, outR, nextL, nextR, next, in);
    return;
  }
  double dryL[kStretch], dryR[kStretch];
  std::memcpy(dryL, outL, sizeof(double) * static_cast<size_t>(n));
  std::memcpy(dryR, outR, sizeof(double) * static_cast<size_t>(n));
  const Flow before = flow;
  if (!MixSteadyRun<false>(flow, core, coreL, coreR, n, outL, outR, nextL, nextR, next, in)) return;
  flow = before;
  std::memcpy(outL, dryL, sizeof(double) * static_cast<size_t>(n));
  std::memcpy(outR, dryR, sizeof(double) * static_cast<size_t>(n));
  MixSteadyRun<true>(flow, core, coreL, coreR, n, outL, outR, nextL, nextR, next, in);
}

void Reverb::ProcessBlock(double* left, double* right, int count) {
  // Stretch by stretch: the input path for every sample, then each playing
  // core over the stretch in one call, then the mix. The input path of the
  // next stretch shares one loop with the mix of this one: the two touch
  // nothing in common, and their filters, each a chain of dependent
  // operations from sample to sample, then run side by side. Every sample
  // sees the same arithmetic in the same order as one at a time.
  double in[kStretch];
  double coreL[kNumCores][kStretch];
  double coreR[kNumCores][kStretch];
  if (count <= 0) return;
  TakeWantedAlgorithm();
  Flow flow{mInState, mToneL, mToneR, mRingW, mRingZeroRun};
  int n = std::min(kStretch, count);
  {
    // The first stretch's input path, its flush left out as in MixSteady.
    const Flow before = flow;
    Stereo2 changed = {0.0, 0.0};
    const bool flushAtOnce = !RingReadsStayBehind(n);
    for (int i = 0; i < n && !flushAtOnce; ++i) in[i] = InputSample<false>(flow, left[i], right[i], changed);
    if (flushAtOnce || AnyBits2(changed)) {
      flow = before;
      for (int i = 0; i < n; ++i) in[i] = InputSample(flow, left[i], right[i]);
    }
  }
  for (int start = 0; start < count; start += kStretch) {
    n = std::min(kStretch, count - start);
    double* const outL = left + start;
    double* const outR = right + start;

    for (int c = 0; c < kNumCores; ++c) {
      const int playing = PlayingSamples(c, n);
      if (playing > 0) mCores[c]->ProcessBlock(in, coreL[c], coreR[c], playing);
    }

    const int next = std::min(kStretch, std::max(0, count - start - kStretch));
    double* const nextL = outL + kStretch;
    double* const nextR = outR + kStretch;
    // Outside a crossfade no weight moves: with one core playing, the mix
    // takes it at its fixed weight without stepping the weights.
    int steady[kNumCores];
    int steadyCount = 0;
    for (int c = 0; c < kNumCores; ++c) {
      if (mWeight[c] != mTarget[c]) {
        steadyCount = -1;
        break;
      }
      if (mWeight[c] > 0.0) steady[steadyCount++] = c;
    }
    if (steadyCount == 1) {
      MixSteady(flow, steady[0], coreL[steady[0]], coreR[steady[0]], n, outL, outR, nextL, nextR, next, in);
      continue;
    }

    const int both = std::min(n, next);
    int i = 0;
    for (; i < both; ++i) {
      in[i] = InputSample(flow, nextL[i], nextR[i]);
      MixSample(flow, &coreL[0][i], &coreR[0][i], kStretch, outL[i], outR[i]);
    }
    for (int j = i; j < n; ++j) MixSample(flow, &coreL[0][j], &coreR[0][j], kStretch, outL[j], outR[j]);
    for (int j = i; j < next; ++j) in[j] = InputSample(flow, nextL[j], nextR[j]);
  }
  mInState = flow.in;
  mToneL = flow.toneL;
  mToneR = flow.toneR;
  mRingW = flow.w;
  mRingZeroRun = flow.zeroRun;
}

bool Reverb::AtRest() const {
  if (mRingZeroRun < mRingSize || mInState != 0.0 || mToneL != 0.0 || mToneR != 0.0) return false;
  for (int c = 0; c < kNumCores; ++c) {
    if (mWeight[c] != mTarget[c]) return false;
    if (mWeight[c] > 0.0 && !mCores[c]->AtRest()) return false;
  }
  return true;
}

void Reverb::AdvanceSilence(int count) {
  TakeWantedAlgorithm();
  mRingW = (mRingW + count) & (mRingSize - 1);
  for (int c = 0; c < kNumCores; ++c) {
    if (mWeight[c] > 0.0 || mTarget[c] > 0.0) mCores[c]->AdvanceSilence(count);
  }
}

}  // namespace qrvn::dsp
