// Golden hashes of rendered output. The chip and the single-voice engine are
// tuned for speed; every such change must leave the output bit-identical, so
// these tests pin a 64-bit FNV-1a hash of long renders that exercise every
// per-sample path (LFO PM/AM through the phase overrides and through the
// chip's own LFOs, all algorithms, feedback, fixed frequency, noise, EG shift,
// reverb, release, portamento, several chips, per-channel capture).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/opz_chip.h"
#include "engine/opz_chip_core.h"
#include "engine/single_voice_engine.h"
#include "engine/voice_mapping.h"
#include "render_hash.h"
#include "tx81z/voice_params.h"

namespace qrvn {
namespace {

constexpr int kSecond = 55930;

using testing::Fnv64;

// The hash of total samples rendered in awkward chunks, calling
// event(sampleIndex) before each chunk.
template <typename Event>
uint64_t HashEngine(SingleVoiceEngine& e, int total, Event event) {
  const testing::HashedRender r = testing::HashChunkedRender(e, total, [&](int /*chunk*/, int done) { event(done); });
  // A silent render would pin nothing useful.
  EXPECT_GT(r.peakLeft, 0.01);
  return r.hash;
}

void Op(SingleVoiceEngine& e, int op, int row, int value) {
  e.SetVoiceParameter(OperatorParamIndex(op, row), value);
}

// Vibrato and tremolo on four sounding operators (the busy benchmark voice).
void LoadBusyVoice(SingleVoiceEngine& e, int algorithm, int feedback) {
  e.SetVoiceParameter(kVpAlgorithm, algorithm);
  e.SetVoiceParameter(kVpFeedback, feedback);
  for (int op = 1; op <= 4; ++op) {
    Op(e, op, kOpOutputLevel, 85 + 3 * op);
    Op(e, op, kOpAmplitudeModEnable, 1);
    Op(e, op, kOpFrequency, 4 + op);
    Op(e, op, kOpReleaseRate, 5 + op);
    Op(e, op, kOpDecay1Rate, 10 + op);
    Op(e, op, kOpDecay1Level, 10);
    Op(e, op, kOpDecay2Rate, 4);
  }
  e.SetVoiceParameter(kVpLfoSpeed, 70);
  e.SetVoiceParameter(kVpLfoPitchModDepth, 30);
  e.SetVoiceParameter(kVpLfoAmpModDepth, 30);
  e.SetVoiceParameter(kVpPitchModSensitivity, 4);
  e.SetVoiceParameter(kVpAmpModSensitivity, 1);
}

TEST(OpzRenderHash, SingleVoice32VoicesLfo) {
  auto e = std::make_unique<SingleVoiceEngine>();
  e->SetPolyphony(32);
  LoadBusyVoice(*e, 4, 4);
  for (int k = 0; k < 32; ++k) e->NoteOn(36 + k, 60 + k);
  const uint64_t h = HashEngine(*e, 3 * kSecond, [&](int at) {
    if (at >= kSecond && at < kSecond + 2048) {
      for (int k = 0; k < 32; k += 3) e->NoteOff(36 + k);
    }
    if (at >= 2 * kSecond && at < 2 * kSecond + 2048) e->SetModWheel(0.7);
  });
  EXPECT_EQ(h, 0x94E90CCEE926A909ull) << std::hex << h;
}

TEST(OpzRenderHash, SingleVoiceAlgorithmsFixedFrequencyEgShift) {
  auto e = std::make_unique<SingleVoiceEngine>();
  e->SetPolyphony(32);
  LoadBusyVoice(*e, 0, 7);
  Op(*e, 2, kOpFixedFrequency, 1);
  Op(*e, 2, kOpFixedFrequencyRange, 3);
  Op(*e, 2, kOpFrequency, 9);
  Op(*e, 3, kOpEgShift, 2);
  Op(*e, 1, kOpEgShift, 1);
  Op(*e, 4, kOpWaveform, 5);
  Op(*e, 3, kOpWaveform, 2);
  Op(*e, 1, kOpDetune, 5);
  Op(*e, 2, kOpFrequencyFine, 7);
  e->SetVoiceParameter(kVpReverbRate, 4);
  e->SetVoiceParameter(kVpLfoWave, 2);
  for (int k = 0; k < 32; ++k) e->NoteOn(30 + 2 * k, 127 - k);
  int algorithm = 0;
  const uint64_t h = HashEngine(*e, 4 * kSecond, [&](int at) {
    const int a = std::min(at / (kSecond / 2), 7);
    if (a != algorithm) {
      algorithm = a;
      e->SetVoiceParameter(kVpAlgorithm, a);
      e->SetVoiceParameter(kVpFeedback, 7 - a);
      if ((a & 1) != 0) e->AllVoicesOff();
      for (int k = 0; k < 32; k += 1 + a) e->NoteOn(40 + k, 90);
    }
  });
  EXPECT_EQ(h, 0x29DBA2392872372Dull) << std::hex << h;
}

TEST(OpzRenderHash, SingleVoiceMonoPortamentoDelaySampleAndHold) {
  auto e = std::make_unique<SingleVoiceEngine>();
  e->SetPolyphony(16);
  LoadBusyVoice(*e, 5, 3);
  e->SetVoiceParameter(kVpPolyMono, 1);
  e->SetVoiceParameter(kVpPortamentoTime, 60);
  e->SetVoiceParameter(kVpPortamentoMode, 1);
  e->SetVoiceParameter(kVpLfoDelay, 40);
  e->SetVoiceParameter(kVpLfoWave, 3);
  e->SetVoiceParameter(kVpLfoSpeed, 85);
  e->SetPitchBend(0.3);
  int next = 0;
  const uint64_t h = HashEngine(*e, 3 * kSecond, [&](int at) {
    if (at >= next) {
      const int step = next / (kSecond / 4);
      if ((step & 1) == 0) {
        e->NoteOn(48 + 5 * step % 24, 100);
      } else {
        e->NoteOff(48 + 5 * (step - 1) % 24);
        e->NoteOn(60 + step, 80);
      }
      if (step == 6) e->SetVoiceParameter(kVpLfoWave, 1);
      next += kSecond / 4;
    }
  });
  EXPECT_EQ(h, 0x88F02AA7FAFAF96Dull) << std::hex << h;
}

TEST(OpzRenderHash, SingleVoiceTwoChipsSyncedSaw) {
  auto e = std::make_unique<SingleVoiceEngine>();
  e->SetPolyphony(16);
  LoadBusyVoice(*e, 6, 0);
  e->SetVoiceParameter(kVpLfoWave, 0);
  e->SetVoiceParameter(kVpLfoSync, 1);
  e->SetVoiceParameter(kVpLfoSpeed, 40);
  e->SetVoiceParameter(kVpPitchModSensitivity, 7);
  e->SetVoiceParameter(kVpAmpModSensitivity, 3);
  e->SetVoiceParameter(kVpLfoPitchModDepth, 99);
  e->SetVoiceParameter(kVpLfoAmpModDepth, 99);
  const uint64_t h = HashEngine(*e, 3 * kSecond, [&](int at) {
    const int k = at / 4000;
    if (k < 16 && at % 4000 < 2048) e->NoteOn(45 + 2 * k, 100);
    if (at > 2 * kSecond) e->SetSustain(true);
  });
  EXPECT_EQ(h, 0xF2E7657574BFF7C1ull) << std::hex << h;
}

// What a player does most: one note held throughout and a melody of one
// note at a time over two voices, so voices are struck again long after
// their release has run out (every operator at full attenuation), and a
// sustain that never moves (second decay rate 0) or stops early (decay
// level 15 on O2) is held for seconds. Mid-way, register changes reach
// operators that have sat still for a long time: a new release rate and
// decay level for the held note, a faster reverb rate.
TEST(OpzRenderHash, SingleVoiceHeldNoteAndMelodyThroughFullRelease) {
  auto e = std::make_unique<SingleVoiceEngine>();
  e->SetPolyphony(8);
  e->SetVoiceParameter(kVpAlgorithm, 4);
  e->SetVoiceParameter(kVpFeedback, 5);
  for (int op = 1; op <= 4; ++op) {
    Op(*e, op, kOpOutputLevel, 80 + 4 * op);
    Op(*e, op, kOpAttackRate, op == 3 ? 31 : 18 + 2 * op);
    Op(*e, op, kOpDecay1Rate, 8 + 3 * op);
    Op(*e, op, kOpDecay1Level, op == 2 ? 15 : 4 + 2 * op);
    Op(*e, op, kOpDecay2Rate, 0);
    Op(*e, op, kOpReleaseRate, 9 + op);
    Op(*e, op, kOpFrequency, 4 + op);
  }
  e->SetVoiceParameter(kVpReverbRate, 2);
  e->SetVoiceParameter(kVpPolyMono, 0);
  e->NoteOn(43, 90);
  int next = 0;
  int step = 0;
  int melody = -1;
  const uint64_t h = HashEngine(*e, 5 * kSecond, [&](int at) {
    if (at < next) return;
    // Gaps of 0.25 s, then after two seconds a pause of one, so every
    // released voice reaches full attenuation before it plays again.
    if (melody >= 0) e->NoteOff(melody);
    melody = step % 3 == 2 ? -1 : 60 + (7 * step) % 12;
    if (melody >= 0) e->NoteOn(melody, 70 + step);
    if (step == 8) {
      Op(*e, 1, kOpReleaseRate, 15);
      Op(*e, 4, kOpDecay1Level, 1);
      e->SetVoiceParameter(kVpReverbRate, 6);
    }
    if (step == 12) e->NoteOff(43);
    if (step == 15) e->NoteOn(43, 100);
    ++step;
    next += step == 8 ? kSecond : kSecond / 4;
  });
  EXPECT_EQ(h, 0xC7015FD7D259EBB9ull) << std::hex << h;
}

void Reg(OpzChipCore& core, uint8_t address, uint8_t data) {
  core.WriteAddress(address);
  core.WriteData(data);
}

// Every channel busy, both chip LFOs running free, all algorithms and
// feedback levels, AM on every operator; channel 7 plays noise.
void SetUpChip(OpzChipCore& core, bool noise) {
  core.Reset();
  Reg(core, 0x18, 0xA5);
  Reg(core, 0x16, 0x93);
  Reg(core, 0x19, 40);
  Reg(core, 0x19, 0x80 | 30);
  Reg(core, 0x17, 25);
  Reg(core, 0x17, 0x80 | 20);
  Reg(core, 0x1B, 0x02 | 0x04);
  if (noise) Reg(core, 0x0F, 0x80 | 0x0B);
  for (uint8_t c = 0; c < 8; ++c) {
    Reg(core, 0x20 + c, static_cast<uint8_t>(0x80 | c << 3 | c));
    Reg(core, 0x28 + c, static_cast<uint8_t>(0x2A + 5 * c));
    Reg(core, 0x30 + c, static_cast<uint8_t>((c * 7) << 2 | 1));
    Reg(core, 0x38 + c, static_cast<uint8_t>(((c % 4) + 1) << 4 | (c % 4)));
    Reg(core, 0x38 + c, static_cast<uint8_t>(0x80 | (7 - c % 8) << 4 | ((c + 1) % 4)));
    for (uint8_t s = 0; s < 4; ++s) {
      const uint8_t o = static_cast<uint8_t>(s * 8 + c);
      const bool fixed = (s + c) % 5 == 2;
      Reg(core, 0x40 + o, static_cast<uint8_t>(((s + c) % 8) << 4 | (1 + s + c) % 16));
      Reg(core, 0x40 + o, static_cast<uint8_t>(0x80 | ((s + c) % 8) << 4 | c % 16));
      Reg(core, 0x60 + o, static_cast<uint8_t>(s == 3 ? 0 : 12 + 6 * s + c));
      Reg(core, 0x80 + o, static_cast<uint8_t>((fixed ? 0x20 : 0) | (c % 4) << 6 | (20 + c + s)));
      Reg(core, 0xA0 + o, static_cast<uint8_t>(((s + c) % 3 != 0 ? 0x80 : 0) | (6 + c)));
      Reg(core, 0xC0 + o, static_cast<uint8_t>((s % 4) << 6 | (4 + s)));
      Reg(core, 0xC0 + o, static_cast<uint8_t>(0x20 | ((s + c) % 4) << 6 | (c % 8)));
      Reg(core, 0xE0 + o, static_cast<uint8_t>((2 + s) << 4 | (4 + c % 12)));
    }
    core.KeyOnOff(c, c == 5 ? 0xB : 0xF);
  }
}

uint64_t HashCore(OpzChipCore& core, int total) {
  std::vector<int32_t> buffer(2 * 4096);
  Fnv64 fnv;
  int done = 0;
  int k = 0;
  static constexpr int kChunks[] = {584, 1, 4096, 33, 1000};
  while (done < total) {
    if (done >= kSecond && done < kSecond + 4096) {
      for (uint32_t c = 0; c < 8; c += 2) core.KeyOnOff(c, 0);
    }
    if (done >= 2 * kSecond && done < 2 * kSecond + 4096) {
      core.KeyOnOff(3, 0x5);
      Reg(core, 0x18, 0xC7);  // faster LFO 1
    }
    const int n = std::min(kChunks[k++ % 5], total - done);
    core.Generate(buffer.data(), static_cast<uint32_t>(n));
    fnv.Bytes(buffer.data(), sizeof(int32_t) * 2 * static_cast<std::size_t>(n));
    done += n;
  }
  return fnv.h;
}

TEST(OpzRenderHash, ChipCoreFreeRunningLfos) {
  opz::HostInterface host;
  OpzChipCore core(host);
  SetUpChip(core, false);
  const uint64_t h = HashCore(core, 3 * kSecond);
  EXPECT_EQ(h, 0xC6EF58CB18F4B80Dull) << std::hex << h;
}

TEST(OpzRenderHash, ChipCoreNoiseAndLfoOverride) {
  opz::HostInterface host;
  OpzChipCore core(host);
  SetUpChip(core, true);
  core.SetLfoPhase(1, true, 40, 200);
  const uint64_t h = HashCore(core, 3 * kSecond);
  EXPECT_EQ(h, 0xADF55083FF34B33Dull) << std::hex << h;
}

TEST(OpzRenderHash, ChipPannedCapture) {
  OpzChip chip;
  SetUpChip(chip.Core(), true);
  chip.SetPerChannelGains(true);  // after the core reset, which clears capture
  for (int c = 0; c < 8; ++c) chip.SetChannelGains(c, 0.1f * static_cast<float>(c), 1.0f - 0.1f * static_cast<float>(c));
  std::vector<float> left(kSecond), right(kSecond);
  chip.RenderPanned(left.data(), right.data(), kSecond);
  Fnv64 fnv;
  fnv.Floats(left.data(), kSecond);
  fnv.Floats(right.data(), kSecond);
  EXPECT_EQ(fnv.h, 0x264C40D51375C3D2ull) << std::hex << fnv.h;
}

}  // namespace
}  // namespace qrvn
