#include "engine/lfo_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/opz_chip_bank.h"
#include "engine/voice_mapping.h"

namespace qrvn {
namespace {

struct Rig {
  std::unique_ptr<OpzChipBank> bank = std::make_unique<OpzChipBank>();
  VoiceParams voice = kInitVoiceParams;
  LfoDriver lfo{bank.get(), &voice};

  const opz::LfoPhaseOverride& Override(int chip, int lfo_ = 0) const {
    return bank->Chip(chip).Core().GetEngine().GetRegisters().mLfoOverride[static_cast<std::size_t>(lfo_)];
  }
};

TEST(LfoDriver, StepShiftAndRateNibble) {
  Rig rig;
  rig.voice[kVpLfoSpeed] = 0;
  EXPECT_EQ(rig.lfo.StepShift(), 18);  // 262144 samples per step
  EXPECT_EQ(rig.lfo.CurrentRateNibble(), 0);
  rig.voice[kVpLfoSpeed] = 36;  // SPEED 208 = 0xD0
  EXPECT_EQ(rig.lfo.StepShift(), 5);
  EXPECT_EQ(rig.lfo.CurrentRateNibble(), 0);
  rig.voice[kVpLfoSpeed] = 99;  // SPEED 255
  EXPECT_EQ(rig.lfo.StepShift(), 3);
  EXPECT_EQ(rig.lfo.CurrentRateNibble(), 15);

  rig.voice[kVpLfoWave] = 3;  // sample and hold: linear speed mapping
  EXPECT_TRUE(rig.lfo.SampleAndHold());
  rig.voice[kVpLfoSpeed] = 99;
  EXPECT_EQ(rig.lfo.StepShift(), 3);
  EXPECT_EQ(rig.lfo.CurrentRateNibble(), 15);
  rig.voice[kVpLfoSpeed] = 0;
  EXPECT_EQ(rig.lfo.StepShift(), 18);
  rig.voice[kVpLfoSpeed] = 50;  // 33000 >> 12 = 8, (33000 >> 8) & 15 = 0
  EXPECT_EQ(rig.lfo.StepShift(), 10);
  EXPECT_EQ(rig.lfo.CurrentRateNibble(), 0);
}

TEST(LfoDriver, RateNibbleAddsExactlyThatManyExtraSteps) {
  Rig rig;
  for (int nibble = 0; nibble < 16; ++nibble) {
    int total = 0;
    for (int k = 0; k < 16; ++k) {
      const uint8_t next = rig.lfo.NextValue(false, static_cast<uint8_t>(k), nibble, 0, 0, 0, 200);
      const int drop = 200 - next;
      EXPECT_TRUE(drop == 1 || drop == 2);
      if (nibble == 0) {
        EXPECT_EQ(drop, 1);
      }
      total += drop;
    }
    EXPECT_EQ(total, 16 + nibble) << "nibble " << nibble;
  }
  // wraps as a byte
  EXPECT_EQ(rig.lfo.NextValue(false, 1, 0, 0, 0, 0, 0), 255);
}

TEST(LfoDriver, RandomSource) {
  EXPECT_EQ(LfoDriver::ShiftLfsr(0), 0x10000u);
  EXPECT_EQ(LfoDriver::ShiftLfsr(0x10000u), 0x18000u);
  EXPECT_EQ(LfoDriver::ShiftLfsr(0x9u), 0x10004u);  // bits 0 and 3 set: feedback 1
  uint32_t lfsr = 0, held = 0;
  uint8_t counter = 0;
  for (int i = 0; i < 15; ++i) LfoDriver::ClockRandom(lfsr, held, counter);
  EXPECT_EQ(held, 0u);
  LfoDriver::ClockRandom(lfsr, held, counter);
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(held, lfsr);  // latched when the 4-bit counter wraps
}

TEST(LfoDriver, RandomSourceOverManySamplesEqualsOneSampleAtATime) {
  // Whole sub-blocks are clocked at once; the register, the held value and
  // the counter must come out as from that many single samples, whatever
  // the counter's start, across wraps and register fills.
  const uint32_t starts[] = {0u, 0x1FFFFu, 0x12345u, 0x00009u, 0x10000u};
  for (uint32_t start : starts) {
    for (uint32_t counterStart = 0; counterStart < 16; ++counterStart) {
      for (uint32_t count : {0u, 1u, 5u, 13u, 14u, 15u, 16u, 17u, 28u, 31u, 32u, 47u, 584u, 1000u}) {
        uint32_t lfsr = start, held = 0xABCDu;
        auto counter = static_cast<uint8_t>(counterStart);
        for (uint32_t i = 0; i < count; ++i) LfoDriver::ClockRandom(lfsr, held, counter);
        uint32_t fastLfsr = start, fastHeld = 0xABCDu;
        auto fastCounter = static_cast<uint8_t>(counterStart);
        LfoDriver::ClockRandom(fastLfsr, fastHeld, fastCounter, count);
        ASSERT_EQ(fastLfsr, lfsr) << start << " counter " << counterStart << " count " << count;
        ASSERT_EQ(fastHeld, held) << start << " counter " << counterStart << " count " << count;
        ASSERT_EQ(fastCounter, counter) << start << " counter " << counterStart << " count " << count;
      }
    }
  }
}

TEST(LfoDriver, StepsAppliesPhaseAndLooksAheadFiveSamples) {
  Rig rig;
  rig.bank->SetActiveChipCount(3);
  rig.voice[kVpLfoSpeed] = 36;  // 32 samples per step, nibble 0
  rig.lfo.Restart();
  EXPECT_EQ(rig.Override(2).enabled, 1);
  EXPECT_EQ(rig.Override(2).amPhase, 0);  // value 255 -> phase 0

  EXPECT_EQ(rig.lfo.SubBlockLimit(), 27);  // stops 5 samples before the step
  rig.lfo.Advance(27);
  EXPECT_FALSE(rig.lfo.Stepped());
  EXPECT_EQ(rig.lfo.SubBlockLimit(), 5);  // lookahead ran now
  EXPECT_TRUE(rig.lfo.LookaheadDone());
  for (int chip = 0; chip < 3; ++chip) {
    EXPECT_EQ(rig.Override(chip).amPhase, 1);  // AM moves first
    EXPECT_EQ(rig.Override(chip).pmPhase, 0);
  }
  EXPECT_EQ(rig.Override(3).enabled, 0);  // inactive chip untouched
  rig.lfo.Advance(5);
  EXPECT_TRUE(rig.lfo.Stepped());
  EXPECT_EQ(rig.lfo.Value(), 254);
  EXPECT_EQ(rig.Override(0).amPhase, 1);
  EXPECT_EQ(rig.Override(0).pmPhase, 1);  // value 254 applies phase 1

  // A step boundary 3 samples away: the lookahead runs and the sub-block is 3.
  rig.lfo.Advance(29);
  EXPECT_FALSE(rig.lfo.Stepped());
  EXPECT_EQ(rig.lfo.SubBlockLimit(), 3);
  rig.lfo.Advance(3);
  EXPECT_EQ(rig.lfo.Value(), 253);
}

// RunAhead stores, at their samples, exactly the positions a driver cut at
// every SubBlockLimit sets on the chips between the pieces, and ends in the
// same state; a capacity too small for the stretch only shortens it. Fast
// and slow LFOs, and sample-and-hold (which steps from its random source).
TEST(LfoDriver, RunAheadStoresWhatThePiecesSet) {
  struct Case {
    int speed, wave;
  };
  for (const Case c : {Case{99, 2}, Case{36, 0}, Case{70, 3}, Case{10, 1}}) {
    Rig pieces;
    Rig ahead;
    for (Rig* rig : {&pieces, &ahead}) {
      rig->bank->SetActiveChipCount(2);
      rig->voice[kVpLfoSpeed] = c.speed;
      rig->voice[kVpLfoWave] = c.wave;
      rig->lfo.SetChipLfo(1);
      rig->lfo.Restart();
    }
    for (const uint32_t capacity : {160u, 2u, 3u}) {
      SCOPED_TRACE(::testing::Message() << "speed " << c.speed << " wave " << c.wave << " capacity " << capacity);
      // The pieces: the chip's override after each one that changed it.
      std::vector<opz::LfoPhaseStep> expected;
      const auto note = [&](uint32_t at) {
        const opz::LfoPhaseOverride& o = pieces.Override(1, 1);
        if (expected.empty() || expected.back().amPhase != o.amPhase || expected.back().pmPhase != o.pmPhase) {
          expected.push_back(opz::LfoPhaseStep{at, 1, o.amPhase, o.pmPhase});
        }
      };
      std::vector<opz::LfoPhaseStep> got;
      // Both from the position they share now.
      expected.push_back(opz::LfoPhaseStep{0, 1, pieces.Override(1, 1).amPhase, pieces.Override(1, 1).pmPhase});
      got.push_back(expected.back());
      const int32_t total = 2000;
      for (int32_t at = 0; at < total;) {
        const int32_t n = std::min(pieces.lfo.SubBlockLimit(), total - at);
        note(static_cast<uint32_t>(at));
        pieces.lfo.Advance(n);
        at += n;
        note(static_cast<uint32_t>(at));
      }
      std::vector<opz::LfoPhaseStep> steps(capacity);
      for (int32_t at = 0; at < total;) {
        uint32_t count = 0;
        int32_t last = 0;
        const int32_t n = ahead.lfo.RunAhead(total - at, steps.data(), capacity, count, last);
        ASSERT_GE(n, 1);
        ASSERT_LE(count, capacity);
        for (uint32_t i = 0; i < count; ++i) {
          opz::LfoPhaseStep s = steps[i];
          ASSERT_LE(s.at, static_cast<uint32_t>(n));
          s.at += static_cast<uint32_t>(at);
          if (got.back().amPhase != s.amPhase || got.back().pmPhase != s.pmPhase) got.push_back(s);
        }
        at += n;
        // The render sets them all; the last piece's advance, after it, sets
        // the chips itself.
        ahead.bank->SetLfoSteps(steps.data(), count);
        ahead.bank->FinishLfoSteps();
        ahead.lfo.Advance(last);
        const opz::LfoPhaseOverride& o = ahead.Override(1, 1);
        if (got.back().amPhase != o.amPhase || got.back().pmPhase != o.pmPhase) {
          got.push_back(opz::LfoPhaseStep{static_cast<uint32_t>(at), 1, o.amPhase, o.pmPhase});
        }
      }
      EXPECT_GT(expected.size(), 2u);
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].at, expected[i].at) << i;
        EXPECT_EQ(got[i].lfo, 1) << i;
        EXPECT_EQ(got[i].amPhase, expected[i].amPhase) << i;
        EXPECT_EQ(got[i].pmPhase, expected[i].pmPhase) << i;
      }
      EXPECT_EQ(ahead.lfo.SampleCounter(), pieces.lfo.SampleCounter());
      EXPECT_EQ(ahead.lfo.Value(), pieces.lfo.Value());
      EXPECT_EQ(ahead.lfo.Lfsr(), pieces.lfo.Lfsr());
      EXPECT_EQ(ahead.lfo.LookaheadDone(), pieces.lfo.LookaheadDone());
    }
  }
}

