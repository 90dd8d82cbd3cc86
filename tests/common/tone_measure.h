#pragma once
// Measures of a rendered note: its frequency from rising zero crossings, its
// peak level.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qrvn::testing {

// Frequency of x over samples [from, to) at the given rate; 0 when fewer
// than 11 rising zero crossings fall inside.
inline double ZeroCrossingHz(const std::vector<float>& x, size_t from, size_t to, double rate) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = from + 1; i < std::min(to, x.size()); ++i) {
    const double a = x[i - 1], b = x[i];
    if (a < 0.0 && b >= 0.0) {
      const double t = (i - 1) + a / (a - b);
      if (first < 0.0) first = t;
      else ++crossings;
      last = t;
    }
  }
  return crossings > 10 ? crossings * rate / (last - first) : 0.0;
}

// The largest |x| over samples [from, to).
inline double Peak(const std::vector<float>& x, size_t from, size_t to) {
  double p = 0.0;
  for (size_t i = from; i < std::min(to, x.size()); ++i) p = std::max(p, std::fabs(static_cast<double>(x[i])));
  return p;
}

}  // namespace qrvn::testing
