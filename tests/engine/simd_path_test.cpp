// The chip core and the resampler have an SSE2, an AVX2 and an AVX-512
// path, and the chip core a scalar one too; all must produce the same
// samples bit for bit. (The model and hash tests check the active path
// against fixed values; CI also runs them with QRVN_SIMD=sse2, avx2 and
// scalar.)
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/simd_path_restore.h"
#include "engine/chip_rate_resampler.h"
#include "engine/opz_chip_core.h"
#include "engine/opz_engine.h"
#include "engine/simd_path.h"

namespace qrvn {
namespace {

bool HaveAvx2() {
  const SimdPath before = ActiveSimdPath();
  SelectSimdPath(SimdPath::kWide);
  const bool have = ActiveSimdPath() == SimdPath::kWide;
  SelectSimdPath(before);
  return have;
}

class PathRestorer {
public:
  ~PathRestorer() { SelectSimdPath(mBefore); }

private:
  SimdPath mBefore = ActiveSimdPath();
};

// A random but audible chip: every channel keyed, per-channel feedback
// levels (so the feedback shifts differ), noise on channel 7 in some
// scenarios, capture in others, register writes and keys between blocks.
// feedback false: every channel without feedback (O1 then takes no input
// from earlier samples). loud: every operator at total level 0, so the
// eight channels' sum overruns the DAC's range.
std::vector<int32_t> RenderChip(uint32_t seed, SimdPath path, bool feedback = true, bool loud = false, bool wide = false) {
  SelectSimdPath(path);
  SelectAvx512(wide);
  std::mt19937 rng(seed);
  opz::HostInterface host;
  OpzChipCore core(host);
  const auto reg = [&](uint8_t address, uint8_t data) {
    core.WriteAddress(address);
    core.WriteData(data);
  };
  for (uint32_t index = 0x20; index < 0x100; ++index) {
    uint8_t v = static_cast<uint8_t>(rng());
    if (index >= 0x60 && index < 0x80) v = static_cast<uint8_t>(loud ? 0 : v % 40);  // total level
    if (index >= 0x80 && index < 0xA0) v = static_cast<uint8_t>((v & 0xE0) | 31);  // fast attack
    if (index >= 0x20 && index < 0x28) v = static_cast<uint8_t>((v | 0xC0) & (feedback ? 0xFF : 0xC7));  // both on
    reg(static_cast<uint8_t>(index), v);
  }
  reg(0x0F, (seed & 1) != 0 ? 0x85 : 0x00);
  reg(0x17, static_cast<uint8_t>(0x80 | (rng() & 0x7F)));
  reg(0x18, static_cast<uint8_t>(rng()));
  core.SetCapture((seed & 2) != 0);
  for (uint32_t c = 0; c < 8; ++c) core.KeyOnOff(c, 15);
  std::vector<int32_t> all;
  std::vector<int32_t> out;
  for (int block = 0; block < 40; ++block) {
    if (rng() % 3 == 0) core.KeyOnOff(rng() % 8, rng() % 4 == 0 ? 0 : rng() & 15);
    if (rng() % 3 == 0) {
      reg(static_cast<uint8_t>(0x20 + rng() % 8), static_cast<uint8_t>((rng() | 0xC0) & (feedback ? 0xFF : 0xC7)));
    }
    const uint32_t count = 1 + rng() % 700;
    out.assign(2 * count, 0);
    core.Generate(out.data(), count);
    all.insert(all.end(), out.begin(), out.end());
    for (uint32_t c = 0; c < 8; ++c) all.push_back(core.CapturedOutput(c));
  }
  return all;
}

TEST(SimdPath, ChipCorePathsRenderTheSameSamples) {
  if (!HaveAvx2()) GTEST_SKIP() << "this processor lacks AVX2";
  PathRestorer restore;
  SelectSimdPath(SimdPath::kWide);
  const bool wideBefore = Avx512Active();
  SelectAvx512(true);
  const bool haveWide = Avx512Active();
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    // Seeds 9..16 without feedback, 17..24 without feedback and overrunning
    // the DAC.
    const bool feedback = seed <= 8;
    const bool loud = seed > 16;
    const std::vector<int32_t> sse2 = RenderChip(seed, SimdPath::kSse2, feedback, loud);
    const std::vector<int32_t> avx2 = RenderChip(seed, SimdPath::kWide, feedback, loud);
    ASSERT_EQ(sse2.size(), avx2.size());
    bool sounded = false;
    bool clipped = false;
    for (std::size_t i = 0; i < sse2.size(); ++i) {
      ASSERT_EQ(sse2[i], avx2[i]) << "seed " << seed << " value " << i;
      sounded = sounded || sse2[i] != 0;
      clipped = clipped || sse2[i] == 32767 || sse2[i] == -32768;
    }
    EXPECT_TRUE(sounded) << "seed " << seed;
    if (loud) {
      EXPECT_TRUE(clipped) << "seed " << seed;
    }
    // One chip alone at sixteen lanes (two operator stages per vector).
    if (haveWide) {
      const std::vector<int32_t> avx512 = RenderChip(seed, SimdPath::kWide, feedback, loud, true);
      ASSERT_TRUE(Avx512Active());
      ASSERT_EQ(sse2.size(), avx512.size());
      for (std::size_t i = 0; i < sse2.size(); ++i) ASSERT_EQ(sse2[i], avx512[i]) << "seed " << seed << " value " << i;
    }
  }
  SelectAvx512(wideBefore);
}

// The scalar kernel is the code every processor builds, run on vector
// processors only when chosen: it must render what the vector kernels
// render, here on every machine (SSE2 is the x86-64 baseline).
TEST(SimdPath, ScalarChipKernelRendersWhatTheVectorPathsRender) {
  PathRestorer restore;
  const bool wideBefore = Avx512Active();
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    const bool feedback = seed <= 8;
    const bool loud = seed > 16;
    const std::vector<int32_t> scalar = RenderChip(seed, SimdPath::kScalar, feedback, loud);
    ASSERT_EQ(ActiveSimdPath(), SimdPath::kScalar);
    EXPECT_FALSE(Avx512Active());
    const std::vector<int32_t> sse2 = RenderChip(seed, SimdPath::kSse2, feedback, loud);
    ASSERT_EQ(scalar.size(), sse2.size());
    bool sounded = false;
    for (std::size_t i = 0; i < scalar.size(); ++i) {
      ASSERT_EQ(scalar[i], sse2[i]) << "seed " << seed << " value " << i;
      sounded = sounded || scalar[i] != 0;
    }
    EXPECT_TRUE(sounded) << "seed " << seed;
  }
  SelectAvx512(wideBefore);
}

