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
// The two sides of the output turn slowly into each other, a full turn every
// two seconds. A held note would otherwise sit on its own pair of fixed
// comb responses and come out up to 20 dB louder on one side at one pitch and
// on the other a semitone away; turning the pair makes each side hear both
// halves of the network and both signs of it against the dry note, so held
// notes stay centred while the tail keeps its width.
constexpr double kSpinHz = 0.5;
constexpr int kSpinResync = 256;
// Output tap distances as fractions of each line's delay.
constexpr double kTapScale[HallCore::kTapScales] = {0.6, 0.85, 1.0};

// sum[j] += near x seg[j] + far x seg[j + 1] for j < n, two samples per
// step (each lane computes exactly what the scalar line would).
void AddTap(double* __restrict sum, const double* seg, double near, double far, int n) {
  const Stereo2 vn = Splat2(near);
  const Stereo2 vf = Splat2(far);
  int j = 0;
  for (; j + 2 <= n; j += 2) {
    Stereo2 a, b, acc;
    std::memcpy(&a, seg + j, sizeof a);
    std::memcpy(&b, seg + j + 1, sizeof b);
    std::memcpy(&acc, sum + j, sizeof acc);
    acc += vn * a + vf * b;
    std::memcpy(sum + j, &acc, sizeof acc);
  }
  for (; j < n; ++j) sum[j] += near * seg[j] + far * seg[j + 1];
}

// sum[j] += seg[j] for j < n, two samples per step.
void AddWholeTap(double* __restrict sum, const double* seg, int n) {
  int j = 0;
  for (; j + 2 <= n; j += 2) {
    Stereo2 a, acc;
    std::memcpy(&a, seg + j, sizeof a);
    std::memcpy(&acc, sum + j, sizeof acc);
    acc += a;
    std::memcpy(sum + j, &acc, sizeof acc);
  }
  for (; j < n; ++j) sum[j] += seg[j];
}

}  // namespace

HallCore::HallCore() {
  for (auto& d : diffusers_) d.g = 0.5;
}

void HallCore::Prepare(double sampleRate) {
  rate_ = SanitizeSampleRate(sampleRate);
  for (int i = 0; i < kDiffusers; ++i) diffusers_[i].delay = rvb::LengthMs(rate_, kDiffuserMs[i], kDiffuserLimit);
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
  for (int z = 0; z < kTapScales - 1; ++z) {
    for (int k = 0; k < kLines; ++k) {
      double frac;
      rvb::SplitDelay(net_.Delay(k) * kTapScale[z], tapWhole_[z][k], frac);
      tapNear_[z][k / 2][k % 2] = 1.0 - frac;
      tapFar_[z][k / 2][k % 2] = frac;
    }
  }
  UpdateDiffusers();
  UpdateLoopGain();
  net_.SetLfo(kLfoHz, rate_);
  lowCutCoef_ = rvb::OnePoleCoef(kLowCutHz, rate_);
  spinIncrement_ = rvb::kTwoPi * kSpinHz / rate_;
  spinTurnCos_ = std::cos(spinIncrement_);
  spinTurnSin_ = std::sin(spinIncrement_);
  spinPhase_ = 0.0;
  AdvanceSpin(0);
  Reset();
}

