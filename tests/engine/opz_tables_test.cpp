/*
 * Checks the lookup tables and the small functions around them against fixed numbers and formulas.
 * LookupPhaseStep picks an entry of the phase table and shifts it down by octave, while the
 * waveform and gain tables come from one shared object returned by GetOpzTables. DacRound and
 * RoundChannelSum are tested as plain functions of their input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/opz_engine.h"
#include "engine/opz_tables.h"

namespace qrvn::opz {
namespace {

TEST(OpzTables, PhaseTableGoldenEntries) {
  EXPECT_EQ(kPhaseTable[0], 41568u);
  EXPECT_EQ(kPhaseTable[512], 65984u);
  EXPECT_EQ(kPhaseTable[767], 82976u);
  const uint32_t semitoneStarts[12] = {41568, 44032, 46656, 49440, 52384, 55488,
                                       58784, 62272, 65984, 69920, 74080, 78464};
  for (uint32_t s = 0; s < 12; ++s) EXPECT_EQ(kPhaseTable[s * 64], semitoneStarts[s]) << "semitone " << s;
  for (uint32_t i = 0; i < kPhaseTableSize; ++i) {
    // Multiples of 32 survive a right shift by five without loss, so blocks 2 to 7 get exact
    // steps; block 0 shifts by seven and 41568 becomes 324.
    EXPECT_EQ(kPhaseTable[i] % 32, 0u) << i;
    if (i > 0) {
      EXPECT_GE(kPhaseTable[i], kPhaseTable[i - 1]) << i;
    }
  }
}

TEST(OpzTables, WaveformSecondHalvesHoldTheSmallPositiveValue) {
  const OpzTables& t = GetOpzTables();
  const float f = static_cast<float>(std::sin(0.0007669903939428206));
  ASSERT_GT(f, 0.0f);
  for (uint32_t w = 2; w < 8; ++w) {
    for (uint32_t i = 4096; i < 8192; ++i) {
      ASSERT_EQ(t.Waveform(w)[i], f) << "waveform " << w << " entry " << i;
    }
  }
  // Waveforms 0 and 1 keep the full cycle: negative in the second half.
  EXPECT_LT(t.Waveform(0)[6144], -0.99f);
  EXPECT_LT(t.Waveform(1)[6144], -0.99f);
}

TEST(OpzTables, WaveformFirstHalves) {
  const OpzTables& t = GetOpzTables();
  const double pi = 3.14159265358979323846;
  const double f = std::sin(0.0007669903939428206);
  struct Case {
    uint32_t w, i;
    double expected;
  };
  // Entries are taken at the middle of their step, so entry 0 is not zero. Its square, about
  // 1.5e-7, lies below f, which is why waveform 1 holds f there.
  auto s = [&](uint32_t i) { return std::sin((i + 0.5) * 2 * pi / 8192); };
  // Double-speed waveforms take every second sine entry: entry 3000 reads s(6000), negative in
  // waveform 4 and folded to s(1904) in waveform 6.
  const Case cases[] = {
      {0, 2048, s(2048)},           // sine peak region
      {1, 0, f},                    // squared sine floors at f
      {1, 2048, s(2048) * s(2048)},
      {1, 6000, -s(6000) * s(6000)},
      {2, 1000, s(1000)},           // half sine
      {3, 1000, s(1000) * s(1000)},
      {4, 1500, s(3000)},           // double-speed sine, both signs
      {4, 3000, s(6000)},
      {5, 3000, -s(6000) * s(6000)},
      {6, 3000, s(6000 % 4096)},    // double-speed rectified
      {7, 1000, s(2000) * s(2000)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.Waveform(c.w)[c.i], static_cast<float>(c.expected)) << "waveform " << c.w << " entry " << c.i;
  }
}

TEST(OpzTables, GainTable) {
  // Entry i stands for i + 1 steps of 1/256 halving, so 255 is one halving and 511 is two; from
  // 3328 on the checked entries are exactly 0.
  const float* g = GetOpzTables().Gain();
  EXPECT_EQ(g[0], static_cast<float>(std::exp2(-1.0 / 256)));
  EXPECT_EQ(g[255], 0.5f);
  EXPECT_EQ(g[511], 0.25f);
  EXPECT_GT(g[3327], 0.0f);
  EXPECT_EQ(g[3328], 0.0f);
  EXPECT_EQ(g[4095], 0.0f);
}

TEST(OpzTablesThreadSafety, ConcurrentFirstUseSeesOneTable) {
  std::vector<const OpzTables*> seen(8, nullptr);
  std::vector<float> sums(8, 0.0f);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread writes its own element of vectors sized beforehand, so no lock is needed; i is
    // captured by value because the loop changes it.
    threads.emplace_back([&, i] {
      const OpzTables& t = GetOpzTables();
      seen[i] = &t;
      sums[i] = t.Waveform(0)[2048] + t.Gain()[100];
    });
  }
  for (auto& th : threads) th.join();
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(sums[i], sums[0]);
  }
}

TEST(OpzTables, PhaseStepLookup) {
  auto bf = [](uint32_t block, uint32_t code, uint32_t fraction) { return (block << 10) | (code << 6) | fraction; };
  struct Case {
    uint32_t blockFreq;
    int32_t delta;
    uint32_t expected;
  };
  // Note code 10 is semitone 8, so its index is 8 x 64 = 512. Fraction and delta are added to the
  // index, a carry of 768 moves up one block, and block b shifts the entry right by 7 - b.
  const Case cases[] = {
      {bf(7, 0, 0), 0, 41568},                // T[0] at the top block
      {bf(4, 10, 0), 0, 65984 >> 3},          // key code 0x4A: the 440 Hz region
      {bf(7, 15, 63), 0, 82976 >> 0},         // code 15 carries into the next block: above range
      {bf(0, 0, 0), -1, 324},                 // below block 0
      {bf(3, 0, 0), -1, 82976 >> 5},          // borrow from the block below
      {bf(3, 0, 0), 768, 41568 >> 3},         // one-octave carry
      {bf(3, 0, 0), 1536, 41568 >> 2},        // two-octave carry
      {bf(6, 0, 0), 1536, 82976},             // carry past block 7
      {bf(3, 15, 63), 608, 76096 >> 3},       // code 15 fraction 63 + detune 2 at 3: e = 1439 -> 671
      // Deep PM on both LFOs: still outside the table after the carries.
      {bf(3, 0, 0), -1008, 41568 >> 5},       // e = -240 after +768: clamped to T[0]
      {bf(4, 15, 63), 608 + 1008, 82976 >> 1},  // e = 911 after -1536: clamped to T[767]
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookupPhaseStep(c.blockFreq, c.delta), c.expected)
        << "blockFreq " << c.blockFreq << " delta " << c.delta;
  }
}

TEST(OpzTables, DetuneAndIncrementTables) {
  EXPECT_EQ(DetuneOffset(0, 0), 0);
  EXPECT_EQ(DetuneOffset(4, 1), 1);
  EXPECT_EQ(DetuneOffset(18, 3), 9);
  EXPECT_EQ(DetuneOffset(31, 3), 22);
  struct Case {
    uint32_t rate, phase, inc;
  };
  // The listed steps are 0 or 1 up to rate 48, then grow: 49 reaches 2, 53 reaches 4 and 57
  // reaches 8.
  const Case cases[] = {{0, 3, 0}, {2, 0, 0}, {2, 1, 1}, {6, 4, 0}, {6, 5, 1}, {12, 1, 1},
                        {13, 2, 0}, {13, 3, 1}, {15, 7, 1}, {15, 0, 0}, {48, 0, 1}, {49, 3, 2}, {53, 0, 2},
                        {53, 3, 4}, {57, 0, 4}, {57, 7, 8}, {59, 0, 4}, {63, 5, 8}};
  for (const Case& c : cases) EXPECT_EQ(EnvelopeIncrement(c.rate, c.phase), c.inc) << c.rate << "/" << c.phase;
}

TEST(OpzOutput, DacRounding) {
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 0},       {511, 511},       {513, 512},   {1027, 1024},   {-1, -1},      {-513, -514},
      {-512, -512}, {40000, 32767},   {-40000, -32768}, {32767, 32704}, {-32768, -32768},
      {32700, 32704 - 64}, {-300, -300},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(DacRound(in), out) << in;
}

// Every value a chip's sum can take, and the extremes, against the rule
// written out step by step.
TEST(OpzOutput, DacRoundingMatchesTheRuleEverywhere) {
  const auto rule = [](int32_t v) -> int32_t {
    if (v < -32768) return -32768;
    if (v > 32767) return 32767;
    // Inverting maps -512 to 511 and -513 to 512, so both signs change step size at matching
    // places; unlike negation it also works for INT32_MIN.
    const uint32_t s = v >= 0 ? static_cast<uint32_t>(v) : ~static_cast<uint32_t>(v);
    int32_t m = 0;
    for (int32_t b = 0; b < 32; ++b) {
      if ((s >> b) & 1) m = b;
    }
    // Keeps the top bit and the eight below it: 1027 has m = 10, so two bits are cleared and 1024
    // remains.
    const int32_t clear = m > 8 ? m - 8 : 0;
    return static_cast<int32_t>(static_cast<uint32_t>(v) & ~((1u << clear) - 1u));
  };
  // Eight channels limited to 16 bits sum to at most 262144 in size, which this range covers.
  for (int32_t v = -300000; v <= 300000; ++v) ASSERT_EQ(DacRound(v), rule(v)) << v;
  for (const int32_t v : {INT32_MIN, INT32_MIN + 1, -(1 << 20), 1 << 20, INT32_MAX - 1, INT32_MAX}) {
    EXPECT_EQ(DacRound(v), rule(v)) << v;
  }
}

TEST(OpzOutput, ChannelSumRoundsHalvesAwayFromZero) {
  // Sums are divided by 4: 6 gives 1.5 and rounds to 2, while 5 gives 1.25 and rounds to 1. 131071
  // would round to 32768 and is held at 32767.
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 0}, {1, 0}, {-1, 0}, {2, 1}, {-2, -1}, {5, 1}, {6, 2}, {-6, -2}, {131071, 32767}, {131072, 32767},
      {-131072, -32768}, {-200000, -32768},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RoundChannelSum(in), out) << in;
}

}  // namespace
}  // namespace qrvn::opz
