// What the parameter table must never move: the parameters hosts and pages
// see (names, ranges, steps, units, groups, flags, order) and where a stored
// state keeps each value. The chunk below is written by hand in the layout
// every saved project holds, so a derived position that drifts fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <span>
#include <cstring>
#include <string>

#include "effects/effect_types.h"
#include "plugin/page/page_fixtures.h"
#include "plugin/quorvane_params.h"
#include "plugin/state/state_chunk.h"
#include "quorvane_test_support.h"

namespace qrvn {
namespace {

class ParamTable : public testing::QuorvaneFixture {};

uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The stored layout of the parameter values, as saved projects hold it: the
// host ID of the parameter each value belongs to (the positional ones, then
// their controller-map entries, whose IDs start at 161).
constexpr int32_t kStoredValueCount = 316;
constexpr int32_t StoredHostId(int32_t i) { return i < 158 ? i : i + 3; }
int32_t StoredParam(int32_t i) { return ParamOfHostId(StoredHostId(i)); }

// The host IDs of the parameters shipped first: the rows' 0..160, their
// map entries' 161..321. A row added later has IDs of its own beyond them.
constexpr int32_t kShippedHostIds = 322;

// A value for every parameter that differs from its neighbours' and from its default.
double Pick(const kit::IParam& p, int32_t index) {
  return p.RoundToStep(p.FromNormalized(static_cast<double>((index * 37 + 11) % 101) / 100.0));
}

TEST_F(ParamTable, TheParametersHostsSeeAreTodays) {
  // Every parameter's name, range, default, step, unit, group, flags and
  // place, as the page's schema lists them: the digest of that text. The
  // value names of the effect-type parameters are checked on their own, so
  // that a new effect type changes nothing but the name at its number.
  // Added rows are left out, and each parameter is listed by its host ID in
  // ID order: the indexes of the map entries move with an added row.
  nlohmann::json table = BuildParamSchemaFixture();
  nlohmann::json shipped = nlohmann::json::array();
  for (int32_t id = 0; id < kShippedHostIds; ++id) {
    const int32_t index = ParamOfHostId(id);
    ASSERT_GE(index, 0) << id;
    nlohmann::json entry = table["params"][static_cast<size_t>(index)];
    entry["id"] = id;
    shipped.push_back(entry);
  }
  table["params"] = shipped;
  const char* const kTodaysTypes[] = {"Off",     "Synth Chorus", "Studio Chorus", "Digital Chorus", "Delay",
                                      "Phaser",  "Flanger",      "EQ",            "Compressor",     "Distortion",
                                      "Reverb",  "Pitch Chorus", "Arpeggiator"};
  for (int32_t slot = 0; slot < 5; ++slot) {
    nlohmann::json& names = table["params"][static_cast<size_t>(FxTypeParam(slot))]["values"];
    ASSERT_EQ(names.size(), 16u);
    for (int32_t t = 0; t < 16; ++t) {
      const std::string expected = t < static_cast<int32_t>(std::size(kTodaysTypes)) ? kTodaysTypes[t]
                                   : t <= dsp::kNumEffectTypes                        ? dsp::EffectTypeName(t)
                                                                                      : "(reserved)";
      EXPECT_EQ(names[static_cast<size_t>(t)], expected) << t;
    }
    names = "effect types";
  }
  const std::string schema = table.dump();
  EXPECT_EQ(Fnv1a(schema), 0x369059c31990241full) << std::hex << Fnv1a(schema);
  Quorvane p{kit::InstanceInfo{}};
  std::string flags;
  for (int32_t id = 0; id < kShippedHostIds; ++id)
    flags += static_cast<char>('0' + p.GetParam(ParamOfHostId(id))->GetFlags());
  // Choices are stepped (the effect types, the settings), the controller map
  // is stepped (whole controller numbers) and not automated.
  std::string expected(322, '0');
  for (int32_t slot = 0; slot < 5; ++slot) expected[static_cast<size_t>(107 + 9 * slot)] = '2';
  for (int32_t i = 152; i <= 160; ++i) expected[static_cast<size_t>(i)] = '2';
  for (int32_t i = 161; i < 322; ++i) expected[static_cast<size_t>(i)] = '3';
  EXPECT_EQ(flags, expected);
  // The controller map follows the mappable parameters one for one, in their order.
  ASSERT_EQ(p.NParams(), 2 * kNumMappableParams);
  for (int32_t i = 0; i < kNumMappableParams; ++i)
    EXPECT_EQ(std::string(p.GetParam(kParamCcMapFirst + i)->GetName()),
              std::string("CC Map: ") + p.GetParam(i)->GetName())
        << i;
  EXPECT_EQ(kChunkParamCount, kStoredValueCount);
  for (int32_t i = 0; i < kStoredValueCount; ++i) ASSERT_EQ(HostIdOfParam(ChunkValueParam(i)), StoredHostId(i)) << i;
}

TEST_F(ParamTable, AChunkInTodaysLayoutLoadsIntoTheSameParameters) {
  auto fresh = MakePrepared();
  kit::IByteChunk chunk;
  for (int32_t i = 0; i < kStoredValueCount; ++i) {
    const int32_t index = StoredParam(i);
    const double v = Pick(*fresh->GetParam(index), index);
    chunk.Put(&v);
  }
  const std::string ext =
      R"({"ccMap":{"fx.masterBypass":9,"output.stage":7,"polyphony":8},)"
      R"("params":{"fx.masterBypass":1.0,"output.stage":0.0,"polyphony":0.3333333333333333},"v":2})";
  for (const std::string& block : {std::string("bank"), std::string(), std::string(), ext}) chunk.PutStr(block);

  auto p = MakePrepared();
  ASSERT_EQ(p->HostRestoreState(chunk), chunk.Size());
  for (int32_t i = 0; i < kStoredValueCount; ++i) {
    const int32_t index = StoredParam(i);
    EXPECT_EQ(p->GetParam(index)->Value(), Pick(*fresh->GetParam(index), index)) << index;
  }
  // The three kept by name in the extension, and their controllers.
  struct Named {
    int32_t id;
    double value;
  };
  for (const Named n : {Named{158, 0.0}, Named{159, 1.0}, Named{160, 1.0}, Named{319, 7.0}, Named{320, 8.0},
                        Named{321, 9.0}})
    EXPECT_EQ(p->GetParam(ParamOfHostId(n.id))->Value(), n.value) << n.id;

  // Saved again, the values come back in the same bytes.
  kit::IByteChunk saved;
  ASSERT_TRUE(p->HostSaveState(saved));
  ASSERT_GE(saved.Size(), kStoredValueCount * 8);
  EXPECT_EQ(std::memcmp(saved.GetData(), chunk.GetData(), kStoredValueCount * 8), 0);
}

// A parameter added later is one row appended to the table. Grown that way,
// a copy of the table moves nothing anything stored: each parameter and
// controller-map entry keeps its host ID, its place among the state's binary
// values and its key in the state's extension; the new row's IDs are its own.
TEST(ParamTableGrowth, AnAppendedRowMovesNoIdChunkPositionOrStateKey) {
  constexpr size_t kRows = std::size(kParamRows);
  // The next ID of the added rows' that no row has taken yet.
  int32_t nextId = kHostIdAddedRowsFirst;
  for (const ParamRow& row : kParamRows)
    if (row.hostId >= kHostIdAddedRowsFirst) nextId = std::max(nextId, row.hostId + row.count);
  std::array<ParamRow, kRows + 1> grown{};
  std::copy(std::begin(kParamRows), std::end(kParamRows), grown.begin());
  grown[kRows] = {.name = "Added Setting", .shape = ParamShape::kChoice, .group = "Settings",
                  .choices = kOffOnChoices, .stateKey = "added.setting", .hostId = nextId};
  const std::span<const ParamRow> today(kParamRows);
  const std::span<const ParamRow> later(grown);
  const int32_t n = RowParamCount(today);
  ASSERT_EQ(RowParamCount(later), n + 1);
  EXPECT_TRUE(HostIdsAreFixed(later));

  // Today's parameters keep their indexes; the map entries follow the new
  // row's parameter, one place on.
  for (int32_t i = 0; i < 2 * n; ++i) {
    const int32_t there = i < n ? i : i + 1;
    EXPECT_EQ(ParamHostId(later, there), ParamHostId(today, i)) << i;
    EXPECT_EQ(ChunkPositionOf(later, there), ChunkPositionOf(today, i)) << i;
    const char* key = StateKeyOf(today, i);
    const char* keyThere = StateKeyOf(later, there);
    EXPECT_EQ(std::string(keyThere ? keyThere : "-"), std::string(key ? key : "-")) << i;
  }
  // The IDs shipped first: the row parameters' their indexes, the map
  // entries' 161 on; rows added since have IDs of their own.
  for (int32_t i = 0; i < n; ++i) {
    const bool shipped = i < kHostIdShippedRowsEnd;
    EXPECT_EQ(ParamHostId(today, i) == i, shipped) << i;
    EXPECT_EQ(HostIdOfParam(i) == i, shipped) << i;
    if (!shipped) continue;
    EXPECT_EQ(ParamHostId(today, n + i), 161 + i);
    EXPECT_EQ(ParamOfHostId(161 + i), n + i);
  }
  EXPECT_EQ(ParamOfHostId(kHostIdBypass), -1);
  EXPECT_EQ(ParamOfHostId(kHostIdProgram), -1);

  // The new row and its map entry: IDs of their own, kept by name.
  EXPECT_EQ(ParamHostId(later, n), nextId);
  EXPECT_EQ(ParamHostId(later, 2 * n + 1), kHostIdAddedCcMapFirst + (nextId - kHostIdAddedRowsFirst));
  EXPECT_EQ(ChunkPositionOf(later, n), -1);
  EXPECT_STREQ(StateKeyOf(later, n), "added.setting");
  EXPECT_STREQ(StateKeyOf(later, 2 * n + 1), "added.setting");

  // A row that reuses an ID, takes one outside its ranges or renumbers a
  // shipped row is refused.
  for (const int32_t bad : {0, 160, 161, 322, 900, kHostIdAddedRowsEnd}) {
    grown[kRows].hostId = bad;
    EXPECT_FALSE(HostIdsAreFixed(later)) << bad;
  }
  grown[kRows].hostId = nextId;
  grown[1].hostId = 105;
  EXPECT_FALSE(HostIdsAreFixed(later));
}

}  // namespace
}  // namespace qrvn
