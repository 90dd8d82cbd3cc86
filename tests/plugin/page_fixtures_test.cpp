#include "plugin/page_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_home.h"
#include "library/file_helpers.h"

namespace qrvn {
namespace {

TEST(PageFixtures, SchemaLayoutsAndTargets) {
  const auto schema = BuildParamSchemaFixture();
  EXPECT_EQ(schema["id"], "params");
  ASSERT_EQ(schema["params"].size(), 322u);
  const auto& volume = schema["params"][104];
  EXPECT_EQ(volume["id"], 104);
  EXPECT_EQ(volume["name"], "Master Volume");
  for (const char* key : {"group", "min", "max", "default", "step", "type"}) EXPECT_TRUE(volume.contains(key)) << key;
  EXPECT_EQ(schema["params"][321]["name"], "CC Map: FX Master Bypass");

  const auto layouts = BuildFxKnobLayoutFixture()["types"];
  ASSERT_EQ(layouts.size(), 13u);
  EXPECT_TRUE(layouts[0]["knobs"].empty());
  // The delay's synced and free time knobs depend on P0.
  EXPECT_EQ(layouts[4]["knobs"][1], (nlohmann::json{{"param", 1}, {"condParam", 0}, {"enumIndex", 0}, {"enumCount", 2}}));
  EXPECT_EQ(layouts[8]["knobs"][0]["param"], 5);

  const auto targets = BuildMidiLearnTargetFixture()["targets"];
  ASSERT_EQ(targets.size(), 161u + 2 + 32);
  EXPECT_EQ(targets[160]["target"], 160);
  EXPECT_EQ(targets[161], (nlohmann::json{{"target", 10000}, {"kind", "action"}, {"name", "presetPrev"}}));
  EXPECT_EQ(targets[194], (nlohmann::json{{"target", 20031}, {"kind", "performanceField"}, {"part", 8}, {"name", "solo"}}));
}

TEST(PageFixtures, WritesTheThreeFiles) {
  testing::TempHome home;
  std::string error;
  ASSERT_TRUE(WritePageFixtures(home.root / "out" / "fixtures", error)) << error;
  for (const char* name : {"param-schema.json", "fx-knob-layouts.json", "midi-learn-targets.json"}) {
    nlohmann::json value;
    EXPECT_TRUE(ReadJsonFile(home.root / "out" / "fixtures" / name, value, error)) << name;
  }
  const auto blocked = home.root / "blocked";
  { std::ofstream(blocked) << "x"; }
  EXPECT_FALSE(WritePageFixtures(blocked / "sub", error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace qrvn