// Each path runs its own sample loop: the tests above compare kernels only
// if a path never falls back to a narrower one (as clang builds once did,
// silently, to SSE2).
TEST(SimdPath, EachPathRunsItsOwnChipKernel) {
  PathRestorer restore;
  const bool wideBefore = Avx512Active();
  struct Case {
    SimdPath path;
    bool wide;
    opz::ChipKernel one;      // one busy chip
    opz::ChipKernel several;  // chips computed together
  };
  const Case cases[] = {
      {SimdPath::kScalar, false, opz::ChipKernel::kScalar, opz::ChipKernel::kScalar},
      {SimdPath::kScalar, true, opz::ChipKernel::kScalar, opz::ChipKernel::kScalar},
      {SimdPath::kSse2, true, opz::ChipKernel::kSse2, opz::ChipKernel::kSse2},
      {SimdPath::kWide, false, opz::ChipKernel::kAvx2, opz::ChipKernel::kAvx2},
      {SimdPath::kWide, true, opz::ChipKernel::kAvx512Stages, opz::ChipKernel::kAvx512Pairs},
  };
  for (const Case& c : cases) {
    SelectSimdPath(c.path);
    SelectAvx512(c.wide);
    if (ActiveSimdPath() != c.path || Avx512Active() != (c.wide && c.path == SimdPath::kWide)) continue;  // not here
    EXPECT_EQ(opz::ActiveChipKernel(1), c.one) << SimdPathName(c.path) << c.wide;
    for (const uint32_t chips : {2u, 3u, 4u}) {
      EXPECT_EQ(opz::ActiveChipKernel(chips), c.several) << SimdPathName(c.path) << c.wide << chips;
    }
  }
  SelectAvx512(wideBefore);
}

// With `gaps`, most blocks end their sound at a random point and some are
// silent throughout (zeros of either sign), so the last sound falls
// anywhere inside a run of outputs and windows start and stop being summed
// mid-run.
std::vector<float> Resample(SimdPath path, bool wide, double hostRate, bool gaps = false) {
  SelectSimdPath(path);
  SelectAvx512(wide);
  ChipRateResampler resampler;
  resampler.Prepare(hostRate, 256);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> inL(static_cast<std::size_t>(resampler.GetFifoSize()));
  std::vector<float> inR(inL.size());
  std::vector<float> outL(256), outR(256);
  std::vector<float> all;
  for (int block = 0; block < (gaps ? 120 : 30); ++block) {
    const int32_t n = 1 + static_cast<int32_t>(rng() % 256);
    const int32_t need = resampler.GetInputFramesNeeded(n);
    const uint32_t kind = gaps ? rng() % 4 : 3;  // 0: silent, 1..2: sound then silence, 3: sound
    const int32_t soundEnd = kind == 0 ? 0 : kind == 3 ? need : static_cast<int32_t>(rng() % (need + 1));
    for (int32_t i = 0; i < need; ++i) {
      const bool sound = i < soundEnd;
      const float zero = (rng() & 1) != 0 ? -0.0f : 0.0f;
      inL[static_cast<std::size_t>(i)] = sound ? value(rng) : zero;
      inR[static_cast<std::size_t>(i)] = sound ? value(rng) : zero;
    }
    resampler.Process(inL.data(), inR.data(), need, outL.data(), outR.data(), n);
    all.insert(all.end(), outL.begin(), outL.begin() + n);
    all.insert(all.end(), outR.begin(), outR.begin() + n);
  }
  return all;
}

