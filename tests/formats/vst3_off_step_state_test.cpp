// What a host sets between a parameter's steps comes back from a saved
// state: the value it reads, the sound, and the state's bytes. Through the
// built Quorvane.vst3's exported entry points only.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_home.h"
#include "common/vst3_host.h"
#include "common/vst3_state_render.h"

namespace {

using namespace qrvn::vst3;
using namespace qrvn::vst3::testhost;

constexpr ParamID kFirstCcMapId = 161;
constexpr ParamID kLastPluginParamId = 321;

// A sound that uses every effect slot, so each slot's knobs act: EQ, Delay,
// Reverb, Phaser, Compressor (the types' list positions over 15).
const std::pair<ParamID, double> kEffectSlots[] = {
    {107, 7.0 / 15.0}, {116, 4.0 / 15.0}, {125, 10.0 / 15.0}, {134, 5.0 / 15.0}, {143, 8.0 / 15.0}};

std::string Text(IEditController* c, ParamID id, double v) {
  String128 t{};
  c->getParamStringByValue(id, v, t);
  std::string out;
  for (const TChar* p = t; *p != 0; ++p) out += static_cast<char>(*p);
  return out;
}

class Vst3OffStepStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(module.factory, nullptr) << module.error; }
  std::unique_ptr<Instance> NewInstance() {
    auto i = std::make_unique<Instance>(module.factory, module.FirstClassId());
    EXPECT_TRUE(i->ok);
    return i;
  }
  // An instance with the effect slots in use and then the host's value for
  // one parameter, set as automation at a block's first sample.
  std::unique_ptr<Instance> HostSets(ParamID id, double value) {
    auto inst = NewInstance();
    ParameterChanges slots;
    for (const auto& [slot, type] : kEffectSlots) slots.Add(slot, 0, type);
    inst->Process(512, nullptr, &slots);
    ParameterChanges change;
    change.Add(id, 0, value);
    inst->Process(512, nullptr, &change);
    return inst;
  }
  // A fresh instance given the saved state, then as many samples as the
  // saving one ran before it saved: a render from a transport start is
  // compared between instances of the same history.
  std::unique_ptr<Instance> Restored(const std::vector<uint8_t>& saved) {
    auto inst = NewInstance();
    EXPECT_TRUE(RestoreComponentState(*inst, saved));
    inst->Run(1024);
    return inst;
  }

  qrvn::testing::TempHome home;
  Module module{std::string(QRVN_VST3_BUNDLE_PATH) + "/Contents/x86_64-linux/Quorvane.so"};
};

// The cases a host meets most: the two volumes (continuous for the host),
// effect knobs, Master Tune and a voice parameter, each between two of its
// steps. The restored instance reads the value the host set, sounds the
// same from the first sample, and saves the same bytes.
TEST_F(Vst3OffStepStateTest, AValueBetweenStepsComesBackAsSetAndSoundsTheSame) {
  struct Case {
    const char* what;
    ParamID id;
    double value;
  };
  const Case cases[] = {
      {"Master Volume", 104, 0.6},         {"Master Volume", 104, 0.123},
      {"Patch Volume", 106, 0.53},         {"Patch Volume", 106, 0.4444},
      {"FX 1 P0 (EQ Low Gain)", 108, 0.4111}, {"FX 2 P7 (Delay Mix)", 124, 0.3337},
      {"FX 3 P2 (Reverb Decay)", 128, 0.7777}, {"FX 4 P0 (Phaser Rate)", 135, 0.12345},
      {"Master Tune", 105, 0.5},           {"Master Tune", 105, 0.123},
      {"OP1 Output", 7, 0.5055},
  };
  std::printf("| Parameter | Host sets | Host reads | Text | Restored reads | Restored render | State bytes |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.what << " at " << k.value);
    auto saver = HostSets(k.id, k.value);
    const double read = saver->controller->getParamNormalized(k.id);
    const std::string text = Text(saver->controller, k.id, read);
    const std::vector<uint8_t> saved = SaveComponentState(*saver);
    auto restored = Restored(saved);
    const double back = restored->controller->getParamNormalized(k.id);
    const bool sameBytes = SaveComponentState(*restored) == saved;
    const std::vector<float> before = RenderFromTransportStart(*saver);
    const std::vector<float> after = RenderFromTransportStart(*restored);
    size_t differ = 0;
    for (size_t i = 0; i < before.size(); ++i) differ += before[i] != after[i];
    std::printf("| %s | %.6g | %.6g | %s | %.6g | %s | %s |\n", k.what, k.value, read, text.c_str(), back,
                differ == 0 ? "bit-identical" : (std::to_string(differ) + " samples differ").c_str(),
                sameBytes ? "same" : "differ");
    EXPECT_DOUBLE_EQ(back, read);
    EXPECT_EQ(Text(restored->controller, k.id, back), text);
    EXPECT_EQ(differ, 0u);
    EXPECT_TRUE(sameBytes);
  }
}

// Every parameter of the plug-in, each set between two of its steps (a
// stepped one lands on a step): its value, its sound and the state's bytes
// come back. Values differ per parameter so no two land alike.
TEST_F(Vst3OffStepStateTest, EveryParameterBetweenStepsComesBackAsSaved) {
  for (ParamID id = 0; id <= kLastPluginParamId; ++id) {
    SCOPED_TRACE(testing::Message() << "parameter ID " << id);
    const double value = 0.1 + 0.8 * ((id * 37) % 101) / 101.0 + 0.000123;
    auto saver = HostSets(id, value);
    const std::vector<uint8_t> saved = SaveComponentState(*saver);
    auto restored = Restored(saved);
    EXPECT_DOUBLE_EQ(restored->controller->getParamNormalized(id), saver->controller->getParamNormalized(id));
    EXPECT_EQ(SaveComponentState(*restored), saved);
    // A controller assignment sounds only with its controller: the saved
    // values and bytes above are what it has to keep.
    if (id < kFirstCcMapId) {
      EXPECT_EQ(RenderFromTransportStart(*restored, 512, 4096), RenderFromTransportStart(*saver, 512, 4096));
    }
  }
}

}  // namespace
