// What an instance rendered before must not be heard in what it renders
// once its output fell silent: a render from the host's transport start, a
// render after the host prepared it again, and a restored state sound as a
// fresh instance (or the instance that saved the state) does. Through the
// built Quorvane.vst3's exported entry points only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/temp_home.h"
#include "common/tone_measure.h"
#include "common/vst3_host.h"
#include "common/vst3_state_render.h"
#include "tx81z/voice_params.h"

namespace {

using namespace qrvn::vst3;
using namespace qrvn::vst3::testhost;
using qrvn::testing::Peak;

constexpr ParamID kFx1Type = 107, kFx1P0 = 108, kFx1P7 = 115;
// Below this an output counts as silent (-120 dBFS).
constexpr double kSilence = 1e-6;

struct Setting {
  ParamID id;
  double plain;
};

ParamID OpParam(int op, int row) { return static_cast<ParamID>(qrvn::kVoiceOperatorRowCount * (op - 1) + row); }

// The largest difference of two renders of one length (infinity when the lengths differ).
double MaxDiff(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return INFINITY;
  double d = 0.0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(static_cast<double>(a[i]) - b[i]));
  return d;
}

class Vst3RenderHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(module.factory, nullptr) << module.error; }
  std::unique_ptr<Instance> NewInstance(double rate = 48000.0) {
    auto i = std::make_unique<Instance>(module.factory, module.FirstClassId(), rate);
    EXPECT_TRUE(i->ok);
    return i;
  }
  static void Set(Instance& inst, const std::vector<Setting>& settings) {
    for (const Setting& s : settings)
      ASSERT_EQ(inst.controller->setParamNormalized(s.id, inst.controller->plainParamToNormalized(s.id, s.plain)),
                kResultOk);
    // The processor takes them as a host's automation at the next block.
    ParameterChanges changes;
    for (const Setting& s : settings) changes.Add(s.id, 0, inst.controller->plainParamToNormalized(s.id, s.plain));
    inst.Process(512, nullptr, &changes);
  }
  // A4 from the block's first sample, released half-way through frames.
  static void PlayA4Released(Instance& inst, int32 frames) {
    EventList on;
    on.NoteOn(0, 69, 100.0f / 127.0f);
    inst.Process(512, &on);
    inst.Run(frames / 2 - 512);
    EventList off;
    off.NoteOff(0, 69);
    inst.Process(512, &off);
    inst.Run(frames - frames / 2 - 512);
  }
  // The host's transport rolls from project sample 0: a note (key) from
  // sample 24000 to 72000; returns the 96000 samples rendered while rolling.
  static std::vector<float> RollWithNote(Instance& inst, int16 key) {
    ProcessContext ctx{};
    ctx.sampleRate = 48000.0;
    ctx.tempo = 120.0;
    ctx.state = ProcessContext::kTempoValid | ProcessContext::kPlaying;
    const size_t start = inst.outL.size();
    for (int32 pos = 0; pos < 96000; pos += 512) {
      ctx.projectTimeSamples = pos;
      EventList events;
      if (24000 >= pos && 24000 < pos + 512) events.NoteOn(24000 - pos, key, 100.0f / 127.0f);
      if (72000 >= pos && 72000 < pos + 512) events.NoteOff(72000 - pos, key);
      inst.Process(512, &events, nullptr, &ctx);
    }
    return {inst.outL.begin() + static_cast<long>(start), inst.outL.end()};
  }

  qrvn::testing::TempHome home;
  Module module{std::string(QRVN_VST3_BUNDLE_PATH) + "/Contents/x86_64-linux/Quorvane.so"};
};

