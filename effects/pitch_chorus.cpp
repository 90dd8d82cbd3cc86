#include "effects/pitch_chorus.h"

#include <algorithm>
#include <cmath>

#include "effects/fx_knob_value.h"
#include "effects/hermite_read.h"
#include "effects/lfo_phase.h"

namespace qrvn::dsp {

namespace {
// x + 1 or x - 1 for an x just outside 0..1.
double WrapUnit(double x) { return x >= 1.0 ? x - 1.0 : (x < 0.0 ? x + 1.0 : x); }

// A detune knob's cents: its row's centred range, which below the centre
// is computed as (v - 0.5) times the span, the same line as the row's
// rounded differently in the last bit; saved sessions sound as it rounds.
double DetuneCents(const FxKnob& k, double v) { return v < 0.5 ? (v - 0.5) * (k.max - k.min) : FxKnobValue(k, v); }
static_assert(FxKnobOf(EffectType::PitchChorus, 0).bipolar && FxKnobOf(EffectType::PitchChorus, 0).center == 0.0 &&
              FxKnobOf(EffectType::PitchChorus, 0).min == -FxKnobOf(EffectType::PitchChorus, 0).max);
static_assert(FxKnobOf(EffectType::PitchChorus, 1).bipolar && FxKnobOf(EffectType::PitchChorus, 1).center == 0.0 &&
              FxKnobOf(EffectType::PitchChorus, 1).min == -FxKnobOf(EffectType::PitchChorus, 1).max);
}  // namespace

PitchChorus::PitchChorus() {
  const double theta = mMix * kPi / 2.0;
  mWetGain = std::sin(theta);
  mDryGain = std::cos(theta);
}

int PitchChorus::LineLengthFor(double sampleRate) {
  const double rate = SanitizeSampleRate(sampleRate);
  return static_cast<int>(std::floor(0.002 * rate) + std::floor(0.5 * rate)) + 4160;
}

void PitchChorus::Prepare(double sampleRate) {
  mSampleRate = SanitizeSampleRate(sampleRate);
  const size_t length = static_cast<size_t>(LineLengthFor(mSampleRate));
  if (mVoiceA.line.size() < length) mVoiceA.line.Allocate(length);
  if (mVoiceB.line.size() < length) mVoiceB.line.Allocate(length);
  mIncrement = kTwoPi * mRateHz / mSampleRate;
  mDepthSamples = 2.0 * mDepth * mSampleRate / 1000.0;
  mLpCoef = 1.0 - std::exp(-kTwoPi * 6000.0 / mSampleRate);
  UpdateVoiceDelay(mVoiceA, mDelayMsA);
  UpdateVoiceDelay(mVoiceB, mDelayMsB);
  Reset();
}

void PitchChorus::Reset() {
  ClearVoice(mVoiceA, 0.0);
  ClearVoice(mVoiceB, kPi);
}

void PitchChorus::ClearVoice(PitchChorusVoice& voice, double lfoPhase) {
  voice.line.Clear();
  voice.writeIndex = 0;
  voice.quiet = 0;
  Park(voice);
  voice.lfoPhase = lfoPhase;
  voice.last = 0.0;
  voice.lp = 0.0;
}

void PitchChorus::Park(PitchChorusVoice& voice) {
  voice.parked = true;
  voice.sounding = 0;
  voice.phaseA = 0.0;
  voice.phaseB = 0.5;
  voice.landA = 0.0;
  voice.landB = 0.0;
  voice.tapA = TapAt(voice.phaseA);
  voice.tapB = TapAt(voice.phaseB);
}

// The delay is capped so that the longest read (delay, window tap and
// modulation) stays inside the line.
void PitchChorus::UpdateVoiceDelay(PitchChorusVoice& voice, double delayMs) const {
  const double samples = delayMs * 0.001 * mSampleRate;
  const double cap = std::max(static_cast<double>(voice.line.size()) - kLineHeadroom, 0.0);
  voice.delay = std::min(samples, cap);
}

void PitchChorus::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0:
      mDetuneA = DetuneCents(FxKnobOf(EffectType::PitchChorus, 0), v);
      mVoiceA.ratio = std::pow(2.0, mDetuneA / 1200.0);
      break;
    case 1:
      mDetuneB = DetuneCents(FxKnobOf(EffectType::PitchChorus, 1), v);
      mVoiceB.ratio = std::pow(2.0, mDetuneB / 1200.0);
      break;
    case 2:
      mDelayMsA = FxKnobValue(FxKnobOf(EffectType::PitchChorus, 2), v);
      UpdateVoiceDelay(mVoiceA, mDelayMsA);
      break;
    case 3:
      mDelayMsB = FxKnobValue(FxKnobOf(EffectType::PitchChorus, 3), v);
      UpdateVoiceDelay(mVoiceB, mDelayMsB);
      break;
    case 4:
      mDepth = FxKnobShare(FxShareKnobOf(EffectType::PitchChorus, 4), v);
      mDepthSamples = 2.0 * mDepth * mSampleRate / 1000.0;
      break;
    case 5:
      mRateHz = FxKnobValue(FxKnobOf(EffectType::PitchChorus, 5), v);
      mIncrement = kTwoPi * mRateHz / mSampleRate;
      break;
    case 6:
      // The knob is a share of its travel.
      mFeedback = 0.7 * FxKnobShare(FxShareKnobOf(EffectType::PitchChorus, 6), v);
      break;
    case 7: {
      mMix = FxKnobShare(FxShareKnobOf(EffectType::PitchChorus, 7), v);
      const double theta = mMix * kPi / 2.0;
      mWetGain = std::sin(theta);
      mDryGain = std::cos(theta);
      break;
    }
    default:
      break;
  }
}

