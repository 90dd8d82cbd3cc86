#include "engine/single_voice_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/voice_mapping.h"

namespace qrvn {
namespace {

std::unique_ptr<SingleVoiceEngine> MakeEngine() { return std::make_unique<SingleVoiceEngine>(); }

struct Audio {
  std::vector<float> left, right;
};

Audio RenderChunks(SingleVoiceEngine& e, int total, int chunk) {
  Audio a{std::vector<float>(static_cast<std::size_t>(total)), std::vector<float>(static_cast<std::size_t>(total))};
  for (int done = 0; done < total; done += chunk) {
    const int n = std::min(chunk, total - done);
    e.Render(a.left.data() + done, a.right.data() + done, n);
  }
  return a;
}

const opz::Operator& ChipOperator(const SingleVoiceEngine& e, int voice, int op) {
  const int slot[5] = {0, 3, 1, 2, 0};
  return e.Bank().Chip(voice / 8).Core().GetEngine().GetOperator(static_cast<uint32_t>(8 * slot[op] + voice % 8));
}

TEST(SingleVoice, RegisterShadowAfterInitVoiceNoteOn) {
  auto e = MakeEngine();
  e->NoteOn(69, 100);

  // Expected chip 0 registers, from the INIT VOICE: every operator at multiple 1
  // without detune, attack rate 31, sustain level 0 / release 15; algorithm 0
  // with the right switch; LFO speed 0, depth bytes 0 (the PM write last);
  // voice 0 at key code 0x4A (A 440), the other seven at middle C (0x3E); only
  // voice 0's OP1 (slot 3) at total level 0, everything else at 127.
  std::array<uint8_t, 256> want{};
  want[0x18] = 0x00;
  want[0x19] = 0x80;
  want[0x1B] = 0x00;
  for (int c = 0; c < 8; ++c) {
    want[static_cast<std::size_t>(0x20 + c)] = 0x80;
    want[static_cast<std::size_t>(0x28 + c)] = c == 0 ? 0x4A : 0x3E;
    want[static_cast<std::size_t>(0x30 + c)] = 0x01;
    want[static_cast<std::size_t>(0x38 + c)] = 0x00;
  }
  for (int o = 0; o < 32; ++o) {
    want[static_cast<std::size_t>(0x40 + o)] = 0x01;
    want[static_cast<std::size_t>(0x60 + o)] = 0x7F;
    want[static_cast<std::size_t>(0x80 + o)] = 0x1F;
    want[static_cast<std::size_t>(0xA0 + o)] = 0x00;
    want[static_cast<std::size_t>(0xC0 + o)] = 0x00;
    want[static_cast<std::size_t>(0xE0 + o)] = 0xFF;
  }
  want[0x78] = 0x00;
  const auto& shadow = e->Bank().Chip(0).Shadow();
  for (int r = 0; r < 256; ++r) EXPECT_EQ(shadow[static_cast<std::size_t>(r)], want[static_cast<std::size_t>(r)]) << std::hex << "register 0x" << r;

  const VoiceSlot& s = e->Slot(0);
  EXPECT_EQ(s.note, 69);
  EXPECT_EQ(s.gate, 1);
  EXPECT_EQ(s.age, 1u);
  EXPECT_EQ(s.currentPitch, 69.0);
  // All four operators keyed (every operator_enable is 1).
  for (int op = 1; op <= 4; ++op) EXPECT_EQ(ChipOperator(*e, 0, op).LiveKeyOn() & 1, 1);
}

TEST(SingleVoice, InitVoicePlaysA440AtTheExpectedPeak) {
  auto e = MakeEngine();
  e->NoteOn(69, 100);
  const int n = 55930;  // one second at the chip rate
  const Audio a = RenderChunks(*e, n, n);

  // OP1 alone at total level 0 outputs round(2^(-1/256) x sin x 32767), about
  // +/-32678 at the crests; the channel rounds a quarter of it (+/-8170) and
  // the DAC keeps 10 significant bits, clearing 4 low bits: 8160 at the top,
  // -8176 at the bottom (negative values move toward minus infinity).
  const auto [lo, hi] = std::minmax_element(a.left.begin(), a.left.end());
  EXPECT_EQ(*hi, 8160.0f / 32768.0f);
  EXPECT_EQ(*lo, -8176.0f / 32768.0f);
  EXPECT_EQ(a.left, a.right);

  // Frequency from rising zero crossings, interpolated between samples.
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (int i = 1; i < n; ++i) {
    const double y0 = a.left[static_cast<std::size_t>(i - 1)];
    const double y1 = a.left[static_cast<std::size_t>(i)];
    if (y0 < 0.0 && y1 >= 0.0) {
      const double t = (i - 1) + (-y0) / (y1 - y0);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  ASSERT_GT(crossings, 400);
  const double hz = (crossings - 1) / ((last - first) / kChipRate);
  EXPECT_NEAR(hz, 440.0, 0.1);
  EXPECT_NEAR(e->GetScopeFrequency(), hz, 0.05);
}

TEST(SingleVoice, ChunkedRenderingIsBitIdentical) {
  // A voice that keeps every control path busy: LFO with sync and delay,
  // portamento, feedback and several carriers, on two chips.
  auto setup = [](SingleVoiceEngine& e) {
    e.SetPolyphony(16);
    e.SetVoiceParameter(kVpLfoSpeed, 90);
    e.SetVoiceParameter(kVpLfoWave, 2);
    e.SetVoiceParameter(kVpLfoSync, 1);
    e.SetVoiceParameter(kVpLfoDelay, 80);
    e.SetVoiceParameter(kVpLfoPitchModDepth, 60);
    e.SetVoiceParameter(kVpLfoAmpModDepth, 60);
    e.SetVoiceParameter(kVpPitchModSensitivity, 5);
    e.SetVoiceParameter(kVpAmpModSensitivity, 2);
    e.SetVoiceParameter(OperatorParamIndex(1, kOpAmplitudeModEnable), 1);
    e.SetVoiceParameter(kVpPortamentoTime, 60);
    e.SetVoiceParameter(kVpFeedback, 5);
    e.SetVoiceParameter(kVpAlgorithm, 4);
    e.SetVoiceParameter(OperatorParamIndex(2, kOpOutputLevel), 80);
    e.SetVoiceParameter(OperatorParamIndex(3, kOpOutputLevel), 90);
    e.SetVoiceParameter(OperatorParamIndex(1, kOpDecay1Rate), 8);
    e.SetVoiceParameter(OperatorParamIndex(1, kOpDecay1Level), 10);
    for (int k = 0; k < 12; ++k) e.NoteOn(48 + 3 * k, 90);
  };
  const int total = 12000;
  auto reference = MakeEngine();
  setup(*reference);
  const Audio whole = RenderChunks(*reference, total, total);
  for (int chunk : {1, 37, 64, 512}) {
    auto e = MakeEngine();
    setup(*e);
    const Audio parts = RenderChunks(*e, total, chunk);
    EXPECT_EQ(parts.left, whole.left) << "chunk " << chunk;
    EXPECT_EQ(parts.right, whole.right) << "chunk " << chunk;
  }
  float peak = 0.0f;
  for (float x : whole.left) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.1f);
}

TEST(SingleVoice, PolyphonyChoosesChipCount) {
  struct Case {
    int voices;
    int chips;
  };
  for (const Case c : {Case{12, 2}, Case{0, 1}, Case{40, 4}, Case{8, 1}, Case{9, 2}, Case{24, 3}, Case{-5, 1}}) {
    auto e = MakeEngine();
    e->SetPolyphony(c.voices);
    EXPECT_EQ(e->Bank().ActiveChipCount(), c.chips) << c.voices;
    EXPECT_EQ(e->VoiceCount(), 8 * c.chips);
  }
  // 16 notes on two chips use 16 distinct voices; the second chip sounds.
  auto e = MakeEngine();
  e->SetPolyphony(12);
  for (int k = 0; k < 16; ++k) e->NoteOn(40 + k, 100);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(e->Slot(k).note, 40 + k);
  EXPECT_EQ(e->Bank().Chip(1).ShadowRegister(0x78 + 7), 0);
}

TEST(SingleVoice, PolyphonyChangeKeepsVoiceControllersAndLfoDelay) {
  auto e = MakeEngine();
  e->SetVoiceParameter(kVpLfoDelay, 50);
  e->SetVoiceParameter(kVpLfoPitchModDepth, 99);
  e->SetVoiceParameter(kVpAlgorithm, 5);
  e->SetMasterTune(30.0);
  e->SetModWheel(0.5);
  e->SetVoiceParameter(kVpPolyMono, 1);
  e->NoteOn(60, 100);
  e->SetPolyphony(24);
  EXPECT_EQ(e->Voice()[kVpAlgorithm], 5);
  EXPECT_EQ(e->MasterTune(), 30.0);
  EXPECT_EQ(e->Part().modWheel, 0.5);
  EXPECT_EQ(e->Part().monoCount, 0);
  EXPECT_EQ(e->Slot(0).gate, 0);
  EXPECT_EQ(e->LfoDelayParameter(), 50);
  EXPECT_EQ(e->Bank().Chip(2).ShadowRegister(0x20), 0x85);
  // The delay still silences the LFO at the start of a phrase.
  EXPECT_EQ(e->LfoDepthScale(), 255);
  EXPECT_EQ(e->Bank().Chip(2).ShadowRegister(0x19), 0x80 | 127);
  e->NoteOn(60, 100);
  EXPECT_EQ(e->LfoDepthScale(), 0);
  EXPECT_EQ(e->Bank().Chip(2).ShadowRegister(0x19), 0x80);
}

TEST(SingleVoice, MonoLegatoHasNoNewAttack) {
  auto e = MakeEngine();
  e->SetVoiceParameter(kVpPolyMono, 1);
  e->SetVoiceParameter(OperatorParamIndex(1, kOpDecay1Rate), 12);
  std::vector<float> l(2000), r(2000);
  e->NoteOn(60, 100);
  e->Render(l.data(), r.data(), 2000);
  const uint32_t decayed = ChipOperator(*e, 0, 1).AttenuationInt();
  ASSERT_GT(decayed, 0u);

  e->NoteOn(64, 20);
  EXPECT_TRUE(e->Part().monoAscending);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x28), NoteToKeyCode(64.0).code);
  EXPECT_EQ(e->Slot(0).velocity, 100);  // legato keeps the first velocity
  EXPECT_EQ(e->Slot(0).key, 60);
  e->Render(l.data(), r.data(), 1);
  EXPECT_GE(ChipOperator(*e, 0, 1).AttenuationInt(), decayed);  // no attack
  EXPECT_EQ(e->Slot(1).age, 0u);                                  // only voice 0 plays