TEST(LfoDriver, KeySyncRestartAndRestep) {
  Rig rig;
  rig.voice[kVpLfoSpeed] = 36;
  for (int i = 0; i < 6; ++i) {
    rig.lfo.Advance(rig.lfo.SubBlockLimit());
    rig.lfo.Advance(rig.lfo.SubBlockLimit());
  }
  EXPECT_EQ(rig.lfo.Value(), 255 - 6);
  EXPECT_EQ(rig.Override(0).pmPhase, 6);

  // Restep after a speed change keeps a stepped value and restarts the count.
  rig.voice[kVpLfoSpeed] = 99;
  rig.lfo.Restep();
  EXPECT_EQ(rig.lfo.Value(), 255 - 6);
  EXPECT_EQ(rig.lfo.SampleCounter(), static_cast<uint32_t>(rig.lfo.Counter() & 7));
  EXPECT_FALSE(rig.lfo.Stepped());

  rig.lfo.KeySync();
  EXPECT_EQ(rig.lfo.Value(), 255);
  EXPECT_EQ(rig.Override(0).amPhase, 0);
  EXPECT_EQ(rig.Override(0).pmPhase, 0);

  // No key sync for sample and hold.
  rig.voice[kVpLfoWave] = 3;
  rig.lfo.Advance(rig.lfo.SubBlockLimit());
  rig.lfo.Advance(rig.lfo.SubBlockLimit());
  const uint8_t v = rig.lfo.Value();
  rig.lfo.KeySync();
  EXPECT_EQ(rig.lfo.Value(), v);
  // Sample-and-hold phases are the value itself.
  rig.lfo.Restart();
  EXPECT_EQ(rig.Override(0).amPhase, v);
}

TEST(LfoDriver, SampleAndHoldTakesBitsOfTheHeldValue) {
  Rig rig;
  rig.voice[kVpLfoWave] = 3;
  const uint32_t held = 0x1ABCDu;
  // No advance (counter bit 3 clear, no extra step): bits 9..16 of the held value.
  EXPECT_EQ(rig.lfo.NextValue(true, 1, 0, 0, held, 0, 0), (held >> 9) & 0xFF);
  // Advance: the low two bits come from the value 16 shifts later.
  uint32_t x2 = held;
  for (int i = 0; i < 16; ++i) x2 = LfoDriver::ShiftLfsr(x2);
  EXPECT_EQ(rig.lfo.NextValue(true, 1, 0, 0, held, 8, 0), ((held >> 9) & 0xFC) | ((x2 >> 9) & 3));
  // Silent drivers write nothing.
  rig.lfo.SetSilent(true);
  rig.lfo.KeySync();
  rig.lfo.Restart();
  EXPECT_EQ(rig.Override(0).enabled, 0);
}

}  // namespace
}  // namespace qrvn
