#pragma once
// The effects' block kernels (effects/fx_kernels.inc), each built once per
// instruction set; each call runs the widest lanes the active path
// (effects/effect_simd.h) allows, where they pay. Every path gives the
// same samples.
#include "effects/effect_base.h"

namespace qrvn::dsp {

struct StereoBiquad;

namespace fx {

// The Studio Chorus compander's gains of n samples: gain[i] = sqrt(1 + 1.6
// gain[i]) in place, into[i] = pre[i] x (compander / gain[i]).
void StudioCompand(const Stereo2* pre, Stereo2* gain, Stereo2* into, int n, double compander);

// count steps of the all-pass v = x[t] - g d[t] (denormals flushed),
// written to v[t], and x[t] = g v + d[t]: the arithmetic of
// rvb::SampleLine::RunAllpass per sample. Returns the last t whose v is not
// 0, or -1.
int Allpass(const double* d, double* v, double* x, int count, double g);

// Steps from..to - 1 of the EQ's seven sections skewed (see
// EQ3Band::ProcessBlock): at step t section k takes what section k - 1 gave
// at the step before (its y1), section 0 takes sample t, and the last
// section's output is sample t - 6.
void EqSkewed(StereoBiquad* sections, double* left, double* right, int from, int to);

// The reverb's two all-pass chains of four sections (see rvb::CentredSides).
void QuadratureChains(const double* x, Stereo2* v, int count, const Stereo2* c, Stereo2* w1, Stereo2* w2);

}  // namespace fx
}  // namespace qrvn::dsp