  // The sounding key is the highest held key.
  e->NoteOn(62, 100);
  EXPECT_EQ(e->Slot(0).note, 64);
  e->NoteOff(64);
  EXPECT_EQ(e->Slot(0).note, 62);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x28), NoteToKeyCode(62.0).code);
  e->Render(l.data(), r.data(), 1);
  EXPECT_GE(ChipOperator(*e, 0, 1).AttenuationInt(), decayed);
  e->NoteOff(60);  // not the top: nothing audible changes
  EXPECT_EQ(e->Slot(0).note, 62);
  EXPECT_EQ(e->Slot(0).gate, 1);
  e->NoteOff(62);
  EXPECT_EQ(e->Slot(0).gate, 0);
  EXPECT_EQ(e->Slot(0).note, -1);
  EXPECT_EQ(ChipOperator(*e, 0, 1).LiveKeyOn() & 1, 0);
}

TEST(SingleVoice, MonoStackKeepsEightKeys) {
  auto e = MakeEngine();
  e->SetVoiceParameter(kVpPolyMono, 1);
  for (int k = 0; k < 8; ++k) e->NoteOn(60 + k, 100);
  EXPECT_EQ(e->Part().monoCount, 8);
  e->NoteOn(70, 100);  // drops the bottom key (60)
  EXPECT_EQ(e->Part().monoCount, 8);
  EXPECT_EQ(e->Part().monoKeys[0], 61);
  EXPECT_EQ(e->Part().monoKeys[7], 70);
  EXPECT_EQ(e->Slot(0).note, 70);
  const auto before = e->Part().monoKeys;
  e->NoteOn(50, 100);  // below all eight: not stored
  EXPECT_EQ(e->Part().monoKeys, before);
  EXPECT_EQ(e->Slot(0).note, 70);
  e->NoteOn(65, 100);  // equal keys go after; the full stack drops 61
  EXPECT_EQ(e->Part().monoKeys, (std::array<int32_t, 8>{62, 63, 64, 65, 65, 66, 67, 70}));

  // Descending order when the second key is below the first.
  auto d = MakeEngine();
  d->SetVoiceParameter(kVpPolyMono, 1);
  d->NoteOn(60, 100);
  d->NoteOn(55, 100);
  EXPECT_FALSE(d->Part().monoAscending);
  EXPECT_EQ(d->Slot(0).note, 55);  // the newest key sounds (top of a descending stack)
  d->NoteOn(58, 100);
  EXPECT_EQ(d->Slot(0).note, 55);
  // Switching poly/mono empties the stack.
  d->SetVoiceParameter(kVpPolyMono, 0);
  EXPECT_EQ(d->Part().monoCount, 0);
}

