#include "engine/opz_chip.h"

#include <algorithm>
#include <cmath>

#include "engine/opz_tables.h"
#include "engine/voice_mapping.h"

namespace qrvn {

namespace {

// The chip's DAC keeps 10 significant bits with a 3-bit exponent: clamp to
// 16 bits, then clear the bits below the top 9 under the leading bit.
int32_t DacRound(int64_t v) {
  if (v < -32768) return -32768;
  if (v > 32767) return 32767;
  const int32_t x = static_cast<int32_t>(v);
  const uint32_t s = static_cast<uint32_t>(x >= 0 ? x : ~x);
  int32_t m = 0;
  for (uint32_t t = s; t > 1; t >>= 1) ++m;
  const int32_t drop = std::max(m - 8, 0);
  return static_cast<int32_t>(static_cast<uint32_t>(x) & ~((1u << drop) - 1u));
}

}  // namespace

OpzChip::OpzChip() : mHost(), mCore(mHost) {
  mShadow.fill(0);
  mLeftGains.fill(0.0f);
  mRightGains.fill(0.0f);
  Reset();
}

void OpzChip::Reset() {
  mCore.Reset();
  mShadow.fill(0);
  for (int32_t r = 0x30; r <= 0x37; ++r) mShadow[static_cast<std::size_t>(r)] = 0x01;
  mLeftGains.fill(1.0f);
  mRightGains.fill(0.0f);
  mCore.SetCapture(mPerChannelGains);
}

void OpzChip::WriteRegister(uint8_t reg, uint8_t value) {
  mShadow[reg] = value;
  mCore.WriteAddress(reg);
  mCore.WriteData(value);
}

void OpzChip::WriteKeyCode(int32_t channel, int32_t keyCode) {
  WriteRegister(static_cast<uint8_t>(0x28 + (channel & 7)), static_cast<uint8_t>(keyCode & 0x7F));
}

void OpzChip::WriteKeyFraction(int32_t channel, int32_t fraction) {
  const uint8_t reg = static_cast<uint8_t>(0x30 + (channel & 7));
  WriteRegister(reg, static_cast<uint8_t>(((fraction & 63) << 2) | (mShadow[reg] & 1)));
}

void OpzChip::WriteOperatorRegisterMasked(uint32_t channelMask, int32_t op, uint8_t base,
                                          uint8_t value) {
  const int32_t offset = 8 * OperatorSlot(op);
  for (int32_t c = 0; c < 8; ++c) {
    if ((channelMask >> c) & 1u) WriteRegister(static_cast<uint8_t>(base + offset + c), value);
  }
}

void OpzChip::WriteChannelRegisterMasked(uint32_t channelMask, uint8_t base, uint8_t value) {
  for (int32_t c = 0; c < 8; ++c) {
    if ((channelMask >> c) & 1u) WriteRegister(static_cast<uint8_t>(base + c), value);
  }
}

void OpzChip::WriteWaveformFine(int32_t channel, int32_t op, int32_t waveform, int32_t fine) {
  mCore.Write(static_cast<uint16_t>(0x100 + 8 * OperatorSlot(op) + (channel & 7)),
              static_cast<uint8_t>(((waveform & 7) << 4) | (fine & 15)));
}

void OpzChip::WriteEgShiftReverb(int32_t channel, int32_t op, int32_t egShift, int32_t reverbRate) {
  mCore.Write(static_cast<uint16_t>(0x120 + 8 * OperatorSlot(op) + (channel & 7)),
              static_cast<uint8_t>(((egShift & 3) << 6) | (reverbRate & 7)));
}

void OpzChip::KeyOn(int32_t channel, bool op1, bool op2, bool op3, bool op4) {
  // OP1 sits in slot 3 (O4), so it is bit 3 of the key mask.
  const uint32_t mask = (op1 ? 8u : 0u) | (op2 ? 4u : 0u) | (op3 ? 2u : 0u) | (op4 ? 1u : 0u);
  mCore.KeyOnOff(static_cast<uint32_t>(channel), mask);
}

void OpzChip::KeyOff(int32_t channel) { mCore.KeyOnOff(static_cast<uint32_t>(channel), 0); }

void OpzChip::SetLfo1Phase(bool enabled, uint8_t amPhase, uint8_t pmPhase) {
  mCore.SetLfoPhase(0, enabled, amPhase, pmPhase);
}

void OpzChip::SetLfo2Phase(bool enabled, uint8_t amPhase, uint8_t pmPhase) {
  mCore.SetLfoPhase(1, enabled, amPhase, pmPhase);
}

void OpzChip::SetPerChannelGains(bool on) {
  mPerChannelGains = on;
  mCore.SetCapture(on);
}

void OpzChip::SetChannelGains(int32_t channel, float left, float right) {
  if (channel < 0 || channel > 7) return;
  const auto limit = [](float g) { return g > 0.0f ? std::min(g, 1.0f) : 0.0f; };
  mLeftGains[static_cast<std::size_t>(channel)] = limit(left);
  mRightGains[static_cast<std::size_t>(channel)] = limit(right);
}

double OpzChip::GetChannelFrequency(int32_t channel) const {
  if (channel < 0 || channel > 7) return 0.0;
  const uint32_t keyCode = mShadow[static_cast<std::size_t>(0x28 + channel)] & 0x7Fu;
  const uint32_t fraction = mShadow[static_cast<std::size_t>(0x30 + channel)] >> 2;
  const uint32_t step = opz::LookupPhaseStep((keyCode << 6) | fraction, 0);
  return static_cast<double>(step) * kChipRate / 1048576.0;
}

void OpzChip::Render(float* left, float* right, int32_t count) {
  constexpr int32_t kBlock = 64;
  int32_t buffer[2 * kBlock];
  int32_t done = 0;
  while (done < count) {
    const auto quiet = static_cast<int32_t>(mCore.SkipSilence(static_cast<uint32_t>(count - done)));
    if (quiet > 0) {
      std::fill(left + done, left + done + quiet, 0.0f);
      std::fill(right + done, right + done + quiet, 0.0f);
      done += quiet;
      continue;
    }
    const int32_t n = std::min(kBlock, count - done);
    mCore.Generate(buffer, static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      left[done + i] = static_cast<float>(buffer[2 * i]) * kSampleScale;
      right[done + i] = static_cast<float>(buffer[2 * i + 1]) * kSampleScale;
    }
    done += n;
  }
}

void OpzChip::RenderPanned(float* left, float* right, int32_t count) {
  if (!mPerChannelGains) {
    Render(left, right, count);
    return;
  }
  int32_t frame[2];
  for (int32_t i = 0; i < count; ++i) {
    mCore.Generate(frame, 1);
    double l = 0.0;
    double r = 0.0;
    for (uint32_t c = 0; c < 8; ++c) {
      const double out = static_cast<double>(mCore.CapturedOutput(c));
      l += static_cast<double>(mLeftGains[c]) * out;
      r += static_cast<double>(mRightGains[c]) * out;
    }
    left[i] = static_cast<float>(DacRound(static_cast<int64_t>(std::nearbyint(l)))) * kSampleScale;
    right[i] = static_cast<float>(DacRound(static_cast<int64_t>(std::nearbyint(r)))) * kSampleScale;
  }
}

}  // namespace qrvn
