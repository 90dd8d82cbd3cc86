/*
 * Checks the built-in starting performances as embedded JSON documents and as the records parsed
 * from them. One test walks the whole table and demands that parsing and writing back reproduce
 * the stored text exactly. The others pin individual values, fetching each record by name through
 * Load, which joins lookup and parsing. Lookup itself is tested last, aliases and refused names
 * included.
 */
#include "presets/builtin_performances.h"

#include <gtest/gtest.h>

#include "presets/performance_document.h"
#include "tx81z/performance_data_block.h"

namespace qrvn {
namespace {

using json = nlohmann::json;

// Failures here are recorded without ending the test: an unknown name yields a default-constructed
// record, so the caller's own checks still run and may fail as well.
PerformanceRecord Load(std::string_view name) {
  const auto entry = FindBuiltinPerformance(name);
  EXPECT_TRUE(entry.has_value()) << name;
  PerformanceRecord r;
  if (entry) {
    EXPECT_TRUE(PerformanceFromJson(json::parse(entry->document), r)) << name;
  }
  return r;
}

TEST(BuiltinPerformances, EveryDocumentRoundTripsIdentically) {
  const auto table = BuiltinInitPerformances();
  // Must stay fatal: the loop below indexes names by table position, so a sixth entry would read
  // past its end.
  ASSERT_EQ(table.size(), 5u);
  const char* names[] = {"- Initialize/Init DUAL.qvp", "- Initialize/Init MONO8.qvp", "- Initialize/Init POLY4.qvp",
                         "- Initialize/Init SINGLE.qvp", "- Initialize/Init SPLIT.qvp"};
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, names[i]);
    const json doc = json::parse(table[i].document);
    EXPECT_EQ(doc.size(), 4u) << "data, format, layer, programTable only";
    PerformanceRecord r;
    ASSERT_TRUE(PerformanceFromJson(doc, r)) << names[i];
    json again;
    ASSERT_TRUE(PerformanceToJson(r, again));
    // Compares text, not values. dump() without an indent writes compact JSON with sorted keys, so
    // a stored document that is reformatted or has its keys reordered fails even if its content is
    // unchanged.
    EXPECT_EQ(again.dump(), table[i].document) << names[i];
  }
}

TEST(BuiltinPerformances, SharedSettings) {
  for (const BuiltinPerformanceEntry& e : BuiltinInitPerformances()) {
    const json doc = json::parse(e.document);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(doc["data"][i], i == 3 ? 0 : 1) << e.name;
    const PerformanceRecord r = Load(e.name);
    for (size_t p = 0; p < kPerformancePartCount; ++p) {
      const PcedPart& part = r.pced.parts[p];
      EXPECT_EQ(part.noteShift, 24);
      EXPECT_EQ(part.volume, 99);
      EXPECT_EQ(part.output, 3);
      EXPECT_EQ(part.microTune, 0);
      // Parts 0, 1 and 2 expect 1, 2 and 3; later parts stay at 3.
      EXPECT_EQ(part.lfoSelect, p == 0 ? 1 : p == 1 ? 2 : 3);
      EXPECT_EQ(r.voices[p], kInitVoiceParams);
      EXPECT_EQ(PartSourcePath(r.sources[p]), "builtin:init");
      EXPECT_FALSE(r.sources[p].edited);
      EXPECT_TRUE(r.lfoOwn[p]);
      EXPECT_EQ(r.pans[p], 0);
    }
    EXPECT_EQ(r.effectData, EffectData{});
    EXPECT_EQ(r.programTable, PerformanceRecord{}.programTable);
    EXPECT_EQ(r.pced.microTuneTable, 0);
    EXPECT_EQ(r.pced.effectSelect, 0);
  }
}