TEST(SingleVoice, PortamentoGlides) {
  std::vector<float> l(584), r(584);
  // Time 99 moves one 256th of a semitone per tick below 4 semitones.
  auto e = MakeEngine();
  e->SetVoiceParameter(kVpPortamentoTime, 99);
  e->NoteOn(62, 100);  // glides from the last pitch (middle C)
  EXPECT_EQ(e->Slot(0).currentPitch, 60.0);
  EXPECT_EQ(e->Slot(0).targetPitch, 62.0);
  for (int tick = 1; tick <= 8; ++tick) {
    e->Render(l.data(), r.data(), 584);
    EXPECT_EQ(e->Slot(0).currentPitch, 60.0 + tick / 256.0);
    // the chip follows in whole 64ths of a semitone
    EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x30) >> 2, tick / 4);
  }

  // A long glide: 24 semitones at time 50 steps (24 / 4 + 1) x 39 per tick, landing exactly.
  auto g = MakeEngine();
  g->SetVoiceParameter(kVpPortamentoTime, 50);
  g->NoteOn(84, 100);
  g->Render(l.data(), r.data(), 584);
  EXPECT_EQ(g->Slot(0).currentPitch, 60.0 + 7 * 39 / 256.0);
  for (int i = 0; i < 200; ++i) g->Render(l.data(), r.data(), 584);
  EXPECT_EQ(g->Slot(0).currentPitch, 84.0);
  EXPECT_EQ(g->Bank().Chip(0).ShadowRegister(0x28), NoteToKeyCode(84.0).code);

  // Downwards, and the switch off stops the glide at the target.
  g->NoteOn(72, 100);
  EXPECT_EQ(g->Slot(1).currentPitch, 84.0);
  g->Render(l.data(), r.data(), 584);
  EXPECT_LT(g->Slot(1).currentPitch, 84.0);
  g->SetPortamentoSwitch(false);
  EXPECT_EQ(g->Slot(1).currentPitch, 72.0);
  g->NoteOn(60, 100);  // switch off: no glide
  EXPECT_EQ(g->Slot(2).currentPitch, 60.0);

  // Time 0 jumps.
  auto j = MakeEngine();
  j->NoteOn(62, 100);
  EXPECT_EQ(j->Slot(0).currentPitch, 62.0);
}

