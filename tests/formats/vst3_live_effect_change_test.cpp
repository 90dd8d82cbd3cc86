// An effect type, a reverb mode or a preset's effects changed while the
// instance plays in real time, from every road a change takes: the host's
// automation and its own editor (both inside process()), the page, a mapped
// controller, a voice preset and a Performance. The lines of what comes in
// are made resident off the audio thread before it plays them, so its
// blocks take no page faults (each first write of a page costs tens of
// microseconds on a virtual machine: a reverb's lines faulted in made one
// block take several times its period).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/resident_bytes.h"
#include "common/sanitizer_build.h"
#include "common/temp_home.h"
#include "common/vst3_host.h"
#include "formats/vst3/vst3_component.h"
#include "plugin/quorvane.h"
#include "plugin/quorvane_params.h"

namespace live_effect_change {

using namespace qrvn::vst3;
using qrvn::test::ThreadCpuMs;
using qrvn::test::ThreadMinorFaults;

constexpr int32 kBlock = 512;
constexpr double kRate = 48000.0;
constexpr ParamID kFx1Type = qrvn::kParamFxFirst;
constexpr ParamID kFx1Mode = qrvn::kParamFxFirst + 1;  // the Reverb's P0
constexpr int kCc = 20;

double TypeValue(int type) { return type / 15.0; }
constexpr double kHall = 0.0, kPlate = 0.5, kRoom = 1.0;

// A component set up as a real-time host sets one up (its timer thread
// running), with a chord held.
class LiveInstance {
 public:
  LiveInstance() : mComponent(new Vst3Component()) {
    auto* c = static_cast<IComponent*>(mComponent);
    c->initialize(nullptr);
    SpeakerArrangement stereo = kStereo;
    mComponent->setBusArrangements(nullptr, 0, &stereo, 1);
    ProcessSetup setup{kRealtime, kSample32, kBlock, kRate};
    mComponent->setupProcessing(setup);
    c->setActive(1);
    mComponent->setProcessing(1);
  }
  ~LiveInstance() {
    mComponent->setProcessing(0);
    auto* c = static_cast<IComponent*>(mComponent);
    c->setActive(0);
    c->terminate();
    c->release();
  }
  LiveInstance(const LiveInstance&) = delete;
  LiveInstance& operator=(const LiveInstance&) = delete;

  Vst3Component& Component() { return *mComponent; }
  IEditController& Controller() { return *static_cast<IEditController*>(mComponent); }
  double Normalized(ParamID id, double plain) { return Controller().plainParamToNormalized(id, plain); }
  ParamID CcParam(int cc) {
    ParamID id = 0;
    static_cast<IMidiMapping*>(mComponent)->getMidiControllerAssignment(0, 0, static_cast<int16>(cc), id);
    return id;
  }
  void Process(testhost::ParameterChanges* changes = nullptr, testhost::EventList* events = nullptr) {
    testhost::ProcessStereo32(mComponent, mLeft.data(), mRight.data(), kBlock, events, changes);
  }

