/*
 * Drives single operators through attack, decay, sustain, release and reverb, and checks levels,
 * rates and tick counts against hand-worked numbers. A test sets registers, keys the operator,
 * steps the chip sample by sample and reads the operator's state, attenuation or cached rates.
 * Envelopes move on ticks rather than on every sample, so timing tests count ticks through
 * StepTick. Cached values are read after at least one step, once the register writes have been
 * taken in.
 */
#include <gtest/gtest.h>

#include <vector>

#include "opz_test_support.h"

namespace qrvn::opz_test {
namespace {

using opz::kEnvAttack;
using opz::kEnvDecay;
using opz::kEnvRelease;
using opz::kEnvReverb;
using opz::kEnvSustain;

// Attenuation in quarter steps (integer x 4 + fraction).
uint32_t RawAttenuation(const opz::Operator& op) { return op.AttenuationInt() * 4 + (op.Attenuation() >> 10); }

// Steps one sample and reports whether an envelope tick ran in it.
bool StepTick(TestChip& chip) {
  // The step comes first because the counter's low two bits tell about the sample just made: 0
  // there marks a tick.
  chip.Step();
  return (chip.core.GetEngine().EnvelopeCounter() & 3) == 0;
}

// Operator 0 (O1 of channel 0) keyed at full level and settled at
// attenuation 0 in sustain.
void KeyAtFullLevel(TestChip& chip, uint8_t releaseRate, uint8_t reverbRate = 0) {
  chip.FullLevelOperator(0, 0, releaseRate);
  // Bit 5 sends this byte to the second bank (0x120), so the sustain rate held at 0xC0 is left
  // alone.
  chip.Reg(0xC0, static_cast<uint8_t>(0x20 | reverbRate));  // EG shift 0, reverb rate
  chip.core.KeyOnOff(0, 1);
  for (int i = 0; i < 6; ++i) chip.Step();
}

TEST(OpzEnvelope, ReleaseTimingFromAttenuationZero) {
  struct Case {
    uint8_t rr;
    // Both counts start at key-off. With rr 15, 24 ticks x 8 = 192 enters reverb, and 128 x 8 =
    // 1024 is held at 1023. With rr 14 the mean step is 6: 192 / 6 = 32 and 1023 / 6 rounds up to
    // 171. With rr 10 the mean is 0.375, giving 512 and 2728. The reverb rate is 0 here, so the
    // release rate carries on to the end.
    uint32_t ticksToReverb, ticksToSilence;
  };
  const Case cases[] = {
      {15, 24, 128},     // rate 62: 8 per tick
      {14, 32, 171},     // rate 58: 4 and 8 alternating
      {10, 512, 2728},   // rate 42: 1 and 2 quarter steps alternating
  };
  for (const Case& c : cases) {
    TestChip chip;
    KeyAtFullLevel(chip, c.rr);
    const opz::Operator& op = chip.Op(0);
    ASSERT_EQ(op.Attenuation(), 0u);
    ASSERT_EQ(op.State(), kEnvSustain);

    chip.core.KeyOnOff(0, 0);
    EXPECT_EQ(op.State(), kEnvRelease) << "key-off applies before the next sample";
    uint32_t ticks = 0;
    uint32_t toReverb = 0;
    // The tick limit turns a stuck envelope into a failed count instead of an endless loop.
    while (op.AttenuationInt() < 1023 && ticks < 10000) {
      if (StepTick(chip)) ++ticks;
      if (toReverb == 0 && op.State() == kEnvReverb) {
        toReverb = ticks;
        EXPECT_EQ(op.AttenuationInt(), 192u) << "rr " << int(c.rr);
      }
    }
    EXPECT_EQ(toReverb, c.ticksToReverb) << "rr " << int(c.rr);
    EXPECT_EQ(ticks, c.ticksToSilence) << "rr " << int(c.rr);
  }
}

TEST(OpzEnvelope, ReverbRateTakesOverAt192) {
  struct Case {
    uint8_t rv;
    uint32_t minAfter, maxAfter;  // attenuation 100 ticks after entering reverb
  };
  // Entry is at 192, so at 8 per tick 100 ticks give 192 + 800 = 992. Other reverb rates are 4 x
  // rv + 2 at this key code: 6 for rv 1 and 30 for rv 7.
  const Case cases[] = {
      {0, 992, 992},   // the release rate goes on: 8 per tick
      {1, 192, 193},   // rate 6: at most one step in 100 ticks
      {7, 193, 198},   // rate 30
  };
  for (const Case& c : cases) {
    TestChip chip;
    KeyAtFullLevel(chip, 15, c.rv);
    chip.core.KeyOnOff(0, 0);
    const opz::Operator& op = chip.Op(0);
    while (op.State() != kEnvReverb) chip.Step();
    EXPECT_EQ(op.AttenuationInt(), 192u);
    uint32_t ticks = 0;
    while (ticks < 100) ticks += StepTick(chip) ? 1 : 0;
    EXPECT_GE(op.AttenuationInt(), c.minAfter) << "rv " << int(c.rv);
    EXPECT_LE(op.AttenuationInt(), c.maxAfter) << "rv " << int(c.rv);
  }
}

TEST(OpzEnvelope, KeyOnRestartsAttackAtPhaseZero) {
  struct Case {
    uint8_t attackRate;
    bool keyOffFirst;
  };
  const Case cases[] = {{10, true}, {31, true}, {10, false}, {31, false}};
  for (const Case& c : cases) {
    TestChip chip;
    chip.FullLevelOperator(0, 0);
    chip.Reg(0x80, c.attackRate);
    chip.core.KeyOnOff(0, 1);
    chip.Render(300);
    const opz::Operator& op = chip.Op(0);
    const uint32_t phaseBefore = op.Phase();
    const uint32_t attBefore = op.AttenuationInt();
    const uint8_t stateBefore = op.State();
    ASSERT_NE(phaseBefore, 0u);

    // Key-off takes effect at once, so an off and on with no sample between them still counts as a
    // new key-on.
    if (c.keyOffFirst) {
      chip.core.KeyOnOff(0, 0);
      EXPECT_EQ(op.State(), kEnvRelease);
    }
    chip.core.KeyOnOff(0, 1);
    chip.Step();
    const uint32_t step = op.Cache().phaseStep;
    if (c.keyOffFirst) {
      EXPECT_EQ(op.Phase(), step) << "phase restarts at 0, then advances one sample";
      if (c.attackRate == 31) {
        EXPECT_EQ(op.AttenuationInt(), 0u);
      } else {
        EXPECT_EQ(op.State(), kEnvAttack);
        EXPECT_LE(op.AttenuationInt(), attBefore) << "the attack goes on from the current level";
        // One sample can hold at most one attack step here, and the largest, from 1023 with
        // increment 1, is 1024 / 16 = 64.
        EXPECT_GE(op.AttenuationInt() + 64, attBefore);
      }
    } else {
      // A repeated key-on without a key-off changes nothing.
      EXPECT_EQ(op.Phase(), phaseBefore + step);
      EXPECT_EQ(op.State(), stateBefore);
    }
  }
}

TEST(OpzEnvelope, AttackCurve) {
  // Attack rate 20 (rate 40): a moves to a - ceil((a + 1) x inc / 16).
  TestChip chip;
  chip.FullLevelOperator(0, 0);
  chip.Reg(0x80, 20);
  chip.core.KeyOnOff(0, 1);
  const opz::Operator& op = chip.Op(0);
  chip.Step();
  ASSERT_EQ(op.State(), kEnvAttack);
  // Starts with the silent level, then gains one entry per change, so the list shows the steps
  // without their timing.
  std::vector<uint32_t> values{1023};
  uint32_t samples = 0;
  while (op.State() == kEnvAttack && samples < 100000) {
    chip.Step();
    ++samples;
    if (op.AttenuationInt() != values.back()) {
      ASSERT_LT(op.AttenuationInt(), values.back());
      values.push_back(op.AttenuationInt());
    }
  }
  ASSERT_GE(values.size(), 4u);
  // With increment 1: 1024 / 16 = 64 gives 959, 960 / 16 = 60 gives 899, and 900 / 16 = 56.25
  // rounds up to 57 and gives 842.
  EXPECT_EQ(std::vector<uint32_t>(values.begin(), values.begin() + 4), std::vector<uint32_t>({1023, 959, 899, 842}));
  EXPECT_EQ(values.back(), 0u);
  EXPECT_EQ(op.Attenuation() >> 10, 0u) << "no fraction in attack";
  // Shows that the loop ended by leaving attack and not by reaching the sample limit.
  EXPECT_NE(op.State(), kEnvAttack);
}

TEST(OpzEnvelope, SustainLevels) {
  struct Case {
    uint8_t sl;
    uint32_t attenuation;  // after 400 ticks with decay rate 31
  };
  const Case cases[] = {
      {0, 0},       // attack straight to sustain
      {4, 128},     // decay stops at 4 x 32
      {15, 1023},   // level 15 decays all the way to silence in decay
  };
  for (const Case& c : cases) {
    TestChip chip;
    chip.FullLevelOperator(0, 0);
    chip.Reg(0xA0, 31);
    chip.Reg(0xE0, static_cast<uint8_t>((c.sl << 4) | 15));
    chip.core.KeyOnOff(0, 1);
    uint32_t ticks = 0;
    while (ticks < 400) {
      ticks += StepTick(chip) ? 1 : 0;
      // Tested after every sample, so entering sustain too early or drifting once there fails at
      // that moment, not just at the end.
      if (chip.Op(0).State() == kEnvSustain) {
        ASSERT_EQ(chip.Op(0).AttenuationInt(), c.attenuation) << "sustain only at the sustain level";
      }
    }
    EXPECT_EQ(chip.Op(0).State(), kEnvSustain) << "sl " << int(c.sl);
    EXPECT_EQ(chip.Op(0).AttenuationInt(), c.attenuation) << "sl " << int(c.sl);
  }
}

TEST(OpzEnvelope, MidRatesMoveInSmallerSteps) {
  // First decay step from attenuation 0, in quarter steps.
  struct Case {
    uint8_t d1r, ksr, keyCode;
    // The rate is 2 x d1r plus the key scaling. Key code 0x04 is 1 in its 5-bit form and ksr 3
    // adds it whole: 2 x 3 + 1 = 7.
    uint32_t rate, quarters;
  };
  const Case cases[] = {
      {3, 3, 0x04, 7, 4},    // below 8: whole steps
      {4, 0, 0x00, 8, 2},    // half steps (row 12)
      {4, 3, 0x04, 9, 1},    // quarter steps (row 17)
      {22, 0, 0x00, 44, 2},  // half steps of row 48
      {24, 0, 0x00, 48, 4},  // 48 and up: whole steps
  };
  for (const Case& c : cases) {
    TestChip chip;
    chip.FullLevelOperator(0, 0);
    chip.Reg(0x28, c.keyCode);
    chip.Reg(0x80, static_cast<uint8_t>((c.ksr << 6) | 31));
    chip.Reg(0xA0, c.d1r);
    // The highest sustain level keeps the operator in decay; at level 0 it would pass straight to
    // sustain and never make the step being measured.
    chip.Reg(0xE0, 0xFF);  // sustain level 15
    chip.core.KeyOnOff(0, 1);
    chip.Step();
    const opz::Operator& op = chip.Op(0);
    ASSERT_EQ(op.Cache().egRate[kEnvDecay], c.rate);
    ASSERT_EQ(RawAttenuation(op), 0u);
    uint32_t samples = 0;
    // Stops at the first change, so the value read afterwards is the size of a single step.
    while (RawAttenuation(op) == 0 && samples < 20000) {
      chip.Step();
      ++samples;
    }
    EXPECT_EQ(RawAttenuation(op), c.quarters) << "rate " << c.rate;
    EXPECT_EQ(op.State(), kEnvDecay);
  }
}

TEST(OpzEnvelope, EnvelopeRatesFromRegisters) {
  // Key code 0x7C: 5-bit key code 31.
  struct Case {
    uint8_t r80, rA0, rC0, rE0, rev, keyCode;
    // Indexed by envelope state. Attack, decay and sustain use 2 x rate + ks, release and reverb 4
    // x rate + 2 + ks: in the third row 2 x 5 + 31 = 41 and 4 x 3 + 2 + 31 = 45. A decay or
    // sustain rate of 0 stays 0 whatever ks is, and reverb rate 0 copies the release rate.
    std::array<uint8_t, 6> rates;
    uint32_t sustainLevel;
  };
  const Case cases[] = {
      {0x00, 0x00, 0x00, 0x00, 0, 0x00, {0, 0, 0, 0, 2, 2}, 0},
      {0x1F, 0x01, 0x02, 0x5F, 0, 0x00, {0, 62, 2, 4, 62, 62}, 160},
      {0xC5, 0x05, 0x05, 0x13, 2, 0x7C, {0, 41, 41, 41, 45, 41}, 32},   // KSR 3: ks = 31
      {0x05, 0x00, 0x05, 0xF3, 1, 0x7C, {0, 13, 0, 13, 17, 9}, 1023},   // KSR 0: ks = 3
  };
  for (const Case& c : cases) {
    TestChip chip;
    chip.Reg(0x28, c.keyCode);
    chip.Reg(0x80, c.r80);
    chip.Reg(0xA0, c.rA0);
    chip.Reg(0xC0, c.rC0);
    // Same address as the write before, but bit 5 selects the other bank, so both values are kept.
    chip.Reg(0xC0, static_cast<uint8_t>(0x20 | c.rev));
    chip.Reg(0xE0, c.rE0);
    chip.Step();
    std::array<uint8_t, 6> rates = chip.Op(0).Cache().egRate;
    EXPECT_EQ(rates, c.rates) << "r80 " << int(c.r80);
    EXPECT_EQ(chip.Op(0).Cache().sustainLevel, c.sustainLevel);
  }
}

TEST(OpzEnvelope, EgShiftScalesAttenuationExceptSlot3) {
  struct Case {
    uint32_t slot;
    uint8_t shift;
    uint8_t expected;
  };
  // The shift sits in the top two bits of the redirected byte. Slot 3 reads back 0 even with 3
  // written.
  const Case cases[] = {{0, 2, 2}, {1, 3, 3}, {2, 1, 1}, {3, 3, 0}};
  for (const Case& c : cases) {
    TestChip chip;
    chip.Reg(static_cast<uint8_t>(0xC0 + 8 * c.slot), static_cast<uint8_t>((c.shift << 6) | 0x20));
    chip.Step();
    EXPECT_EQ(chip.Op(8 * c.slot).Cache().egShift, c.expected) << "slot " << c.slot;
  }
}

TEST(OpzEnvelope, ChannelGoesInactiveWhenAllOperatorsFadeInReverb) {
  TestChip chip;
  for (uint32_t s = 0; s < 4; ++s) chip.FullLevelOperator(s, 0, 15);
  chip.core.KeyOnOff(0, 0xF);
  chip.Render(30);
  EXPECT_NE(chip.core.GetEngine().ActiveChannels() & 1, 0u);
  chip.core.KeyOnOff(0, 0);
  chip.Render(600);
  for (uint32_t s = 0; s < 4; ++s) ASSERT_EQ(chip.Op(8 * s).State(), kEnvReverb);
  // Channel 0 with no operator bits set, so the write leaves the channel keyed off.
  chip.Reg(0x08, 0);  // any write triggers a fresh prepare sweep
  chip.Step();
  EXPECT_EQ(chip.core.GetEngine().ActiveChannels() & 1, 0u);
  // An inactive channel must wake again on key-on.
  chip.core.KeyOnOff(0, 0xF);
  chip.Step();
  EXPECT_NE(chip.core.GetEngine().ActiveChannels() & 1, 0u);
}

}  // namespace
}  // namespace qrvn::opz_test