TEST(SingleVoice, FingeredPortamentoGlidesOnlyWhenLegato) {
  std::vector<float> l(584), r(584);
  auto e = MakeEngine();
  e->SetVoiceParameter(kVpPolyMono, 1);
  e->SetVoiceParameter(kVpPortamentoMode, 1);
  e->SetVoiceParameter(kVpPortamentoTime, 99);
  e->NoteOn(64, 100);
  EXPECT_EQ(e->Slot(0).currentPitch, 64.0);  // first note: no glide
  e->NoteOn(66, 100);
  EXPECT_EQ(e->Slot(0).currentPitch, 64.0);
  e->Render(l.data(), r.data(), 584);
  EXPECT_EQ(e->Slot(0).currentPitch, 64.0 + 1 / 256.0);
  // The switch does not stop fingered portamento.
  e->SetPortamentoSwitch(false);
  EXPECT_EQ(e->Slot(0).currentPitch, 64.0 + 1 / 256.0);
  e->NoteOff(66);  // back to 64 gliding from where it is
  EXPECT_EQ(e->Slot(0).targetPitch, 64.0);
  EXPECT_EQ(e->Slot(0).currentPitch, 64.0 + 1 / 256.0);
}

TEST(SingleVoice, StealsTheOldestVoice) {
  auto e = MakeEngine();
  for (int k = 0; k < 8; ++k) e->NoteOn(60 + k, 100);
  e->NoteOn(70, 100);
  EXPECT_EQ(e->Slot(0).note, 70);  // voice of note 60 was the oldest
  EXPECT_EQ(e->Slot(0).age, 9u);
  e->NoteOn(71, 100);
  EXPECT_EQ(e->Slot(1).note, 71);
  // An idle voice is taken before any busy one.
  e->NoteOff(65);
  EXPECT_EQ(e->Slot(5).gate, 0);
  e->NoteOn(72, 100);
  EXPECT_EQ(e->Slot(5).note, 72);
  // Note-off for a key held twice releases the older voice first.
  auto d = MakeEngine();
  d->NoteOn(60, 100);
  d->NoteOn(60, 100);
  d->NoteOff(60);
  EXPECT_EQ(d->Slot(0).gate, 0);
  EXPECT_EQ(d->Slot(1).gate, 1);
}

