#pragma once

// AnalogOutFilter: the fixed filter of the "Analog Out" switch, run at the chip
// rate: a first-order high-pass at about 39 Hz (the output coupling capacitor)
// followed by a second-order low-pass at about 12 kHz (the reconstruction
// filter). Audio thread only; no allocation, no locks.
//
// The filter is linear with three numbers of state per channel (the
// high-pass's carry into its next sample and the low-pass's z1, z2), so it
// is run four samples at a time: the four outputs and the state after them
// are each one small matrix product of the state before and the four inputs,
// with the matrices worked out once in the constructor. Each block waits on
// the last only through one such product instead of four samples' chain of
// dependent multiplies and adds. The results differ from the sample-by-sample
// recursion only by rounding (far below 1e-6 relative), are the same on every
// instruction-set path, and may differ in the last bits with how the caller
// splits its buffers (the last samples of each call run one at a time).

#include <cstdint>

namespace qrvn {

class AnalogOutFilter {
public:
  AnalogOutFilter();

  // Clears both channel states.
  void Reset();

  // Filters both chip-rate buffers in place; nothing for count <= 0.
  void Process(float* left, float* right, int32_t count);

  // True when both channel states are exactly zero (the filter then passes
  // silence through without computing it).
  bool AtRest() const;

  // Samples per block of the block stepping.
  static constexpr int32_t kBlock = 4;
  // Columns of the block matrices: the three state values, then the inputs.
  static constexpr int32_t kColumns = 3 + kBlock;

  // The block matrices, column by column, four doubles each: how one state
  // value or one input of the block adds to the four outputs, and to the
  // state after the block (carry, z1, z2, and a fourth lane that stays 0).
  struct BlockMatrices {
    double out[kColumns][4];
    double next[kColumns][4];
  };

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

  BlockMatrices mBlock;
};

}  // namespace qrvn
