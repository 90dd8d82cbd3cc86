// The state extension's keys beyond the named parameters and CC assignments:
// selection, system setup, Program Change table, received banks, the active or
// dormant Performance and the parked effect values; a full round trip and the
// defaults of every missing key.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "presets/builtin_performances.h"
#include "presets/performance_document.h"
#include "presets/voice_document.h"
#include "tx81z/bank_image_json.h"
#include "quorvane_test_support.h"

namespace qrvn {
namespace {

using nlohmann::json;

// Opens the log file again at each call, so a search covers all it holds at that moment, not just
// the latest lines.
std::string LogText() {
  std::ifstream in(Logger::Instance().GetPath());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

json Ext(Quorvane& p) { return json::parse(p.State().BuildChunkExt()); }

// ApplyChunkExt takes a pointer because null stands for a chunk without an extension; this helper
// covers the case where text is present.
void Apply(Quorvane& p, const json& ext) {
  const std::string text = ext.dump();
  p.State().ApplyChunkExt(&text);
}

PerformanceRecord InitPerformance() {
  PerformanceRecord record;
  const auto entry = FindBuiltinPerformance(kBuiltinInitSingleName);
  EXPECT_TRUE(entry.has_value());
  EXPECT_TRUE(PerformanceFromJson(json::parse(entry->document), record));
  return record;
}

// The remainder keeps each byte at 0 to 99, below the 7-bit limit, and neighbouring bytes differ
// (0, 7, 14 and so on), so shifted data would not compare equal. The pattern is fixed, so separate
// calls give equal images that tests can compare.
json PmemImage() {
  PmemBank pmem;
  std::array<uint8_t, kPmemBankSize> image{};
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 7) % 100);
  EXPECT_TRUE(DecodePmemBank(pmem, image.data(), image.size()));
  return PmemBankToJson(pmem);
}

class StateExt : public testing::QuorvaneFixture {};

// Gives one instance a value other than the default for each piece of state, checks the saved
// keys, then restores the chunk into a second, fresh instance. As that one starts from defaults,
// whatever matches must have come through the chunk.
TEST_F(StateExt, RoundTripOfAChangedInstanceRestoresEveryPiece) {
  auto a = MakePrepared();
  json setup = json::object();
  setup["programReceive"] = {3, 1, 0, 1};
  setup["selectedSingleVoiceNumber"] = 42;
  setup["pmemBank"] = PmemImage();
  Apply(*a, setup);  // also the defaults of the keys it leaves out, so first
  testing::SetReal(*a, kParamMasterVolume, -9.0);
  testing::SetReal(*a, kParamPolyphony, 1);
  a->Midi().SetParamCc(kParamPolyphony, 30);
  a->Midi().SetParamCc(5, 31);
  a->Midi().SetActionCc(0, 40);
  a->Midi().SetPerformanceFieldCc(2, 41);
  // The single voice's effects, then parked when the Performance takes over.
  testing::SetReal(*a, FxTypeParam(1), 3);
  testing::SetReal(*a, kParamPatchVolume, -6.0);
  PerformanceRecord record = InitPerformance();
  record.pced.name = {'E', 'D', 'I', 'T', 'E', 'D', ' ', ' ', ' ', ' '};
  record.programTable[7] = 170;
  a->InstallPerformance(record, "/tmp/Edited.qvp", true);
  // Parks the single voice's effects and patch volume, so both have to be set before this call.
  // The -6.0 set above is what the parkedSinglePatchVolumeDb key must show.
  a->Patch().SwapParkedEffects(true, nullptr);
  ASSERT_TRUE(a->Patch().SingleEffectsParked());

  const json saved = Ext(*a);
  EXPECT_EQ(saved["selectedSingleVoiceNumber"], 42);
  EXPECT_EQ(saved["programReceive"], json({3, 1, 0, 1}));
  // The setup left the table out and so reset it; the 170 arrives with the program table of the
  // installed record.
  EXPECT_EQ(saved["programChangeTable"][7], 170);
  EXPECT_EQ(saved["pmemBank"], PmemImage());
  // No such bank was ever applied, and a bank that is not there is left out instead of being
  // written empty.
  EXPECT_FALSE(saved.contains("internalVmemBank"));
  EXPECT_TRUE(saved.contains("performance"));
  EXPECT_FALSE(saved.contains("dormantPerformance"));
  EXPECT_EQ(saved["performancePath"], "/tmp/Edited.qvp");
  EXPECT_EQ(saved["performanceDirty"], true);
  EXPECT_TRUE(saved.contains("parkedSingleEffects"));
  EXPECT_EQ(saved["parkedSinglePatchVolumeDb"], -6.0);
  EXPECT_FALSE(saved.contains("dormantPerformanceEffects"));

  kit::IByteChunk chunk;
  ASSERT_TRUE(a->HostSaveState(chunk));
  auto b = MakePrepared();
  // The return value is the position after the last byte read, so equality with the size means
  // that the whole chunk was consumed.
  ASSERT_EQ(b->HostRestoreState(chunk), chunk.Size());
  for (int32_t i = 0; i < kNumParams; ++i) EXPECT_EQ(b->GetParam(i)->Value(), a->GetParam(i)->Value()) << i;
  EXPECT_EQ(b->Midi().GetCcMapEntry(5), 31);
  EXPECT_EQ(b->Midi().GetMidiMapTables().actions[0], 40);
  EXPECT_EQ(b->Midi().GetMidiMapTables().fields[2], 41);
  EXPECT_TRUE(b->Patch().SingleEffectsParked());
  EXPECT_TRUE(b->IsPerformanceActive());
  PerformanceRecord restored;
  std::string path;
  bool dirty = false;
  ASSERT_TRUE(b->CopyActivePerformance(restored, path, dirty));
  EXPECT_EQ(restored, record);
  EXPECT_EQ(path, "/tmp/Edited.qvp");
  EXPECT_TRUE(dirty);
  // Comparing the whole text also catches keys that have no check of their own above.
  EXPECT_EQ(b->State().BuildChunkExt(), a->State().BuildChunkExt());
  // Enabled on the audio thread at its next block.
  std::vector<double> out;
  testing::RunBlock(*b, 64, out);
  EXPECT_TRUE(b->Performance().AudioActive());
  EXPECT_NE(LogText().find("ChunkExt: present, performance=yes"), std::string::npos);
}

TEST_F(StateExt, DormantPerformanceAndItsEffectsComeBackInSingleMode) {
  auto a = MakePrepared();
  json ext = json::object();
  PerformanceRecord record = InitPerformance();
  record.pced.name = {'D', 'O', 'R', 'M', 'A', 'N', 'T', ' ', ' ', ' '};
  // With false the record is written under the dormantPerformance key, the one read back further
  // down.
  ASSERT_TRUE(WritePerformanceState(record, false, ext));
  dsp::EffectValues fx = a->Patch().GetDefaultEffectValues();
  // One value off its default is enough to tell restored effects from the default set.
  fx[0] = 0.5;
  ext["dormantPerformanceEffects"] = EffectValuesToJson(fx);
  // Far above the parameter's range; it is not refused but limited to the maximum, which the saved
  // value shows.
  ext["dormantPerformancePatchVolumeDb"] = 1000.0;
  ext["performancePath"] = "/tmp/D.qvp";
  ext["performanceDirty"] = "yes";
  Apply(*a, ext);
  const json saved = Ext(*a);
  EXPECT_FALSE(a->IsPerformanceActive());
  EXPECT_FALSE(a->Patch().SingleEffectsParked());
  EXPECT_EQ(saved["dormantPerformance"], ext["dormantPerformance"]);
  EXPECT_EQ(saved["dormantPerformanceEffects"], ext["dormantPerformanceEffects"]);
  EXPECT_EQ(saved["dormantPerformancePatchVolumeDb"], a->GetParam(kParamPatchVolume)->GetMax());
  EXPECT_EQ(saved["performancePath"], "/tmp/D.qvp");
  EXPECT_EQ(saved["performanceDirty"], false);  // a string is not true
}

TEST_F(StateExt, EveryMissingKeyTakesItsDefault) {
  auto p = MakePrepared();
  json full = json::object();
  full["programReceive"] = {3, 2, 0, 1};
  full["programChangeTable"] = std::vector<int32_t>(128, 5);
  full["selectedSingleVoiceNumber"] = 7;
  full["pmemBank"] = PmemImage();
  const std::string brace = "{";  // does not parse: the same defaults, but "present"
  // The cast is needed because the braced list must have one element type, and a bare nullptr
  // beside a string pointer gives none.
  for (const std::string* text : {static_cast<const std::string*>(nullptr), &brace}) {
    // Every round starts from filled-in state and an active Performance, so each default checked
    // below has to replace something. Without this the second round would pass on the leftovers of
    // the first.
    Apply(*p, full);
    p->InstallPerformance(InitPerformance(), "/tmp/X.qvp", true);
    p->State().ApplyChunkExt(text);
    const json d = Ext(*p);
    EXPECT_EQ(d["selectedSingleVoiceNumber"], -1);
    EXPECT_EQ(d["programReceive"], json({16, 0, 1, 0}));
    EXPECT_EQ(d["programChangeTable"], json(std::vector<int32_t>(128, -1)));
    EXPECT_FALSE(d.contains("pmemBank"));
    EXPECT_FALSE(d.contains("internalVmemBank"));
    EXPECT_FALSE(d.contains("performance"));
    EXPECT_TRUE(d.contains("dormantPerformance"));  // the built-in Init Performance
    EXPECT_EQ(d["performanceDirty"], false);
    EXPECT_EQ(d["dormantPerformanceEffects"], EffectValuesToJson(p->Patch().GetDefaultEffectValues()));
    EXPECT_EQ(d["dormantPerformancePatchVolumeDb"], p->GetParam(kParamPatchVolume)->GetDefault());
    EXPECT_FALSE(p->IsPerformanceActive());
    EXPECT_FALSE(p->Patch().SingleEffectsParked());
    EXPECT_EQ(p->GetParam(kParamPolyphony)->Value(), p->GetParam(kParamPolyphony)->GetDefault());
    // -1 means that no CC is assigned to the parameter.
    EXPECT_EQ(p->GetParam(kParamCcMapFirst + kParamPolyphony)->Value(), -1.0);
    // Both inputs lead to the same defaults, and only the log tells them apart: a null pointer is
    // reported as absent, text that fails to parse as present.
    const std::string line = std::string("ChunkExt: ") + (text ? "present" : "absent (legacy)") +
                             ", performance=no generation=";
    EXPECT_NE(LogText().find(line), std::string::npos) << line;
  }
}

// A Performance member that does not decode, with no Performance active:
// the built-in Init becomes the dormant Performance, as for a chunk without
// the member. "Neither active nor dormant" cannot be saved, so a save and a
// restore of it would not give back the same state.
TEST_F(StateExt, AnUndecodablePerformanceLeavesAStateThatSavesAndRestoresAlike) {
  auto p = MakePrepared();
  Apply(*p, {{"performance", {{"data", "not a Performance"}}}});
  EXPECT_FALSE(p->IsPerformanceActive());
  EXPECT_TRUE(Ext(*p).contains("dormantPerformance"));
  kit::IByteChunk first;
  ASSERT_TRUE(p->HostSaveState(first));
  // Restores into the same instance and saves again; the two chunks must then agree byte for byte.
  ASSERT_EQ(p->HostRestoreState(first), first.Size());
  kit::IByteChunk second;
  ASSERT_TRUE(p->HostSaveState(second));
  // The sizes are compared first, so memcmp runs only when both buffers have the length it is
  // given.
  EXPECT_TRUE(second.Size() == first.Size() &&
              std::memcmp(second.GetData(), first.GetData(), static_cast<size_t>(first.Size())) == 0);
}

TEST_F(StateExt, ProgramReceiveAndTableAcceptOnlyWholeValidValues) {
  auto p = MakePrepared();
  struct Case {
    json value;
    json expected;
  };
  // The order matters, as a refused value leaves the result of an earlier case standing. Two
  // numbers are a valid short form whose missing flags become 1 and 0. Then 17 is out of range and
  // three numbers are no valid length, so 3, 1, 1, 0 stays. In 4, 2, 0, 5 the last flag is stored
  // as 1, and the fraction and the string after it change nothing.
  const Case cases[] = {
      {json({3, 1}), json({3, 1, 1, 0})},       {json({17, 0}), json({3, 1, 1, 0})},
      {json({3, 1, 0}), json({3, 1, 1, 0})},    {json({4, 2, 0, 5}), json({4, 2, 0, 1})},
      {json({5, 1, 0.5, 1}), json({4, 2, 0, 1})}, {json("x"), json({4, 2, 0, 1})},
  };
  for (const auto& c : cases) {
    Apply(*p, json{{"programReceive", c.value}});
    EXPECT_EQ(Ext(*p)["programReceive"], c.expected) << c.value;
  }
  std::vector<int32_t> table(128, -1);
  // 183 is the highest voice number the table takes, and -1 is allowed as well; the 184 below is
  // one too many.
  table[0] = 183;
  Apply(*p, json{{"programChangeTable", table}});
  EXPECT_EQ(Ext(*p)["programChangeTable"], json(table));
  const json kept = json(table);
  std::vector<int32_t> bad = table;
  bad[1] = 184;
  // A table is taken whole or not at all: one entry short, or a single bad entry among 128, keeps
  // the previous table.
  for (const json& v : {json(std::vector<int32_t>(127, 1)), json(bad)}) {
    Apply(*p, json{{"programChangeTable", v}});
    EXPECT_EQ(Ext(*p)["programChangeTable"], kept);
  }
  // Not a valid voice number, so it reads back as -1, the same as a missing key.
  Apply(*p, json{{"selectedSingleVoiceNumber", 160}});
  EXPECT_EQ(Ext(*p)["selectedSingleVoiceNumber"], -1);
}

// Pins the byte layout of the chunk: 316 doubles fill bytes 0 to 2527, followed by the bank state
// and the two port names, then the extension. The three middle blocks are empty here and take only
// their 4-byte lengths, which is why the later offsets can be written as constants.
TEST_F(StateExt, AFreshInstanceSavesItsBlocksAtTheirOffsets) {
  auto p = MakePrepared();
  kit::IByteChunk chunk;
  ASSERT_TRUE(p->HostSaveState(chunk));
  const uint8_t* b = chunk.GetData();
  const auto value = [&](int32_t i) {
    double v = 0.0;
    std::memcpy(&v, b + 8 * i, 8);
    return v;
  };
  const auto count = [&](int32_t at) {
    int32_t n = 0;
    std::memcpy(&n, b + at, 4);
    return n;
  };
  EXPECT_EQ(value(0), p->GetParam(0)->GetDefault());
  EXPECT_EQ(value(157), p->GetParam(157)->GetDefault());
  // Parameters 158 to 160 are not in the block, so from 161 on the position is the parameter
  // number minus 3; 318 lands at 315, the last double.
  EXPECT_EQ(value(158), -1.0);  // parameter 161: no CC
  EXPECT_EQ(value(315), -1.0);  // parameter 318
  EXPECT_EQ(value(kParamPatchVolume), p->GetParam(kParamPatchVolume)->GetDefault());
  EXPECT_EQ(count(2528), 0);  // bank state
  EXPECT_EQ(count(2532), 0);  // MIDI IN: no port open
  EXPECT_EQ(count(2536), 0);  // MIDI OUT
  const int32_t extLen = count(2540);
  // The extension is the last block, so its length must reach exactly to the end of the chunk.
  EXPECT_EQ(2544 + extLen, chunk.Size());
  const std::string ext(reinterpret_cast<const char*>(b) + 2544, static_cast<size_t>(extLen));
  EXPECT_EQ(ext, p->State().BuildChunkExt());
  EXPECT_EQ(ext.find('\n'), std::string::npos);  // compact
}

TEST_F(StateExt, TheFormWithBothPortNamesButNoExtension) {
  auto p = MakePrepared();
  // This assignment is stored only in the extension. The instance still holds 9 when the shortened
  // chunk is restored, so the -1 below shows that the missing block resets it.
  p->Midi().SetActionCc(0, 9);
  kit::IByteChunk c;
  ASSERT_TRUE(p->HostSaveState(c));
  kit::IByteChunk cut;
  // 2540 bytes end right after the length of the MIDI OUT name, just before the length of the
  // extension.
  cut.Assign(c.GetData(), 2540);
  EXPECT_EQ(p->HostRestoreState(cut), 2540);
  // The port restore is marked as pending even though both names are empty.
  EXPECT_TRUE(p->State().GetPendingPortRestore().pending);
  EXPECT_EQ(p->Midi().GetMidiMapTables().actions[0], -1);
  EXPECT_NE(LogText().find("UnserializeState: bank=0 bytes, midiIn='', midiOut='', no ext block (legacy)"),
            std::string::npos);
  EXPECT_NE(LogText().find("ChunkExt: absent (legacy), performance=no"), std::string::npos);
}

}  // namespace
}  // namespace qrvn