TEST(SingleVoice, SustainPedalHoldsReleasedVoices) {
  auto e = MakeEngine();
  e->NoteOn(60, 100);
  e->SetSustain(true);
  e->NoteOff(60);
  EXPECT_EQ(e->Slot(0).gate, 0);
  EXPECT_EQ(e->Slot(0).sustained, 1);
  EXPECT_EQ(ChipOperator(*e, 0, 1).LiveKeyOn() & 1, 1);  // still sounding
  e->NoteOn(62, 100);
  EXPECT_EQ(e->Slot(1).note, 62);  // a sustained voice is busy
  e->SetSustain(false);
  EXPECT_EQ(e->Slot(0).sustained, 0);
  EXPECT_EQ(e->Slot(0).note, -1);
  EXPECT_EQ(ChipOperator(*e, 0, 1).LiveKeyOn() & 1, 0);
  EXPECT_EQ(e->Slot(1).gate, 1);

  e->AllVoicesOff();
  EXPECT_EQ(e->Slot(1).gate, 0);
  EXPECT_EQ(e->Slot(1).note, -1);
  EXPECT_EQ(ChipOperator(*e, 1, 1).LiveKeyOn() & 1, 0);
}

TEST(SingleVoice, LfoDelaySilencesThenRampsIn) {
  std::vector<float> l(584), r(584);
  auto e = MakeEngine();
  e->SetVoiceParameter(kVpLfoPitchModDepth, 99);
  EXPECT_EQ(e->LfoDepthScale(), 255);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x19), 0x80 | 127);
  e->NoteOn(60, 100);  // delay 0: full depth
  EXPECT_EQ(e->LfoDepthScale(), 255);

  e->SetVoiceParameter(kVpLfoDelay, 50);  // B = 17 << 3 = 136 per tick
  e->NoteOn(64, 100);
  EXPECT_EQ(e->LfoDepthScale(), 0);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x19), 0x80);
  // Countdown 16384 / 136: 121 ticks silent.
  for (int t = 0; t < 120; ++t) e->Render(l.data(), r.data(), 584);
  EXPECT_EQ(e->LfoDepthScale(), 0);
  int ticks = 120;
  while (e->LfoDepthScale() < 255 && ticks < 400) {
    e->Render(l.data(), r.data(), 584);
    ++ticks;
  }
  EXPECT_EQ(e->LfoDepthScale(), 255);
  EXPECT_GT(ticks, 121 + 100);
  EXPECT_LT(ticks, 121 + 125);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x19), 0x80 | 127);

  // Setting the delay back to 0 restores full depth at once.
  e->NoteOn(67, 100);
  EXPECT_EQ(e->LfoDepthScale(), 0);
  e->SetVoiceParameter(kVpLfoDelay, 0);
  EXPECT_EQ(e->LfoDepthScale(), 255);
}