double PitchChorus::RunVoice(PitchChorusVoice& voice, double x, double modulation) {
  const int size = static_cast<int>(voice.line.size());
  const int w = voice.writeIndex;

  voice.lp = FlushDenormal(voice.lp + (voice.last - voice.lp) * mLpCoef);
  const double written = FlushDenormal(voice.lp * mFeedback + x);
  voice.line[w] = written;

  // A line that holds nothing but silence parks the windows, so that the
  // first tap to come in lands on the sound that follows.
  if (written != 0.0) {
    voice.quiet = 0;
    voice.sounding = std::min(voice.sounding + 1, kSettle + size);
  } else if (voice.quiet < size && ++voice.quiet == size) {
    Park(voice);
  }

  // The windows move by the taps' drift in units of their travel; a tap
  // that leaves its travel at one end comes back at the other, where its
  // weight is 0, landing where it continues the heard tap's sound.
  const double beyond = modulation + mDepthSamples + voice.delay;
  if (voice.parked) {
    if (voice.sounding >= kSettle + beyond) {
      voice.parked = false;
      voice.landA = Landing(voice, TapAt(voice.phaseA), TapAt(voice.phaseB) + voice.landB, beyond);
    }
  } else {
    const double step = (voice.ratio - 1.0) / kWindowTravel;
    const double wasA = voice.phaseA;
    const double wasB = voice.phaseB;
    voice.phaseA = WrapUnit(wasA + step);
    voice.phaseB = WrapUnit(wasB + step);
    if (std::fabs(voice.phaseA - wasA) > 0.5) {
      voice.landA = Landing(voice, TapAt(voice.phaseA), TapAt(voice.phaseB) + voice.landB, beyond);
    }
    if (std::fabs(voice.phaseB - wasB) > 0.5) {
      voice.landB = Landing(voice, TapAt(voice.phaseB), TapAt(voice.phaseA) + voice.landA, beyond);
    }
  }
  voice.tapA = TapAt(voice.phaseA) + voice.landA;
  voice.tapB = TapAt(voice.phaseB) + voice.landB;

  // The modulation only ever lengthens a read (by 0 to twice the depth), so
  // the shortest read stays 4 samples behind the write.
  const double rA = HermiteRead(voice.line.data(), size, w, voice.tapA + beyond);
  const double rB = HermiteRead(voice.line.data(), size, w, voice.tapB + beyond);
  const double sA = std::sin(kPi * voice.phaseA);
  const double sB = std::sin(kPi * voice.phaseB);
  const double out = rA * sA * sA + rB * sB * sB;
  voice.last = out;
  voice.writeIndex = w + 1 >= size ? 0 : w + 1;
  return out;
}

