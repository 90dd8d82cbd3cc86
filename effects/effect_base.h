#pragma once
// The one interface every effect of the chain implements, and the small
// shared pieces the effects agree on: the type numbering, the parameter
// mapping helpers, the tempo note values, the soft clipper and the flush
// that keeps decaying states out of the subnormal range.
#include <cmath>
#include <cstdint>

namespace qrvn::dsp {

// A slot's effect type as stored and automated; effect_types.h has a row
// for each.
enum class EffectType : uint8_t {
  Off = 0,
  SynthChorus = 1,
  StudioChorus = 2,
  DigitalChorus = 3,
  Delay = 4,
  Phaser = 5,
  Flanger = 6,
  EQ = 7,
  Compressor = 8,
  Distortion = 9,
  Reverb = 10,
  PitchChorus = 11,
  Arpeggiator = 12,
};

inline constexpr int kNumFxSlots = 5;
inline constexpr int kNumFxParams = 8;
// A slot's values: its type, then its knobs.
inline constexpr int kNumFxSlotValues = 1 + kNumFxParams;
inline constexpr int kNumEffectValues = kNumFxSlots * kNumFxSlotValues;  // 45
inline constexpr double kDefaultEffectRate = 48000.0;

class EffectBase {
 public:
  virtual ~EffectBase() = default;
  // Stores the rate (anything not > 0, NaN included, becomes 48000),
  // recomputes what depends on it and clears the state.
  virtual void Prepare(double sampleRate) { (void)sampleRate; }
  // Clears lines, filter and envelope states and LFO phases; coefficients stay.
  virtual void Reset() {}
  // One normalised parameter 0..1 (clamped by the effect); unknown indexes are ignored.
  virtual void SetParam(int index, double value) = 0;
  // Beats per minute; only tempo-synced effects use it, and they ignore
  // values that are not > 0 or NaN.
  virtual void SetTempo(double bpm) { (void)bpm; }
  // One stereo sample, in place.
  virtual void Process(double& left, double& right) { (void)left; (void)right; }
  // A block of stereo samples in place, exactly as Process on each pair in
  // order. Effects override it, so the chain makes one call per block and
  // the per-sample work is inlined into one loop.
  virtual void ProcessBlock(double* left, double* right, int count) {
    for (int i = 0; i < count; ++i) Process(left[i], right[i]);
  }
  // True when every state value that silence in could turn into sound out
  // is exactly 0: then silence in gives silence out and leaves that state
  // at 0, and the chain skips the effect for silent blocks, calling
  // AdvanceSilence instead. Effects that cannot tell say false.
  virtual bool AtRest() const { return false; }
  // What runs on in silence (LFO phases, counters), moved by count samples
  // exactly as count calls of Process with silence would move it.
  virtual void AdvanceSilence(int count) { (void)count; }
  // Makes the memory of the instance's long lines resident ahead of their
  // first writes without changing them. Never on the audio thread; it may
  // run while the audio thread uses the instance.
  virtual void MakeResident() const {}
  // The same before the instance is loaded with these knobs (P0..P7), for
  // an effect whose knobs choose which lines it plays.
  virtual void MakeResidentFor(const double* knobs) const {
    (void)knobs;
    MakeResident();
  }
  // For an effect whose knobs choose which of its lines play (the reverb's
  // modes), beyond what MakeResidentFor made resident with the type: whether
  // the lines these knobs choose are resident. Any thread.
  virtual bool KnobLinesResident(const double* knobs) const {
    (void)knobs;
    return true;
  }
  // Makes them resident while the instance may run on the audio thread: only
  // lines it leaves alone until KnobLinesResident says they are. Never on
  // the audio thread.
  virtual void MakeKnobLinesResident(const double* knobs) const { (void)knobs; }
  // Whether the effect moves knob `index` smoothly by itself (a delay time
  // crossfades), so the slot hands it each new value at once rather than
  // gliding to it.
  virtual bool GlidesItself(int index) const {
    (void)index;
    return false;
  }
  // True while a change the effect glides itself is still under way (a
  // delay's crossfade): the slot holds a further change back until it ends,
  // so each crossfade runs its whole length.
  virtual bool Settling() const { return false; }
  // While on, a knob that chooses lines not yet resident waits for them
  // (what plays now goes on playing) instead of faulting them in as it
  // plays; off (offline renders), it acts at once. Audio thread.
  virtual void WaitForResidentLines(bool on) { (void)on; }
};

// Process of a concrete effect on every pair of a block, called directly
// rather than through the virtual table so it inlines into the loop.
template <class Fx>
inline void ProcessEach(Fx& fx, double* left, double* right, int count) {
  for (int i = 0; i < count; ++i) fx.Fx::Process(left[i], right[i]);
}

// A rate that is not a finite positive number prepares as 48000.
inline double SanitizeSampleRate(double rate) {
  return (rate > 0.0 && std::isfinite(rate)) ? rate : kDefaultEffectRate;
}

// Parameter values are clamped to 0..1 before any mapping (NaN counts as 0).
inline double ClampParam(double v) {
  if (!(v > 0.0)) return 0.0;
  return v > 1.0 ? 1.0 : v;
}

// Rounding half away from zero, used by every choice.
inline double RoundHalfAway(double x) { return std::round(x); }

// A choice of n values from a normalised parameter: round(v * (n - 1)),
// half away from zero, clamped to 0..n-1.
inline int ParamChoice(double v, int n) {
  if (n < 2) return 0;
  int c = static_cast<int>(std::round(ClampParam(v) * (n - 1)));
  return c < 0 ? 0 : (c > n - 1 ? n - 1 : c);
}

// Exponential mapping base * ratio^v, so v = 0 and 1 give the ends of a range.
inline double ParamExp(double v, double lo, double hi) {
  return lo * std::pow(hi / lo, ClampParam(v));
}

// Twelve note lengths in beats, shared by the Delay and the Arpeggiator.
inline constexpr double kFxNoteValues[12] = {0.0625, 0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0, 0.375,
                                             0.5,    2.0 / 3.0, 0.75, 1.0, 1.5, 2.0};
inline constexpr const char* kFxNoteLabels[12] = {"1/64", "1/32", "1/16T", "1/16", "1/8T", "1/16.",
                                                  "1/8",  "1/4T", "1/8.",  "1/4",  "1/4.", "1/2"};

// Values this small (about -600 dB) are set to exactly 0 so that feedback
// paths and filter tails never decay into subnormal numbers, which are slow
// on most CPUs (and a one-pole can get stuck there).
inline double FlushDenormal(double x) { return std::fabs(x) < 1e-30 ? 0.0 : x; }

// Both sides of a stereo signal as the two lanes of one value, for code
// that runs left and right through identical arithmetic: GCC and Clang map
// it onto one SSE2 (or NEON) register, and each lane computes exactly what
// the scalar code would.
typedef double Stereo2 __attribute__((vector_size(16)));
typedef long long StereoMask2 __attribute__((vector_size(16)));

inline Stereo2 Splat2(double x) { return Stereo2{x, x}; }

inline constexpr long long kSignBit2 = static_cast<long long>(0x8000000000000000ULL);
inline constexpr long long kMagnitudeBits2 = 0x7fffffffffffffffLL;

// FlushDenormal on both lanes. Written with one compare of the magnitude and
// a bit mask: compilers turn two compares combined into a select into scalar
// code.
// All bits set in the lanes that FlushDenormal2 sets to 0.
inline StereoMask2 IsTiny2(Stereo2 x) {
  return reinterpret_cast<Stereo2>(reinterpret_cast<StereoMask2>(x) & kMagnitudeBits2) < 1e-30;
}
inline Stereo2 FlushDenormal2(Stereo2 x) {
  return reinterpret_cast<Stereo2>(reinterpret_cast<StereoMask2>(x) & ~IsTiny2(x));
}

// For loops that leave the flush out of a filter's sample-to-sample chain
// until it would change a value (the flush lengthens the chain, and it
// changes nothing until the sound has died away to about -600 dB): acc with
// the bits of x that FlushDenormal2 would clear added, and whether any bit
// was. A loop run with the flush left out gives exactly the values of one
// with it when no bit was.
inline Stereo2 FlushChanges2(Stereo2 acc, Stereo2 x) {
  return reinterpret_cast<Stereo2>(reinterpret_cast<StereoMask2>(acc) | (reinterpret_cast<StereoMask2>(x) & IsTiny2(x)));
}
inline bool AnyBits2(Stereo2 v) {
  const StereoMask2 m = reinterpret_cast<StereoMask2>(v);
  return (m[0] | m[1]) != 0;
}
// x flushed (kFlush), or x as it is with what the flush would change noted
// in `changed`.
template <bool kFlush>
[[gnu::always_inline]] inline Stereo2 FlushOrNote2(Stereo2 x, Stereo2& changed) {
  if constexpr (kFlush) {
    return FlushDenormal2(x);
  } else {
    changed = FlushChanges2(changed, x);
    return x;
  }
}
// The same for one value, the second lane of `changed` unused.
template <bool kFlush>
[[gnu::always_inline]] inline double FlushOrNote(double x, Stereo2& changed) {
  return FlushOrNote2<kFlush>(Stereo2{x, 0.0}, changed)[0];
}

// Rational approximation of tanh used in the feedback paths of the Flanger,
// the Phaser and the Digital Chorus.
inline double SoftClip(double x) {
  if (x > 9.2) return 1.0;
  if (x < -9.2) return -1.0;
  const double a = x * x;
  const double b = a * a;
  const double c = b * b;
  const double n = 0.9999999173136686 - 0.15887602595266753 * a +
                   (0.031431905001797635 + 0.007935085524027437 * a) * b +
                   (0.00022387569687472905 + 1.3093187746573975e-06 * a + 8.110041249675959e-10 * b) * c;
  const double d = 1.0 + 0.17445681841092459 * a + (0.024058910143815344 * a - 0.043748293050045635) * b +
                   (0.001622692815109229 + 2.1088905383828075e-05 * a + 4.846420359472248e-08 * b) * c;
  return x * n / d;
}

// SoftClip on both lanes.
inline Stereo2 SoftClip2(Stereo2 x) {
  const Stereo2 a = x * x;
  const Stereo2 b = a * a;
  const Stereo2 c = b * b;
  const Stereo2 n = 0.9999999173136686 - 0.15887602595266753 * a +
                    (0.031431905001797635 + 0.007935085524027437 * a) * b +
                    (0.00022387569687472905 + 1.3093187746573975e-06 * a + 8.110041249675959e-10 * b) * c;
  const Stereo2 d = 1.0 + 0.17445681841092459 * a + (0.024058910143815344 * a - 0.043748293050045635) * b +
                    (0.001622692815109229 + 2.1088905383828075e-05 * a + 4.846420359472248e-08 * b) * c;
  const Stereo2 y = x * n / d;
  // Beyond +-9.2 the result is exactly +-1 (1 with the sign of x), as in
  // SoftClip; NaN fails the compare and passes through like there.
  const StereoMask2 bits = reinterpret_cast<StereoMask2>(x);
  const StereoMask2 big = reinterpret_cast<Stereo2>(bits & kMagnitudeBits2) > 9.2;
  const StereoMask2 unit = reinterpret_cast<StereoMask2>(Splat2(1.0)) | (bits & kSignBit2);
  return reinterpret_cast<Stereo2>((reinterpret_cast<StereoMask2>(y) & ~big) | (unit & big));
}

// sin and cos of 0 <= x <= pi, within an ulp or so of std::sin and std::cos.
// For per-sample filter design (the phaser's sweep), where the library
// calls, built for any argument, would cost more than the filtering itself.
// x is reduced by the nearest multiple k (0, 1 or 2) of pi / 2, with pi / 2
// split in two so the reduction is exact to far below an ulp, and the
// remainder |r| <= pi / 4 goes through the minimax kernels of fdlibm.
inline constexpr double kSinCosTwoOverPi = 6.36619772367581382433e-01;
inline constexpr double kSinCosPio2Hi = 1.57079632673412561417e+00;  // first 33 bits of pi / 2
inline constexpr double kSinCosPio2Lo = 6.07710050650619224932e-11;  // pi / 2 - kSinCosPio2Hi

// The fdlibm kernels on the remainder r = x - k pi / 2, for a double or for
// both lanes of a Stereo2 with the same arithmetic per lane.
template <class T>
inline void SinCosKernel(T x, T k, T& sr, T& cr) {
  const T r = (x - k * kSinCosPio2Hi) - k * kSinCosPio2Lo;
  const T z = r * r;
  const T w = z * z;
  const T ps = 8.33333333332248946124e-03 + z * (-1.98412698298579493134e-04 + z * 2.75573137070700676789e-06) +
               z * w * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10);
  sr = r + z * r * (-1.66666666666666324348e-01 + z * ps);
  const T pc = z * (4.16666666666666019037e-02 + z * (-1.38888888888741095749e-03 + z * 2.48015872894767294178e-05)) +
               w * w * (-2.75573143513906633035e-07 + z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11));
  const T hz = 0.5 * z;
  const T cw = 1.0 - hz;
  cr = cw + (((1.0 - cw) - hz) + z * pc);
}

