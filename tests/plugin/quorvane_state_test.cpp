// The state chunk: layout, older forms, outside-input hardening and the
// extension keys that exist today.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/state/state_chunk.h"
#include "quorvane_test_support.h"

namespace qrvn {
namespace {

std::string LogText() {
  std::ifstream in(Logger::Instance().GetPath());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

kit::IByteChunk ValuesOnly(const Quorvane& p, int count = kChunkParamCount) {
  kit::IByteChunk c;
  for (int32_t i = 0; i < count; ++i) {
    const double v = p.GetParam(ChunkValueParam(i))->Value();
    c.Put(&v);
  }
  return c;
}

void PutCount(kit::IByteChunk& c, int32_t n) { c.Put(&n); }

class StateChunk : public testing::QuorvaneFixture {};

TEST_F(StateChunk, SaveAndRestoreIntoAFreshInstance) {
  auto a = MakePrepared();
  testing::SetReal(*a, kParamMasterVolume, -12.0);
  testing::SetReal(*a, FxTypeParam(2), 4);
  testing::SetReal(*a, kParamPolyphony, 2);
  a->Midi().SetParamCc(kParamPolyphony, 21);
  a->Midi().SetParamCc(3, 22);
  a->Midi().SetActionCc(1, 64);
  a->Midi().SetPerformanceFieldCc(31, 33);
  a->State().SetBankStateJson(R"({"bank":"x"})");
  kit::IByteChunk chunk;
  ASSERT_TRUE(a->HostSaveState(chunk));
  const std::string ext = a->State().BuildChunkExt();
  // Compact, keys sorted; the Performance and parked keys lie between these.
  EXPECT_EQ(ext.substr(0, 100),
            R"({"ccActions":{"presetNext":64},"ccMap":{"polyphony":21},"ccPerformance":{"part8.solo":33},)"
            R"("dormantPe)");
  const nlohmann::json parsed = nlohmann::json::parse(ext);
  // Every parameter kept by name is there; today's three as they always were.
  const nlohmann::json& named = parsed["params"];
  ASSERT_EQ(named.size(), kNamedStateParams.size());
  for (const NamedStateParam& n : kNamedStateParams) EXPECT_TRUE(named.contains(n.key)) << n.key;
  nlohmann::json todays;
  for (const char* key : {"fx.masterBypass", "output.stage", "polyphony"}) todays[key] = named[key];
  EXPECT_EQ(todays.dump(), R"({"fx.masterBypass":0.0,"output.stage":1.0,"polyphony":0.6666666666666666})");
  EXPECT_EQ(ext.substr(ext.size() - 7), R"(,"v":3})");
  EXPECT_EQ(chunk.Size(), 2528 + 4 + 12 + 4 + 4 + 4 + static_cast<int>(ext.size()));
  EXPECT_NE(LogText().find("SerializeState: total=" + std::to_string(chunk.Size()) + " bytes, bank=12, midiIn='', "
                           "midiOut='', ext=" + std::to_string(ext.size())),
            std::string::npos);

  auto b = MakePrepared();
  EXPECT_EQ(b->HostRestoreState(chunk), chunk.Size());
  for (int32_t i = 0; i < kNumParams; ++i) EXPECT_EQ(b->GetParam(i)->Value(), a->GetParam(i)->Value()) << i;
  EXPECT_EQ(b->State().GetBankStateJson(), R"({"bank":"x"})");
  EXPECT_EQ(b->State().BuildChunkExt(), ext);
  EXPECT_EQ(b->Midi().GetCcMapEntry(3), 22);
  EXPECT_EQ(b->Midi().GetCcMapEntry(kParamPolyphony), 21);
  EXPECT_EQ(b->Renderer().RequestedVoices(), 24);
  EXPECT_TRUE(b->GetResendAllParams());
  EXPECT_TRUE(b->State().GetPendingPortRestore().pending);
  EXPECT_NE(LogText().find("UnserializeState: bank=12 bytes, midiIn='', midiOut='', ext=" + std::to_string(ext.size()) +
                           " bytes"),
            std::string::npos);
}

TEST_F(StateChunk, OlderFormsAndCutChunks) {
  auto p = MakePrepared();
  p->State().SetBankStateJson("old");
  p->Midi().SetActionCc(0, 5);

  // Values only: legacy, bank emptied, extension defaults.
  kit::IByteChunk values = ValuesOnly(*p);
  EXPECT_EQ(p->HostRestoreState(values), 2528);
  EXPECT_EQ(p->State().GetBankStateJson(), "");
  EXPECT_EQ(p->Midi().GetMidiMapTables().actions[0], -1);
  EXPECT_NE(LogText().find("UnserializeState: legacy chunk without bank state"), std::string::npos);

  // One byte short: refused, and none of the 315 values it holds is applied,
  // so the instance saves the very state it had before the refused load.
  testing::SetReal(*p, kParamMasterVolume, -20.0);
  kit::IByteChunk shortChunk = ValuesOnly(*p, kChunkParamCount);
  kit::IByteChunk cut;
  cut.Assign(shortChunk.GetData(), shortChunk.Size() - 1);
  testing::SetReal(*p, kParamMasterVolume, 0.0);
  kit::IByteChunk before;
  ASSERT_TRUE(p->SerializeState(before));
  EXPECT_EQ(p->HostRestoreState(cut), -1);
  EXPECT_EQ(p->GetParam(kParamMasterVolume)->Value(), 0.0);
  kit::IByteChunk after;
  ASSERT_TRUE(p->SerializeState(after));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.GetData()), after.Size()),
            std::string(reinterpret_cast<const char*>(before.GetData()), before.Size()));
  EXPECT_NE(LogText().find("UnserializeState: chunk=2527 bytes, v1 params rejected (-1)"), std::string::npos);

