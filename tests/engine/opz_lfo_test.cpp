#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "opz_test_support.h"

namespace qrvn::opz_test {
namespace {

uint32_t Am(int16_t e) { return static_cast<uint16_t>(e) & 0xFF; }
int32_t Pm(int16_t e) { return static_cast<int8_t>(static_cast<uint16_t>(e) >> 8); }

TEST(OpzLfo, WaveformTableEntries) {
  TestChip chip;
  const auto& t = chip.Regs().mLfoTables;
  struct Case {
    uint32_t w, i, am;
    int32_t pm;
  };
  const Case cases[] = {
      {0, 0, 255, 0},    {0, 127, 128, 127},  {0, 128, 127, -127}, {0, 255, 0, 0},
      {1, 0, 255, 127},  {1, 127, 255, 127},  {1, 128, 0, -127},   {1, 255, 0, -127},
      {2, 0, 254, 1},    {2, 1, 252, 3},      {2, 63, 128, 127},   {2, 64, 126, 126},
      {2, 127, 0, 0},    {2, 128, 0, -1},     {2, 191, 126, -127}, {2, 192, 128, -126},
      {2, 254, 252, -2}, {2, 255, 254, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Am(t[c.w][c.i]), c.am) << "waveform " << c.w << " entry " << c.i;
    EXPECT_EQ(Pm(t[c.w][c.i]), c.pm) << "waveform " << c.w << " entry " << c.i;
  }
  // The tables survive a reset.
  const auto before = t;
  chip.core.Reset();
  EXPECT_EQ(chip.Regs().mLfoTables, before);
}

TEST(OpzLfo, PhaseOverride) {
  // Depths 127: fine AM = 127 x AM byte, PM = 127 x PM byte / 128.
  struct Case {
    uint32_t lfo;
    uint8_t waveform, amPhase, pmPhase;
    uint32_t am;
    int32_t pm;
  };
  const Case cases[] = {
      {0, 3, 200, 200, 200, 55},     // noise waveform: AM = the phase, PM = 255 - t
      {0, 3, 17, 100, 17, -100},     // PM = -t below 128
      {1, 3, 200, 200, 200, 55},
      {0, 0, 10, 200, 245, -55},     // saw entries
      {1, 1, 130, 5, 0, 127},        // square entries
      {1, 2, 0, 192, 254, -126},     // triangle entries
  };
  for (const Case& c : cases) {
    TestChip chip;
    chip.Reg(0x1B, static_cast<uint8_t>(c.waveform << (2 * c.lfo)));
    chip.Reg(c.lfo == 0 ? 0x19 : 0x17, 127);
    chip.Reg(c.lfo == 0 ? 0x19 : 0x17, 0x80 | 127);
    chip.Reg(0x18, 0xF7);  // both LFOs running fast: the override wins
    chip.Reg(0x16, 0xF7);
    chip.core.SetLfoPhase(c.lfo, true, c.amPhase, c.pmPhase);
    for (int i = 0; i < 3; ++i) {
      const uint32_t pmWord = chip.Regs().ClockNoiseAndLfo();
      EXPECT_EQ(chip.Regs().mLfoAmFine[c.lfo], 127 * c.am) << "lfo " << c.lfo << " waveform " << int(c.waveform);
      EXPECT_EQ(chip.Regs().mLfoAm[c.lfo], (127 * c.am) >> 7);
      const int32_t pm = static_cast<int8_t>((pmWord >> (8 * c.lfo)) & 0xFF);
      EXPECT_EQ(pm, 127 * c.pm / 128) << "lfo " << c.lfo << " waveform " << int(c.waveform);
      EXPECT_EQ((pmWord >> (8 * (1 - c.lfo))) & 0xFF, 0u) << "the other LFO has no depth";
    }
  }
}

TEST(OpzLfo, RunningCounterAndPosition) {
  // LFO 1 rate 0x23 adds 19 << 2 per sample; LFO 2 rate 0xF0 adds 16 << 15
  // (one table position every 8 samples). Saw AM = 255 - position.
  TestChip chip;
  chip.Reg(0x18, 0x23);
  chip.Reg(0x16, 0xF0);
  chip.Reg(0x17, 100);
  chip.Render(100);
  EXPECT_EQ(chip.core.LfoCounter(0), 7600u);
  EXPECT_EQ(chip.core.LfoCounter(1), 100u * 524288u);
  EXPECT_EQ(chip.Regs().mLfoAmFine[1], 100u * (255 - 12));
  chip.Render(1948);  // 2048 samples: position 256 wraps to 0
  EXPECT_EQ(chip.Regs().mLfoAmFine[1], 100u * 255);
}

TEST(OpzLfo, KeySyncResetsCounters) {
  struct Case {
    uint8_t reg1B;
    uint32_t mask;
    bool lfo1Zero, lfo2Zero;
  };
  const Case cases[] = {
      {0x10, 0xF, true, false},
      {0x20, 0x1, false, true},
      {0x30, 0x8, true, true},
      {0x30, 0x0, false, false},  // key-off never syncs
      {0x00, 0xF, false, false},
  };
  for (const Case& c : cases) {
    TestChip chip;
    chip.Reg(0x18, 0x45);
    chip.Reg(0x16, 0x37);
    chip.Reg(0x1B, c.reg1B);
    chip.Render(50);
    ASSERT_NE(chip.core.LfoCounter(0), 0u);
    ASSERT_NE(chip.core.LfoCounter(1), 0u);
    chip.core.KeyOnOff(3, c.mask);
    EXPECT_EQ(chip.core.LfoCounter(0) == 0, c.lfo1Zero) << "0x1B " << int(c.reg1B) << " mask " << c.mask;
    EXPECT_EQ(chip.core.LfoCounter(1) == 0, c.lfo2Zero) << "0x1B " << int(c.reg1B) << " mask " << c.mask;
  }
}

TEST(OpzNoise, LfsrAndNoiseState) {
  TestChip chip;
  opz::Registers& r = chip.Regs();
  EXPECT_EQ(r.mNoiseLfsr, 1u);
  r.ClockNoiseAndLfo();
  EXPECT_EQ(r.mNoiseLfsr, 7u);
  r.ClockNoiseAndLfo();
  EXPECT_EQ(r.mNoiseLfsr, 31u);

  // Frequency 0: the state follows bit 17 at every step.
  uint32_t ones = 0;
  for (int i = 0; i < 20000; ++i) {
    r.ClockNoiseAndLfo();
    ASSERT_EQ(r.mNoiseState, (r.mNoiseLfsr >> 17) & 1) << i;
    ones += r.mNoiseState;
  }
  EXPECT_GT(ones, 8000u);
  EXPECT_LT(ones, 12000u);
}

TEST(OpzNoise, FrequencyDividesStateUpdates) {
  // Frequency 31: one update every 32 LFSR steps, i.e. every 16 samples.
  TestChip chip;
  chip.Reg(0x0F, 31);
  opz::Registers& r = chip.Regs();
  int updates = 0;
  for (int i = 0; i < 1600; ++i) {
    const uint8_t counterBefore = r.mNoiseCounter;
    r.ClockNoiseAndLfo();
    if (r.mNoiseCounter < counterBefore || (counterBefore == 31)) ++updates;
  }
  EXPECT_EQ(updates, 100);
}

TEST(OpzNoise, NoiseLfoTableFillsAheadOfThePosition) {
  TestChip chip;
  chip.Reg(0x1B, 0x03);
  chip.Reg(0x18, 0xF0);  // one position every 8 samples
  chip.Reg(0x19, 127);
  opz::Registers& r = chip.Regs();
  for (int i = 0; i < 300; ++i) {
    r.ClockNoiseAndLfo();
    const uint32_t p = (r.mLfoCounter[0] >> 22) & 0xFF;
    const uint32_t b = (r.mNoiseLfsr >> 17) & 0xFF;
    ASSERT_EQ(static_cast<uint16_t>(r.mNoiseLfoTable[(p + 1) & 0xFF]), b | (b << 8));
    ASSERT_EQ(r.mLfoAmFine[0], 127u * (static_cast<uint16_t>(r.mNoiseLfoTable[p]) & 0xFF));
  }
}

// A run of n clocks at once (as silence advances a chip) leaves exactly the
// state n single clocks leave: counters, noise register and bit, and the
// noise waveform's entries, at slow and fast LFO rates (positions held for
// long runs or moving every sample), with the noise sampled at every step
// or divided.
TEST(OpzNoise, RunOfClocksEqualsSingleClocks) {
  struct Case {
    uint8_t rate1, rate2, noise;
  };
  constexpr Case kCases[] = {{0x00, 0x00, 0x00}, {0x45, 0x12, 0x00}, {0xA3, 0x96, 0x00},
                             {0xF0, 0x07, 0x00}, {0xFF, 0xFF, 0x00}, {0x45, 0xA3, 0x05}};
  constexpr uint32_t kRuns[] = {1, 2, 7, 13, 300, 5000, 6};
  for (const Case& c : kCases) {
    TestChip a;
    TestChip b;
    for (TestChip* chip : {&a, &b}) {
      chip->Reg(0x18, c.rate1);
      chip->Reg(0x16, c.rate2);
      chip->Reg(0x0F, c.noise);
      chip->Regs().mLfoCounter = {0x3FFFF0u, 0xFFFFFF00u};  // near a position and a wrap
    }
    for (const uint32_t n : kRuns) {
      a.Regs().ClockNoiseAndLfoCounters(n);
      for (uint32_t i = 0; i < n; ++i) b.Regs().ClockNoiseAndLfo();
      const opz::Registers& ra = a.Regs();
      const opz::Registers& rb = b.Regs();
      ASSERT_EQ(ra.mLfoCounter, rb.mLfoCounter) << int{c.rate1} << " run " << n;
      ASSERT_EQ(ra.mNoiseLfsr, rb.mNoiseLfsr) << int{c.rate1} << " run " << n;
      ASSERT_EQ(ra.mNoiseCounter, rb.mNoiseCounter) << int{c.rate1} << " run " << n;
      ASSERT_EQ(ra.mNoiseState, rb.mNoiseState) << int{c.rate1} << " run " << n;
      ASSERT_EQ(ra.mNoiseLfoTable, rb.mNoiseLfoTable) << int{c.rate1} << " run " << n;
    }
  }
}

// A chip that took another's LFO state and then fell behind it must not be
// taken to clock alike, nor keep its old noise waveform at the next copy,
// when everything but the noise waveform's entries agrees again: whichever
// clock wrote those entries. (Chips clocked alike share one run, so a stale
// table would play the wrong noise waveform.)
TEST(OpzNoise, SharedClockSeesTheNoiseTableWrittenSinceTheCopy) {
  const std::pair<const char*, std::function<void(opz::Registers&)>> kClocks[] = {
      {"single clocks", [](opz::Registers& r) { for (int i = 0; i < 40; ++i) r.ClockNoiseAndLfo(); }},
      {"counters", [](opz::Registers& r) { r.ClockNoiseAndLfoCounters(40); }},
      {"run", [](opz::Registers& r) {
         opz::LfoSample out[40];
         r.ClockNoiseAndLfoRun(out, 40);
       }}};
  for (const auto& [name, clock] : kClocks) {
    TestChip a;
    TestChip b;
    for (TestChip* chip : {&a, &b}) {
      chip->Reg(0x1B, 0x03);  // LFO 1 plays the noise waveform
      chip->Reg(0x18, 0xF0);  // one position every 8 samples
      chip->Reg(0x19, 127);
    }
    opz::Registers& ra = a.Regs();
    opz::Registers& rb = b.Regs();
    clock(ra);
    rb.CopyLfoState(ra);
    ASSERT_TRUE(rb.SameLfoClock(ra)) << name;
    clock(ra);
    ASSERT_NE(ra.mNoiseLfoTable, rb.mNoiseLfoTable) << name;
    // Everything else as the leader has it now.
    rb.mLfoCounter = ra.mLfoCounter;
    rb.mNoiseLfsr = ra.mNoiseLfsr;
    rb.mNoiseCounter = ra.mNoiseCounter;
    rb.mNoiseState = ra.mNoiseState;
    EXPECT_FALSE(rb.SameLfoClock(ra)) << name;
    rb.CopyLfoState(ra);
    EXPECT_EQ(rb.mNoiseLfoTable, ra.mNoiseLfoTable) << name;
    EXPECT_TRUE(rb.SameLfoClock(ra)) << name;
  }
}

// A run of samples clocked ahead (as the sample loop reads them) holds for
// each sample the AM and PM values and, while the noise is on, the noise bit
// that single clocks give, and ends in their state: with every depth at 0
// (the values are 0 wherever the LFOs stand) with the noise on and off, with
// an AM or a PM depth alone, and with an LFO playing the noise waveform.
TEST(OpzNoise, RunOfSamplesEqualsSingleClocks) {
  struct Case {
    uint8_t noise, amDepth1, pmDepth1, amDepth2, pmDepth2, waves;
  };
  constexpr Case kCases[] = {
      {0x00, 0, 0, 0, 0, 0x00},  {0x83, 0, 0, 0, 0, 0x0F}, {0x00, 0, 0, 0, 0, 0x0F}, {0x00, 40, 0, 0, 0, 0x02},
      {0x00, 0, 0, 0, 20, 0x04}, {0x05, 0, 30, 0, 0, 0x03}, {0x9F, 9, 9, 9, 9, 0x0F},
  };
  constexpr uint32_t kRuns[] = {1, 2, 7, 256, 13, 200};
  for (const Case& c : kCases) {
    TestChip a;
    TestChip b;
    TestChip d;  // runs without filling a held run
    for (TestChip* chip : {&a, &b, &d}) {
      chip->Reg(0x18, 0xC7);
      chip->Reg(0x16, 0xB2);
      chip->Reg(0x0F, c.noise);
      chip->Reg(0x19, c.amDepth1);
      chip->Reg(0x19, static_cast<uint8_t>(0x80 | c.pmDepth1));
      chip->Reg(0x17, c.amDepth2);
      chip->Reg(0x17, static_cast<uint8_t>(0x80 | c.pmDepth2));
      chip->Reg(0x1B, c.waves);
      chip->Regs().mLfoCounter = {0x3FFFF0u, 0xFFFFFF00u};
      // Values a run with every depth at 0 must overwrite.
      chip->Regs().mLfoAmFine = {0x1234, 0x4321};
    }
    const bool noiseOn = (c.noise & 0x80) != 0;
    const bool flat = !noiseOn && (c.amDepth1 | c.pmDepth1 | c.amDepth2 | c.pmDepth2) == 0;
    for (const uint32_t n : kRuns) {
      std::vector<opz::LfoSample> run(n);
      std::vector<opz::LfoSample> lean(n);
      ASSERT_EQ(a.Regs().ClockNoiseAndLfoRun(run.data(), n), flat) << int{c.noise} << " run " << n;
      const bool held = d.Regs().ClockNoiseAndLfoRun(lean.data(), n, false);
      ASSERT_EQ(held, flat) << int{c.noise} << " run " << n;
      for (uint32_t i = 0; i < n; ++i) {
        opz::Registers& rb = b.Regs();
        const uint32_t pm = rb.ClockNoiseAndLfo();
        const uint32_t amFine = rb.mLfoAmFine[0] | (static_cast<uint32_t>(rb.mLfoAmFine[1]) << 16);
        ASSERT_EQ(run[i].pmWord, pm) << int{c.noise} << " run " << n << " sample " << i;
        ASSERT_EQ(run[i].amFine, amFine) << int{c.noise} << " run " << n << " sample " << i;
        const opz::LfoSample& e = held ? lean[0] : lean[i];
        ASSERT_EQ(e.pmWord, pm) << int{c.noise} << " run " << n << " sample " << i;
        ASSERT_EQ(e.amFine, amFine) << int{c.noise} << " run " << n << " sample " << i;
        if (noiseOn) {
          ASSERT_EQ(run[i].noiseState, rb.mNoiseState) << int{c.noise} << " run " << n << " sample " << i;
        }
      }
      const opz::Registers& ra = a.Regs();
      const opz::Registers& rb = b.Regs();
      ASSERT_EQ(ra.mLfoCounter, rb.mLfoCounter) << int{c.noise} << " run " << n;
      ASSERT_EQ(ra.mNoiseLfsr, rb.mNoiseLfsr) << int{c.noise} << " run " << n;
      ASSERT_EQ(ra.mNoiseCounter, rb.mNoiseCounter) << int{c.noise} << " run " << n;
      ASSERT_EQ(ra.mNoiseState, rb.mNoiseState) << int{c.noise} << " run " << n;
      ASSERT_EQ(ra.mNoiseLfoTable, rb.mNoiseLfoTable) << int{c.noise} << " run " << n;
      ASSERT_EQ(ra.mLfoAm, rb.mLfoAm) << int{c.noise} << " run " << n;
      ASSERT_EQ(ra.mLfoAmFine, rb.mLfoAmFine) << int{c.noise} << " run " << n;
      ASSERT_EQ(d.Regs().mNoiseLfoTable, rb.mNoiseLfoTable) << int{c.noise} << " run " << n;
      ASSERT_EQ(d.Regs().mLfoCounter, rb.mLfoCounter) << int{c.noise} << " run " << n;
    }
  }
}

TEST(OpzNoise, NoiseOperatorOutput) {
  // Channel 7's O4 plays its level with the noise sign: level 0 gives
  // +-2046 before the DAC (2044 and -2048 after it).
  struct Case {
    uint8_t totalLevel;
    int32_t positive, negative;
  };
  const Case cases[] = {{0, 2044, -2048}, {32, 1532, -1536}};
  for (const Case& c : cases) {
    TestChip chip;
    chip.Reg(0x0F, 0x80);
    chip.Reg(0x27, 0x80);  // right on too, algorithm 0
    chip.FullLevelOperator(3, 7);
    chip.Reg(0x60 + 0x1F, c.totalLevel);
    chip.core.KeyOnOff(7, 0x8);
    chip.Render(8);
    int seen[2] = {0, 0};
    for (int i = 0; i < 2000; ++i) {
      int32_t frame[2];
      chip.core.Generate(frame, 1);
      const bool negative = (chip.Regs().mNoiseState & 1) != 0;
      ASSERT_EQ(frame[0], negative ? c.negative : c.positive) << "tl " << int(c.totalLevel);
      ASSERT_EQ(frame[1], frame[0]);
      ++seen[negative ? 1 : 0];
    }
    EXPECT_GT(seen[0], 500);
    EXPECT_GT(seen[1], 500);
  }
}

}  // namespace
}  // namespace qrvn::opz_test