// A note played with the transport stopped and released, then stopped
// blocks until its tail has long been silent: a render from the transport
// start is then the same as a fresh instance's, however slowly the voice's
// envelopes run down below hearing (slow releases, EG Shift on the
// modulators) and wherever the last note left the portamento.
TEST_F(Vst3RenderHistoryTest, ARenderFromATransportStartDoesNotHearAPastThatFellSilent) {
  using namespace qrvn;
  struct Case {
    const char* what;
    std::vector<Setting> voice;
    int32 stoppedSeconds = 6;  // with an effect on, past the 10 s of tail the plug-in reports
  };
  const Case cases[] = {
      {"slow releases", {{OpParam(1, kOpReleaseRate), 5}, {OpParam(2, kOpReleaseRate), 4}}},
      {"slow releases through a Phaser and a Delay",
       {{OpParam(1, kOpReleaseRate), 5}, {kFx1Type, 5}, {kFx1Type + 9, 4}},
       20},
      {"slow releases, EG Shift 12 dB on OP2-OP4",
       {{OpParam(1, kOpReleaseRate), 5},
        {OpParam(2, kOpReleaseRate), 4},
        {OpParam(2, kOpEgShift), 3},
        {OpParam(3, kOpEgShift), 3},
        {OpParam(4, kOpEgShift), 3}}},
      {"EG Shift 48 dB on OP2-OP4, algorithm 5",
       {{kVpAlgorithm, 4},
        {OpParam(2, kOpOutputLevel), 90},
        {OpParam(2, kOpEgShift), 1},
        {OpParam(3, kOpEgShift), 1},
        {OpParam(4, kOpEgShift), 1}}},
      {"portamento", {{kVpPortamentoTime, 60}}},
  };
  for (const Case& c : cases) {
    auto fresh = NewInstance();
    Set(*fresh, c.voice);
    const std::vector<float> expected = RollWithNote(*fresh, 69);
    ASSERT_GT(Peak(expected, 24000, 72000), 0.01) << c.what;

    // Played, released after 1.3 s, then seconds with the transport stopped.
    auto played = NewInstance();
    Set(*played, c.voice);
    EventList on;
    on.NoteOn(0, 48, 100.0f / 127.0f);
    played->Process(512, &on);
    played->Run(62400 - 512);
    EventList off;
    off.NoteOff(0, 48);
    played->Process(512, &off);
    played->Run(c.stoppedSeconds * 48000);
    ASSERT_GT(Peak(played->outL, 0, 62400), 0.01) << c.what;
    ASSERT_LT(Peak(played->outL, played->outL.size() - 48000, played->outL.size()), kSilence)
        << c.what << ": the past still sounds at the start";
    const std::vector<float> after = RollWithNote(*played, 69);
    EXPECT_EQ(MaxDiff(after, expected), 0.0) << c.what;
  }
}

// An instance prepared again (the host's sample rate or block size changed,
// or it just set the processing up again) starts as a fresh instance at that
// rate: whatever played before, the same notes give the same samples from
// the first one.
TEST_F(Vst3RenderHistoryTest, AnInstancePreparedAgainRendersAsAFreshOne) {
  using namespace qrvn;
  // A voice that follows the chip's LFO, through a Phaser.
  const std::vector<Setting> voice = {{kVpAlgorithm, 4},          {kVpLfoSpeed, 30},
                                      {kVpLfoAmpModDepth, 40},    {kVpAmpModSensitivity, 2},
                                      {kVpLfoPitchModDepth, 20},  {kVpPitchModSensitivity, 5},
                                      {kFx1Type, 5}};
  for (const double rate : {96000.0, 44100.0, 48000.0}) {
    auto fresh = NewInstance(rate);
    Set(*fresh, voice);
    auto again = NewInstance(48000.0);
    Set(*again, voice);
    PlayA4Released(*again, 48000);
    again->processor->setProcessing(0);
    again->component->setActive(0);
    ProcessSetup setup{kRealtime, kSample32, 512, rate};
    ASSERT_EQ(again->processor->setupProcessing(setup), kResultOk);
    again->component->setActive(1);
    again->processor->setProcessing(1);
    again->Run(512);  // as many samples as the fresh one took its settings in

    for (Instance* inst : {fresh.get(), again.get()}) {
      inst->outL.clear();
      PlayA4Released(*inst, 48000);
    }
    ASSERT_GT(Peak(fresh->outL, 0, 24000), 0.01) << rate;
    EXPECT_EQ(MaxDiff(again->outL, fresh->outL), 0.0) << rate << " Hz";
  }
}

// A state saved after effect types and knobs were set sounds, restored into
// a fresh instance, as the instance that saved it, at every rate: the type
// change's fade protects nothing while the output is silent, so it never
// cuts into the first notes after it.
TEST_F(Vst3RenderHistoryTest, ARestoredStateSoundsAsTheSavingInstanceAtEveryRate) {
  struct Case {
    const char* what;
    std::vector<Setting> settings;
  };
  const Case cases[] = {
      {"EQ, low gain off its step", {{kFx1Type, 7}, {kFx1P0, 0.4111}}},
      {"Delay", {{kFx1Type, 4}, {kFx1P7, 0.3337}}},
  };
  for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
    for (const Case& c : cases) {
      auto saving = NewInstance(rate);
      Set(*saving, c.settings);
      const std::vector<uint8_t> state = SaveComponentState(*saving);
      auto restored = NewInstance(rate);
      ASSERT_TRUE(RestoreComponentState(*restored, state));
      restored->Run(512);
      for (Instance* inst : {saving.get(), restored.get()}) {
        inst->outL.clear();
        EventList chord;
        for (int16 key : {57, 64, 69, 73}) chord.NoteOn(0, key, 100.0f / 127.0f);
        inst->Process(512, &chord);
        inst->Run(static_cast<int32>(rate));
      }
      ASSERT_GT(Peak(saving->outL, 0, 4096), 0.01) << c.what;
      EXPECT_EQ(MaxDiff(restored->outL, saving->outL), 0.0) << c.what << " at " << rate << " Hz";
    }
  }
}

}  // namespace