  // IN present, OUT missing: the IN name with an empty OUT name.
  kit::IByteChunk in = ValuesOnly(*p);
  in.PutStr("bank");
  in.PutStr("TX IN");
  EXPECT_EQ(p->HostRestoreState(in), in.Size());
  EXPECT_EQ(p->State().GetPendingPortRestore().in, "TX IN");
  EXPECT_EQ(p->State().GetPendingPortRestore().out, "");
  EXPECT_TRUE(p->State().GetPendingPortRestore().pending);
  EXPECT_NE(LogText().find("UnserializeState: bank=4 bytes, midiIn='TX IN', no MIDI out / ext block (legacy)"),
            std::string::npos);

  // Bank only: no port restore.
  kit::IByteChunk bank = ValuesOnly(*p);
  bank.PutStr("bank");
  EXPECT_EQ(p->HostRestoreState(bank), bank.Size());
  EXPECT_FALSE(p->State().GetPendingPortRestore().pending);
  EXPECT_NE(LogText().find("UnserializeState: bank=4 bytes, no MIDI port / ext block (legacy)"), std::string::npos);
}

TEST_F(StateChunk, BadStringCountsReadAsAMissingBlock) {
  auto p = MakePrepared();
  const int32_t counts[] = {100, -1, INT32_MIN, INT32_MAX, INT32_MAX - 3};
  for (int32_t count : counts) {
    p->State().SetBankStateJson("before");
    kit::IByteChunk c = ValuesOnly(*p);
    PutCount(c, count);
    const std::string fifty(50, 'b');
    c.PutBytes(fifty.data(), 50);
    EXPECT_EQ(p->HostRestoreState(c), 2528) << count;  // never a position past the chunk
    EXPECT_EQ(p->State().GetBankStateJson(), "") << count;
  }
  // The same inside a later block: the earlier blocks stand.
  kit::IByteChunk c = ValuesOnly(*p);
  c.PutStr("bank");
  c.PutStr("in");
  PutCount(c, -7);
  EXPECT_EQ(p->HostRestoreState(c), 2528 + 8 + 6);
  EXPECT_EQ(p->State().GetPendingPortRestore().in, "in");

  // The reader on its own: odd starts and sizes read nothing outside.
  const uint8_t bytes[8] = {};
  EXPECT_EQ(ReadStateChunk(bytes, 8, 0).end, -1);
  EXPECT_EQ(ReadStateChunk(bytes, 8, 9).valueCount, 0);
  EXPECT_EQ(ReadStateChunk(bytes, 8, -1).valueCount, 0);
}

