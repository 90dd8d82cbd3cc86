// The per-channel gain mix of OpzChip::RenderPanned, rendered in runs, must
// equal mixing one sample at a time from the core's per-channel capture: per
// sample and side the sum in double of gain x output over channels 0..7,
// rounded to nearest and through the DAC. Checked for gain sets where equal
// gains may be summed together, for tiny gains where only the ordered sum is
// exact, and through key-off until the chip falls silent.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/opz_chip.h"
#include "engine/opz_engine.h"

namespace qrvn {
namespace {

// Eight sounding channels with the LFOs on; every channel's algorithm and
// feedback differ.
void PlayChip(OpzChip& chip) {
  chip.Reset();
  chip.SetPerChannelGains(true);
  chip.WriteRegister(0x18, 0xC0);
  chip.WriteRegister(0x19, 30);
  chip.WriteRegister(0x19, 0x80 | 40);
  for (uint8_t c = 0; c < 8; ++c) {
    chip.WriteRegister(static_cast<uint8_t>(0x20 + c), static_cast<uint8_t>(0xC0 | c << 3 | c));
    chip.WriteRegister(static_cast<uint8_t>(0x28 + c), static_cast<uint8_t>(0x30 + 3 * c));
    chip.WriteRegister(static_cast<uint8_t>(0x38 + c), static_cast<uint8_t>(0x21));
    for (uint8_t s = 0; s < 4; ++s) {
      const auto o = static_cast<uint8_t>(8 * s + c);
      chip.WriteRegister(static_cast<uint8_t>(0x40 + o), static_cast<uint8_t>(1 + (s + c) % 4));
      chip.WriteRegister(static_cast<uint8_t>(0x60 + o), static_cast<uint8_t>(s == 3 ? 4 : 20 + 4 * s));
      chip.WriteRegister(static_cast<uint8_t>(0x80 + o), 31);
      chip.WriteRegister(static_cast<uint8_t>(0xA0 + o), static_cast<uint8_t>(0x80 | 3));
      chip.WriteRegister(static_cast<uint8_t>(0xE0 + o), static_cast<uint8_t>(0x20 | (12 + c % 4)));
    }
    chip.KeyOn(c, true, true, true, true);
  }
}

// One sample at a time from the capture.
void ReferenceMix(OpzChip& chip, const std::array<float, 16>& gains, float* left, float* right, int n) {
  for (int i = 0; i < n; ++i) {
    int32_t frame[2];
    chip.Core().Generate(frame, 1);
    double l = 0.0;
    double r = 0.0;
    for (uint32_t c = 0; c < 8; ++c) {
      const double out = static_cast<double>(chip.Core().CapturedOutput(c));
      l += static_cast<double>(gains[c]) * out;
      r += static_cast<double>(gains[8 + c]) * out;
    }
    left[i] = static_cast<float>(opz::DacRound(static_cast<int32_t>(std::nearbyint(l)))) / 32768.0f;
    right[i] = static_cast<float>(opz::DacRound(static_cast<int32_t>(std::nearbyint(r)))) / 32768.0f;
  }
}

TEST(OpzChipPanned, RunsMixLikeOneSampleAtATime) {
  // Left gains of channels 0..7, then right gains.
  const std::array<float, 16> gainSets[] = {
      // Parts of four channels with equal gains, as a Performance pans them.
      {1, 1, 1, 1, 0.3f, 0.3f, 0.3f, 0.3f, 0.7f, 0.7f, 0.7f, 0.7f, 1, 1, 1, 1},
      // Mixed duplicates, zeros and full gains.
      {0, 0.55f, 1, 0.55f, 0, 0.01f, 1, 0.55f, 1, 0.45f, 0, 0.45f, 0, 1, 0.02f, 0.45f},
      // Gains so small that only the ordered sum gives the right rounding.
      {1e-7f, 1, 3e-4f, 1, 1e-7f, 0.5f, 2.5e-10f, 1, 1, 1e-30f, 1, 7e-4f, 1, 1, 0.5f, 1e-7f},
  };
  constexpr int kChunks[] = {1, 5, 64, 100, 333, 7, 4096};
  constexpr int kTotal = 40000;
  constexpr int kReleaseAt = 12000;  // then the tails end and the chip rests
  for (std::size_t g = 0; g < std::size(gainSets); ++g) {
    OpzChip panned;
    OpzChip reference;
    PlayChip(panned);
    PlayChip(reference);
    for (int c = 0; c < 8; ++c) {
      panned.SetChannelGains(c, gainSets[g][static_cast<std::size_t>(c)], gainSets[g][static_cast<std::size_t>(8 + c)]);
    }
    std::vector<float> left(kTotal), right(kTotal), refLeft(kTotal), refRight(kTotal);
    bool released = false;
    for (int done = 0, k = 0; done < kTotal; ++k) {
      if (!released && done >= kReleaseAt) {
        for (int c = 0; c < 8; ++c) {
          panned.KeyOff(c);
          reference.KeyOff(c);
        }
        released = true;
      }
      const int n = std::min(kChunks[k % 7], kTotal - done);
      panned.RenderPanned(&left[static_cast<std::size_t>(done)], &right[static_cast<std::size_t>(done)], n);
      ReferenceMix(reference, gainSets[g], &refLeft[static_cast<std::size_t>(done)],
                   &refRight[static_cast<std::size_t>(done)], n);
      done += n;
    }
    EXPECT_EQ(std::memcmp(left.data(), refLeft.data(), kTotal * sizeof(float)), 0) << "gain set " << g;
    EXPECT_EQ(std::memcmp(right.data(), refRight.data(), kTotal * sizeof(float)), 0) << "gain set " << g;
    double peak = 0.0;
    for (float s : refLeft) peak = std::max(peak, static_cast<double>(std::abs(s)));
    EXPECT_GT(peak, 0.05) << "gain set " << g;
    // The chip has come to rest before the end.
    EXPECT_EQ(refLeft[kTotal - 2], refLeft[kTotal - 1]) << "gain set " << g;
  }
}

}  // namespace
}  // namespace qrvn
