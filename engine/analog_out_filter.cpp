#include "engine/analog_out_filter.h"

#include "engine/zero_scan.h"

namespace qrvn {

AnalogOutFilter::AnalogOutFilter() = default;

void AnalogOutFilter::Reset() {
  mLeft = ChannelState{};
  mRight = ChannelState{};
}

bool AnalogOutFilter::PassesSilence(ChannelState& s, const float* samples, int32_t count) {
  // A filter at rest fed +0.0 computes +0.0 everywhere (each sum has a +0.0
  // term, so no -0.0 survives a sample): the buffer already holds the result.
  if (s.previousInput == 0.0 && s.previousHighPass == 0.0 && s.z1 == 0.0 && s.z2 == 0.0 &&
      AllPositiveZero(samples, count)) {
    s = ChannelState{};
    return true;
  }
  return false;
}

void AnalogOutFilter::ProcessChannel(ChannelState& s, float* samples, int32_t count) const {
  double px = s.previousInput;
  double ph = s.previousHighPass;
  double z1 = s.z1;
  double z2 = s.z2;
  for (int32_t i = 0; i < count; ++i) {
    const double x = samples[i];
    const double h = mB0 * x + mB1 * px - mA1 * ph;
    px = x;
    ph = h;
    // Transposed direct form II.
    const double y = mC0 * h + z1;
    z1 = mC1 * h - mD1 * y + z2;
    z2 = mC2 * h - mD2 * y;
    samples[i] = static_cast<float>(y);
  }
  s.previousInput = px;
  s.previousHighPass = ph;
  s.z1 = z1;
  s.z2 = z2;
}

void AnalogOutFilter::ProcessBoth(float* left, float* right, int32_t count) {
  ChannelState l = mLeft;
  ChannelState r = mRight;
  for (int32_t i = 0; i < count; ++i) {
    const double xl = left[i];
    const double xr = right[i];
    const double hl = mB0 * xl + mB1 * l.previousInput - mA1 * l.previousHighPass;
    const double hr = mB0 * xr + mB1 * r.previousInput - mA1 * r.previousHighPass;
    l.previousInput = xl;
    r.previousInput = xr;
    l.previousHighPass = hl;
    r.previousHighPass = hr;
    const double yl = mC0 * hl + l.z1;
    const double yr = mC0 * hr + r.z1;
    l.z1 = mC1 * hl - mD1 * yl + l.z2;
    r.z1 = mC1 * hr - mD1 * yr + r.z2;
    l.z2 = mC2 * hl - mD2 * yl;
    r.z2 = mC2 * hr - mD2 * yr;
    left[i] = static_cast<float>(yl);
    right[i] = static_cast<float>(yr);
  }
  mLeft = l;
  mRight = r;
}

void AnalogOutFilter::Process(float* left, float* right, int32_t count) {
  if (count <= 0) return;
  const bool leftQuiet = PassesSilence(mLeft, left, count);
  const bool rightQuiet = PassesSilence(mRight, right, count);
  if (!leftQuiet && !rightQuiet) {
    ProcessBoth(left, right, count);
  } else if (!leftQuiet) {
    ProcessChannel(mLeft, left, count);
  } else if (!rightQuiet) {
    ProcessChannel(mRight, right, count);
  }
}

}  // namespace qrvn