// The first sample whose bits differ, or the length. A NaN matches any NaN:
// which operand's NaN a sum keeps is the compiler's choice (it may swap the
// operands of an add), on either side of a stereo window alike.
std::size_t FirstUnlike(const std::vector<float>& a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return i;
  }
  return a.size();
}

// Both channels of one resampler fed `left` and `right` in the blocks given,
// one after the other.
std::vector<float> ResampleBlocks(const std::vector<float>& left, const std::vector<float>& right,
                                  const std::vector<int32_t>& blocks, bool rightSide) {
  ChipRateResampler resampler;
  resampler.Prepare(48000.0, 256);
  std::vector<float> outL(256), outR(256), out;
  std::size_t at = 0;
  for (const int32_t n : blocks) {
    const int32_t need = resampler.GetInputFramesNeeded(n);
    EXPECT_EQ(resampler.Process(left.data() + at, right.data() + at, need, outL.data(), outR.data(), n), need);
    at += static_cast<std::size_t>(need);
    const std::vector<float>& side = rightSide ? outR : outL;
    out.insert(out.end(), side.begin(), side.begin() + n);
  }
  return out;
}

// Where the two channels are the same, the left one's sums serve both; the
// output must be what each side summed on its own gives, to the bit, also
// as the channels part and meet again anywhere in a run of outputs, with
// zeros of opposite signs on the two sides counted as the same.
TEST(SimdPath, ResamplerChannelsThatAreTheSameGiveTheBitsOfEachSummedAlone) {
  struct Stream {
    std::vector<float> left, right;
    std::vector<int32_t> blocks;
  };
  // Random blocks of every kind.
  Stream mixed;
  std::mt19937 rng(19);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (int block = 0; block < 300; ++block) {
    const int32_t n = rng() % 3 == 0 ? 1 : 1 + static_cast<int32_t>(rng() % 256);
    mixed.blocks.push_back(n);
    // 0: the same, 1: the same but for one sample, 2: different, 3: silent
    // with zeros of opposite signs, 4: the same with an infinity and a NaN
    // on both sides (a NaN is unequal to itself: those windows are summed
    // side by side).
    const uint32_t kind = rng() % 5;
    const auto length = static_cast<int32_t>(n * 1.2) + 2;  // more than any block needs
    const auto odd = static_cast<int32_t>(rng() % static_cast<uint32_t>(length));
    for (int32_t i = 0; i < length; ++i) {
      float x = kind == 3 ? 0.0f : value(rng);
      if (kind == 4 && i == odd) x = std::numeric_limits<float>::infinity();
      if (kind == 4 && i == length - 1 - odd) x = std::numeric_limits<float>::quiet_NaN();
      mixed.left.push_back(x);
      mixed.right.push_back(kind == 3 ? -0.0f : kind == 1 && i == odd ? 1000.0f : kind == 2 ? value(rng) : x);
    }
  }
  // Calls of one output each, so that every window is the first of its
  // call (the one whose start decides for the call), over channels that
  // are the same but for a lone sample every 131. The lone samples are
  // large, so that each shows even at a window's faint first tap.
  Stream lone;
  for (int32_t i = 0; i < 3000; ++i) {
    const float x = value(rng);
    lone.left.push_back(x);
    lone.right.push_back(i % 131 == 100 ? 1000.0f : x);
  }
  lone.blocks.assign(2400, 1);
  for (const Stream* stream : {&mixed, &lone}) {
    // Each side summed alone: fed against a channel that differs everywhere.
    std::vector<float> leftOther(stream->left.size()), rightOther(stream->right.size());
    for (std::size_t i = 0; i < leftOther.size(); ++i) {
      leftOther[i] = stream->left[i] + 2.0f;
      rightOther[i] = stream->right[i] + 2.0f;
    }
    qrvn::test::ForEachSimdPath([&](const char* pathName) {
      const std::vector<float> leftAlone = ResampleBlocks(stream->left, leftOther, stream->blocks, false);
      const std::vector<float> rightAlone = ResampleBlocks(stream->right, rightOther, stream->blocks, false);
      const std::vector<float> outL = ResampleBlocks(stream->left, stream->right, stream->blocks, false);
      const std::vector<float> outR = ResampleBlocks(stream->left, stream->right, stream->blocks, true);
      const char* name = stream == &mixed ? "mixed " : "lone ";
      ASSERT_EQ(outL.size(), leftAlone.size());
      ASSERT_EQ(FirstUnlike(outL, leftAlone), outL.size()) << name << pathName;
      ASSERT_EQ(FirstUnlike(outR, rightAlone), outR.size()) << name << pathName;
      // The stream has sound, and stretches where the channels are the same.
      std::size_t same = 0;
      for (std::size_t i = 0; i < outL.size(); ++i) same += outL[i] == outR[i] && outL[i] != 0.0f;
      EXPECT_GT(same, outL.size() / 10) << name << pathName;
    });
  }
}