// Each version appended one block, so the version is read from where the
// chunk ends; a saved state is the latest, and a later extension is read
// for what this build knows.
TEST_F(StateChunk, TheVersionIsReadFromTheBlocksPresent) {
  auto p = MakePrepared();
  kit::IByteChunk c = ValuesOnly(*p);
  EXPECT_EQ(ReadStateChunk(c.GetData(), c.Size() - 1, 0).version, kStateIncomplete);
  EXPECT_EQ(ReadStateChunk(c.GetData(), c.Size(), 0).version, kStateValues);
  int32_t expected = kStateValues;
  for (const char* block : {"bank", "in", "out", "{}"}) {
    c.PutStr(block);
    EXPECT_EQ(ReadStateChunk(c.GetData(), c.Size(), 0).version, ++expected) << block;
  }
  EXPECT_EQ(expected, kLatestStateVersion);

  kit::IByteChunk saved;
  ASSERT_TRUE(p->HostSaveState(saved));
  const StateChunkContent read = ReadStateChunk(saved.GetData(), saved.Size(), 0);
  EXPECT_EQ(read.version, kLatestStateVersion);
  ASSERT_TRUE(read.extension);
  EXPECT_EQ(nlohmann::json::parse(*read.extension).value("v", 0), kStateExtensionVersion);

  kit::IByteChunk later = ValuesOnly(*p);
  later.PutStr("bank");
  later.PutStr("");
  later.PutStr("");
  later.PutStr(R"({"v":99,"params":{"polyphony":1.0},"somethingNew":true})");
  EXPECT_EQ(p->HostRestoreState(later), later.Size());
  EXPECT_EQ(p->GetParam(kParamPolyphony)->GetNormalized(), 1.0);
  EXPECT_NE(LogText().find("ChunkExt: version 99 is newer than this build's 3"), std::string::npos);
}

// Values between a parameter's steps (a host's automation, the page's fine
// wheel on the volumes) come back as saved from a state of this version;
// the states older builds wrote (extension version 2, an extension without
// a version, no extension at all) keep being read rounded to each step, as
// those builds read them, so their projects open as they did.
TEST_F(StateChunk, ValuesBetweenStepsReadAsTheirStatesVersionReadsThem) {
  struct Value {
    int32_t index;
    double saved;
    double roundedToStep;
  };
  const Value values[] = {{kParamMasterVolume, -4.8, -5.0},     {kParamPatchVolume, 0.72, 0.5},
                          {FxKnobParam(0, 0), 0.4111, 0.411},    {FxKnobParam(4, 7), 0.12345, 0.123},
                          {kParamMasterTune, -0.5, -1.0},         {7, 50.4, 50.0},
                          {kParamCcMapFirst + 3, 21.0, 21.0}};
  auto a = MakePrepared();
  for (const Value& v : values) a->GetParam(v.index)->Set(v.saved);
  kit::IByteChunk saved;
  ASSERT_TRUE(a->HostSaveState(saved));
  const std::string ext = a->State().BuildChunkExt();
  auto extOf = [&](int32_t version) {
    nlohmann::json j = nlohmann::json::parse(ext);
    if (version < 0) j.erase("v"); else j["v"] = version;
    return j.dump();
  };
  struct Form {
    const char* name;
    std::optional<std::string> ext;  // nullopt: values and bank state only
    bool asSaved;
  };
  const Form forms[] = {{"version 3", extOf(3), true},   {"a later version", extOf(4), true},
                        {"version 2", extOf(2), false},  {"no version", extOf(-1), false},
                        {"no extension", std::nullopt, false}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    kit::IByteChunk c = ValuesOnly(*a);
    c.PutStr("");
    if (f.ext) {
      c.PutStr("");
      c.PutStr("");
      c.PutStr(*f.ext);
    }
    auto b = MakePrepared();
    ASSERT_EQ(b->HostRestoreState(c), c.Size());
    for (const Value& v : values) {
      if (f.asSaved)
        EXPECT_EQ(b->GetParam(v.index)->Value(), v.saved) << v.index;
      else
        EXPECT_DOUBLE_EQ(b->GetParam(v.index)->Value(), v.roundedToStep) << v.index;
    }
  }
  // This build's own state: restored, it saves the same bytes again.
  auto b = MakePrepared();
  ASSERT_EQ(b->HostRestoreState(saved), saved.Size());
  kit::IByteChunk again;
  ASSERT_TRUE(b->HostSaveState(again));
  EXPECT_EQ(std::vector<uint8_t>(again.GetData(), again.GetData() + again.Size()),
            std::vector<uint8_t>(saved.GetData(), saved.GetData() + saved.Size()));
}

