// What a host sees of the built Quorvane.vst3's parameters, through the
// module's exported entry points only: the IDs it stores in its sessions,
// the groups, the texts it shows and parses back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_home.h"
#include "common/vst3_host.h"

namespace {

using namespace qrvn::vst3;
using namespace qrvn::vst3::testhost;

class Vst3HostParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(module.factory, nullptr) << module.error;
    inst = std::make_unique<Instance>(module.factory, module.FirstClassId());
    ASSERT_TRUE(inst->ok);
  }
  // Title -> ID of every parameter the module lists.
  std::map<std::u16string, ParamID> IdsByTitle() {
    std::map<std::u16string, ParamID> ids;
    for (int32 i = 0; i < inst->controller->getParameterCount(); ++i) {
      ParameterInfo info{};
      EXPECT_EQ(inst->controller->getParameterInfo(i, info), kResultOk);
      EXPECT_TRUE(ids.emplace(info.title, info.id).second) << "two parameters share a title";
    }
    return ids;
  }

  qrvn::testing::TempHome home;
  Module module{std::string(QRVN_VST3_BUNDLE_PATH) + "/Contents/x86_64-linux/Quorvane.so"};
  std::unique_ptr<Instance> inst;
};

// Hosts store parameters by ID in their sessions and automation: these IDs
// were shipped and never change, whatever is added to the plug-in.
TEST_F(Vst3HostParamsTest, ShippedParameterIdsNeverMove) {
  const std::map<std::u16string, ParamID> ids = IdsByTitle();
  const std::pair<std::u16string, ParamID> shipped[] = {
      {u"OP1 On/Off", 0},
      {u"OP1 Output", 7},
      {u"OP2 Output", 26},
      {u"OP4 Amp Mod Enable", 75},
      {u"Algorithm", 76},
      {u"Foot Volume", 103},
      {u"Master Volume", 104},
      {u"Master Tune", 105},
      {u"Patch Volume", 106},
      {u"FX 1 Type", 107},
      {u"FX 5 P7", 151},
      {u"FX Chain Lock", 152},
      {u"FX 5 Bypass", 157},
      {u"Analog Out", 158},
      {u"Polyphony", 159},
      {u"FX Master Bypass", 160},
      {u"CC Map: OP1 On/Off", 161},
      {u"CC Map: Master Tune", 266},
      {u"CC Map: FX Master Bypass", 321},
      {u"Bypass", 322},
      {u"Program", 323},
      {u"MIDI CC 0 [1]", 0x10000},
      {u"MIDI Pitch Bend [1]", 0x10000 + 129},
      {u"MIDI CC 7 [16]", 0x10000 + 15 * 256 + 7},
      {u"MIDI Program Change [16]", 0x10000 + 15 * 256 + 130},
  };
  for (const auto& [title, id] : shipped) {
    const auto it = ids.find(title);
    ASSERT_NE(it, ids.end());
    EXPECT_EQ(it->second, id);
  }
}

}  // namespace

namespace {

// The processor says what it reads of the process context (tempo, musical
// position, play state), so a host that fills in only what is asked for
// still gives it those.
TEST_F(Vst3HostParamsTest, TheProcessorAsksForTheContextItReads) {
  IProcessContextRequirements* req = nullptr;
  ASSERT_EQ(inst->component->queryInterface(kIProcessContextRequirementsIid.bytes, reinterpret_cast<void**>(&req)),
            kResultOk);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->getProcessContextRequirements(), uint32(IProcessContextRequirements::kNeedTempo |
                                                         IProcessContextRequirements::kNeedProjectTimeMusic |
                                                         IProcessContextRequirements::kNeedTransportState));
  req->release();
}

// The unit a host selects is the one it reads back; one that does not
// exist is refused and changes nothing.
TEST_F(Vst3HostParamsTest, TheSelectedUnitIsTheOneTheHostSelected) {
  IUnitInfo* units = nullptr;
  ASSERT_EQ(inst->component->queryInterface(kIUnitInfoIid.bytes, reinterpret_cast<void**>(&units)), kResultOk);
  EXPECT_EQ(units->getSelectedUnit(), kRootUnitId);
  const int32 last = units->getUnitCount() - 1;
  ASSERT_GT(last, 2);
  for (const UnitID u : {2, last, 0, 1}) {
    EXPECT_EQ(units->selectUnit(u), kResultOk);
    EXPECT_EQ(units->getSelectedUnit(), u);
  }
  EXPECT_NE(units->selectUnit(last + 1), kResultOk);
  EXPECT_NE(units->selectUnit(-5), kResultOk);
  EXPECT_EQ(units->getSelectedUnit(), 1);
  units->release();
}

}  // namespace