// Steady sound, and sound that starts and stops anywhere inside the runs of
// outputs that a path sums together, on every path (the scalar lanes too).
TEST(SimdPath, ResamplerPathsProduceTheSameSamples) {
  if (!HaveAvx2()) GTEST_SKIP() << "this processor lacks AVX2";
  PathRestorer restore;
  SelectSimdPath(SimdPath::kWide);
  const bool wideBefore = Avx512Active();
  SelectAvx512(true);
  const bool haveWide = Avx512Active();
  for (const bool gaps : {false, true}) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
      const std::vector<float> sse2 = Resample(SimdPath::kSse2, false, rate, gaps);
      if (gaps) {  // the stream really has gaps
        const auto silent = static_cast<std::size_t>(std::count(sse2.begin(), sse2.end(), 0.0f));
        ASSERT_GT(silent, sse2.size() / 10) << "rate " << rate;
        ASSERT_LT(silent, sse2.size() / 2) << "rate " << rate;
      }
      const std::vector<float> scalar = Resample(SimdPath::kScalar, false, rate, gaps);
      ASSERT_EQ(sse2.size(), scalar.size());
      ASSERT_EQ(0, std::memcmp(sse2.data(), scalar.data(), sizeof(float) * sse2.size())) << "rate " << rate << gaps;
      const std::vector<float> avx2 = Resample(SimdPath::kWide, false, rate, gaps);
      ASSERT_EQ(sse2.size(), avx2.size());
      ASSERT_EQ(0, std::memcmp(sse2.data(), avx2.data(), sizeof(float) * sse2.size())) << "rate " << rate << gaps;
      if (haveWide) {
        const std::vector<float> avx512 = Resample(SimdPath::kWide, true, rate, gaps);
        ASSERT_TRUE(Avx512Active());
        ASSERT_EQ(sse2.size(), avx512.size());
        ASSERT_EQ(0, std::memcmp(sse2.data(), avx512.data(), sizeof(float) * sse2.size()))
            << "rate " << rate << gaps;
      }
    }
  }
  SelectAvx512(wideBefore);
  if (!haveWide) GTEST_SKIP() << "this processor lacks AVX-512F: only SSE2 and AVX2 compared";
}

// The environment variable forces the baseline even where AVX2 exists.
TEST(SimdPath, EnvironmentForcesSse2) {
  const char* forced = std::getenv("QRVN_SIMD");
  if (forced != nullptr && std::strcmp(forced, "sse2") == 0) {
    EXPECT_EQ(DetectedSimdPath(), SimdPath::kSse2);
  } else if (forced != nullptr && std::strcmp(forced, "scalar") == 0) {
    EXPECT_EQ(DetectedSimdPath(), SimdPath::kScalar);
  } else {
    EXPECT_EQ(DetectedSimdPath(), HaveAvx2() ? SimdPath::kWide : SimdPath::kSse2);
  }
  // Either narrower name keeps the chip core from widening to AVX-512.
  if (forced != nullptr &&
      (std::strcmp(forced, "sse2") == 0 || std::strcmp(forced, "avx2") == 0 || std::strcmp(forced, "scalar") == 0)) {
    EXPECT_FALSE(Avx512Active());
  }
  EXPECT_STREQ(SimdPathName(SimdPath::kSse2), "sse2");
  EXPECT_STREQ(SimdPathName(SimdPath::kWide), "avx2");
}

// QRVN_SIMD=scalar runs the chip core lane by lane on any processor.
TEST(SimdPath, EnvironmentForcesScalar) {
  const char* forced = std::getenv("QRVN_SIMD");
  if (forced != nullptr && std::strcmp(forced, "scalar") == 0) {
    EXPECT_EQ(DetectedSimdPath(), SimdPath::kScalar);
    EXPECT_FALSE(Avx512Active());
  } else {
    EXPECT_NE(DetectedSimdPath(), SimdPath::kScalar);
  }
  EXPECT_STREQ(SimdPathName(SimdPath::kScalar), "scalar");
}

}  // namespace
}  // namespace qrvn
