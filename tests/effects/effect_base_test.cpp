#include "effects/effect_base.h"

#include <gtest/gtest.h>

namespace qrvn::dsp {
namespace {

TEST(SoftClip, MatchesTanhApproximationAndSaturates) {
  struct Case { double x, expected, tol; };
  const Case cases[] = {
      {0.0, 0.0, 0.0},     {1.0, 0.7616, 5e-5}, {-1.0, -0.7616, 5e-5},
      {9.3, 1.0, 0.0},     {-9.3, -1.0, 0.0},   {0.5, std::tanh(0.5), 1e-6},
      {2.0, std::tanh(2.0), 1e-6},
  };
  for (const Case& c : cases) EXPECT_NEAR(SoftClip(c.x), c.expected, c.tol) << "x=" << c.x;
}

TEST(ParamMapping, ClampsAndRoundsChoicesHalfAwayFromZero) {
  EXPECT_EQ(ClampParam(-0.3), 0.0);
  EXPECT_EQ(ClampParam(1.7), 1.0);
  EXPECT_EQ(ClampParam(std::nan("")), 0.0);
  // 0.5 / (n - 1) is the first value that selects the next choice.
  EXPECT_EQ(ParamChoice(0.5 / 3.0, 4), 1);
  EXPECT_EQ(ParamChoice(0.5 / 3.0 - 1e-9, 4), 0);
  EXPECT_EQ(ParamChoice(1.7, 4), 3);
  EXPECT_EQ(ParamChoice(-1.0, 4), 0);
  EXPECT_DOUBLE_EQ(ParamExp(0.0, 0.1, 10.0), 0.1);
  EXPECT_DOUBLE_EQ(ParamExp(1.0, 0.1, 10.0), 10.0);
  EXPECT_EQ(SanitizeSampleRate(-1.0), 48000.0);
  EXPECT_EQ(SanitizeSampleRate(std::nan("")), 48000.0);
  EXPECT_EQ(SanitizeSampleRate(96000.0), 96000.0);
}

TEST(FxKnobLayout, DelayShowsSyncedOrFreeTimeByMode) {
  double params[8] = {0.3, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(FxKnobVisible(4, 1, params));
  EXPECT_FALSE(FxKnobVisible(4, 2, params));
  params[0] = 0.6;
  EXPECT_FALSE(FxKnobVisible(4, 1, params));
  EXPECT_TRUE(FxKnobVisible(4, 2, params));
  EXPECT_TRUE(FxKnobVisible(4, 0, params));
}

TEST(FxKnobLayout, RowsHoldTheirKnobCountsAndOrder) {
  const int counts[13] = {0, 4, 2, 7, 8, 8, 8, 6, 7, 4, 8, 8, 6};
  for (int t = 0; t < 13; ++t) EXPECT_EQ(FxKnobLayout[t].knobCount, counts[t]) << "type " << t;
  const int compressor[7] = {5, 0, 1, 6, 2, 3, 4};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(FxKnobLayout[8].knobs[i].paramOffset, compressor[i]);
  const int digital[7] = {0, 1, 5, 6, 2, 3, 4};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(FxKnobLayout[3].knobs[i].paramOffset, digital[i]);
  // Entries past the knob count hold offset 0 and no condition.
  EXPECT_EQ(FxKnobLayout[9].knobs[5].paramOffset, 0);
  EXPECT_LT(FxKnobLayout[9].knobs[5].condParam, 0);
  EXPECT_FALSE(FxKnobVisible(9, 4, nullptr));
}

TEST(FxNoteValues, BeatsPerIndex) {
  EXPECT_DOUBLE_EQ(kFxNoteValues[0], 0.0625);
  EXPECT_DOUBLE_EQ(kFxNoteValues[2], 1.0 / 6.0);
  EXPECT_DOUBLE_EQ(kFxNoteValues[9], 1.0);
  EXPECT_DOUBLE_EQ(kFxNoteValues[11], 2.0);
  EXPECT_STREQ(kFxNoteLabels[5], "1/16.");
}

}  // namespace
}  // namespace qrvn::dsp
