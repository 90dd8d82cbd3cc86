#include "plugin/midi/knob_takeover.h"

#include <algorithm>
#include <cmath>

namespace qrvn {

namespace {
constexpr double kSameValue = 1e-9;
}  // namespace

KnobTakeoverResult ApplyKnobTakeover(KnobTakeoverState& state, int32_t mode, int32_t v, double current) {
  const double x = v / 127.0;
  switch (mode) {
    case kKnobModeJump:
      state.anchor = x;
      state.lastCcValue = v;
      return {true, x};
    case kKnobModePickup: {
      const double pos = current * 127.0;
      const bool caught =
          (state.lastApplied >= 0.0 && std::fabs(current - state.lastApplied) <= kSameValue) ||
          std::fabs(v - pos) <= 0.5 ||
          (state.lastCcValue >= 0 && pos >= std::min<double>(v, state.lastCcValue) &&
           pos <= std::max<double>(v, state.lastCcValue));
      state.lastCcValue = v;
      if (!caught) {
        state.lastApplied = -1.0;
        return {false, 0.0};
      }
      return {true, x};
    }
    case kKnobModeScaling: {
      // The target moved by other means (or nothing is known yet): take its
      // present value as the new reference point.
      if (state.anchor < 0.0 || state.lastApplied < 0.0 || std::fabs(current - state.lastApplied) > kSameValue)
        state.anchor = current;
      const int32_t h = state.lastCcValue;
      state.lastCcValue = v;
      if (h < 0 || v == h) return {false, 0.0};
      const double a = state.anchor;
      // The knob's remaining travel maps onto the target's remaining range.
      double next = v < h ? a + static_cast<double>(v - h) / h * a : a + static_cast<double>(v - h) / (127 - h) * (1.0 - a);
      next = std::clamp(next, 0.0, 1.0);
      state.anchor = next;
      return {true, next};
    }
    default:
      return {false, 0.0};
  }
}

}  // namespace qrvn