void HallCore::Reset() {
  for (auto& d : diffusers_) d.line.Clear();
  net_.Clear();
  lowCutL_ = 0.0;
  lowCutR_ = 0.0;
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
// network sample by sample, then the output taps and the low cut. The
// stretch is short enough that no stage reads what the same stretch writes
// (see Prepare), so every sample gets exactly the arithmetic, in the same
// order, that one sample at a time gives it.
void HallCore::RunStretch(const double* in, double* left, double* right, int n) {
  double x[kMaxStretch];
  for (int j = 0; j < n; ++j) x[j] = in[j];
  for (auto& d : diffusers_) d.ProcessSpan(x, n);
  const int w0 = net_.WriteIndex();
  net_.Run(x, n, loopGain_, kExcursion);

  // Left sums the even lines, right the odd ones, in the order scale by
  // scale, pair by pair; sample j reads behind the write index it had after
  // its own write, w0 + j + 1.
  double sumL[kMaxStretch];
  double sumR[kMaxStretch];
#if QRVN_FX_HAVE_AVX2
  if (EffectsUseAvx2()) {
    // All taps in one pass, each sum kept in a register through its twelve
    // taps; the same terms added in the same order.
    rvb::TapSet taps;
    for (int z = 0; z < kTapScales - 1; ++z) {
      for (int k = 0; k < kLines; ++k) {
        const int t = taps.fracCount++;
        taps.frac[t] = Span(k, w0 + 1 - tapWhole_[z][k], n + 1, spanScratch_[t]);
        taps.near[t] = tapNear_[z][k / 2][k % 2];
        taps.far[t] = tapFar_[z][k / 2][k % 2];
      }
    }
    for (int k = 0; k < kLines; ++k) {
      const int t = taps.wholeCount++;
      taps.whole[t] = Span(k, w0 + 1 - net_.Delay(k), n, spanScratch_[taps.fracCount + t]);
    }
    rvb::SumTapsAvx2(taps, n, sumL, sumR);
    LowCut(sumL, sumR, left, right, n);
    return;
  }
#endif
  for (int j = 0; j < n; ++j) sumL[j] = sumR[j] = 0.0;
  double span[kMaxStretch + 1];
  for (int z = 0; z < kTapScales - 1; ++z) {
    for (int k = 0; k < kLines; ++k) {
      const double* seg = Span(k, w0 + 1 - tapWhole_[z][k], n + 1, span);
      const double near = tapNear_[z][k / 2][k % 2];
      const double far = tapFar_[z][k / 2][k % 2];
      double* const sum = k % 2 == 0 ? sumL : sumR;
      AddTap(sum, seg, near, far, n);
    }
  }
  // The taps at the full line delay (scale 1) fall on whole samples.
  static_assert(kTapScale[kTapScales - 1] == 1.0, "the last tap scale reads whole samples");
  for (int k = 0; k < kLines; ++k) {
    const double* seg = Span(k, w0 + 1 - net_.Delay(k), n, span);
    double* const sum = k % 2 == 0 ? sumL : sumR;
    AddWholeTap(sum, seg, n);
  }

  LowCut(sumL, sumR, left, right, n);
}

// The tap sums normalised, and the mild low cut at the output.
void HallCore::LowCut(const double* sumL, const double* sumR, double* left, double* right, int n) {
  const double invNorm = 1.0 / std::sqrt(12.0);
  // The filter states live in locals for the loop: the output stores could
  // alias the members, which would put a store and a reload on each
  // filter's sample-to-sample chain.
  const double coef = lowCutCoef_;
  double lowL = lowCutL_;
  double lowR = lowCutR_;
  // The spin as a unit vector turned by one increment a sample; every
  // kSpinResync samples (counted across calls, so any block length gives the
  // same samples) it is derived anew from its phase, so rounding never builds up.
  double c = spinCos_, s = spinSin_;
  double phase = spinPhase_;
  int countdown = spinCountdown_;
  const double turnC = spinTurnCos_, turnS = spinTurnSin_, inc = spinIncrement_;
  for (int j = 0; j < n; ++j) {
    const double a = sumL[j] * invNorm;
    const double b = sumR[j] * invNorm;
    const double l = c * a + s * b;
    const double r = c * b - s * a;
    phase += inc;
    if (phase > rvb::kTwoPi) phase -= rvb::kTwoPi;
    if (--countdown <= 0) {
      c = std::cos(phase);
      s = std::sin(phase);
      countdown = kSpinResync;
    } else {
      const double c2 = c * turnC - s * turnS;
      s = s * turnC + c * turnS;
      c = c2;
    }
    lowL = FlushDenormal(lowL + (l - lowL) * coef);
    lowR = FlushDenormal(lowR + (r - lowR) * coef);
    left[j] = l - kLowCutAmount * lowL;
    right[j] = r - kLowCutAmount * lowR;
  }
  lowCutL_ = lowL;
  lowCutR_ = lowR;
  spinCos_ = c;
  spinSin_ = s;
  spinPhase_ = phase;
  spinCountdown_ = countdown;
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
  return net_.AtRest() && lowCutL_ == 0.0 && lowCutR_ == 0.0;
}

void HallCore::AdvanceSpin(int count) {
  spinPhase_ = std::fmod(spinPhase_ + spinIncrement_ * count, rvb::kTwoPi);
  spinCos_ = std::cos(spinPhase_);
  spinSin_ = std::sin(spinPhase_);
  spinCountdown_ = kSpinResync;
}

void HallCore::AdvanceSilence(int count) {
  AdvanceSpin(count);
  for (auto& d : diffusers_) d.line.SkipZeros(count);
  net_.AdvanceSilence(count);
}

}  // namespace qrvn::dsp
