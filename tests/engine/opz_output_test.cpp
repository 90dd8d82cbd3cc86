/*
 * Checks what channel 0 puts out: operator routing, peak level, waveform shape, output switches,
 * capture, feedback and amplitude modulation. Each case builds a fresh TestChip, programs it
 * through registers, keys operators and then generates samples, so two renders differ only by
 * their settings. Expected numbers are output samples after rounding for the DAC, while the
 * captured value is read before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "opz_test_support.h"

namespace qrvn::opz_test {
namespace {

// Channel 0 at key code 0x4A, both outputs on, with the operators of the
// mask (bit k = O(k+1)) at full level and the others silent; all keyed.
std::vector<int32_t> RenderChannel0(uint32_t algorithm, uint32_t loudMask, uint32_t samples) {
  // Register slots are not in operator order: O2 sits in slot 2 and O3 in slot 1, so mask 0x2
  // raises slot 2.
  static constexpr uint32_t kSlotOf[4] = {0, 2, 1, 3};  // O1..O4
  TestChip chip;
  chip.Reg(0x20, static_cast<uint8_t>(0x80 | algorithm));
  chip.Reg(0x28, 0x4A);
  for (uint32_t k = 0; k < 4; ++k) {
    if ((loudMask >> k) & 1) {
      chip.FullLevelOperator(kSlotOf[k], 0);
    } else {
      chip.SilentOperator(kSlotOf[k], 0);
    }
  }
  chip.core.KeyOnOff(0, 0xF);
  return chip.Render(samples);
}

bool AnyNonZero(const std::vector<int32_t>& v) {
  return std::any_of(v.begin(), v.end(), [](int32_t x) { return x != 0; });
}

TEST(OpzOutput, AlgorithmsRouteOperators) {
  struct Case {
    uint32_t algorithm;
    uint32_t carriers;       // O(k+1) heard on its own
    uint32_t modulatesO4;    // non-carriers feeding O4 directly
  };
  // In algorithm 4, carriers 0xA means O2 and O4 and modulatesO4 0x4 means O3. O1 is in neither
  // mask, so it is silent alone and leaves O4's sound unchanged.
  const Case cases[] = {
      {0, 0x8, 0x4}, {1, 0x8, 0x4}, {2, 0x8, 0x5}, {3, 0x8, 0x6},
      {4, 0xA, 0x4}, {5, 0xE, 0x1}, {6, 0xE, 0x0}, {7, 0xF, 0x0},
  };
  for (const Case& c : cases) {
    const std::vector<int32_t> o4Alone = RenderChannel0(c.algorithm, 0x8, 400);
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(AnyNonZero(RenderChannel0(c.algorithm, 1u << k, 400)), ((c.carriers >> k) & 1) != 0)
          << "algorithm " << c.algorithm << " O" << k + 1 << " as carrier";
      // Carriers are left out because they would change the sum by their own sound. The other
      // operators stay silent, so an indirect modulator such as O1 in algorithm 0 must leave O4's
      // output identical.
      if (k < 3 && ((c.carriers >> k) & 1) == 0) {
        EXPECT_EQ(RenderChannel0(c.algorithm, (1u << k) | 0x8, 400) != o4Alone, ((c.modulatesO4 >> k) & 1) != 0)
            << "algorithm " << c.algorithm << " O" << k + 1 << " into O4";
      }
    }
  }
}

TEST(OpzOutput, FullLevelSinePeaks) {
  // 0.9973 x 32767 -> operator 32678 -> channel 8170 -> DAC 8160 and -8176.
  const std::vector<int32_t> out = RenderChannel0(7, 0x8, 1000);
  // 8170 has its top bit at position 12, so DacRound clears four low bits. That moves a two's
  // complement value down, which makes the negative peak the larger one.
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 8160);
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), -8176);
}

TEST(OpzOutput, WaveformSecondHalvesSoundAtTheFloorValue) {
  // On waveforms 2..7 the second half of the cycle gives about 25 at full
  // level (channel value 6), never 0.
  struct Case {
    uint8_t waveform;
    bool hasNegative;
  };
  // Waveforms 4 and 5 go negative because a whole double-speed cycle fits in their first half.
  const Case cases[] = {{0, true}, {1, true}, {2, false}, {3, false},
                        {4, true}, {5, true}, {6, false}, {7, false}};
  for (const Case& c : cases) {
    TestChip chip;
    chip.Reg(0x20, 0x87);
    chip.Reg(0x28, 0x4A);
    chip.FullLevelOperator(3, 0);
    chip.Reg(0x58, static_cast<uint8_t>(0x80 | (c.waveform << 4)));
    chip.core.KeyOnOff(0, 0x8);
    // Drops the first samples, since a zero at the start of the note would fail the check for
    // zeros below.
    chip.Render(4);
    // 55930 samples per second at about 440 Hz make 127 per cycle; whole cycles give both halves
    // an equal share.
    const uint32_t n = 127 * 16;  // 16 cycles
    const std::vector<int32_t> out = chip.Render(n);
    const bool negative = std::any_of(out.begin(), out.end(), [](int32_t v) { return v < 0; });
    EXPECT_EQ(negative, c.hasNegative) << "waveform " << int(c.waveform);
    if (c.waveform >= 2) {
      EXPECT_FALSE(std::any_of(out.begin(), out.end(), [](int32_t v) { return v == 0; }));
      const auto floor = std::count(out.begin(), out.end(), 6);
      EXPECT_NEAR(static_cast<double>(floor) / out.size(), 0.5, 0.05) << "waveform " << int(c.waveform);
    }
  }
}

TEST(OpzOutput, OutputSwitchesAndCapture) {
  struct Case {
    uint8_t reg20, reg30;
    bool capture;
    bool left, right, captured;
  };
  const Case cases[] = {
      {0x87, 0x01, false, true, true, false},
      {0x07, 0x01, false, true, false, false},
      {0x87, 0x00, false, false, true, false},
      {0x07, 0x00, false, false, false, false},
      {0x07, 0x00, true, false, false, true},
      {0x87, 0x01, true, true, true, true},
  };
  for (const Case& c : cases) {
    TestChip chip;
    chip.core.SetCapture(c.capture);
    chip.Reg(0x28, 0x4A);
    chip.FullLevelOperator(3, 0);
    chip.Reg(0x20, c.reg20);
    chip.Reg(0x30, c.reg30);
    chip.core.KeyOnOff(0, 0x8);
    bool left = false, right = false, captured = false;
    for (int i = 0; i < 300; ++i) {
      int32_t frame[2];
      chip.core.Generate(frame, 1);
      left |= frame[0] != 0;
      right |= frame[1] != 0;
      const int32_t cap = chip.core.CapturedOutput(0);
      captured |= cap != 0;
      // With only channel 0 sounding, its captured value is the whole left sum, so rounding it
      // must give the left sample of the same frame.
      if (c.capture && c.left) {
        ASSERT_EQ(opz::DacRound(cap), frame[0]);
      }
    }
    EXPECT_EQ(left, c.left) << int(c.reg20) << "/" << int(c.reg30) << "/" << c.capture;
    EXPECT_EQ(right, c.right) << int(c.reg20) << "/" << int(c.reg30) << "/" << c.capture;
    EXPECT_EQ(captured, c.captured) << int(c.reg20) << "/" << int(c.reg30) << "/" << c.capture;
  }
}

TEST(OpzOutput, FeedbackInputUpdatesWithOutputsOff) {
  TestChip chip;
  chip.Reg(0x20, 0x38);  // feedback 7, algorithm 0, right off
  chip.Reg(0x30, 0x00);  // left off
  chip.Reg(0x28, 0x4A);
  chip.FullLevelOperator(0, 0);
  chip.core.KeyOnOff(0, 0x1);
  const std::vector<int32_t> out = chip.Render(100);
  EXPECT_FALSE(AnyNonZero(out));
  const opz::Channel& ch = chip.core.GetEngine().GetChannel(0);
  // The feedback state must advance while the channel is muted, or switching an output on later
  // would start from stale feedback.
  EXPECT_NE(ch.FeedbackInput(), 0);
  EXPECT_NE(ch.FeedbackHistory(1), 0);
}

TEST(OpzOutput, FeedbackChangesTheTone) {
  std::vector<int32_t> plain = RenderChannel0(7, 0x1, 500);
  for (uint8_t fb = 1; fb <= 7; ++fb) {
    TestChip chip;
    // Same setup as RenderChannel0 apart from feedback in bits 3 to 5 (feedback 1 writes 0x8F), so
    // any difference comes from feedback.
    chip.Reg(0x20, static_cast<uint8_t>(0x80 | (fb << 3) | 7));
    chip.Reg(0x28, 0x4A);
    chip.FullLevelOperator(0, 0);
    for (uint32_t s = 1; s < 4; ++s) chip.SilentOperator(s, 0);
    chip.core.KeyOnOff(0, 0xF);
    EXPECT_NE(chip.Render(500), plain) << "feedback " << int(fb);
  }
}

TEST(OpzOutput, AmplitudeModulation) {
  // LFO held at saw position 0 (AM byte 255) with depth 127: fine AM 32385.
  struct Case {
    uint32_t lfo;
    bool enable;
    uint8_t sensitivity;
    double attenuation;  // in 1/256 halvings
  };
  const Case cases[] = {
      {0, false, 3, 0}, {0, true, 1, 1012}, {0, true, 2, 2024}, {0, true, 3, 4096}, {1, true, 1, 1012}, {1, true, 0, 0},
  };
  for (const Case& c : cases) {
    TestChip chip;
    chip.Reg(0x20, 0x87);
    chip.Reg(0x28, 0x4A);
    chip.FullLevelOperator(3, 0);
    chip.Reg(0xB8, c.enable ? 0x80 : 0x00);
    chip.Reg(c.lfo == 0 ? 0x19 : 0x17, 127);
    chip.Reg(0x38, static_cast<uint8_t>((c.lfo == 0 ? 0x00 : 0x80) | c.sensitivity));
    chip.core.SetLfoPhase(c.lfo, true, 0, 0);
    chip.core.KeyOnOff(0, 0x8);
    const std::vector<int32_t> out = chip.Render(600);
    const double peak = *std::max_element(out.begin(), out.end());
    // Sensitivity 1 gives 32385 / 32 = 1012, or 3.95 halvings, so the peak is about 527. From 3328
    // (13 halvings) the gain table holds 0.
    const double expected = c.attenuation >= 3328 ? 0.0 : 8170.0 * std::exp2(-c.attenuation / 256.0);
    EXPECT_NEAR(peak, expected, expected * 0.02 + 2) << "lfo " << c.lfo << " ams " << int(c.sensitivity);
  }
}

}  // namespace
}  // namespace qrvn::opz_test
