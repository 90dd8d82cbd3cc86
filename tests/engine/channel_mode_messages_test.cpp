// The channel mode messages as every synthesizer answers them, in both
// engines: All Sound Off (CC 120) silences at once, All Notes Off (CC 123)
// lets notes ring out in their release, Reset All Controllers (CC 121)
// puts the controllers back at rest and lets go of the sustain pedal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/performance_engine.h"
#include "engine/single_voice_engine.h"
#include "performance_engine_test_support.h"

namespace qrvn {
namespace {

// A loud voice with a slow release: a released note still sounds for a while.
VoiceParams SlowReleaseVoice() {
  VoiceParams v = testing::LoudVoice();
  for (int op = 1; op <= 4; ++op) v.Op(op, kOpReleaseRate) = 2;
  return v;
}

// Either engine behind one face: MIDI in, samples out, controller state.
class Engine {
 public:
  explicit Engine(bool performance) {
    if (performance) {
      PerformanceRecord record = testing::MakeRecord({8});
      record.voices[0] = SlowReleaseVoice();
      mPerformance = testing::LoadedEngine(record);
    } else {
      mSingle = std::make_unique<SingleVoiceEngine>();
      const VoiceParams v = SlowReleaseVoice();
      for (int i = 0; i < kVoiceParamCount; ++i) mSingle->SetVoiceParameter(i, v[i]);
    }
  }
  void Midi(int status, int data1, int data2) {
    if (mPerformance) {
      mPerformance->HandleMidi(status, data1, data2);
      return;
    }
    switch (status & 0xF0) {
      case 0x90: mSingle->NoteOn(data1, data2); break;
      case 0x80: mSingle->NoteOff(data1); break;
      case 0xE0: mSingle->SetPitchBend((data2 - 64) / 64.0); break;
      case 0xB0:
        if (data1 == 1) mSingle->SetModWheel(data2 / 127.0);
        if (data1 == 2) mSingle->SetBreath(data2 / 127.0);
        if (data1 == 64) mSingle->SetSustain(data2 >= 64);
        if (data1 == 65) mSingle->SetPortamentoSwitch(data2 >= 64);
        if (data1 == 120) mSingle->AllSoundOff();
        if (data1 == 121) mSingle->ResetControllers();
        if (data1 == 123) mSingle->AllVoicesOff();
        break;
      default: break;
    }
  }
  // The peak of the next n samples.
  float Peak(int n) {
    std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    if (mPerformance)
      mPerformance->Render(l.data(), r.data(), n);
    else
      mSingle->Render(l.data(), r.data(), n);
    float peak = 0;
    for (int i = 0; i < n; ++i) peak = std::max({peak, std::fabs(l[static_cast<size_t>(i)]), std::fabs(r[static_cast<size_t>(i)])});
    return peak;
  }
  const PartState& Part() const { return mPerformance ? mPerformance->Part(0) : mSingle->Part(); }
  bool AnyVoiceHeld() const {
    for (int v = 0; v < 32; ++v) {
      const VoiceSlot& s = mPerformance ? mPerformance->Slot(v) : mSingle->Slot(v);
      if (s.gate != 0 || s.sustained != 0) return true;
    }
    return false;
  }

 private:
  std::unique_ptr<PerformanceEngine> mPerformance;
  std::unique_ptr<SingleVoiceEngine> mSingle;
};

constexpr float kSilent = 1e-4f;

TEST(ChannelModeMessages, AllSoundOffSilencesAtOnceAndAllNotesOffReleases) {
  struct Case {
    int controller;
    bool silentAtOnce;
  };
  for (const bool performance : {false, true}) {
    for (const Case c : {Case{120, true}, Case{123, false}}) {
      SCOPED_TRACE(::testing::Message() << (performance ? "Performance" : "single voice") << ", CC " << c.controller);
      Engine e(performance);
      e.Midi(0x90, 60, 100);
      e.Midi(0x90, 67, 100);
      ASSERT_GT(e.Peak(4096), 0.01f);
      e.Midi(0xB0, c.controller, 0);
      EXPECT_FALSE(e.AnyVoiceHeld());
      // A few samples for the chip's pipeline, then silence or the release.
      e.Peak(64);
      const float after = e.Peak(1024);
      if (c.silentAtOnce)
        EXPECT_LT(after, kSilent);
      else
        EXPECT_GT(after, 0.01f);
      // Playing goes on as before.
      e.Midi(0x90, 64, 100);
      EXPECT_GT(e.Peak(4096), 0.01f);
    }
  }
}

TEST(ChannelModeMessages, ResetAllControllersPutsThemAtRestAndLetsTheSustainedNotesGo) {
  for (const bool performance : {false, true}) {
    SCOPED_TRACE(performance ? "Performance" : "single voice");
    Engine e(performance);
    e.Midi(0xB0, 1, 127);
    e.Midi(0xB0, 2, 90);
    e.Midi(0xE0, 0, 127);
    e.Midi(0xB0, 65, 0);
    e.Midi(0xB0, 64, 127);
    e.Midi(0x90, 60, 100);
    e.Midi(0x80, 60, 0);
    e.Peak(256);
    ASSERT_TRUE(e.AnyVoiceHeld());  // by the pedal
    const int volumeBefore = e.Part().volume;
    e.Midi(0xB0, 121, 0);
    const PartState rest;
    EXPECT_EQ(e.Part().modWheel, rest.modWheel);
    EXPECT_EQ(e.Part().breath, rest.breath);
    EXPECT_EQ(e.Part().pitchBend, rest.pitchBend);
    EXPECT_EQ(e.Part().sustainPedal, 0);
    EXPECT_EQ(e.Part().portamentoSwitch, rest.portamentoSwitch);
    EXPECT_EQ(e.Part().volume, volumeBefore);
    EXPECT_FALSE(e.AnyVoiceHeld());
  }
}

}  // namespace
}  // namespace qrvn