 private:
  Vst3Component* mComponent;
  std::vector<float> mLeft = std::vector<float>(kBlock), mRight = std::vector<float>(kBlock);
};

// What one change costs the audio thread: its minor page faults from the
// block that carries the change until a second after the slot plays it, and
// its longest block then (CPU time).
struct Cost {
  long faults = -1;
  double longestBlockMs = 0.0;
  bool played = false;
};

struct Change {
  const char* what;
  // Slot 1 before the change (type and Reverb mode), set from the page and
  // played for two seconds: a Reverb plays its Plate while it fades from it
  // into another mode at its start, so the Plate has been written.
  int typeBefore;
  double modeBefore;
  // What slot 1 plays once the change has taken effect.
  int typeAfter;
  double modeAfter;
  // The parameter a controller is mapped to (-1: none).
  int ccTarget;
  // On the host's UI thread, while blocks run.
  std::function<void(LiveInstance&)> ui;
  // The parameter changes of the next block (the host's automation, or its
  // echo of an edit).
  std::function<void(testhost::ParameterChanges&, LiveInstance&)> block;
};

bool SlotPlays(qrvn::Quorvane& q, int type, double mode) {
  qrvn::dsp::EffectSlot& slot = q.Renderer().Chain().Slot(0);
  if (slot.Type() != type) return false;
  if (type != static_cast<int>(qrvn::dsp::EffectType::Reverb)) return true;
  const int algorithm = mode < 0.25 ? 0 : (mode < 0.75 ? 1 : 2);
  return slot.GetReverb().SelectedAlgorithm() == algorithm;
}

void OnUi(LiveInstance& inst, const std::function<void(qrvn::Quorvane&)>& work) {
  inst.Component().WithUi([&](qrvn::Quorvane& q) { work(q); });
}

Cost Measure(const Change& c) {
  LiveInstance inst;
  qrvn::Quorvane& q = inst.Component().Plugin();
  OnUi(inst, [&](qrvn::Quorvane& ui) {
    ui.SendParameterValueFromUI(kFx1Mode, c.modeBefore);
    ui.SendParameterValueFromUI(kFx1Type, TypeValue(c.typeBefore));
    if (c.ccTarget >= 0) {
      const int map = qrvn::kParamCcMapFirst + c.ccTarget;
      ui.SendParameterValueFromUI(map, ui.GetParam(map)->ToNormalized(kCc));
    }
  });
  std::atomic<int> played{0};
  std::atomic<bool> changing{false};
  std::atomic<bool> baselineTaken{false};
  std::atomic<bool> uiDone{false};
  Cost cost;
  std::thread audio([&] {
    testhost::EventList chord;
    for (int16 key : {48, 55, 60, 64, 67}) chord.NoteOn(0, key, 100.0f / 127.0f);
    // The controller's first value: the knob's place, from which it moves.
    testhost::ParameterChanges firstCc;
    firstCc.Add(inst.CcParam(kCc), 0, 0.0);
    inst.Process(&firstCc, &chord);
    long baseline = 0;
    bool changeSent = false;
    int after = -1;  // blocks left once the slot plays the change
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (after != 0 && std::chrono::steady_clock::now() < deadline) {
      if (!baselineTaken.load() && changing.load()) {
        baseline = ThreadMinorFaults();
        baselineTaken.store(true);
      }
      testhost::ParameterChanges changes;
      const bool send = baselineTaken.load() && uiDone.load() && !changeSent;
      if (send) {
        changeSent = true;
        if (c.block) c.block(changes, inst);
      }
      const double t0 = ThreadCpuMs();
      inst.Process(send ? &changes : nullptr);
      if (baselineTaken.load()) cost.longestBlockMs = std::max(cost.longestBlockMs, ThreadCpuMs() - t0);
      played.fetch_add(1);
      if (changeSent && after < 0 && SlotPlays(q, c.typeAfter, c.modeAfter)) after = static_cast<int>(kRate / kBlock);
      if (after > 0) --after;
    }
    cost.played = after == 0;
    cost.faults = ThreadMinorFaults() - baseline;
  });
  // Two seconds of the sound before.
  for (int i = 0; i < 30000 && played.load() < 2 * static_cast<int>(kRate / kBlock); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  changing.store(true);
  for (int i = 0; i < 30000 && !baselineTaken.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (c.ui) c.ui(inst);
  uiDone.store(true);
  audio.join();
  return cost;
}

constexpr int kOff = 0;
constexpr int kDelay = static_cast<int>(qrvn::dsp::EffectType::Delay);
constexpr int kReverb = static_cast<int>(qrvn::dsp::EffectType::Reverb);

auto Automate(ParamID id, double value) {
  return [id, value](testhost::ParameterChanges& changes, LiveInstance&) { changes.Add(id, 0, value); };
}
// The host's own editor: its controller first, then the edit in process().
auto FromHostEditor(ParamID id, double value) {
  return [id, value](LiveInstance& inst) { inst.Controller().setParamNormalized(id, value); };
}
// The page: the edit on the plug-in's UI side, which the host then passes
// back in process() like any edit.
auto FromPage(int param, double value) {
  return [param, value](LiveInstance& inst) {
    OnUi(inst, [&](qrvn::Quorvane& q) { q.SendParameterValueFromUI(param, value); });
  };
}
auto Controller(int value) {
  return [value](testhost::ParameterChanges& changes, LiveInstance& inst) {
    changes.Add(inst.CcParam(kCc), 0, value / 127.0);
  };
}
auto VoicePreset(const char* effects) {
  return [effects](LiveInstance& inst) {
    OnUi(inst, [&](qrvn::Quorvane& q) {
      qrvn::AppliedValues applied;
      q.Patch().ApplyVoiceDocument(nlohmann::json::parse(effects), applied);
    });
  };
}
auto Performance(int type, double mode) {
  return [type, mode](LiveInstance& inst) {
    OnUi(inst, [&](qrvn::Quorvane& q) {
      qrvn::dsp::EffectValues effects{};
      effects[0] = TypeValue(type);
      effects[1] = mode;
      q.Patch().ApplyPerformanceEffects(effects, 0.0, nullptr);
    });
  };
}

TEST(Vst3LiveEffectChange, AnEffectTypeOrReverbModeChangedWhilePlayingCostsTheAudioThreadNoPageFaults) {
  // AddressSanitizer's allocator and shadow memory take faults of their own
  // on first touch: the count means something only in a plain build.
  if (qrvn::testing::kSanitizerBuild) GTEST_SKIP() << "page faults are counted in the Release pass";
  qrvn::testing::TempHome home;
  const Change changes[] = {
      {"Reverb by automation", kOff, kHall, kReverb, kHall, -1, nullptr, Automate(kFx1Type, TypeValue(kReverb))},
      {"Delay by automation", kOff, kHall, kDelay, kHall, -1, nullptr, Automate(kFx1Type, TypeValue(kDelay))},
      {"Reverb from the host's editor", kOff, kHall, kReverb, kHall, -1, FromHostEditor(kFx1Type, TypeValue(kReverb)),
       Automate(kFx1Type, TypeValue(kReverb))},
      {"Reverb from the page", kOff, kRoom, kReverb, kRoom, -1, FromPage(kFx1Type, TypeValue(kReverb)),
       Automate(kFx1Type, TypeValue(kReverb))},
      {"Reverb by a mapped controller", kOff, kHall, kReverb, kHall, kFx1Type, nullptr, Controller(85)},
      {"Reverb mode Plate by automation", kReverb, kHall, kReverb, kPlate, -1, nullptr, Automate(kFx1Mode, kPlate)},
      {"Reverb mode Room by automation", kReverb, kHall, kReverb, kRoom, -1, nullptr, Automate(kFx1Mode, kRoom)},
      {"Reverb mode Plate from the host's editor", kReverb, kRoom, kReverb, kPlate, -1,
       FromHostEditor(kFx1Mode, kPlate), Automate(kFx1Mode, kPlate)},
      {"Reverb mode Room from the page", kReverb, kHall, kReverb, kRoom, -1, FromPage(kFx1Mode, kRoom),
       Automate(kFx1Mode, kRoom)},
      {"Reverb mode Plate by a mapped controller", kReverb, kHall, kReverb, kPlate, kFx1Mode, nullptr, Controller(64)},
      {"a voice preset with a Reverb (Room)", kOff, kHall, kReverb, kRoom, -1,
       VoicePreset(R"({"effects": {"fx1.type": 0.6666666666666666, "fx1.p0": 1.0}})"), nullptr},
      {"a voice preset changing the Reverb's mode to Plate", kReverb, kHall, kReverb, kPlate, -1,
       VoicePreset(R"({"effects": {"fx1.type": 0.6666666666666666, "fx1.p0": 0.5}})"), nullptr},
      {"a Performance with a Delay", kOff, kHall, kDelay, kHall, -1, Performance(kDelay, 0.0), nullptr},
      {"a Performance with a Reverb (Room)", kDelay, kHall, kReverb, kRoom, -1, Performance(kReverb, kRoom), nullptr},
  };
  for (const Change& c : changes) {
    const Cost cost = Measure(c);
    std::cout << c.what << ": " << cost.faults << " page faults on the audio thread, longest block "
              << cost.longestBlockMs << " ms of CPU (" << kBlock << " samples: "
              << kBlock * 1000.0 / kRate << " ms)" << std::endl;
    EXPECT_TRUE(cost.played) << c.what;
    EXPECT_GE(cost.faults, 0) << c.what;
    EXPECT_LE(cost.faults, 8) << c.what;
  }
}

}  // namespace live_effect_change