// Depth-scale updates happen on every second control tick; a reset restarts
// the tick counter but leaves that half-rate phase where it was.
TEST(SingleVoice, LfoDelayToggleRunsOnAcrossResets) {
  struct Case {
    bool viaPolyphony;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    std::vector<float> l(584), r(584);
    auto e = MakeEngine();
    e->SetVoiceParameter(kVpLfoDelay, 1);  // B = 18 << 6 = 1152 per tick
    e->Render(l.data(), r.data(), 584);     // one tick: the toggle is now 1
    if (c.viaPolyphony) {
      e->SetPolyphony(16);  // resets, keeps lfo_delay 1
    } else {
      e->Reset();
      e->SetVoiceParameter(kVpLfoDelay, 1);
    }
    ASSERT_EQ(e->LfoDelayParameter(), 1);
    e->NoteOn(60, 100);
    ASSERT_EQ(e->LfoDepthScale(), 0);
    // Countdown 16384 runs out on tick 15; the ramp grows from tick 16 on.
    // With the toggle at 1 the depth scale is taken on odd ticks only.
    for (int t = 0; t < 16; ++t) e->Render(l.data(), r.data(), 584);
    EXPECT_EQ(e->LfoDepthScale(), 0) << c.viaPolyphony;  // tick 16 leaves it alone
    e->Render(l.data(), r.data(), 584);
    EXPECT_EQ(e->LfoDepthScale(), (2 * 1152) >> 6) << c.viaPolyphony;  // tick 17
  }
}

TEST(SingleVoice, PitchBendThatIsNotANumberMeansNoBend) {
  auto e = MakeEngine();
  e->NoteOn(69, 100);
  e->SetPitchBend(0.5);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x28), NoteToKeyCode(70.0).code);
  e->SetPitchBend(std::nan(""));
  EXPECT_EQ(e->Part().pitchBend, 0.0);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x28), 0x4A);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x30) >> 2, 0);
  e->SetPitchBend(-3.0);  // limited to a full bend down
  EXPECT_EQ(e->Part().pitchBend, -1.0);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x28), NoteToKeyCode(67.0).code);
}

TEST(SingleVoice, ControllersRewriteLevelsAndPitch) {
  auto e = MakeEngine();
  e->NoteOn(69, 100);
  e->SetVolume(0.0);
  EXPECT_EQ(e->Part().volume, 0);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x78), 127);
  e->SetVolume(1.0);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x78), 0);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x79), 127);  // never started

  e->SetPitchBend(1.0);  // range 2
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x28), NoteToKeyCode(71.0).code);
  e->SetPitchBend(0.0);
  e->SetMasterTune(50.0);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x30) >> 2, 32);
  e->SetVoiceParameter(kVpTranspose, 36);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x28), NoteToKeyCode(81.0).code);

  e->SetFoot(0.0);  // foot volume 99: the closed pedal silences carriers
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x78), 127);
  e->SetFoot(1.0);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x78), 0);

  e->SetVoiceParameter(kVpModWheelPitch, 99);
  e->SetModWheel(1.0);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x19), 0x80 | (((255 * 127 * 2) >> 8) >> 1));
}

TEST(SingleVoice, VoiceParametersAreLimitedAndWritten) {
  auto e = MakeEngine();
  e->SetPolyphony(16);
  e->SetVoiceParameter(OperatorParamIndex(2, kOpAttackRate), 40);
  EXPECT_EQ(e->Voice().Op(2, kOpAttackRate), 31);
  e->SetVoiceParameter(OperatorParamIndex(2, kOpReleaseRate), 0);
  EXPECT_EQ(e->Voice().Op(2, kOpReleaseRate), 1);
  EXPECT_EQ(e->Bank().Chip(1).ShadowRegister(0xE0 + 0x08 + 7), 0xF1);
  e->SetVoiceParameter(104, 5);
  e->SetVoiceParameter(-1, 5);
  EXPECT_EQ(e->Voice(), [] {
    VoiceParams v = kInitVoiceParams;
    v.Op(2, kOpReleaseRate) = 1;
    return v;
  }());

  e->SetVoiceParameter(OperatorParamIndex(4, kOpFrequency), 0);
  EXPECT_EQ(e->Bank().Chip(1).ShadowRegister(0x40 + 3), 0x00);
  e->SetVoiceParameter(OperatorParamIndex(3, kOpDetune), 0);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x40 + 0x10 + 2), 0x71);
  e->SetVoiceParameter(kVpLfoSpeed, 99);
  EXPECT_EQ(e->Bank().Chip(1).ShadowRegister(0x18), 255);
  e->SetVoiceParameter(kVpLfoWave, 2);
  e->SetVoiceParameter(kVpLfoSync, 1);
  EXPECT_EQ(e->Bank().Chip(1).ShadowRegister(0x1B), 0x12);
  e->SetVoiceParameter(kVpPitchModSensitivity, 3);
  EXPECT_EQ(e->Bank().Chip(1).ShadowRegister(0x3F), 0x30);
  e->SetVoiceParameter(OperatorParamIndex(1, kOpWaveform), 6);
  EXPECT_EQ(e->Bank().Chip(1).Core().GetEngine().GetRegisters().Byte(0x100 + 0x18 + 7), 0x60);
  e->SetVoiceParameter(kVpReverbRate, 5);
  e->SetVoiceParameter(OperatorParamIndex(2, kOpEgShift), 2);
  EXPECT_EQ(e->Bank().Chip(1).Core().GetEngine().GetRegisters().Byte(0x120 + 0x08 + 7), 0x85);
  EXPECT_EQ(e->Bank().Chip(1).Core().GetEngine().GetRegisters().Byte(0x120 + 0x18 + 7), 0x05);

  // Turning an operator off re-keys held voices without it.
  e->NoteOn(60, 100);
  e->SetVoiceParameter(OperatorParamIndex(1, kOpOperatorEnable), 0);
  EXPECT_EQ(ChipOperator(*e, 0, 1).LiveKeyOn() & 1, 0);
  EXPECT_EQ(ChipOperator(*e, 0, 2).LiveKeyOn() & 1, 1);
}