inline void SinCosUpToPi(double x, double& s, double& c) {
  const int k = static_cast<int>(x * kSinCosTwoOverPi + 0.5);
  double sr, cr;
  SinCosKernel<double>(x, static_cast<double>(k), sr, cr);
  switch (k) {
    case 0: s = sr; c = cr; break;
    case 1: s = cr; c = -sr; break;
    default: s = -sr; c = -cr; break;
  }
}

// SinCosUpToPi on both lanes, the same value per lane (up to the sign of a
// zero result).
inline void SinCosUpToPi2(Stereo2 x, Stereo2& s, Stereo2& c) {
  // k = floor(t) for t in 0.5 .. 2.5, counted with two compares.
  const Stereo2 t = x * kSinCosTwoOverPi + 0.5;
  const StereoMask2 one = reinterpret_cast<StereoMask2>(Splat2(1.0));
  const StereoMask2 ge1 = t >= 1.0;
  const StereoMask2 ge2 = t >= 2.0;
  const Stereo2 k = reinterpret_cast<Stereo2>(one & ge1) + reinterpret_cast<Stereo2>(one & ge2);
  Stereo2 sr, cr;
  SinCosKernel<Stereo2>(x, k, sr, cr);
  // Quadrant 0: (sr, cr); 1: (cr, -sr); 2: (-sr, -cr). Chosen with exact
  // multiplications by 0, 1 and -1 rather than bit-mask blends, which
  // compilers turn back into scalar code.
  const Stereo2 in2 = reinterpret_cast<Stereo2>(one & ge2);
  const Stereo2 in1 = k - 2.0 * in2;
  const Stereo2 sign = 1.0 - 2.0 * in2;
  s = (sr * (1.0 - in1) + cr * in1) * sign;
  c = (cr * (1.0 - in1) - sr * in1) * sign;
}

}  // namespace qrvn::dsp