// The version is derived first, from the blocks the chunk holds, and the
// chunk goes to that version's reader: the values and exactly the blocks of
// the version, the end after its last block, whatever bytes follow it (a cut
// block, a count that claims too much, a block of a later version).
TEST_F(StateChunk, EachVersionGoesToItsReader) {
  auto p = MakePrepared();
  const std::string blocks[] = {"bank", "TX IN", "TX OUT", R"({"v":2})"};
  struct Tail {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Tail tails[] = {{"none", {}},
                        {"a cut count", {5, 0}},
                        {"a count past the end", {9, 0, 0, 0, 'a', 'b'}},
                        {"a whole block", {2, 0, 0, 0, 'x', 'y'}}};
  for (int32_t version = kStateValues; version <= kLatestStateVersion; ++version) {
    for (const Tail& tail : tails) {
      SCOPED_TRACE(std::to_string(version) + ", then " + tail.name);
      kit::IByteChunk chunk = ValuesOnly(*p);
      const int blockCount = version - kStateValues;
      for (int b = 0; b < blockCount; ++b) chunk.PutStr(blocks[b]);
      const int64_t end = chunk.Size();
      chunk.PutBytes(tail.bytes.data(), static_cast<int>(tail.bytes.size()));
      // A whole block after a version's last one is the next version's.
      const bool nextVersion = tail.name == std::string("a whole block") && version < kLatestStateVersion;
      const int32_t expected = nextVersion ? version + 1 : version;

      EXPECT_EQ(StateChunkVersion(chunk.GetData(), chunk.Size(), 0), expected);
      const StateChunkContent c = ReadStateChunk(chunk.GetData(), chunk.Size(), 0);
      EXPECT_EQ(c.version, expected);
      EXPECT_EQ(c.valueCount, kChunkParamCount);
      EXPECT_EQ(c.values[0], p->GetParam(ChunkValueParam(0))->Value());
      EXPECT_EQ(c.end, nextVersion ? end + 6 : end);
      const std::optional<std::string>* read[] = {&c.bankState, &c.midiIn, &c.midiOut, &c.extension};
      for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        if (b < blockCount) {
          ASSERT_TRUE(read[b]->has_value());
          EXPECT_EQ(**read[b], blocks[b]);
        } else if (b == blockCount && nextVersion) {
          ASSERT_TRUE(read[b]->has_value());
          EXPECT_EQ(**read[b], "xy");
        } else {
          EXPECT_FALSE(read[b]->has_value());
        }
      }
    }
  }
  // Too few values: no version, the values there are, no end and no block.
  kit::IByteChunk cut = ValuesOnly(*p, 100);
  cut.PutBytes("abc", 3);
  EXPECT_EQ(StateChunkVersion(cut.GetData(), cut.Size(), 0), kStateIncomplete);
  const StateChunkContent c = ReadStateChunk(cut.GetData(), cut.Size(), 0);
  EXPECT_EQ(c.version, kStateIncomplete);
  EXPECT_EQ(c.valueCount, 100);
  EXPECT_EQ(c.end, -1);
  EXPECT_FALSE(c.bankState.has_value());
}

// What each version holds, restored over an instance that holds something
// else in every block: a block the version has is taken, one it lacks takes
// its empty value (the extension's members their defaults).
TEST_F(StateChunk, EachVersionRestoresWhatItHolds) {
  struct Case {
    int32_t version;
    const char* bank;
    bool portsPending;
    const char* in;
    const char* out;
    int32_t actionCc;
    double polyphony;
    const char* log;
  };
  const Case cases[] = {
      {kStateValues, "", false, "", "", -1, 1.0, "UnserializeState: legacy chunk without bank state"},
      {kStateBankState, "bank", false, "", "", -1, 1.0, "UnserializeState: bank=4 bytes, no MIDI port / ext block (legacy)"},
      {kStateLinkIn, "bank", true, "TX IN", "", -1, 1.0,
       "UnserializeState: bank=4 bytes, midiIn='TX IN', no MIDI out / ext block (legacy)"},
      {kStateLinkOut, "bank", true, "TX IN", "TX OUT", -1, 1.0,
       "UnserializeState: bank=4 bytes, midiIn='TX IN', midiOut='TX OUT', no ext block (legacy)"},
      {kStateExtension, "bank", true, "TX IN", "TX OUT", 12, 3.0,
       "UnserializeState: bank=4 bytes, midiIn='TX IN', midiOut='TX OUT', ext="},
  };
  const std::string blocks[] = {"bank", "TX IN", "TX OUT", R"({"v":2,"params":{"polyphony":1.0},"ccActions":{"presetPrev":12}})"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    auto p = MakePrepared();
    kit::IByteChunk chunk = ValuesOnly(*p);
    for (int32_t b = 0; b < c.version - kStateValues; ++b) chunk.PutStr(blocks[b]);
    ASSERT_EQ(ReadStateChunk(chunk.GetData(), chunk.Size(), 0).version, c.version);

    p->State().SetBankStateJson("held");
    p->Midi().SetActionCc(0, 5);
    testing::SetReal(*p, kParamPolyphony, 2);
    kit::IByteChunk held = ValuesOnly(*p);
    for (const std::string& block :
         {std::string("held"), std::string("HELD IN"), std::string("HELD OUT"), p->State().BuildChunkExt()})
      held.PutStr(block);
    ASSERT_EQ(p->HostRestoreState(held), held.Size());
    ASSERT_EQ(p->GetParam(kParamPolyphony)->Value(), 2.0);
    ASSERT_EQ(p->State().GetPendingPortRestore().out, "HELD OUT");

    EXPECT_EQ(p->HostRestoreState(chunk), chunk.Size());
    EXPECT_EQ(p->State().GetBankStateJson(), c.bank);
    EXPECT_EQ(p->State().GetPendingPortRestore().pending, c.portsPending);
    EXPECT_EQ(p->State().GetPendingPortRestore().in, c.in);
    EXPECT_EQ(p->State().GetPendingPortRestore().out, c.out);
    EXPECT_EQ(p->Midi().GetMidiMapTables().actions[0], c.actionCc);
    EXPECT_EQ(p->GetParam(kParamPolyphony)->Value(), c.polyphony);
    EXPECT_NE(LogText().find(c.log), std::string::npos);
  }
}

