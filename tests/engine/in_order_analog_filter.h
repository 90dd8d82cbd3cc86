#pragma once

// The Analog Out filter written out plainly, one sample after the other, in
// double, with no shortcut for silence: the reference the filter is held to.

namespace qrvn::testing {

struct InOrderAnalogFilter {
  double px = 0.0, ph = 0.0, z1 = 0.0, z2 = 0.0;
  double Step(double x) {
    const double h = 0.9978141704417465 * x + -0.9978141704417465 * px - -0.995628340883493 * ph;
    px = x;
    ph = h;
    const double y = 0.32931532453269013 * h + z1;
    z1 = 0.6586306490653803 * h - 0.3312031648281224 * y + z2;
    z2 = 0.32931532453269013 * h - -0.013941866697361938 * y;
    return y;
  }
  bool AtRest() const { return px == 0.0 && ph == 0.0 && z1 == 0.0 && z2 == 0.0; }
};

}  // namespace qrvn::testing
