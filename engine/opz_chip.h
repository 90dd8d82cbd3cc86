#pragma once

// OpzChip: the one object through which the engines use an OPZ chip core. It
// keeps a shadow of the registers it wrote, maps voice operators 1..4 to chip
// operator slots, keys channels, renders float samples, and can mix the eight
// channels with per-channel left/right gains instead of the chip's own output
// switches. Audio thread only; nothing here locks or allocates after
// construction.

#include <array>
#include <cstdint>

#include "engine/opz_chip_core.h"
#include "engine/opz_engine.h"

namespace qrvn {

class OpzChip {
public:
  // Chip output (16-bit scale) to float.
  static constexpr float kSampleScale = 1.0f / 32768.0f;

  OpzChip();
  OpzChip(const OpzChip&) = delete;
  OpzChip& operator=(const OpzChip&) = delete;

  // Power-on registers (all 0 except 0x30..0x37 = 0x01), silent operators,
  // default gains (left 1, right 0). The per-channel-gains flag survives.
  void Reset();
  // See opz::Engine: silent until a key-on; clocks back to their reset
  // positions while silent, registers and gains kept.
  bool AtRest() const { return mCore.AtRest(); }
  void ReAnchorClocks() { mCore.ReAnchorClocks(); }

  // Register 0x00..0xFF through the shadow and the address latch.
  void WriteRegister(uint8_t reg, uint8_t value);
  void WriteKeyCode(int32_t channel, int32_t keyCode);
  // Keeps the left output switch (bit 0) of the shadowed register.
  void WriteKeyFraction(int32_t channel, int32_t fraction);
  // Writes base + 8 x slot(op) + c for every set bit c of the 8-bit mask.
  void WriteOperatorRegisterMasked(uint32_t channelMask, int32_t op, uint8_t base, uint8_t value);
  void WriteChannelRegisterMasked(uint32_t channelMask, uint8_t base, uint8_t value);
  // Internal registers (no shadow).
  void WriteWaveformFine(int32_t channel, int32_t op, int32_t waveform, int32_t fine);
  void WriteEgShiftReverb(int32_t channel, int32_t op, int32_t egShift, int32_t reverbRate);

  void KeyOn(int32_t channel, bool op1, bool op2, bool op3, bool op4);
  void KeyOff(int32_t channel);

  void SetLfo1Phase(bool enabled, uint8_t amPhase, uint8_t pmPhase);
  void SetLfo2Phase(bool enabled, uint8_t amPhase, uint8_t pmPhase);

  void SetPerChannelGains(bool on);
  bool PerChannelGains() const { return mPerChannelGains; }
  // Gains limited to 0..1; channels outside 0..7 are ignored.
  void SetChannelGains(int32_t channel, float left, float right);
  float LeftGain(int32_t channel) const { return mLeftGains[static_cast<std::size_t>(channel & 7)]; }
  float RightGain(int32_t channel) const { return mRightGains[static_cast<std::size_t>(channel & 7)]; }

  // Base frequency in Hz of channel 0..7 from its shadowed key code and
  // fraction (multiple 1, no detune or LFO); 0 for other channels.
  double GetChannelFrequency(int32_t channel) const;

  // Renders count samples at the chip rate, scaled by 2^-15.
  void Render(float* left, float* right, int32_t count);
  // Like Render, but with per-channel gains on the channels are mixed by the
  // gains instead of the chip's output switches.
  void RenderPanned(float* left, float* right, int32_t count);

  // The pieces of RenderPanned with per-channel gains on, for a bank that
  // computes several chips' captures together: at most kPannedBlock samples
  // at a time.
  static constexpr int32_t kPannedBlock = 64;
  // n samples mixed from per-channel captures (channel c of sample i at
  // channels[c * n + i]).
  void MixCaptured(const int32_t* channels, int32_t n, float* left, float* right);
  // n samples of a dormant chip, whose channels hold their last captures.
  void MixHeld(int32_t n, float* left, float* right);

  uint8_t ShadowRegister(int32_t reg) const { return mShadow[static_cast<std::size_t>(reg & 0xFF)]; }
  const std::array<uint8_t, 256>& Shadow() const { return mShadow; }
  OpzChipCore& Core() { return mCore; }
  const OpzChipCore& Core() const { return mCore; }

private:
  opz::HostInterface mHost;
  OpzChipCore mCore;
  std::array<uint8_t, 256> mShadow{};
  bool mPerChannelGains = false;
  std::array<float, 8> mLeftGains{};
  std::array<float, 8> mRightGains{};
  // The channels RenderPanned mixes together: gains and channel mask per
  // group, rebuilt after the gains change.
  struct MixGroup {
    double left = 0.0;
    double right = 0.0;
    uint32_t channels = 0;
  };
  std::array<MixGroup, 8> mMixGroups{};
  int32_t mMixGroupCount = 0;
  bool mMixGroupsStale = true;
  void UpdateMixGroups();
  static float PannedSample(double sum);
};

}  // namespace qrvn
