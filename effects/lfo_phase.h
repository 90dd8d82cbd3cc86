#pragma once
// Phase bookkeeping shared by the modulated effects: LFO phases run in
// radians over 0..2 pi.
#include <cmath>
#include <numbers>

namespace qrvn::dsp {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Advances an LFO phase and wraps it into 0..2 pi. The second wrap only
// matters at absurdly low sample rates where one step exceeds a cycle.
inline void AdvancePhase(double& phase, double increment) {
  phase += increment;
  if (phase >= kTwoPi) {
    phase -= kTwoPi;
    if (phase >= kTwoPi) phase = std::fmod(phase, kTwoPi);
  }
}

// count steps of AdvancePhase in one: the phase moves by count x increment
// and wraps the same way. Not bit for bit what count single steps give (they
// round once per step), but within a few ulps of 2 pi per thousand steps,
// far below anything the swept delays and filters could turn into sound.
// For effects at rest, which would otherwise step their LFOs sample by
// sample through every silent block.
inline void AdvancePhaseBy(double& phase, double increment, int count) {
  if (count <= 0) return;
  phase += increment * count;
  if (phase >= kTwoPi) phase = std::fmod(phase, kTwoPi);
}

// Triangle of a phase: +1 at 0, -1 at pi.
inline double Triangle(double phase) {
  constexpr double kInvTwoPi = 1.0 / kTwoPi;
  return std::fabs(phase * kInvTwoPi - 0.5) * 4.0 - 1.0;
}

// The right channel's LFO runs half a cycle behind the left in stereo mode
// and with it in mono; switching re-derives it from the left phase.
inline double StereoRightPhase(double leftPhase, bool stereo) {
  double right = leftPhase + (stereo ? kPi : 0.0);
  if (right >= kTwoPi) right -= kTwoPi;
  return right;
}

}  // namespace qrvn::dsp