// A value that is not finite or lies outside its parameter's range means
// the bytes are not a state: the chunk is refused whole and nothing changes.
TEST_F(StateChunk, ValuesOutsideTheirParametersRefuseTheChunk) {
  auto p = MakePrepared();
  const double patchVolume = p->GetParam(kParamPatchVolume)->Value();
  const double op1 = p->GetParam(0)->Value();
  struct Case {
    int32_t index;
    double value;
  };
  const Case cases[] = {{0, std::nan("")},
                        {0, std::numeric_limits<double>::infinity()},
                        {kParamPatchVolume, 40.0},
                        {kParamPatchVolume, -1e300},
                        {kChunkParamCount - 1, 1e9}};
  for (const Case& k : cases) {
    kit::IByteChunk c;
    for (int32_t i = 0; i < kChunkParamCount; ++i) {
      double v = p->GetParam(ChunkValueParam(i))->Value();
      if (ChunkValueParam(i) == kParamPatchVolume) v = -3.0;
      if (ChunkValueParam(i) == k.index || (k.index == kChunkParamCount - 1 && i == k.index)) v = k.value;
      c.Put(&v);
    }
    EXPECT_EQ(p->HostRestoreState(c), -1) << k.index << " " << k.value;
    EXPECT_EQ(p->GetParam(kParamPatchVolume)->Value(), patchVolume);
    EXPECT_EQ(p->GetParam(0)->Value(), op1);
  }
  EXPECT_NE(LogText().find("v1 params rejected (value 0 out of range)"), std::string::npos);
}

TEST_F(StateChunk, ExtensionKeysAndDefaults) {
  auto p = MakePrepared();
  struct Case {
    const char* ext;
    int32_t next;
    int32_t polyCcParam;
  };
  const Case cases[] = {
      {R"({"ccActions":{"presetNext":119}})", 119, -1},
      {R"({"ccActions":{"presetNext":120}})", -1, -1},
      {R"({"ccActions":{"presetNext":-1}})", -1, -1},
      {R"({"ccActions":{"presetNext":5.0}})", -1, -1},
      {R"({"ccMap":{"polyphony":120}})", -1, 120},
      {R"({"ccMap":{"polyphony":128}})", -1, -1},
      {"{", -1, -1},
  };
  for (const auto& c : cases) {
    const std::string text = c.ext;
    p->State().ApplyChunkExt(&text);
    EXPECT_EQ(p->Midi().GetMidiMapTables().actions[1], c.next) << c.ext;
    EXPECT_EQ(p->GetParam(kParamCcMapFirst + kParamPolyphony)->Value(), c.polyCcParam) << c.ext;
    EXPECT_EQ(p->Midi().GetCcMapEntry(kParamPolyphony), -1) << c.ext;  // 120 counts as unassigned
  }
  const std::string params = R"({"params":{"polyphony":1.0,"output.stage":-3,"fx.masterBypass":"x"}})";
  p->State().ApplyChunkExt(&params);
  EXPECT_EQ(p->GetParam(kParamPolyphony)->Value(), 3.0);
  EXPECT_EQ(p->Renderer().RequestedVoices(), 32);
  EXPECT_EQ(p->GetParam(kParamAnalogOut)->Value(), 0.0);
  EXPECT_EQ(p->GetParam(kParamFxMasterBypass)->Value(), p->GetParam(kParamFxMasterBypass)->GetDefault());
  EXPECT_NE(LogText().find("ChunkExt: polyphony=3 (normalized 1.000, cc=-1)"), std::string::npos);
  p->State().ApplyChunkExt(nullptr);
  EXPECT_EQ(p->GetParam(kParamPolyphony)->Value(), p->GetParam(kParamPolyphony)->GetDefault());
}

}  // namespace
}  // namespace qrvn
