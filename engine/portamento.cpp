#include "engine/portamento.h"

#include <algorithm>
#include <cmath>

namespace qrvn {

double PortamentoGlide(double current, double target, int32_t time) {
  time = std::clamp(time, 0, 99);
  // The glide runs on a grid of 256ths of a semitone.
  int64_t c = static_cast<int64_t>(std::nearbyint(current * 256.0));
  const int64_t d = static_cast<int64_t>(std::nearbyint(target * 256.0));
  if (time > 0 && d != c) {
    const int64_t w = d > c ? (d - c) / 256 : -((c - d + 255) / 256);
    const int64_t step = ((w < 0 ? -w : w) / 4 + 1) * kPortamentoTable[time];
    c = d > c ? std::min(c + step, d) : std::max(c - step, d);
  } else {
    c = d;
  }
  return static_cast<double>(c) / 256.0;
}

}  // namespace qrvn