// The past of each candidate landing against the heard tap's past, first
// every 4th landing over every 4th sample (taken into two short rows, so
// each score is a plain dot product), then every landing within 3 of the
// best over every sample; the score is the correlation over the
// candidate's own level, so a louder stretch does not win by its level.
double PitchChorus::Landing(const PitchChorusVoice& voice, double nominal, double heard, double beyond) {
  constexpr int kStride = 4;
  constexpr int kHeard = kAlignLength / kStride;                // heard samples compared
  constexpr int kCandidates = 2 * kAlignSpan / kStride + 1;     // coarse landings
  constexpr int kRow = kCandidates + kHeard - 1;                // candidate samples they span
  const int size = static_cast<int>(voice.line.size());
  const double* line = voice.line.data();
  // h and n in 0..size-1, so every index below lies within a turn of the line.
  const auto wrap = [size](long i) { return static_cast<int>(((i % size) + size) % size); };
  const auto at = [&](int i) { return line[i < 0 ? i + size : (i >= size ? i - size : i)]; };
  const long w = voice.writeIndex;
  const int h = wrap(w - std::lround(heard + beyond));
  const int n = wrap(w - std::lround(nominal + beyond));

  // Landing `offset` reads n - offset - k for the heard h - k: row[j] holds
  // n + kAlignSpan - kStride j, so landing -kAlignSpan + kStride c sample
  // kStride i is row[c + i].
  double heardRow[kHeard], row[kRow];
  for (int i = 0; i < kHeard; ++i) heardRow[i] = at(h - kStride * i);
  for (int j = 0; j < kRow; ++j) row[j] = at(n + kAlignSpan - kStride * j);
  // Scores every landing; a tie keeps the one nearest the nominal place.
  const auto coarseScore = [&](int c) {
    double cross = 0.0, level = 1e-30;
    for (int i = 0; i < kHeard; ++i) {
      cross += row[c + i] * heardRow[i];
      level += row[c + i] * row[c + i];
    }
    return cross / std::sqrt(level);
  };
  int best = kAlignSpan / kStride;
  double top = coarseScore(best);
  for (int c = 0; c < kCandidates; ++c) {
    const double s = coarseScore(c);
    if (s > top) top = s, best = c;
  }

  const int coarse = -kAlignSpan + kStride * best;
  const auto fineScore = [&](int offset) {
    double cross = 0.0, level = 1e-30;
    for (int k = 0; k < kAlignLength; ++k) {
      const double x = at(n - offset - k);
      cross += x * at(h - k);
      level += x * x;
    }
    return cross / std::sqrt(level);
  };
  int landing = coarse;
  top = fineScore(coarse);
  for (int offset = std::max(coarse - kStride + 1, -kAlignSpan); offset <= std::min(coarse + kStride - 1, kAlignSpan);
       ++offset) {
    const double s = fineScore(offset);
    if (s > top) top = s, landing = offset;
  }
  return landing;
}

void PitchChorus::Process(double& left, double& right) {
  // Not prepared yet: no lines to run the voices in.
  if (mVoiceA.line.empty() || mVoiceB.line.empty()) return;

  const double inL = left;
  const double inR = right;
  const double x = (inL + inR) / 2.0;
  const double mA = std::sin(mVoiceA.lfoPhase) * mDepthSamples;
  const double mB = std::sin(mVoiceB.lfoPhase) * mDepthSamples;
  AdvancePhase(mVoiceA.lfoPhase, mIncrement);
  AdvancePhase(mVoiceB.lfoPhase, mIncrement);

  const double outA = RunVoice(mVoiceA, x, mA);
  const double outB = RunVoice(mVoiceB, x, mB);

  if (mMix != 0.0) {
    left = mWetGain * outA + mDryGain * inL;
    right = mWetGain * outB + mDryGain * inR;
  }
}

void PitchChorus::ProcessBlock(double* left, double* right, int count) { ProcessEach(*this, left, right, count); }

}  // namespace qrvn::dsp
