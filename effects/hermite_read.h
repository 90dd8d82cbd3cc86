#pragma once
// Fractional reads from circular sample lines. FlushDenormal, which most
// users of these reads also need, comes with effect_base.h.
#include <cmath>

#include "effects/effect_base.h"

namespace qrvn::dsp {

// 4-point, 3rd-order Hermite read at a fractional delay `delay` behind the
// write index `writeIndex` of a circular line of `size` samples. An empty
// line reads 0.
inline double HermiteRead(const double* line, int size, int writeIndex, double delay) {
  if (size <= 0) return 0.0;
  const double n = static_cast<double>(size);
  double p = static_cast<double>(writeIndex) - delay;
  if (p < 0.0) {
    p += n;
  } else if (p >= n) {
    p -= n;
  }
  if (!(p >= 0.0 && p < n)) {  // far outside the line (or NaN): wrap fully
    p = std::fmod(p, n);
    if (p < 0.0) p += n;
    if (!(p >= 0.0 && p < n)) p = 0.0;
  }
  // p is in 0..n here, so truncation is the floor.
  const int fl = static_cast<int>(p);
  const double f = p - fl;
  int i = fl;
  if (i >= size) i -= size;  // p just below n can round up to n
  const int im1 = i == 0 ? size - 1 : i - 1;
  int i1 = i + 1;
  if (i1 >= size) i1 -= size;
  int i2 = i1 + 1;
  if (i2 >= size) i2 -= size;
  const double xm1 = line[im1];
  const double x0 = line[i];
  const double x1 = line[i1];
  const double x2 = line[i2];
  const double c1 = (x1 - xm1) * 0.5;
  const double c2 = xm1 - 2.5 * x0 + 2.0 * x1 - x2 * 0.5;
  const double c3 = 1.5 * (x0 - x1) + (x2 - xm1) * 0.5;
  return ((c3 * f + c2) * f + c1) * f + x0;
}

}  // namespace qrvn::dsp
