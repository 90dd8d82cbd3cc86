// The Performance editor's single field edits: the shape check, the
// generation, the kind limits, the full queue and the Program Change table.
#include <gtest/gtest.h>

#include "common/sysex_bank_fixture.h"
#include "plugin/preset_edit_fixture.h"
#include "tx81z/bank_image_json.h"

namespace qrvn::testing {
namespace {

using nlohmann::json;
using PerformanceEdits = PresetEditFixture;

// Two kinds of refusal are told apart. A request with a wrong field, index, type or range gets
// "error: Invalid Performance edit", while a well-formed one that cannot be applied gets
// "rejected: Stale or unsupported Performance edit".
TEST_F(PerformanceEdits, ShapeGenerationAndKindLimits) {
  EnterPerformance();
  // Read once and used for all rows. Later rows are still accepted after earlier edits went
  // through, so an accepted edit does not make the generation stale.
  const std::string gen = Generation();
  // Several rows sit on either side of a limit: pan 200 and 201, microTuneFull 6975 and 6976, name
  // index 9 and 10. The JSON type matters too: the generation must be a string, so the same number
  // unquoted is rejected, and 50.0 is refused because it is stored as a floating-point value.
  // editPerformanceParameter takes flatIndex, not index, and ignores an extra field key.
  const struct {
    json request;
    std::string expected;
  } cases[] = {
      {{{"operation", "editPerformancePart"}, {"generation", gen}, {"part", 2}, {"field", "pan"}, {"value", 200}}, "ok"},
      {{{"operation", "editPerformancePart"}, {"generation", gen}, {"part", 2}, {"field", "pan"}, {"value", 201}},
       "error: Invalid Performance edit"},
      {{{"operation", "editPerformancePart"}, {"generation", std::stoll(gen)}, {"part", 2}, {"field", "pan"},
        {"value", 100}},
       "rejected: Stale or unsupported Performance edit"},
      {{{"operation", "editPerformancePart"}, {"part", 2}, {"field", "pan"}, {"value", 100}},
       "rejected: Stale or unsupported Performance edit"},
      {{{"operation", "editPerformancePart"}, {"generation", gen}, {"part", 0}, {"field", "noteShift"}, {"value", 60}},
       "rejected: Stale or unsupported Performance edit"},
      {{{"operation", "editPerformanceCommon"}, {"generation", gen}, {"field", "volume"}, {"value", 50}},
       "error: Invalid Performance edit"},
      {{{"operation", "editPerformancePart"}, {"generation", gen}, {"part", 0}, {"field", "assignMode"}, {"value", 1}},
       "error: Invalid Performance edit"},
      {{{"operation", "editPerformancePart"}, {"generation", gen}, {"part", 8}, {"field", "volume"}, {"value", 50}},
       "error: Invalid Performance edit"},
      {{{"operation", "editPerformancePart"}, {"generation", gen}, {"part", 0}, {"field", "volume"}, {"value", 50.0}},
       "error: Invalid Performance edit"},
      {{{"operation", "editPerformanceParameter"}, {"generation", gen}, {"part", 0}, {"index", 5}, {"value", 3}},
       "error: Invalid Performance edit"},
      {{{"operation", "editPerformanceParameter"}, {"generation", gen}, {"part", 0}, {"flatIndex", 5},
        {"field", "nonsense"}, {"value", 3}},
       "ok"},
      {{{"operation", "editPerformanceParameter"}, {"generation", gen}, {"part", 0}, {"flatIndex", 104}, {"value", 3}},
       "error: Invalid Performance edit"},
      {{{"operation", "editPerformanceCommon"}, {"generation", gen}, {"field", "microTuneFull"}, {"index", 127},
        {"value", 6975}},
       "ok"},
      {{{"operation", "editPerformanceCommon"}, {"generation", gen}, {"field", "microTuneFull"}, {"index", 127},
        {"value", 6976}},
       "error: Invalid Performance edit"},
      {{{"operation", "editPerformanceCommon"}, {"generation", gen}, {"field", "microTuneFull"}, {"value", 6000}},
       "error: Invalid Performance edit"},
      {{{"operation", "editPerformanceCommon"}, {"generation", gen}, {"field", "name"}, {"index", 10}, {"value", 65}},
       "error: Invalid Performance edit"},
      {{{"operation", "editPerformanceCommon"}, {"generation", gen}, {"field", "name"}, {"index", 9}, {"value", 65}},
       "ok"},
  };
  // The rows run in order on one Performance, so the record read afterwards holds the sum of the
  // accepted edits.
  for (const auto& c : cases) EXPECT_EQ(StatusOf(Act(c.request)), c.expected) << c.request.dump();
  const PerformanceRecord r = Active();
  // The later pan rows send 100, which would be stored as 50, so this value also shows that the
  // rejected edits changed nothing.
  EXPECT_EQ(r.pans[2], 100);  // 200 on the page's 0..200 scale
  // flatIndex 5 on part 0 lands in entry 5 of that part's voice.
  EXPECT_EQ(r.voices[0][5], 3);
  EXPECT_EQ(r.tuning.full[127], 6975);
  // Character code 65 is 'A', and index 9 is the last position the name accepts.
  EXPECT_EQ(r.pced.name[9], 'A');
}

TEST_F(PerformanceEdits, NothingIsEditedOutsidePerformanceMode) {
  // The generation is a string and the field and value are valid, so the request passes the shape
  // check and is refused only because no Performance is active.
  const json reply = Act({{"operation", "editPerformancePart"}, {"generation", "0"}, {"part", 0},
                          {"field", "volume"}, {"value", 50}});
  EXPECT_EQ(StatusOf(reply), "rejected: Stale or unsupported Performance edit");
  EXPECT_TRUE(plugin->GetStatusDirty());  // the page hears the current state on the next tick
}

TEST_F(PerformanceEdits, AFullPendingListAnswersQueueFull) {
  EnterPerformance();
  const std::string gen = Generation();
  json request = {{"operation", "editPerformancePart"}, {"generation", gen}, {"part", 0}, {"field", "volume"}};
  // No audio block runs, so every accepted edit stays pending.
  for (int i = 0; i < 256; ++i) {
    // The remainder keeps the volume within 0 to 99, so no edit is refused for its value.
    request["value"] = i % 100;
    ASSERT_EQ(StatusOf(Act(request)), "ok") << i;
  }
  // Differs from the last accepted value, 255 % 100 = 55, so the check below would notice if the
  // refused edit had reached the record.
  request["value"] = 7;
  EXPECT_EQ(StatusOf(Act(request)), "error: Performance edit queue is full");
  // The record already shows the last accepted edit although no audio block has taken it from the
  // list.
  EXPECT_EQ(Active().pced.parts[0].volume, 255 % 100);
}

TEST_F(PerformanceEdits, AProgramTableEditAlsoSetsTheProgramChangeTable) {
  EnterPerformance();
  EXPECT_EQ(StatusOf(Act({{"operation", "editPerformanceCommon"}, {"generation", Generation()},
                          {"field", "programTable"}, {"index", 5}, {"value", 170}})),
            "ok");
  EXPECT_EQ(Active().programTable[5], 170);
  // The table is read back from the saved state text, so the edit has to reach the state that gets
  // stored as well as the active record.
  const json ext = json::parse(plugin->State().BuildChunkExt());
  EXPECT_EQ(ext["programChangeTable"][5], 170);
}

TEST_F(PerformanceEdits, AVoiceNumberPlaysTheUnitsVoiceOnlyWhenItsBankArrived) {
  EnterPerformance();
  const json request = {{"operation", "editPerformancePart"}, {"part", 0}, {"field", "voiceNumber"}, {"value", 3}};
  // The base request has no generation; this copy gets the current one before each attempt.
  json withGeneration = request;
  withGeneration["generation"] = Generation();
  // No bank from the unit: the voice number names no voice.
  EXPECT_EQ(StatusOf(Act(withGeneration)), "rejected: Stale or unsupported Performance edit");

  const std::vector<uint8_t> bulk = VmemBankBulk();
  VmemBank bank;
  // Skips the 6 header bytes of the bulk message, as the decoder takes only the bank data.
  ASSERT_TRUE(DecodeVmemBank(bank, bulk.data() + 6, kVmemBankSize));
  // The bank goes in through the saved state. Starting from the plugin's current state and adding
  // one key leaves its other entries as they were.
  json ext = json::parse(plugin->State().BuildChunkExt());
  ext["internalVmemBank"] = VmemBankToJson(bank);
  const std::string text = ext.dump();
  plugin->State().ApplyChunkExt(&text);
  // The Performance is entered again after the state was applied, and the generation is read
  // afresh, so the second attempt differs from the first only in the bank being present.
  EnterPerformance();
  withGeneration["generation"] = Generation();
  EXPECT_EQ(StatusOf(Act(withGeneration)), "ok");
  const PerformanceRecord after = Active();
  EXPECT_EQ(after.pced.parts[0].voiceNumber, 3);
  // Voice number 3 selects entry 3 counted from zero, and the edit puts that voice into the part
  // as well as storing the number.
  EXPECT_EQ(after.voices[0], BankVoices()[3]);
}

}  // namespace
}  // namespace qrvn::testing
