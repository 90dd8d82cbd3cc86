#pragma once
// The two sides of a reverb taken from one mono sum of its tank, so that a
// held note's reverb sits in the middle.
//
// Sides summed from different parts of a tank carry a held note with their
// own comb responses: at one pitch the left is up to 20 dB louder, a
// semitone away the right. Here the sum passes two chains of all-pass
// sections whose outputs are a quarter turn apart at every frequency in the
// audio band; the first is the middle of the output, the second its side.
// For a held note the side is then a quarter turn from the middle, so both
// outputs carry the same level; noise gives all but uncorrelated outputs.
//
// Against the dry note, though, a side of fixed phase adds to the note on
// one output and subtracts on the other, by as much as the two are alike in
// level, and a side whose phase drifts slowly walks the note from one output
// to the other. So the side changes sign four times a second, in a swing
// of equal halves: over any quarter second the side's part of the note's
// level on each output adds up to nothing, while the middle (and with it the
// mono sum) is never touched, keeps the pitch and never beats against the
// dry note.
#include "effects/effect_base.h"

namespace qrvn::dsp::rvb {

class CentredSides {
 public:
  static constexpr int kSections = 4;  // all-pass sections per chain
  // The side's swing comes from a table of kPeriod steps, turned on from an
  // angle kept per period; the states are flushed of tiny values once a
  // period (counted across calls, so any block length gives the same
  // samples): within a period they can only fall by a factor far above the
  // smallest normal number.
  static constexpr int kPeriod = 256;
  static constexpr double kSwingHz = 4.0;

  // The squared coefficients of the chains' sections: [section] with the
  // middle's chain in lane 0, the side's in lane 1.
  static Stereo2 Coef(int section);

  // Tables for the rate; the swing starts again at its peak; clears the states.
  void Prepare(double sampleRate);
  // Clears the chains; the swing keeps running.
  void Reset();
  // How many of n samples the next Process may take: up to the end of the
  // swing's current period.
  int RunLength(int n) const { return n < kPeriod - mStep ? n : kPeriod - mStep; }
  // n <= RunLength(n) samples of the mono sum x into left and right. Returns
  // true when the swing's period ended with them (the states just flushed),
  // so a caller can flush its own filters at the same moments.
  bool Process(const double* x, double* left, double* right, int n);
  bool AtRest() const;
  // count samples of silence on, with the chains at rest.
  void AdvanceSilence(int count) { Advance(count); }

 private:
  void Advance(int count);

  Stereo2 mW1[kSections] = {};  // each section's inner value one sample back
  Stereo2 mW2[kSections] = {};  // and two samples back
  double mDelayed = 0.0;        // the middle's chain output a sample late
  double mIncrement = 0.0;      // radians per sample
  double mPhase = 0.0;          // the angle at the start of the period
  double mBaseCos = 1.0, mBaseSin = 0.0;
  int mStep = 0;
  double mStepCos[kPeriod] = {};
  double mStepSin[kPeriod] = {};
};

// count samples of a core whose tank gives two sides of its own,
// tank(in, left, right) for one sample: the sides summed at equal power, then
// CentredSides.
template <class Tank>
void ProcessThroughSides(CentredSides& sides, Tank&& tank, const double* in, double* left, double* right, int count) {
  constexpr double kSumLevel = 0.70710678118654752440;  // sqrt(1/2)
  double sum[CentredSides::kPeriod];
  for (int j = 0; j < count;) {
    const int run = sides.RunLength(count - j);
    for (int t = 0; t < run; ++t) {
      double l, r;
      tank(in[j + t], l, r);
      sum[t] = (l + r) * kSumLevel;
    }
    sides.Process(sum, left + j, right + j, run);
    j += run;
  }
}

}  // namespace qrvn::dsp::rvb