namespace {

// A host shows a parameter's value as the page does (value names, offsets,
// signs, units), and reads the same text back to the same value.
TEST_F(Vst3HostParamsTest, HostTextsAreThePagesAndReadBack) {
  IEditController* c = inst->controller;
  struct Case {
    ParamID id;
    double plain;
    std::u16string text;
  };
  const Case cases[] = {
      {76, 0, u"1"},         {76, 7, u"8"},           // Algorithm
      {1, 0, u"W1"},         {20, 5, u"W6"},          // OP1, OP2 Wave Form
      {0, 1, u"On"},         {0, 0, u"Off"},          // OP1 On/Off
      {2, 1, u"On"},         {3, 2, u"1kHz"},         // OP1 Fixed, Fixed Range
      {4, 4, u"4"},                                   // OP1 Coarse
      {6, 0, u"-3"},         {6, 3, u"0"},  {6, 6, u"+3"},  // OP1 Detune
      {14, 1, u"48dB"},      {18, 1, u"On"},          // OP1 EG Shift, Amp Mod Enable
      {78, 3, u"S/Hold"},    {79, 0, u"Off"},         // LFO Wave, LFO Sync
      {94, 1, u"Mono"},      {95, 0, u"Full Time"},   // Poly/Mono, Porta Mode
      {100, 24, u"0"},       {100, 36, u"+12"}, {100, 0, u"-24"},  // Transpose Middle C
      {101, 0, u"Off"},      {101, 3, u"3"},          // Reverb Rate
      {104, 0, u"0.0 dB"},   {104, -6.5, u"-6.5 dB"},  // Master Volume
      {105, 0, u"0"},        {105, -1, u"-1"},  {105, 5, u"+5"},  // Master Tune
      {106, 1.5, u"+1.5 dB"}, {106, -12, u"-12.0 dB"},  // Patch Volume
      {107, 4, u"Delay"},    {152, 1, u"On"},  {159, 1, u"16"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "id " << k.id << " plain " << k.plain);
    const double v = c->plainParamToNormalized(k.id, k.plain);
    String128 text{};
    ASSERT_EQ(c->getParamStringByValue(k.id, v, text), kResultOk);
    EXPECT_EQ(std::u16string(text), k.text);
    double back = -1.0;
    ASSERT_EQ(c->getParamValueByString(k.id, text, back), kResultOk);
    EXPECT_NEAR(back, v, 1e-9);
  }
  // A value between two steps reads as the nearer one, never "-0".
  String128 text{};
  ASSERT_EQ(c->getParamStringByValue(105, c->plainParamToNormalized(105, -0.4), text), kResultOk);
  EXPECT_EQ(std::u16string(text), u"0");

  // What a user types: names in any case, numbers with or without the unit
  // and the sign; anything else is refused.
  struct Typed {
    ParamID id;
    std::u16string text;
    double plain;  // NAN: refused
  };
  const Typed typed[] = {
      {1, u"w3", 2},      {76, u"5", 4},       {6, u"+2", 5},         {6, u"-3", 0},
      {104, u"-6.5", -6.5}, {104, u"-6.5dB", -6.5}, {104, u" 3 db ", 3}, {105, u"63", 63},
      {100, u"-12", 12},  {101, u"off", 0},    {0, u"ON", 1},         {105, u"loud", NAN},
      {1, u"W9", NAN},    {104, u"dB", NAN},   {105, u"", NAN},       {104, u"1e999", NAN},
  };
  for (const Typed& t : typed) {
    SCOPED_TRACE(testing::Message() << "id " << t.id);
    std::vector<TChar> in(t.text.begin(), t.text.end());
    in.push_back(0);
    double v = -1.0;
    const tresult r = c->getParamValueByString(t.id, in.data(), v);
    if (std::isnan(t.plain)) {
      EXPECT_NE(r, kResultOk);
    } else {
      ASSERT_EQ(r, kResultOk);
      EXPECT_NEAR(v, c->plainParamToNormalized(t.id, t.plain), 1e-9);
    }
  }
}


// An effect knob shows in the units of its slot's current type, as the page
// does, and reads back; the same knob follows a change of type.
TEST_F(Vst3HostParamsTest, EffectKnobTextsAreInTheirTypesUnits) {
  IEditController* c = inst->controller;
  struct Case {
    double type;  // FX 1 Type (ID 107)
    ParamID id;   // FX 1 P0 is ID 108
    double v;
    std::u16string text;
  };
  const Case cases[] = {
      {4, 108, 1.0, u"Free"},     {4, 110, 0.5, u"45 ms"},       {4, 109, 9.0 / 11, u"1/4"},  // Delay
      {4, 115, 0.3, u"30 %"},     {5, 108, 0.5, u"0.71 Hz"},     {5, 110, 0.5, u"49 %"},      // Phaser
      {7, 108, 0.25, u"-18.0 dB"}, {8, 109, 0.5, u"5.8 :1"},     {10, 110, 1.0, u"10.0 s"},   // EQ, Compressor, Reverb
      {11, 108, 0.6, u"10.0 cent"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "type " << k.type << " id " << k.id << " at " << k.v);
    ASSERT_EQ(c->setParamNormalized(107, c->plainParamToNormalized(107, k.type)), kResultOk);
    String128 text{};
    ASSERT_EQ(c->getParamStringByValue(k.id, k.v, text), kResultOk);
    EXPECT_EQ(std::u16string(text), k.text);
    // The text reads back to a value that shows the same text.
    double back = -1.0;
    ASSERT_EQ(c->getParamValueByString(k.id, text, back), kResultOk);
    String128 again{};
    ASSERT_EQ(c->getParamStringByValue(k.id, back, again), kResultOk);
    EXPECT_EQ(std::u16string(again), k.text);
  }
}

}  // namespace
