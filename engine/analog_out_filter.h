#pragma once

// AnalogOutFilter: the fixed filter of the "Analog Out" switch, run at the chip
// rate: a first-order high-pass at about 39 Hz (the output coupling capacitor)
// followed by a second-order low-pass at about 12 kHz (the reconstruction
// filter). Audio thread only; no allocation, no locks.

#include <cstdint>

namespace qrvn {

class AnalogOutFilter {
public:
  AnalogOutFilter();

  // Clears both channel states.
  void Reset();

  // Filters both chip-rate buffers in place; nothing for count <= 0.
  void Process(float* left, float* right, int32_t count);

private:
  struct ChannelState {
    double previousInput = 0.0;
    double previousHighPass = 0.0;
    double z1 = 0.0;
    double z2 = 0.0;
  };

  // True (and the state reset) when the channel is at rest and its input
  // all +0.0: the buffer then already holds the output.
  static bool PassesSilence(ChannelState& s, const float* samples, int32_t count);
  void ProcessChannel(ChannelState& s, float* samples, int32_t count) const;
  // Both channels in one loop: the same arithmetic per channel, two
  // independent chains for the processor.
  void ProcessBoth(float* left, float* right, int32_t count);

  // High-pass.
  double mB0 = 0.9978141704417465;
  double mB1 = -0.9978141704417465;
  double mA1 = -0.995628340883493;
  // Low-pass.
  double mC0 = 0.32931532453269013;
  double mC1 = 0.6586306490653803;
  double mC2 = 0.32931532453269013;
  double mD1 = 0.3312031648281224;
  double mD2 = -0.013941866697361938;

  ChannelState mLeft;
  ChannelState mRight;
};

}  // namespace qrvn
