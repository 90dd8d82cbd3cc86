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
    PClassInfo info{};
    module.factory->getClassInfo(0, &info);
    Uid cid{};
    std::memcpy(cid.bytes, info.cid, 16);
    inst = std::make_unique<Instance>(module.factory, cid);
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

