/*
 * Checks how a parameter turns real values into normalised ones and back, for each kind it can be
 * set up as. Set and SetNormalized clamp to the range; enumerations, integers and switches also
 * land on a whole step, while a double keeps fractions until RoundToStep is called. The JSON
 * description is parsed back rather than compared as text.
 */
#include "kit/param.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace qrvn::kit {
namespace {

TEST(KitParam, RoundingIsHalfAwayFromZero) {
  EXPECT_EQ(RoundHalfAway(2.5), 3.0);
  EXPECT_EQ(RoundHalfAway(-2.5), -3.0);
  EXPECT_EQ(RoundHalfAway(118.5), 119.0);
  EXPECT_EQ(RoundHalfAway(119.6), 120.0);
  EXPECT_EQ(RoundHalfAway(-0.4), 0.0);
}

TEST(KitParam, DoubleConversionsClampAndKeepUnsteppedValues) {
  IParam p;
  p.InitDouble("CC Map: OP1 On/Off", -1, -1, 127, 1, "", IParam::kFlagCannotAutomate, "MIDI Learn");
  EXPECT_EQ(p.Value(), -1);
  EXPECT_FALSE(p.GetCanAutomate());
  EXPECT_STREQ(p.GetGroup(), "MIDI Learn");
  p.Set(119.6);  // a double parameter keeps what it is given; users round
  EXPECT_DOUBLE_EQ(p.Value(), 119.6);
  p.Set(500);
  EXPECT_EQ(p.Value(), 127);
  // The range from -1 to 127 spans 128, so 8/128 is 8 above the minimum: 7.
  p.SetNormalized(8.0 / 128.0);
  EXPECT_DOUBLE_EQ(p.Value(), 7.0);
  EXPECT_DOUBLE_EQ(p.ToNormalized(-1), 0.0);
  EXPECT_DOUBLE_EQ(p.FromNormalized(2.0), 127.0);
  // NaN would slip through plain comparisons, so it has its own rule: it gives the minimum.
  EXPECT_DOUBLE_EQ(p.FromNormalized(NAN), -1.0);
  EXPECT_DOUBLE_EQ(p.RoundToStep(118.5), 119.0);
  // Steps count from zero, not from the minimum: measured from -1 this would be 0.5, round up to 1
  // and give 0.
  EXPECT_DOUBLE_EQ(p.RoundToStep(-0.5), -1.0);
}

TEST(KitParam, GainEnumIntAndBool) {
  IParam gain;
  gain.InitGain("Master Volume", 0, -30, 12, 0.5);
  EXPECT_STREQ(gain.GetLabel(), "dB");
  EXPECT_DOUBLE_EQ(gain.GetDefault(true), 30.0 / 42.0);
  EXPECT_DOUBLE_EQ(gain.RoundToStep(0.26), 0.5);
  // -0.25 is half a step, and halves go away from zero, so it becomes -0.5 and not 0.
  EXPECT_DOUBLE_EQ(gain.RoundToStep(-0.25), -0.5);

  IParam fx;
  fx.InitEnum("FX 1 Type", 0, {"Off", "Synth Chorus", "Studio Chorus"}, 0, "Effects");
  EXPECT_EQ(fx.Type(), IParam::kTypeEnum);
  EXPECT_EQ(fx.GetMax(), 2);
  fx.SetNormalized(0.75);  // 1.5 rounds up
  EXPECT_EQ(fx.Value(), 2);
  fx.Set(0.5);
  EXPECT_EQ(fx.Value(), 1);
  EXPECT_STREQ(fx.GetDisplayText(1), "Synth Chorus");
  EXPECT_STREQ(fx.GetDisplayText(7), "");

  IParam poly;
  poly.InitEnum("Polyphony", 1, {"8", "16", "24", "32"});
  EXPECT_EQ(poly.Value(), 1);
  // Index 1 of four choices, whose indices run from 0 to 3.
  EXPECT_DOUBLE_EQ(poly.GetDefault(true), 1.0 / 3.0);

  IParam i;
  i.InitInt("Steps", 3, -4, 4);
  i.Set(-2.5);
  EXPECT_EQ(i.Value(), -3);

  IParam b;
  b.InitBool("Analog Out", true);
  EXPECT_TRUE(b.Bool());
  b.SetNormalized(0.2);
  EXPECT_FALSE(b.Bool());
}

TEST(KitParam, JsonDescription) {
  IParam p;
  p.InitEnum("FX 2 Type", 0, {"Off", "Delay"}, 0, "Effects");
  // The id in the text is the index passed here; the parameter was never given one.
  const std::string text = p.GetJSON(116);
  ASSERT_EQ(text.back(), '}');
  const auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["id"], 116);
  EXPECT_EQ(j["name"], "FX 2 Type");
  EXPECT_EQ(j["type"], "enum");
  EXPECT_EQ(j["min"], 0.0);
  EXPECT_EQ(j["max"], 1.0);
  EXPECT_EQ(j["default"], 0.0);
  EXPECT_EQ(j["rate"], "control");
  EXPECT_TRUE(j.contains("display_type"));
  EXPECT_EQ(j["values"][1], "Delay");
}

}  // namespace
}  // namespace qrvn::kit
