#include "plugin/page_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_home.h"
#include "editor/protocol/msg_tags.h"
#include "library/file_helpers.h"
#include "library/library_root.h"
#include "library/path_text.h"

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
  EXPECT_EQ(layouts[4]["knobs"][1],
            (nlohmann::json{{"param", 1}, {"condParam", 0}, {"enumIndex", 0}, {"enumCount", 2}, {"default", 0.5455}}));
  // A newly chosen Reverb's Mix (P7, its last knob).
  EXPECT_EQ(layouts[10]["knobs"][7], (nlohmann::json{{"param", 7}, {"condParam", -1}, {"enumIndex", 0},
                                                      {"enumCount", 0}, {"default", 0.15}}));
  EXPECT_EQ(layouts[8]["knobs"][0]["param"], 5);

  const auto targets = BuildMidiLearnTargetFixture()["targets"];
  ASSERT_EQ(targets.size(), 161u + 2 + 32);
  EXPECT_EQ(targets[160]["target"], 160);
  EXPECT_EQ(targets[161], (nlohmann::json{{"target", 10000}, {"kind", "action"}, {"name", "presetPrev"}}));
  EXPECT_EQ(targets[194], (nlohmann::json{{"target", 20031}, {"kind", "performanceField"}, {"part", 8}, {"name", "solo"}}));
}

TEST(PageFixtures, InitialStateOfAFreshInstance) {
  testing::TempHome home;
  home.Set("LC_ALL", std::nullopt);
  home.Set("LC_MESSAGES", std::nullopt);
  home.Set("LANG", "ja_JP.UTF-8");
  const auto state = BuildInitialStateFixture();
  EXPECT_EQ(state["request"], kMsgTagRequestInit);
  const auto& messages = state["messages"];
  std::vector<int> tags;
  for (const auto& m : messages) tags.push_back(m["tag"].get<int>());
  // A fresh instance has no bank state to restore; the MIDI port list follows the preferences.
  EXPECT_EQ(tags, (std::vector<int>{kMsgTagParamSchema, kMsgTagHostKeyMode, kMsgTagParamRealValue,
                                    kMsgTagPresetLibrary, kMsgTagUIPrefs, kMsgTagMidiPortList}));
  ASSERT_EQ(tags.size(), 6u);
  EXPECT_EQ(messages[0]["json"], BuildParamSchemaFixture());
  EXPECT_EQ(messages[1]["text"], "send");
  const auto& params = messages[2]["params"];
  ASSERT_EQ(params.size(), 322u);
  EXPECT_EQ(messages[2]["bytes"], 322 * 12);
  EXPECT_EQ(messages[2]["length"], messages[2]["base64"].get<std::string>().size() + 1);
  EXPECT_EQ(params[7], (nlohmann::json{{"index", 7}, {"value", 99.0}}));
  EXPECT_EQ(params[321]["index"], 321);
  EXPECT_EQ(messages[3]["json"]["presetRoot"], PathToUtf8String(GetLibraryRoot().root));
  EXPECT_EQ(messages[3]["json"]["performanceActive"], false);
  EXPECT_EQ(messages[4]["json"]["lang"], "ja");
  for (const auto& m : messages) EXPECT_FALSE(m["base64"].get<std::string>().empty()) << m["tag"];
}

TEST(PageFixtures, WritesTheFourFiles) {
  testing::TempHome home;
  std::string error;
  ASSERT_TRUE(WritePageFixtures(home.root / "out" / "fixtures", error)) << error;
  for (const char* name :
       {"param-schema.json", "fx-knob-layouts.json", "midi-learn-targets.json", "initial-state.json"}) {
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
