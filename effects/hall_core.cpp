#include "effects/hall_core.h"

#include "effects/effect_base.h"

#include <cmath>
#include <cstring>


namespace qrvn::dsp {
namespace {

constexpr double kDiffuserMs[HallCore::kDiffusers] = {4.7, 9.8, 17.5, 31.4};
constexpr double kLineMs[HallCore::kLines] = {65, 78, 92, 107, 121, 134, 149, 165};
constexpr double kLfoHz[HallCore::kLines] = {0.41, 0.59, 0.71, 0.89, 1.03, 1.19, 1.31, 1.49};
constexpr double kDiffusionScale[HallCore::kDiffusers] = {0.65, 0.6, 0.55, 0.5};
constexpr int kDiffuserLimit = 8188;
constexpr int kLineLimit = 32760;
// Three times the mean line length in seconds: the loop gain that decays
// 60 dB over the decay time.
constexpr double kDecayConstant = 0.341625;
constexpr double kLowCutHz = 180.0;
constexpr double kLowCutAmount = 0.108749;
// Output tap distances as fractions of each line's delay.
constexpr double kTapScale[HallCore::kTapScales] = {0.6, 0.85, 1.0};
// The two sides come from the one tap sum through two chains of all-pass
// sections, y[t] = a^2 (x[t] + y[t - 2]) - x[t - 2] (computed as w[t] = x[t]
// + a^2 w[t - 2], y[t] = a^2 w[t] - w[t - 2]: half the state), the left chain a
// sample late: the left lags the right by a quarter turn to within 2 degrees
// from 20 Hz up at 44.1 and 48 kHz (from 40 Hz up at 96 kHz). Both sides then carry exactly
// the sum's magnitude at every frequency, so the reverb of a held note sits
// in the middle whatever its pitch, the sides add up without notches (a
// quarter turn apart they sum by power), and the tail keeps its width since
// the sides are uncorrelated. Sides taken from different lines would put a
// held note up to 20 dB louder on one side at one pitch and on the other a
// semitone away.
//
// Against the dry note the reverb of a held note still leans to the side
// where its phase adds to the note's, by as much as the two are alike in
// level: no fixed pair of sides can avoid that at every pitch. So the pair
// turns slowly, a full turn every two seconds; a quarter-turn pair turned
// stays level on both sides at every moment (the turn only moves the phase
// of both sides together, by half a hertz), and the note's lean against the
// dry note goes from one side to the other and back within each turn.
constexpr double kSpinHz = 0.5;
constexpr double kQuadratureLeft[HallCore::kQuadratureSections] = {0.6923878, 0.9360654322959, 0.9882295226860,
                                                                    0.9987488452737};
constexpr double kQuadratureRight[HallCore::kQuadratureSections] = {0.4021921162426, 0.8561710882420,
                                                                     0.9722909545651, 0.9952884791278};

}  // namespace

Stereo2 HallCore::QuadratureCoef(int section) {
  const double l = kQuadratureLeft[section];
  const double r = kQuadratureRight[section];
  return Stereo2{l * l, r * r};
}

HallCore::HallCore() {
  for (auto& d : diffusers_) d.g = 0.5;
}

void HallCore::Prepare(double sampleRate) {
  rate_ = SanitizeSampleRate(sampleRate);
  for (int i = 0; i < kDiffusers; ++i) {
    diffusers_[i].delay = rvb::LengthMs(rate_, kDiffuserMs[i], kDiffuserLimit);
    diffusers_[i].line.Activate(diffusers_[i].delay + 1);
  }
  for (int k = 0; k < kLines; ++k) net_.SetDelay(k, rvb::LengthMs(rate_, kLineMs[k], kLineLimit));
  int longest = 0;
  int shortestDiffuser = kDiffuserLimit;
  for (int k = 0; k < kLines; ++k) longest = std::max(longest, net_.Delay(k));
  for (const auto& d : diffusers_) shortestDiffuser = std::min(shortestDiffuser, d.delay);
  // Lines as long as this rate needs, with room behind the longest tap for
  // a whole stretch of writes (the taps are read after the stretch).
  net_.Resize(longest + kMaxStretch + 8);
  // A diffuser's stretch must not read what the same stretch writes: at most
  // its delay; the taps of a stretch must not be overwritten by its writes.
  stretch_ = std::clamp(std::min({kMaxStretch, shortestDiffuser, net_.Size() - longest - 2}), 1, kMaxStretch);
  for (int z = 0; z < kTapScales; ++z) {
    for (int k = 0; k < kLines; ++k) tapDelay_[z][k] = rvb::LengthSamples(net_.Delay(k) * kTapScale[z], kLineLimit);
  }
  UpdateDiffusers();
  UpdateLoopGain();
  net_.SetLfo(kLfoHz, rate_);
  lowCutCoef_ = rvb::OnePoleCoef(kLowCutHz, rate_);
  spinIncrement_ = rvb::kTwoPi * kSpinHz / rate_;
  for (int j = 0; j < kSpinPeriod; ++j) {
    spinStepCos_[j] = std::cos(j * spinIncrement_);
    spinStepSin_[j] = std::sin(j * spinIncrement_);
  }
  spinPhase_ = 0.0;
  spinStep_ = 0;
  AdvanceSpin(0);
  Reset();
}

void HallCore::Reset() {
  for (auto& d : diffusers_) d.line.Clear();
  net_.Clear();
  lowCut_ = 0.0;
  for (int i = 0; i < kQuadratureSections; ++i) quad1_[i] = quad2_[i] = Stereo2{};
  quadDelayed_ = 0.0;
}

void HallCore::SetDecay(double seconds) {
  decay_ = std::max(seconds, 1e-6);
  UpdateLoopGain();
}

void HallCore::UpdateLoopGain() {
  loopGain_ = std::clamp(std::pow(10.0, -kDecayConstant / decay_), 0.3, 0.99);
}

void HallCore::SetDamping(double amount) {
  const double v = ClampParam(amount);
  net_.SetDampingCutoff(200.0 * std::pow(80.0, 1.0 - v), rate_);
}

void HallCore::SetDiffusion(double amount) {
  diffusion_ = ClampParam(amount);
  UpdateDiffusers();
}

void HallCore::UpdateDiffusers() {
  for (int i = 0; i < kDiffusers; ++i) diffusers_[i].g = kDiffusionScale[i] * diffusion_;
}

void HallCore::Process(double in, double& left, double& right) { RunStretch(&in, &left, &right, 1); }

// A stretch of samples stage by stage: each diffuser over the stretch, the
// network sample by sample, then the output taps, the low cut and the
// quadrature pair. The stretch is short enough that no stage reads what the
// same stretch writes (see Prepare), so every sample gets exactly the
// arithmetic, in the same order, that one sample at a time gives it.
void HallCore::RunStretch(const double* in, double* left, double* right, int n) {
  double x[kMaxStretch];
  for (int j = 0; j < n; ++j) x[j] = in[j];
  for (auto& d : diffusers_) d.ProcessSpan(x, n);
  const int w0 = net_.WriteIndex();
  net_.Run(x, n, loopGain_, kExcursion);

  // All taps into one sum, scale by scale, line by line; sample j reads
  // behind the write index it had after its own write, w0 + j + 1.
  rvb::TapSet taps;
  for (int z = 0; z < kTapScales; ++z) {
    for (int k = 0; k < kLines; ++k) {
      const int t = taps.count++;
      taps.tap[t] = Span(k, w0 + 1 - tapDelay_[z][k], n, spanScratch_[t]);
    }
  }
  double sum[kMaxStretch];
  rvb::SumTapsWide(taps, n, sum);
  Quadrature(sum, left, right, n);
}

// The tap sum normalised and low cut, then the two all-pass chains and
// their turn, stage by stage over the samples up to the end of the turn's
// period. Every sample-to-sample chain is kept short: the low cut's is a
// multiply and an add, the turn's angle comes from a table, and the filter
// states are flushed of tiny values once a period of the turn (counted
// across calls, so any block length gives the same samples) rather than
// every sample; in a period they can only fall by a factor far above the
// smallest normal number.
void HallCore::Quadrature(const double* sum, double* left, double* right, int n) {
  const double invNorm = 1.0 / std::sqrt(static_cast<double>(kTapScales * kLines));
  // The states live in locals for the loop: the output stores could alias
  // the members, which would put a store and a reload on each chain.
  const double coef = lowCutCoef_;
  const double keep = 1.0 - coef;
  double low = lowCut_;
  Stereo2 w1[kQuadratureSections], w2[kQuadratureSections], c[kQuadratureSections];
  for (int i = 0; i < kQuadratureSections; ++i) {
    w1[i] = quad1_[i];
    w2[i] = quad2_[i];
    c[i] = QuadratureCoef(i);
  }
  double delayed = quadDelayed_;
  double x[kMaxStretch];
  Stereo2 v[kMaxStretch];
  for (int j = 0; j < n;) {
    const int run = std::min(n - j, kSpinPeriod - spinStep_);
    for (int t = 0; t < run; ++t) {
      const double s = sum[j + t] * invNorm;
      low = low * keep + s * coef;
      x[t] = s - kLowCutAmount * low;
    }
    fx::QuadratureChains(x, v, run, c, w1, w2);
    const double baseC = spinCos_, baseS = spinSin_;
    const double* const stepC = spinStepCos_ + spinStep_;
    const double* const stepS = spinStepSin_ + spinStep_;
    for (int t = 0; t < run; ++t, ++j) {
      const double a = delayed;
      const double b = v[t][1];
      delayed = v[t][0];
      const double sc = baseC * stepC[t] - baseS * stepS[t];
      const double ss = baseS * stepC[t] + baseC * stepS[t];
      left[j] = sc * a + ss * b;
      right[j] = sc * b - ss * a;
    }
    spinStep_ += run;
    if (spinStep_ == kSpinPeriod) {
      AdvanceSpin(0);
      low = FlushDenormal(low);
      delayed = FlushDenormal(delayed);
      for (int i = 0; i < kQuadratureSections; ++i) {
        w1[i] = FlushDenormal2(w1[i]);
        w2[i] = FlushDenormal2(w2[i]);
      }
    }
  }
  lowCut_ = low;
  for (int i = 0; i < kQuadratureSections; ++i) {
    quad1_[i] = w1[i];
    quad2_[i] = w2[i];
  }
  quadDelayed_ = delayed;
}

// count samples of line k from position `from` on (wrapping): straight
// from the line where they lie in one piece, else gathered into `scratch`.
const double* HallCore::Span(int k, int from, int count, double* scratch) const {
  const double* line = net_.Line(k);
  const int mask = net_.Size() - 1;
  const int first = from & mask;
  if (first + count <= net_.Size()) return line + first;
  for (int j = 0; j < count; ++j) scratch[j] = line[(first + j) & mask];
  return scratch;
}

void HallCore::ProcessBlock(const double* in, double* left, double* right, int count) {
  for (int start = 0; start < count; start += stretch_) {
    const int n = std::min(stretch_, count - start);
    RunStretch(in + start, left + start, right + start, n);
  }
}

bool HallCore::AtRest() const {
  for (const auto& d : diffusers_) {
    if (!d.line.AllZero()) return false;
  }
  for (int i = 0; i < kQuadratureSections; ++i) {
    for (const Stereo2 v : {quad1_[i], quad2_[i]}) {
      if (v[0] != 0.0 || v[1] != 0.0) return false;
    }
  }
  return net_.AtRest() && lowCut_ == 0.0 && quadDelayed_ == 0.0;
}

// count samples on: whole periods move the angle at the period's start.
void HallCore::AdvanceSpin(int count) {
  const int steps = spinStep_ + count;
  const int periods = steps / kSpinPeriod;
  spinStep_ = steps % kSpinPeriod;
  spinPhase_ = std::fmod(spinPhase_ + spinIncrement_ * kSpinPeriod * periods, rvb::kTwoPi);
  spinCos_ = std::cos(spinPhase_);
  spinSin_ = std::sin(spinPhase_);
}

void HallCore::AdvanceSilence(int count) {
  AdvanceSpin(count);
  for (auto& d : diffusers_) d.line.SkipZeros(count);
  net_.AdvanceSilence(count);
}

}  // namespace qrvn::dsp
