#include <gtest/gtest.h>

#include <vector>

#include "opz_test_support.h"

namespace qrvn::opz_test {
namespace {

// Phase increments of operator n over the next count samples.
std::vector<uint32_t> PhaseSteps(TestChip& chip, uint32_t n, uint32_t count) {
  std::vector<uint32_t> steps;
  uint32_t last = chip.Op(n).Phase();
  for (uint32_t i = 0; i < count; ++i) {
    chip.Step();
    steps.push_back(chip.Op(n).Phase() - last);
    last = chip.Op(n).Phase();
  }
  return steps;
}

TEST(OpzPhase, FixedFrequencySteps) {
  struct Case {
    uint8_t freq, fine, range;
    std::vector<uint32_t> steps;
  };
  const Case cases[] = {
      {0, 0, 0, {600, 600, 600, 600}},               // F = 8 (frequency 0 counts as 8)
      {0, 1, 0, {672, 676, 676, 676, 672}},          // F = 9: 12-bit sub-step carries
      {1, 0, 0, {1200, 1200, 1200}},                 // F = 16
      {0, 0, 1, {1200, 1200, 1200}},                 // F = 8 << 1
      {15, 15, 7, {2448000, 2448000}},               // F = 255 << 7 = 32640
  };
  for (const Case& c : cases) {
    TestChip chip;
    chip.Reg(0x80, 0x20 | 0x1F);                                // slot 0 channel 0: fixed mode
    chip.Reg(0x40, static_cast<uint8_t>((c.range << 4) | c.freq));
    chip.Reg(0x40, static_cast<uint8_t>(0x80 | c.fine));        // waveform 0, fine
    chip.Reg(0xC0, 0xC0);                                       // detune 2 is ignored
    chip.core.KeyOnOff(0, 1);
    EXPECT_EQ(PhaseSteps(chip, 0, static_cast<uint32_t>(c.steps.size())), c.steps)
        << "freq " << int(c.freq) << " fine " << int(c.fine) << " range " << int(c.range);
    EXPECT_EQ(chip.Op(0).Cache().phaseStep, 1u);
  }
}

TEST(OpzPhase, NormalModeSteps) {
  // Key code 0x4A (block 4, note code 10) with fraction 0: about 440 Hz at
  // multiple 1 (base step 65984 >> 3 = 8248).
  struct Case {
    uint8_t reg40, fine, dt2;
    uint32_t step;
  };
  const Case cases[] = {
      {0x01, 0, 0, 32992},          // multiple 1
      {0x00, 0, 0, 16496},          // multiple 0 is ratio 0.5
      {0x00, 3, 0, 22680},          // 0.5 + 3/16
      {0x02, 0, 0, 65984},          // multiple 2
      {0x31, 0, 0, (8248 + 9) * 4},  // detune 1 = +3 at key code 18
      {0x71, 0, 0, (8248 - 9) * 4},  // detune 1 = -3
      {0x01, 0, 1, 46656},          // detune 2 = 384: T[128] >> 2
  };
  for (const Case& c : cases) {
    TestChip chip;
    chip.Reg(0x28, 0x4A);
    chip.Reg(0x40, c.reg40);
    chip.Reg(0x40, static_cast<uint8_t>(0x80 | c.fine));
    chip.Reg(0xC0, static_cast<uint8_t>(c.dt2 << 6));
    const std::vector<uint32_t> steps = PhaseSteps(chip, 0, 2);
    EXPECT_EQ(steps, std::vector<uint32_t>({c.step, c.step})) << "reg40 " << int(c.reg40) << " fine " << int(c.fine);
    EXPECT_EQ(chip.Op(0).Cache().phaseStep, c.step);
  }
  // 440 Hz within the table's resolution.
  EXPECT_NEAR(32992 * kOpzChipRate / 4194304.0, 440.0, 0.1);
}

TEST(OpzPhase, PmSensitivityScalesThePmWord) {
  // LFO 1 held at the saw's PM peak by the phase override: PM byte 127,
  // depth 127 gives p = 127 x 127 / 128 = 126.
  struct Case {
    uint8_t pms;
    int32_t delta;
  };
  const Case cases[] = {{1, 126 / 32}, {3, 126 / 8}, {5, 126 / 2}, {6, 126 * 2}, {7, 126 * 4}};
  for (const Case& c : cases) {
    TestChip chip;
    chip.Reg(0x28, 0x30);                       // block 3, code 0
    chip.Reg(0x40, 0x01);                       // multiple 1
    chip.Reg(0x19, 0x80 | 127);                 // LFO 1 PM depth
    chip.Reg(0x38, static_cast<uint8_t>(c.pms << 4));
    chip.core.SetLfoPhase(0, true, 0, 127);     // saw, PM entry 127 = +127
    const uint32_t expected = opz::LookupPhaseStep(0x30 << 6, c.delta) * 4;
    EXPECT_EQ(PhaseSteps(chip, 0, 2), std::vector<uint32_t>({expected, expected})) << "pms " << int(c.pms);
    EXPECT_EQ(chip.Op(0).Cache().phaseStep, 1u);
  }
}

TEST(OpzPhase, DeepPmOnBothLfosStaysInsideThePhaseTable) {
  // Both LFOs at PM sensitivity 7 and depth 127 hold p = +-126 each: the
  // table index passes the octave carries and is clamped to the table ends.
  struct Case {
    uint8_t keyCode, fractionReg, dt2, pmPhase;
    uint32_t step;
  };
  const Case cases[] = {
      {0x30, 0x01, 0, 128, (41568 >> 5) * 4},     // e = -1008 -> -240 after the borrow: T[0]
      {0x4F, 0xFD, 3, 127, (82976 >> 1) * 4},     // e = 2447 -> 911 after two octaves: T[767]
      {0x7F, 0xFD, 3, 127, 82976 * 4},            // past block 7: the top step
      {0x00, 0x01, 0, 128, 324 * 4},              // below block 0: the bottom step
  };
  for (const Case& c : cases) {
    TestChip chip;
    chip.Reg(0x28, c.keyCode);
    chip.Reg(0x30, c.fractionReg);
    chip.Reg(0x40, 0x01);
    chip.Reg(0xC0, static_cast<uint8_t>(c.dt2 << 6));
    chip.Reg(0x19, 0x80 | 127);
    chip.Reg(0x17, 0x80 | 127);
    chip.Reg(0x38, 0x70);
    chip.Reg(0x38, 0x80 | 0x70);
    chip.core.SetLfoPhase(0, true, 0, c.pmPhase);  // saw: 127 -> +127, 128 -> -127
    chip.core.SetLfoPhase(1, true, 0, c.pmPhase);
    EXPECT_EQ(PhaseSteps(chip, 0, 3), std::vector<uint32_t>(3, c.step)) << "key code " << int(c.keyCode);
  }
}

TEST(OpzPhase, OperatorFrequencyFollowsKeyCodeAndFraction) {
  // A sounding carrier at key code 0x4A completes about 440 cycles per
  // second of chip output: count rising zero crossings.
  TestChip chip;
  chip.Reg(0x20, 0x80 | 7);  // right on, algorithm 7
  chip.Reg(0x28, 0x4A);
  for (uint32_t s = 0; s < 3; ++s) chip.SilentOperator(s, 0);
  chip.FullLevelOperator(3, 0);
  chip.core.KeyOnOff(0, 0xF);
  const uint32_t n = 55930;
  const std::vector<int32_t> out = chip.Render(n);
  int crossings = 0;
  for (uint32_t i = 1; i < n; ++i) {
    if (out[2 * (i - 1)] < 0 && out[2 * i] >= 0) ++crossings;
    ASSERT_EQ(out[2 * i], out[2 * i + 1]);
  }
  EXPECT_NEAR(crossings, 440, 1);
}

}  // namespace
}  // namespace qrvn::opz_test