TEST(SingleVoice, ScopeFrequencyFollowsTheNewestVoice) {
  auto e = MakeEngine();
  EXPECT_EQ(e->GetScopeFrequency(), 0.0);
  e->NoteOn(69, 100);
  EXPECT_NEAR(e->GetScopeFrequency(), 439.95, 0.01);
  e->NoteOn(81, 100);
  EXPECT_NEAR(e->GetScopeFrequency(), 2 * 439.95, 0.02);
  e->NoteOff(81);
  EXPECT_NEAR(e->GetScopeFrequency(), 439.95, 0.01);  // the held voice wins
  e->NoteOff(69);
  EXPECT_NEAR(e->GetScopeFrequency(), 439.95, 0.01);  // released: the last one stays
  // A carrier at ratio 0.5 halves the frequency.
  e->NoteOn(69, 100);
  e->SetVoiceParameter(OperatorParamIndex(1, kOpFrequency), 0);
  EXPECT_NEAR(e->GetScopeFrequency(), 439.95 / 2, 0.01);
}

// A note released long ago leaves the chip at rest, so that a transport
// start can set its clocks to fixed positions and what follows no longer
// depends on how long it ran before. EG Shift keeps a modulator's envelope
// inside the audible range: once its carrier has faded nothing is heard,
// and the chip rests when the modulator's release has run out.
TEST(SingleVoice, ReleasedNoteRestsEvenWithAnEgShiftedModulator) {
  for (const int shiftedOp : {0, 2, 3, 4}) {  // voice operator with EG Shift 48 dB, 0: none
    const auto play = [&](int extraBlocks) {
      auto e = MakeEngine();
      e->SetPolyphony(8);
      e->SetVoiceParameter(kVpFeedback, 5);
      e->SetVoiceParameter(OperatorParamIndex(4, kOpOutputLevel), 80);
      e->SetVoiceParameter(OperatorParamIndex(2, kOpOutputLevel), 80);
      for (int op = 1; op <= 4; ++op) e->SetVoiceParameter(OperatorParamIndex(op, kOpReleaseRate), 12);
      if (shiftedOp != 0) e->SetVoiceParameter(OperatorParamIndex(shiftedOp, kOpEgShift), 1);
      e->NoteOn(60, 100);
      RenderChunks(*e, 20000, 512);
      e->NoteOff(60);
      RenderChunks(*e, 200000 + 512 * extraBlocks, 512);
      return e;
    };
    auto a = play(0);
    auto b = play(3);
    ASSERT_TRUE(a->AtRest()) << "EG Shift on OP" << shiftedOp;
    ASSERT_TRUE(b->AtRest()) << "EG Shift on OP" << shiftedOp;
    a->ReAnchorClocks();
    b->ReAnchorClocks();
    a->NoteOn(64, 90);
    b->NoteOn(64, 90);
    const Audio x = RenderChunks(*a, 8192, 512);
    const Audio y = RenderChunks(*b, 8192, 512);
    EXPECT_TRUE(x.left == y.left && x.right == y.right) << "EG Shift on OP" << shiftedOp;
    EXPECT_GT(*std::max_element(x.left.begin(), x.left.end()), 0.0f);
  }
}

}  // namespace
}  // namespace qrvn
