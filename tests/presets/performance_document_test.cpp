/*
 * Checks that a performance record survives the trip to JSON and back, and that malformed
 * documents are refused. ValidDocument supplies a document for a test to alter, and MarkedRecord a
 * record unlike the default, so that both a lost field and an unwanted write show up in a
 * comparison. Records pass through PerformanceToJson and PerformanceFromJson; the state test goes
 * one level out, where the document sits in a larger object as either the active or the dormant
 * performance. The last test covers the part pan and the polyphony limit.
 */
#include "presets/performance_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tx81z/performance_data_block.h"
#include "tx81z/tuning_tables.h"

namespace qrvn {
namespace {

using json = nlohmann::json;

// EXPECT_TRUE rather than ASSERT_TRUE, because a gtest ASSERT needs a function that returns void.
// A failed conversion is reported, and the function still returns.
json ValidDocument() {
  PerformanceRecord r;
  r.pced.parts[0].maxNotes = 4;
  json doc;
  EXPECT_TRUE(PerformanceToJson(r, doc));
  return doc;
}

// A record that differs from the default in every field the document carries.
PerformanceRecord MarkedRecord() {
  PerformanceRecord r;
  r.pced.parts[0].maxNotes = 12;
  r.pced.parts[1].maxNotes = 3;
  r.pced.parts[1].microTune = 1;
  r.pced.microTuneTable = 1;
  r.pced.effectSelect = 2;
  // The table is reset first and the one odd entry written on top: key 64 gets 64 * 64 + 9 = 4105.
  ResetTuningTable(r.tuning, kTuningKindFull);
  SetTuningEntry(r.tuning, kTuningKindFull, 64, 64 * 64 + 9);
  r.controllerReceive = 5;
  r.pans = {-100, 0, 100, 3, -3, 50, -50, 7};
  StorePartSourcePath(r.sources[1], "Bass/Deep.qvv");
  StorePartSourceHardwareName(r.sources[1], "DEEP BASS");
  r.sources[1].edited = true;
  r.multiTimbral = false;
  r.lfoOwn[6] = true;
  // The highest entry the reader takes; the refusal test shows 184 turned down.
  r.programTable[5] = 183;
  r.voices[1][kOpAttackRate] = 3;
  return r;
}

TEST(PerformanceDocument, RoundTripKeepsEveryField) {
  const PerformanceRecord r = MarkedRecord();
  json doc;
  ASSERT_TRUE(PerformanceToJson(r, doc));
  EXPECT_EQ(doc["format"], 1);
  EXPECT_EQ(doc["data"].size(), 1281u);
  EXPECT_EQ(doc["layer"]["maxNotes"][0], 12);  // beyond the unit's 8 voices
  EXPECT_EQ(doc["layer"]["voices"][1], (json{{"path", "Bass/Deep.qvv"}, {"hardwareName", "DEEP BASS"}, {"edited", true}}));
  PerformanceRecord back;
  // Going through text matters: the parser stores non-negative integers as unsigned and negative
  // ones, such as the pan of -100, as signed, so the reader must accept both kinds.
  ASSERT_TRUE(PerformanceFromJson(json::parse(doc.dump()), back));
  EXPECT_EQ(back, r);
}

TEST(PerformanceDocument, RefusalsLeaveTheOutputUntouched) {
  // Each function breaks one rule of a document that otherwise loads. Several sit just past a
  // limit: 1280 and 1282 values around the required 1281, or maxNotes of 32 + 1 = 33 where a sum
  // of 32 is accepted. The 1.0 cases need a check of the JSON type, since the library compares 1.0
  // and 1 as equal.
  const std::pair<const char*, std::function<void(json&)>> cases[] = {
      {"not an object", [](json& d) { d = json::array(); }},
      {"format missing", [](json& d) { d.erase("format"); }},
      {"format 2", [](json& d) { d["format"] = 2; }},
      {"format 1.0", [](json& d) { d["format"] = 1.0; }},
      {"data 1280", [](json& d) { d["data"].erase(d["data"].size() - 1); }},
      {"data 1282", [](json& d) { d["data"].push_back(0); }},
      {"data 256", [](json& d) { d["data"][1100] = 256; }},
      {"data -1", [](json& d) { d["data"][1100] = -1; }},
      {"data 1.0", [](json& d) { d["data"][1] = 1.0; }},
      {"data text", [](json& d) { d["data"][1] = "1"; }},
      {"version 2", [](json& d) { d["data"][0] = 2; }},
      {"selector 18", [](json& d) { d["data"][1] = 18; }},
      {"flags 4", [](json& d) { d["data"][3] = 4; }},
      {"flags 2 with a full table that does not decode", [](json& d) { d["data"][3] = 2; }},
      {"voice byte out of range", [](json& d) { d["data"][169 + kOpAttackRate] = 32; }},
      {"pced byte out of range", [](json& d) { d["data"][4 + 1] = 160; }},
      {"programTable 127 entries", [](json& d) { d["programTable"].erase(0); }},
      {"programTable entry 184", [](json& d) { d["programTable"][9] = 184; }},
      {"layer not an object", [](json& d) { d["layer"] = json::array(); }},
      {"pan 7 entries", [](json& d) { d["layer"]["pan"] = json::array({0, 0, 0, 0, 0, 0, 0}); }},
      {"pan 101", [](json& d) { d["layer"]["pan"][3] = 101; }},
      {"voices 7 entries", [](json& d) { d["layer"]["voices"].erase(0); }},
      {"voice not an object", [](json& d) { d["layer"]["voices"][2] = "x"; }},
      {"path 224 bytes", [](json& d) { d["layer"]["voices"][2]["path"] = std::string(224, 'a'); }},
      {"path not a string", [](json& d) { d["layer"]["voices"][2]["path"] = 5; }},
      {"hardwareName 11 bytes", [](json& d) { d["layer"]["voices"][2]["hardwareName"] = "ABCDEFGHIJK"; }},
      {"edited not a boolean", [](json& d) { d["layer"]["voices"][2]["edited"] = 1; }},
      {"multiTimbral not a boolean", [](json& d) { d["layer"]["multiTimbral"] = 0; }},
      {"lfoOwn 9 entries", [](json& d) { d["layer"]["lfoOwn"].push_back(true); }},
      {"lfoOwn number", [](json& d) { d["layer"]["lfoOwn"][0] = 1; }},
      {"maxNotes 33", [](json& d) { d["layer"]["maxNotes"][0] = 33; }},
      {"maxNotes sum 33", [](json& d) { d["layer"]["maxNotes"] = json::array({32, 1, 0, 0, 0, 0, 0, 0}); }},
  };
  for (const auto& [name, spoil] : cases) {
    json doc = ValidDocument();
    spoil(doc);
    // The output starts out marked, not default, so a refusal that had already reset or partly
    // filled it would fail the comparison below.
    PerformanceRecord out = MarkedRecord();
    EXPECT_FALSE(PerformanceFromJson(doc, out)) << name;
    EXPECT_EQ(out, MarkedRecord()) << name;
  }
}

TEST(PerformanceDocument, OptionalMembersAndTheirDefaults) {
  json doc = ValidDocument();
  doc["data"][3] = 0;
  // With the flags at 0, the 280 values from 1001 to 1280 are not decoded as tuning tables. They
  // must still be bytes: 200 passes here, while 256 at index 1100 is refused above.
  for (int i = 1001; i < 1281; ++i) doc["data"][i] = 200;  // ignored without flags
  doc.erase("layer");
  doc.erase("programTable");
  doc["effects"] = "ignored";
  doc["meta"] = 5;
  // Starting from a marked record proves that missing members are set to their defaults, not left
  // as they were: the 183 in programTable and the source of part 1 must both disappear.
  PerformanceRecord out = MarkedRecord();
  ASSERT_TRUE(PerformanceFromJson(doc, out));
  EXPECT_EQ(out.programTable, PerformanceRecord{}.programTable);
  EXPECT_EQ(out.sources, PerformanceRecord{}.sources);
  EXPECT_FALSE(out.tuning.octavePresent);

  json cleared = ValidDocument();
  cleared["layer"] = {{"voices", json::array({json::object(), json::object(), json::object(), json::object(),
                                              json::object(), json::object(), json::object(), json::object()})}};
  PerformanceRecord withSources = MarkedRecord();
  json marked;
  ASSERT_TRUE(PerformanceToJson(withSources, marked));
  // Swaps in a layer that holds nothing but eight empty voice objects. The load succeeds without
  // pan, maxNotes and the rest, and an empty object clears the source that part 1 had before.
  marked["layer"] = cleared["layer"];
  ASSERT_TRUE(PerformanceFromJson(marked, withSources));
  for (const PartSource& s : withSources.sources) EXPECT_EQ(s, PartSource{});

  json full = ValidDocument();
  // One part may take all 32 notes; this is the accepted side of the two maxNotes refusals.
  full["layer"]["maxNotes"] = json::array({32, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(PerformanceFromJson(full, out));
  EXPECT_EQ(out.pced.parts[0].maxNotes, 32);
}

// The path is kept as plain text: a leading slash or ".." is neither refused nor normalised, and
// loading does not depend on the file being there. Its length is limited, as the 224-byte case
// shows.
TEST(PerformanceDocument, PartPathsStayTextEvenWhenTheyLookLikePaths) {
  json doc = ValidDocument();
  doc["layer"]["voices"][0]["path"] = "../../../../etc/passwd";
  doc["layer"]["voices"][1]["path"] = "/nonexistent/folder/voice.qvv";
  PerformanceRecord out;
  ASSERT_TRUE(PerformanceFromJson(doc, out));
  EXPECT_EQ(PartSourcePath(out.sources[0]), "../../../../etc/passwd");
  EXPECT_EQ(PartSourcePath(out.sources[1]), "/nonexistent/folder/voice.qvv");
}

TEST(PerformanceDocument, StateObjectMembers) {
  const PerformanceRecord r = MarkedRecord();
  // The stale "performance" must go when a dormant record is written. Reading prefers that member,
  // so the 5 left in place would hide the dormant document. Unrelated members stay.
  json state = {{"other", 1}, {"performance", 5}};
  ASSERT_TRUE(WritePerformanceState(r, false, state));
  EXPECT_FALSE(state.contains("performance"));
  EXPECT_EQ(state["other"], 1);
  PerformanceRecord out;
  EXPECT_EQ(ReadPerformanceState(state, out), kPerformanceStateDormant);
  EXPECT_EQ(out, r);

  ASSERT_TRUE(WritePerformanceState(PerformanceRecord{}, true, state));
  EXPECT_FALSE(state.contains("dormantPerformance"));
  EXPECT_EQ(ReadPerformanceState(state, out), kPerformanceStateActive);

  // Both members: only "performance" is read.
  state["dormantPerformance"] = state["performance"];
  // The dormant copy is still valid, yet the result is invalid, not dormant: a broken active
  // document does not fall back to the other member.
  state["performance"]["format"] = 3;
  EXPECT_EQ(ReadPerformanceState(state, out), kPerformanceStateInvalid);
  EXPECT_EQ(ReadPerformanceState(json::array(), out), kPerformanceStateNone);
  EXPECT_EQ(ReadPerformanceState(json::object(), out), kPerformanceStateNone);

  PerformanceRecord invalid;
  // 120 fits the int8_t but exceeds the limit of 100, so the writer itself has to check the range,
  // and do so before it changes the state object.
  invalid.pans[0] = 120;
  json untouched = {{"performance", 1}};
  EXPECT_FALSE(WritePerformanceState(invalid, true, untouched));
  EXPECT_EQ(untouched, (json{{"performance", 1}}));
}

TEST(PerformanceDocument, PartPanAndPolyphonyFit) {
  PerformanceRecord r;
  struct Case {
    int pan;
    uint8_t output;
    int expected;
  };
  for (const Case& c : {Case{80, 1, -100}, Case{30, 3, 30}, Case{-120, 0, -100}, Case{-80, 3, 0}, Case{60, 2, 60}}) {
    r.pans[4] = static_cast<int8_t>(c.pan);
    r.pced.parts[4].output = c.output;
    // The output is cast to int for the message because a uint8_t would print as a character.
    EXPECT_EQ(PerformancePartPan(r, 4), c.expected) << c.pan << "/" << int(c.output);
  }
  std::array<PcedPart, kPerformancePartCount> parts{};
  parts[0].maxNotes = 8;
  parts[1].maxNotes = 8;
  // The limit is inclusive: 8 + 8 = 16 notes fit a polyphony of 16 but not one of 8. Further down,
  // part 1 is set to 0 so that the 9 notes of part 0 exceed 8 on their own.
  EXPECT_TRUE(MaxNotesFitPolyphony(parts, 16));
  EXPECT_FALSE(MaxNotesFitPolyphony(parts, 8));
  parts[1].maxNotes = 0;
  parts[0].maxNotes = 9;
  EXPECT_FALSE(MaxNotesFitPolyphony(parts, 8));
}

}  // namespace
}  // namespace qrvn
