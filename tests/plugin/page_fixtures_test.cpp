/*
 * Checks the JSON built for the editor page: the parameter schema, the effect knob layouts, the
 * page tables, the MIDI learn targets and the messages a new instance sends. The first test
 * compares the builders with the program's constants and with pinned entries, mostly by array
 * position, so inserting a parameter or an effect type earlier in the order shifts what it looks
 * at. The other two tests work in a temporary home, because the initial state carries the language
 * and the library folder, and the writer needs a place for its files.
 */
#include "plugin/page/page_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/temp_home.h"
#include "editor/protocol/msg_tags.h"
#include "effects/fx_knob_layout.h"
#include "library/file_helpers.h"
#include "library/library_root.h"
#include "library/path_text.h"
#include "plugin/quorvane_params.h"

namespace qrvn {
namespace {

TEST(PageFixtures, SchemaLayoutsAndTargets) {
  const auto schema = BuildParamSchemaFixture();
  EXPECT_EQ(schema["id"], "params");
  ASSERT_EQ(schema["params"].size(), static_cast<size_t>(kNumParams));
  const auto& volume = schema["params"][104];
  EXPECT_EQ(volume["id"], 104);
  EXPECT_EQ(volume["name"], "Master Volume");
  for (const char* key : {"group", "min", "max", "default", "step", "type"}) EXPECT_TRUE(volume.contains(key)) << key;
  // The index of a parameter's CC map entry is kParamCcMapFirst plus that parameter's own index.
  EXPECT_EQ(schema["params"][static_cast<size_t>(kParamCcMapFirst + kParamFxMasterBypass)]["name"],
            "CC Map: FX Master Bypass");

  const auto layouts = BuildFxKnobLayoutFixture()["types"];
  ASSERT_EQ(layouts.size(), std::size(dsp::FxKnobLayout));
  // A row's position is its effect type's number. Type 0 has no knobs but keeps its row, so that
  // the later numbers line up.
  EXPECT_TRUE(layouts[0]["knobs"].empty());
  // The delay's synced and free time knobs depend on P0, a choice of two.
  const nlohmann::json noteValues = {"1/64", "1/32", "1/16T", "1/16", "1/8T", "1/16.",
                                     "1/8",  "1/4T", "1/8.",  "1/4",  "1/4.", "1/2"};
  // The default is a normalized value: with twelve choices, index 6 ("1/8") lies at 6/11, which is
  // 0.5455 to four places. Choice 0 of 2 on parameter 0 ties the knob to "Sync".
  EXPECT_EQ(layouts[4]["knobs"][1],
            (nlohmann::json{{"param", 1}, {"condParam", 0}, {"enumIndex", 0}, {"enumCount", 2}, {"default", 0.5455},
                            {"label", "Time"}, {"key", "timeSync"}, {"choices", noteValues}}));
  EXPECT_EQ(layouts[4]["knobs"][0]["choices"], (nlohmann::json{"Sync", "Free"}));
  // What the page shows of a knob of each kind: percent, log with and
  // without a unit, square, centred with a two-line label, free time shown
  // on a condition.
  const auto range = [](int param, const char* label, const char* key, const char* unit, double min, double max,
                        int precision, const char* curve, double def) {
    // A condParam of -1 stands for a knob shown without a condition; enumIndex and enumCount are
    // then 0.
    return nlohmann::json{{"param", param}, {"condParam", -1}, {"enumIndex", 0}, {"enumCount", 0},
                          {"default", def},  {"label", label},  {"key", key},      {"unit", unit},
                          {"min", min},      {"max", max},      {"precision", precision}, {"curve", curve}};
  };
  // The plain middle of -36 to 12 is -12, yet 0.5 has to mean 0 dB, hence the additional center
  // member.
  nlohmann::json lowGain = range(0, "Low\nGain", "lowGain", "dB", -36, 12, 1, "linear", 0.5);
  lowGain["center"] = 0.0;
  // On the log curve from 1 to 2000 ms, 0.7707 gives 2000^0.7707, about 350 ms.
  nlohmann::json freeTime = range(2, "Time", "timeFree", "ms", 1, 2000, 0, "log", 0.7707);
  freeTime.update({{"condParam", 0}, {"enumIndex", 1}, {"enumCount", 2}});
  // The knob number is the place in the row, not the parameter: in type 8, place 2 holds parameter
  // 1 and place 0 holds parameter 5.
  const struct {
    int type, knob;
    nlohmann::json want;
  } knobs[] = {
      {10, 7, range(7, "Mix", "mix", "%", 0, 100, 0, "linear", 0.15)},
      {5, 7, range(7, "Sharp", "sharp", "", 0.5, 4, 2, "log", 0.4)},
      {8, 2, range(1, "Ratio", "ratio", ":1", 1, 20, 1, "square", 0.397)},
      {7, 0, lowGain},
      {4, 2, freeTime},
  };
  for (const auto& k : knobs) EXPECT_EQ(layouts[k.type]["knobs"][k.knob], k.want) << k.type << " " << k.knob;
  EXPECT_EQ(layouts[8]["knobs"][0]["param"], 5);
  EXPECT_EQ(layouts[11]["name"], "Pitch Chorus");
  EXPECT_EQ(layouts[7]["key"], "eq3band");

  // The rows the page takes its indexes from, in index order without gaps.
  const auto tables = BuildPageTables();
  EXPECT_EQ(tables["fxTypes"], layouts);
  EXPECT_EQ(tables["mappableParams"], kNumMappableParams);
  // Running sum of the counts so far: a gap or an overlap fails at the row where it begins, and
  // the final sum has to reach the total.
  int first = 0;
  for (const auto& row : tables["rows"]) {
    EXPECT_EQ(row["first"], first) << row["name"];
    first += row["count"].get<int>();
  }
  EXPECT_EQ(first, kNumMappableParams);
  const auto rowFirst = [&tables](const char* name) {
    for (const auto& row : tables["rows"])
      if (row["name"] == name) return row["first"].get<int>();
    return -1;
  };
  EXPECT_EQ(rowFirst("Effects"), kParamFxFirst);
  EXPECT_EQ(rowFirst("FX Bypass"), kParamFxBypassFirst);
  EXPECT_EQ(rowFirst("FX Master Bypass"), kParamFxMasterBypass);

  const auto targets = BuildMidiLearnTargetFixture()["targets"];
  // Every row's parameter, then the two actions and the 32 Performance fields.
  const auto m = static_cast<size_t>(kNumMappableParams);
  // The size is asserted before indexing. Actions start at position m with target 10000, fields at
  // m + 2 with target 20000, so m + 33 is the last field, 20031.
  ASSERT_EQ(targets.size(), m + 2 + 32);
  EXPECT_EQ(targets[160]["target"], 160);
  EXPECT_EQ(targets[m - 1]["target"], kNumMappableParams - 1);
  EXPECT_EQ(targets[m], (nlohmann::json{{"target", 10000}, {"kind", "action"}, {"name", "presetPrev"}}));
  EXPECT_EQ(targets[m + 33], (nlohmann::json{{"target", 20031}, {"kind", "performanceField"}, {"part", 8}, {"name", "solo"}}));
}

TEST(PageFixtures, InitialStateOfAFreshInstance) {
  testing::TempHome home;
  // LC_ALL and LC_MESSAGES take precedence over LANG, so both are unset to let the Japanese LANG
  // decide the language expected below.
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
  // The checks below index messages by position, so a wrong count has to stop the test here.
  ASSERT_EQ(tags.size(), 6u);
  EXPECT_EQ(messages[0]["json"], BuildParamSchemaFixture());
  EXPECT_EQ(messages[1]["text"], "send");
  const auto& params = messages[2]["params"];
  ASSERT_EQ(params.size(), static_cast<size_t>(kNumParams));
  EXPECT_EQ(messages[2]["bytes"], kNumParams * 12);
  // The length is one more than the number of base64 characters, while bytes counts the decoded
  // data at 12 per parameter.
  EXPECT_EQ(messages[2]["length"], messages[2]["base64"].get<std::string>().size() + 1);
  EXPECT_EQ(params[7], (nlohmann::json{{"index", 7}, {"value", 99.0}}));
  EXPECT_EQ(params[static_cast<size_t>(kNumParams - 1)]["index"], kNumParams - 1);
  EXPECT_EQ(messages[3]["json"]["presetRoot"], PathToUtf8String(GetLibraryRoot().root));
  EXPECT_EQ(messages[3]["json"]["performanceActive"], false);
  EXPECT_EQ(messages[4]["json"]["lang"], "ja");
  for (const auto& m : messages) EXPECT_FALSE(m["base64"].get<std::string>().empty()) << m["tag"];
}

TEST(PageFixtures, WritesTheFourFiles) {
  testing::TempHome home;
  std::string error;
  // Neither "out" nor "fixtures" is created here, so the writer has to make the whole path.
  ASSERT_TRUE(WritePageFixtures(home.root / "out" / "fixtures", error)) << error;
  for (const char* name :
       {"param-schema.json", "fx-knob-layouts.json", "page-tables.json", "midi-learn-targets.json", "initial-state.json"}) {
    nlohmann::json value;
    EXPECT_TRUE(ReadJsonFile(home.root / "out" / "fixtures" / name, value, error)) << name;
  }
  // A regular file stands where a parent folder is needed, so creating "sub" below it fails
  // whatever the user's permissions.
  const auto blocked = home.root / "blocked";
  { std::ofstream(blocked) << "x"; }
  EXPECT_FALSE(WritePageFixtures(blocked / "sub", error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace qrvn