TEST(BuiltinPerformances, SplitDualAndMono8Contents) {
  const PerformanceRecord split = Load("- Initialize/Init SPLIT.qvp");
  // The name is a fixed ten-character field padded with spaces, hence the trailing blanks expected
  // for the shorter names below.
  EXPECT_EQ(std::string(split.pced.name.begin(), split.pced.name.end()), "Init SPLIT");
  EXPECT_EQ(split.pced.parts[0].maxNotes, 4);
  EXPECT_EQ(split.pced.parts[1].maxNotes, 4);
  EXPECT_EQ(split.pced.parts[0].receiveChannel, 0);
  EXPECT_EQ(split.pced.parts[1].receiveChannel, 0);
  // Both parts share channel 0, so the key ranges alone separate them: 0 to 59 and 60 to 127 meet
  // without a gap or an overlap.
  EXPECT_EQ(split.pced.parts[0].lowNote, 60);
  EXPECT_EQ(split.pced.parts[0].highNote, 127);
  EXPECT_EQ(split.pced.parts[1].lowNote, 0);
  EXPECT_EQ(split.pced.parts[1].highNote, 59);
  EXPECT_EQ(split.pced.parts[2].maxNotes, 0);
  EXPECT_EQ(split.pced.parts[2].receiveChannel, 2);

  const PerformanceRecord dual = Load("- Initialize/Init DUAL.qvp");
  EXPECT_EQ(std::string(dual.pced.name.begin(), dual.pced.name.end()), "Init DUAL ");
  EXPECT_EQ(dual.pced.parts[0].detune, 7);
  EXPECT_EQ(dual.pced.parts[1].detune, 9);
  EXPECT_EQ(dual.pced.parts[1].receiveChannel, 0);
  EXPECT_EQ(dual.pced.parts[1].lowNote, 0);
  EXPECT_EQ(dual.pced.parts[1].highNote, 127);
  // Only the sum is pinned, so a different division of the eight notes between the two layers
  // would still pass.
  EXPECT_EQ(dual.pced.parts[0].maxNotes + dual.pced.parts[1].maxNotes, 8);

  const PerformanceRecord mono = Load("- Initialize/Init MONO8.qvp");
  EXPECT_EQ(std::string(mono.pced.name.begin(), mono.pced.name.end()), "Init MONO8");
  for (size_t p = 0; p < kPerformancePartCount; ++p) {
    EXPECT_EQ(mono.pced.parts[p].maxNotes, 1);
    EXPECT_EQ(mono.pced.parts[p].receiveChannel, p);
    EXPECT_EQ(mono.pced.parts[p].voiceNumber, p);
  }
  // Its parts listen to their own channels.
  EXPECT_TRUE(mono.multiTimbral);

  const PerformanceRecord poly = Load("- Initialize/Init POLY4.qvp");
  for (size_t p = 0; p < kPerformancePartCount; ++p) {
    // Four parts of two notes each use eight notes; the remaining parts get none.
    EXPECT_EQ(poly.pced.parts[p].maxNotes, p < 4 ? 2 : 0);
    EXPECT_EQ(poly.pced.parts[p].voiceNumber, p);
  }
  const PerformanceRecord single = Load("- Initialize/Init SINGLE.qvp");
  EXPECT_EQ(std::string(single.pced.name.begin(), single.pced.name.end()), "Init      ");
  EXPECT_EQ(single.pced.parts[0].maxNotes, 8);
  EXPECT_FALSE(single.multiTimbral);
}

TEST(BuiltinPerformances, FindByNameAliasesAndCase) {
  const auto single = FindBuiltinPerformance("- Initialize/Init SINGLE.qvp");
  ASSERT_TRUE(single);
  for (const char* alias : {"builtin:init", "- Initialize/Init.qvp"}) {
    const auto e = FindBuiltinPerformance(alias);
    ASSERT_TRUE(e) << alias;
    // An alias returns the entry under its full name, not under the alias that was asked for.
    EXPECT_EQ(e->name, single->name);
    EXPECT_EQ(e->document, single->document);
  }
  // Matching is exact: a lower-case folder letter, a bare title without folder and extension, and
  // an empty name each find nothing.
  EXPECT_FALSE(FindBuiltinPerformance("- initialize/Init DUAL.qvp"));
  EXPECT_FALSE(FindBuiltinPerformance("Init DUAL"));
  EXPECT_FALSE(FindBuiltinPerformance(""));
  EXPECT_TRUE(FindBuiltinPerformance("- Initialize/Init POLY4.qvp"));
}

}  // namespace
}  // namespace qrvn
