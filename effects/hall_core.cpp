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
}  // namespace

HallCore::HallCore() {
  for (auto& d : mDiffusers) d.g = 0.5;
}

void HallCore::Prepare(double sampleRate) {
  mRate = SanitizeSampleRate(sampleRate);
  for (int i = 0; i < kDiffusers; ++i) {
    mDiffusers[i].delay = rvb::LengthMs(mRate, kDiffuserMs[i], kDiffuserLimit);
    mDiffusers[i].line.Activate(mDiffusers[i].delay + 1);
  }
  for (int k = 0; k < kLines; ++k) mNet.SetDelay(k, rvb::LengthMs(mRate, kLineMs[k], kLineLimit));
  int longest = 0;
  int shortestDiffuser = kDiffuserLimit;
  for (int k = 0; k < kLines; ++k) longest = std::max(longest, mNet.Delay(k));
  for (const auto& d : mDiffusers) shortestDiffuser = std::min(shortestDiffuser, d.delay);
  // Lines as long as this rate needs, with room behind the longest tap for
  // a whole stretch of writes (the taps are read after the stretch).
  mNet.Resize(longest + kMaxStretch + 8);
  // A diffuser's stretch must not read what the same stretch writes: at most
  // its delay; the taps of a stretch must not be overwritten by its writes.
  mStretch = std::clamp(std::min({kMaxStretch, shortestDiffuser, mNet.Size() - longest - 2}), 1, kMaxStretch);
  for (int z = 0; z < kTapScales; ++z) {
    for (int k = 0; k < kLines; ++k) mTapDelay[z][k] = rvb::LengthSamples(mNet.Delay(k) * kTapScale[z], kLineLimit);
  }
  UpdateDiffusers();
  UpdateLoopGain();
  mNet.SetLfo(kLfoHz, mRate);
  mLowCutCoef = rvb::OnePoleCoef(kLowCutHz, mRate);
  mSides.Prepare(mRate);
  Reset();
}

void HallCore::Reset() {
  for (auto& d : mDiffusers) d.line.Clear();
  mNet.Clear();
  mLowCut = 0.0;
  mSides.Reset();
}

void HallCore::SetDecay(double seconds) {
  mDecay = std::max(seconds, 1e-6);
  UpdateLoopGain();
}

void HallCore::UpdateLoopGain() {
  mLoopGain = std::clamp(std::pow(10.0, -kDecayConstant / mDecay), 0.3, 0.99);
}

void HallCore::SetDamping(double amount) {
  const double v = ClampParam(amount);
  mNet.SetDampingCutoff(200.0 * std::pow(80.0, 1.0 - v), mRate);
}

void HallCore::SetDiffusion(double amount) {
  mDiffusion = ClampParam(amount);
  UpdateDiffusers();
}

void HallCore::UpdateDiffusers() {
  for (int i = 0; i < kDiffusers; ++i) mDiffusers[i].g = kDiffusionScale[i] * mDiffusion;
}

void HallCore::Process(double in, double& left, double& right) { RunStretch(&in, &left, &right, 1); }

// A stretch of samples stage by stage: each diffuser over the stretch, the
// network sample by sample, then the output taps, the low cut and the
// sides. The stretch is short enough that no stage reads what the
// same stretch writes (see Prepare), so every sample gets exactly the
// arithmetic, in the same order, that one sample at a time gives it.
void HallCore::RunStretch(const double* in, double* left, double* right, int n) {
  double x[kMaxStretch];
  for (int j = 0; j < n; ++j) x[j] = in[j];
  for (auto& d : mDiffusers) d.ProcessSpan(x, n);
  const int w0 = mNet.WriteIndex();
  mNet.Run(x, n, mLoopGain, kExcursion);

  // All taps into one sum, scale by scale, line by line; sample j reads
  // behind the write index it had after its own write, w0 + j + 1.
  rvb::TapSet taps;
  for (int z = 0; z < kTapScales; ++z) {
    for (int k = 0; k < kLines; ++k) {
      const int t = taps.count++;
      taps.tap[t] = Span(k, w0 + 1 - mTapDelay[z][k], n, mSpanScratch[t]);
    }
  }
  double sum[kMaxStretch];
  rvb::SumTapsWide(taps, n, sum);
  Sides(sum, left, right, n);
}

// The tap sum normalised and low cut, then the sides, run by run up to the
// end of each period of the sides' swing. The low cut's state is flushed of
// tiny values at the end of each period, with the sides' own states (counted
// across calls, so any block length gives the same samples), rather than
// every sample: in a period it can only fall by a factor far above the
// smallest normal number.
void HallCore::Sides(const double* sum, double* left, double* right, int n) {
  const double invNorm = 1.0 / std::sqrt(static_cast<double>(kTapScales * kLines));
  const double coef = mLowCutCoef;
  const double keep = 1.0 - coef;
  double low = mLowCut;
  double x[kMaxStretch];
  for (int j = 0; j < n;) {
    const int run = mSides.RunLength(n - j);
    for (int t = 0; t < run; ++t) {
      const double s = sum[j + t] * invNorm;
      low = low * keep + s * coef;
      x[t] = s - kLowCutAmount * low;
    }
    if (mSides.Process(x, left + j, right + j, run)) low = FlushDenormal(low);
    j += run;
  }
  mLowCut = low;
}

// count samples of line k from position `from` on (wrapping): straight
// from the line where they lie in one piece, else gathered into `scratch`.
const double* HallCore::Span(int k, int from, int count, double* scratch) const {
  const double* line = mNet.Line(k);
  const int mask = mNet.Size() - 1;
  const int first = from & mask;
  if (first + count <= mNet.Size()) return line + first;
  for (int j = 0; j < count; ++j) scratch[j] = line[(first + j) & mask];
  return scratch;
}

void HallCore::ProcessBlock(const double* in, double* left, double* right, int count) {
  for (int start = 0; start < count; start += mStretch) {
    const int n = std::min(mStretch, count - start);
    RunStretch(in + start, left + start, right + start, n);
  }
}

bool HallCore::AtRest() const {
  for (const auto& d : mDiffusers) {
    if (!d.line.AllZero()) return false;
  }
  return mSides.AtRest() && mNet.AtRest() && mLowCut == 0.0;
}

void HallCore::AdvanceSilence(int count) {
  mSides.AdvanceSilence(count);
  for (auto& d : mDiffusers) d.line.SkipZeros(count);
  mNet.AdvanceSilence(count);
}

}  // namespace qrvn::dsp
