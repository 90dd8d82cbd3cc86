#include "engine/opz_chip_bank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

namespace qrvn {
namespace {

// Channel 0 playing a plain full-level sine on OP1 (chip slot 3) at key code 0x4A.
void SetUpSine(OpzChip& chip, int channel) {
  chip.WriteRegister(static_cast<uint8_t>(0x20 + channel), 0x80);  // algorithm 0, right on
  chip.WriteKeyCode(channel, 0x4A);
  chip.WriteKeyFraction(channel, 0);
  for (int op = 1; op <= 4; ++op) {
    chip.WriteOperatorRegisterMasked(1u << channel, op, 0x40, 0x01);
    chip.WriteOperatorRegisterMasked(1u << channel, op, 0x60, op == 1 ? 0 : 127);
    chip.WriteOperatorRegisterMasked(1u << channel, op, 0x80, 0x1F);
    chip.WriteOperatorRegisterMasked(1u << channel, op, 0xE0, 0xFF);
  }
  chip.KeyOn(channel, true, true, true, true);
}

float Peak(const std::vector<float>& v) {
  float p = 0.0f;
  for (float x : v) p = std::max(p, std::fabs(x));
  return p;
}

TEST(ChipBank, ResetShadowAndGains) {
  auto chip = std::make_unique<OpzChip>();
  for (int r = 0; r < 256; ++r) EXPECT_EQ(chip->ShadowRegister(r), (r >= 0x30 && r <= 0x37) ? 1 : 0) << r;
  EXPECT_EQ(chip->LeftGain(3), 1.0f);
  EXPECT_EQ(chip->RightGain(3), 0.0f);
  chip->WriteRegister(0x45, 0x12);
  chip->SetChannelGains(2, 0.5f, 0.5f);
  chip->Reset();
  EXPECT_EQ(chip->ShadowRegister(0x45), 0);
  EXPECT_EQ(chip->LeftGain(2), 1.0f);
  EXPECT_EQ(chip->RightGain(2), 0.0f);
}

TEST(ChipBank, ChannelGainsAreLimited) {
  auto chip = std::make_unique<OpzChip>();
  chip->SetChannelGains(1, 1.5f, -0.2f);
  EXPECT_EQ(chip->LeftGain(1), 1.0f);
  EXPECT_EQ(chip->RightGain(1), 0.0f);
  chip->SetChannelGains(8, 0.3f, 0.3f);
  chip->SetChannelGains(-1, 0.3f, 0.3f);
  for (int c = 0; c < 8; ++c) {
    if (c == 1) continue;
    EXPECT_EQ(chip->LeftGain(c), 1.0f);
    EXPECT_EQ(chip->RightGain(c), 0.0f);
  }
}

TEST(ChipBank, RegisterHelpersMapOperatorsToSlots) {
  auto chip = std::make_unique<OpzChip>();
  // Key fraction keeps the left output switch.
  chip->WriteRegister(0x33, 0x01);
  chip->WriteKeyFraction(3, 63);
  EXPECT_EQ(chip->ShadowRegister(0x33), (63 << 2) | 1);
  chip->WriteRegister(0x34, 0x00);
  chip->WriteKeyFraction(4, 5);
  EXPECT_EQ(chip->ShadowRegister(0x34), 5 << 2);
  chip->WriteKeyCode(2, 0xCA);
  EXPECT_EQ(chip->ShadowRegister(0x2A), 0x4A);

  // OP1 -> slot 3, OP2 -> slot 1, OP3 -> slot 2, OP4 -> slot 0.
  const int slotOf[5] = {0, 3, 1, 2, 0};
  for (int op = 1; op <= 4; ++op) {
    chip->WriteOperatorRegisterMasked(0x81, op, 0x60, static_cast<uint8_t>(10 + op));
    EXPECT_EQ(chip->ShadowRegister(0x60 + 8 * slotOf[op] + 0), 10 + op);
    EXPECT_EQ(chip->ShadowRegister(0x60 + 8 * slotOf[op] + 7), 10 + op);
    EXPECT_EQ(chip->ShadowRegister(0x60 + 8 * slotOf[op] + 3), 0);
  }
  chip->WriteChannelRegisterMasked(0x06, 0x38, 0x25);
  EXPECT_EQ(chip->ShadowRegister(0x39), 0x25);
  EXPECT_EQ(chip->ShadowRegister(0x3A), 0x25);
  EXPECT_EQ(chip->ShadowRegister(0x38), 0x00);

  chip->WriteWaveformFine(5, 1, 9, 0x1F);  // masks to waveform 1, fine 15
  const auto& regs = chip->Core().GetEngine().GetRegisters();
  EXPECT_EQ(regs.Byte(0x100 + 0x18 + 5), 0x1F);
  EXPECT_EQ(chip->ShadowRegister(0x18 + 5), 0);  // internal registers bypass the shadow
  chip->WriteEgShiftReverb(5, 4, 3, 6);
  EXPECT_EQ(regs.Byte(0x120 + 0x00 + 5), (3 << 6) | 6);
}

TEST(ChipBank, KeyOnMaskPutsOp1InSlot3) {
  auto chip = std::make_unique<OpzChip>();
  chip->KeyOn(2, true, false, false, false);
  const auto& engine = chip->Core().GetEngine();
  EXPECT_EQ(engine.GetOperator(24 + 2).LiveKeyOn() & 1, 1);  // slot 3
  EXPECT_EQ(engine.GetOperator(0 + 2).LiveKeyOn() & 1, 0);
  EXPECT_EQ(engine.GetOperator(8 + 2).LiveKeyOn() & 1, 0);
  EXPECT_EQ(engine.GetOperator(16 + 2).LiveKeyOn() & 1, 0);
  chip->KeyOn(2, false, false, false, true);
  EXPECT_EQ(engine.GetOperator(0 + 2).LiveKeyOn() & 1, 1);
  EXPECT_EQ(engine.GetOperator(24 + 2).LiveKeyOn() & 1, 0);
  chip->KeyOff(2);
  EXPECT_EQ(engine.GetOperator(0 + 2).LiveKeyOn() & 1, 0);
}

TEST(ChipBank, ChannelFrequencyFromShadow) {
  auto chip = std::make_unique<OpzChip>();
  chip->WriteKeyCode(0, 0x4A);
  chip->WriteKeyFraction(0, 0);
  EXPECT_NEAR(chip->GetChannelFrequency(0), 439.95, 0.01);
  chip->WriteKeyCode(1, 0x5A);  // one octave up
  EXPECT_NEAR(chip->GetChannelFrequency(1), 2.0 * chip->GetChannelFrequency(0), 1e-9);
  EXPECT_EQ(chip->GetChannelFrequency(8), 0.0);
  EXPECT_EQ(chip->GetChannelFrequency(-1), 0.0);
}

TEST(ChipBank, RenderPannedMixesByGains) {
  auto chip = std::make_unique<OpzChip>();
  SetUpSine(*chip, 0);
  std::vector<float> l(512), r(512);

  // Without per-channel gains the chip's switches rule: both sides sound.
  auto plain = std::make_unique<OpzChip>();
  SetUpSine(*plain, 0);
  plain->RenderPanned(l.data(), r.data(), 512);
  EXPECT_GT(Peak(l), 0.2f);
  EXPECT_EQ(l, r);

  chip->SetPerChannelGains(true);
  for (int c = 0; c < 8; ++c) chip->SetChannelGains(c, 0.0f, 0.0f);
  chip->RenderPanned(l.data(), r.data(), 512);
  EXPECT_EQ(Peak(l), 0.0f);
  EXPECT_EQ(Peak(r), 0.0f);

  chip->SetChannelGains(0, 1.0f, 0.0f);
  chip->RenderPanned(l.data(), r.data(), 512);
  EXPECT_GT(Peak(l), 0.2f);
  EXPECT_EQ(Peak(r), 0.0f);

  // The panned mix at unity gain equals the chip's own output sample for sample.
  std::vector<float> pl(512), pr(512);
  plain->Render(pl.data(), pr.data(), 512);
  EXPECT_EQ(l, pl);

  // The flag survives a reset, which turns capture back on.
  chip->Reset();
  EXPECT_TRUE(chip->PerChannelGains());
  EXPECT_EQ(chip->Core().GetEngine().GetRegisters().mCapture, 1);
}

TEST(ChipBank, BankWritesOnlyActiveChips) {
  auto bank = std::make_unique<OpzChipBank>();
  EXPECT_EQ(bank->ActiveChipCount(), 1);
  bank->SetActiveChipCount(9);
  EXPECT_EQ(bank->ActiveChipCount(), 4);
  bank->SetActiveChipCount(0);
  EXPECT_EQ(bank->ActiveChipCount(), 1);
  bank->SetActiveChipCount(3);
  EXPECT_EQ(bank->ActiveVoiceMask(), 0x00FFFFFFu);

  bank->WriteRegisterAll(0x18, 0x77);
  EXPECT_EQ(bank->Chip(0).ShadowRegister(0x18), 0x77);
  EXPECT_EQ(bank->Chip(2).ShadowRegister(0x18), 0x77);
  EXPECT_EQ(bank->Chip(3).ShadowRegister(0x18), 0x00);

  // voices 0, 9, 23 and 31 (chip 3 is inactive)
  const uint32_t mask = (1u << 0) | (1u << 9) | (1u << 23) | (1u << 31);
  bank->WriteOperatorVoices(mask, 1, 0x60, 0x33);
  EXPECT_EQ(bank->Chip(0).ShadowRegister(0x78), 0x33);
  EXPECT_EQ(bank->Chip(1).ShadowRegister(0x79), 0x33);
  EXPECT_EQ(bank->Chip(2).ShadowRegister(0x7F), 0x33);
  EXPECT_EQ(bank->Chip(3).ShadowRegister(0x7F), 0x00);
  bank->WriteChannelVoices(mask, 0x20, 0x85);
  EXPECT_EQ(bank->Chip(1).ShadowRegister(0x21), 0x85);
  EXPECT_EQ(bank->Chip(1).ShadowRegister(0x20), 0x00);
  EXPECT_EQ(bank->Chip(3).ShadowRegister(0x27), 0x00);
}

TEST(ChipBank, MixExtraChipsAddsChipsOneToCount) {
  auto bank = std::make_unique<OpzChipBank>();
  bank->SetActiveChipCount(3);
  SetUpSine(bank->Chip(1), 4);
  SetUpSine(bank->Chip(2), 4);
  SetUpSine(bank->Chip(3), 4);  // inactive: must not be heard
  auto reference = std::make_unique<OpzChip>();
  SetUpSine(*reference, 4);

  const int n = 700;  // more than one 256-sample scratch block
  std::vector<float> l(n, 0.25f), r(n, 0.0f), rl(n), rr(n);
  bank->MixExtraChips(l.data(), r.data(), n, false);
  reference->Render(rl.data(), rr.data(), n);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(l[i], 0.25f + rl[i] + rl[i]) << i;
    ASSERT_EQ(r[i], 0.0f + rr[i] + rr[i]) << i;
  }
}

// The bank's Render computes the busy chips side by side; every chunk must
// equal chip 0's Render plus MixExtraChips, with chips sounding, released
// into silence (dormant, then woken by their periodic prepare) or never
// keyed, across chunk sizes on both sides of the scratch size, on every
// instruction-set path.
TEST(ChipBank, RenderEqualsChipZeroPlusExtraChips) {
  for (const int32_t active : {1, 2, 3, 4}) {
    auto together = std::make_unique<OpzChipBank>();
    auto apart = std::make_unique<OpzChipBank>();
    for (OpzChipBank* bank : {together.get(), apart.get()}) {
      bank->SetActiveChipCount(active);
      for (int32_t chip = 0; chip < active; ++chip) {
        if (chip == 2) continue;  // never keyed
        for (int channel = 0; channel <= chip; ++channel) SetUpSine(bank->Chip(chip), channel);
        // Feedback and a different algorithm on channel 1, both outputs.
        if (chip > 0) bank->Chip(chip).WriteRegister(0x21, static_cast<uint8_t>(0xC0 | (chip << 3) | 4));
      }
    }
    constexpr int32_t kChunks[] = {1, 300, 7, 256, 1000, 64, 5000, 3};
    std::vector<float> l1(5000), r1(5000), l2(5000), r2(5000);
    bool sounded = false;
    for (int round = 0; round < 24; ++round) {
      const int32_t n = kChunks[round % 8];
      if (round == 8) {
        // Chip 1 fades out completely and sits dormant for a while.
        for (OpzChipBank* bank : {together.get(), apart.get()}) {
          if (active > 1) {
            bank->Chip(1).KeyOff(0);
            bank->Chip(1).KeyOff(1);
          }
        }
      }
      together->Render(l1.data(), r1.data(), n);
      apart->Chip(0).Render(l2.data(), r2.data(), n);
      apart->MixExtraChips(l2.data(), r2.data(), n, false);
      for (int32_t i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        ASSERT_EQ(l1[k], l2[k]) << active << " chips, round " << round << ", sample " << i;
        ASSERT_EQ(r1[k], r2[k]) << active << " chips, round " << round << ", sample " << i;
        sounded = sounded || l1[k] != 0.0f || r1[k] != 0.0f;
      }
    }
    EXPECT_TRUE(sounded);
  }
}

// Channels heard on one side only, at different pitches on each chip: the
// bank's sum keeps left and right apart, in chunks of every length (the
// samples are scaled and added several at a time).
TEST(ChipBank, RenderKeepsLeftAndRightApart) {
  auto together = std::make_unique<OpzChipBank>();
  auto apart = std::make_unique<OpzChipBank>();
  for (OpzChipBank* bank : {together.get(), apart.get()}) {
    bank->SetActiveChipCount(3);
    for (int32_t chip = 0; chip < 2; ++chip) {
      OpzChip& c = bank->Chip(chip);
      SetUpSine(c, 0);
      SetUpSine(c, 1);
      c.WriteKeyCode(1, static_cast<uint8_t>(0x3A + 4 * chip));
      c.WriteRegister(0x30, 0x00);  // channel 0: right only
      c.WriteRegister(0x21, 0x00);  // channel 1: left only
    }
  }
  constexpr int32_t kChunks[] = {1, 7, 13, 300, 3, 6, 5, 64};
  std::vector<float> l1(300), r1(300), l2(300), r2(300);
  bool apartSides = false;
  for (int round = 0; round < 16; ++round) {
    const int32_t n = kChunks[round % 8];
    together->Render(l1.data(), r1.data(), n);
    apart->Chip(0).Render(l2.data(), r2.data(), n);
    apart->MixExtraChips(l2.data(), r2.data(), n, false);
    for (int32_t i = 0; i < n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      ASSERT_EQ(l1[k], l2[k]) << "round " << round << ", sample " << i;
      ASSERT_EQ(r1[k], r2[k]) << "round " << round << ", sample " << i;
      apartSides = apartSides || l1[k] != r1[k];
    }
  }
  EXPECT_TRUE(apartSides);
}

// Vibrato and tremolo on both LFOs of channels 0..3 and 7 (whose O4 is the
// noise operator): LFO 1 plays the noise waveform and restarts at each
// key-on, LFO 2 a triangle.
void SetUpLfos(OpzChip& chip) {
  for (const int channel : {0, 1, 2, 3, 7}) SetUpSine(chip, channel);
  chip.WriteRegister(0x18, 0xA3);  // LFO 1 rate
  chip.WriteRegister(0x16, 0x96);  // LFO 2 rate
  chip.WriteRegister(0x19, 0x50);  // LFO 1 AM depth
  chip.WriteRegister(0x19, 0xC0);  // LFO 1 PM depth
  chip.WriteRegister(0x17, 0x30);  // LFO 2 AM depth
  chip.WriteRegister(0x17, 0xB0);  // LFO 2 PM depth
  chip.WriteRegister(0x1B, 0x10 | (2 << 2) | 3);
  chip.WriteChannelRegisterMasked(0x0F, 0x38, 0x52);  // LFO 1 PMS 5, AMS 2
  chip.WriteChannelRegisterMasked(0x0F, 0x38, 0xB1);  // LFO 2 PMS 3, AMS 1
  for (int op = 1; op <= 4; ++op) chip.WriteOperatorRegisterMasked(0x0F, op, 0xA0, 0x80);
}

void ExpectSameLfoStates(OpzChipBank& together, OpzChipBank& apart, int round) {
  for (int32_t chip = 0; chip < 4; ++chip) {
    const opz::Registers& a = together.Chip(chip).Core().GetEngine().GetRegisters();
    const opz::Registers& b = apart.Chip(chip).Core().GetEngine().GetRegisters();
    EXPECT_EQ(a.mLfoCounter, b.mLfoCounter) << "round " << round << ", chip " << chip;
    EXPECT_EQ(a.mNoiseLfsr, b.mNoiseLfsr) << "round " << round << ", chip " << chip;
    EXPECT_EQ(a.mNoiseState, b.mNoiseState) << "round " << round << ", chip " << chip;
    EXPECT_EQ(a.mNoiseLfoTable, b.mNoiseLfoTable) << "round " << round << ", chip " << chip;
    EXPECT_EQ(a.mLfoAmFine, b.mLfoAmFine) << "round " << round << ", chip " << chip;
  }
}

// n samples of the bank's Render against chip 0's Render plus the extra
// chips rendered one by one: the same samples and LFO and noise states.
void RenderBothAlike(OpzChipBank& together, OpzChipBank& apart, int32_t n, int round) {
  std::vector<float> l1(static_cast<std::size_t>(n)), r1(l1.size()), l2(l1.size()), r2(l1.size());
  together.Render(l1.data(), r1.data(), n);
  apart.Chip(0).Render(l2.data(), r2.data(), n);
  apart.MixExtraChips(l2.data(), r2.data(), n, false);
  for (std::size_t k = 0; k < l1.size(); ++k) {
    ASSERT_EQ(l1[k], l2[k]) << "round " << round << ", sample " << k;
    ASSERT_EQ(r1[k], r2[k]) << "round " << round << ", sample " << k;
  }
  ExpectSameLfoStates(together, apart, round);
}

// Chips whose LFO and noise clocks run alike have them computed once when
// rendered together; once they part (a key-on restarting one chip's LFO, a
// new rate, noise on one chip only) each must still produce, sample for
// sample and down to its LFO and noise state, what it produces alone.
TEST(ChipBank, RenderSharesLfoClocksOnlyWhileChipsClockAlike) {
  auto together = std::make_unique<OpzChipBank>();
  auto apart = std::make_unique<OpzChipBank>();
  for (OpzChipBank* bank : {together.get(), apart.get()}) {
    bank->SetActiveChipCount(4);
    for (int32_t chip = 0; chip < 4; ++chip) SetUpLfos(bank->Chip(chip));
  }
  for (int round = 0; round < 12; ++round) {
    const int32_t n = round % 2 == 0 ? 300 : 77;
    for (OpzChipBank* bank : {together.get(), apart.get()}) {
      if (round == 3) bank->Chip(1).KeyOn(5, true, false, false, false);  // restarts chip 1's LFO 1
      if (round == 5) bank->Chip(2).WriteRegister(0x18, 0xB7);
      if (round == 7) bank->Chip(3).WriteRegister(0x0F, 0x85);  // noise on at frequency 5
      if (round == 8) bank->Chip(1).WriteRegister(0x0F, 0x80);
      if (round == 10) bank->Chip(2).WriteRegister(0x0F, 0x83);
      if (round == 9) bank->Chip(1).KeyOn(6, true, false, false, false);
    }
    RenderBothAlike(*together, *apart, n, round);
    if (HasFailure()) return;
  }
  // The chips really parted: their LFO 1 counters differ in the end.
  EXPECT_NE(together->Chip(0).Core().LfoCounter(0), together->Chip(1).Core().LfoCounter(0));
  EXPECT_NE(together->Chip(0).Core().LfoCounter(0), together->Chip(2).Core().LfoCounter(0));
}

// The same for silent chips, whose clocks advance whole runs at once: with
// tremolo only (no step follows the LFO), released into silence, then
// parted by a new rate on one chip and a short note restarting another's
// LFO while the rest stay silent.
TEST(ChipBank, SilentChipsShareLfoClocksOnlyWhileChipsClockAlike) {
  auto together = std::make_unique<OpzChipBank>();
  auto apart = std::make_unique<OpzChipBank>();
  for (OpzChipBank* bank : {together.get(), apart.get()}) {
    bank->SetActiveChipCount(4);
    for (int32_t chip = 0; chip < 4; ++chip) {
      SetUpLfos(bank->Chip(chip));
      bank->Chip(chip).WriteChannelRegisterMasked(0xFF, 0x38, 0x02);  // no vibrato
      bank->Chip(chip).WriteChannelRegisterMasked(0xFF, 0x38, 0x81);
    }
  }
  for (int round = 0; round < 14; ++round) {
    const int32_t n = round % 3 == 0 ? 5000 : 256;
    for (OpzChipBank* bank : {together.get(), apart.get()}) {
      if (round == 1) {
        for (int32_t chip = 0; chip < 4; ++chip) {
          for (const int channel : {0, 1, 2, 3, 7}) bank->Chip(chip).KeyOff(channel);
        }
      }
      if (round == 5) bank->Chip(2).WriteRegister(0x18, 0xB7);
      if (round == 7) bank->Chip(1).KeyOn(0, true, false, false, false);
      if (round == 8) bank->Chip(1).KeyOff(0);
      // Every chip is silent by now (a sample skipped on both sides).
      if (round == 4 || round == 13) {
        for (int32_t chip = 0; chip < 4; ++chip) ASSERT_EQ(bank->Chip(chip).Core().SkipSilence(1), 1u) << chip;
      }
    }
    RenderBothAlike(*together, *apart, n, round);
    if (HasFailure()) return;
  }
  // Parted in the end.
  EXPECT_NE(together->Chip(0).Core().LfoCounter(0), together->Chip(1).Core().LfoCounter(0));
  EXPECT_NE(together->Chip(0).Core().LfoCounter(0), together->Chip(2).Core().LfoCounter(0));
  EXPECT_EQ(together->Chip(0).Core().LfoCounter(0), together->Chip(3).Core().LfoCounter(0));
}

// LFO positions set on a bank for its next samples land at their samples
// however each chip renders them: a busy chip's sample loop, a silent
// chip's skips (its phases following the LFO's PM, or not), the bank's
// Render or chip 0 and the panned extra chips in blocks. The same samples
// and LFO states as rendering up to each step, setting it and rendering on;
// and after it, the same samples again.
TEST(ChipBank, LfoStepsLandAtTheirSamplesInBusyAndSilentChips) {
  const opz::LfoPhaseStep kSteps[] = {{0, 0, 10, 20},   {3, 1, 40, 50},     {8, 0, 60, 70},   {11, 0, 61, 71},
                                      {64, 1, 90, 100}, {65, 0, 200, 30},   {250, 0, 5, 250}, {333, 1, 128, 128},
                                      {334, 0, 129, 127}, {399, 1, 255, 0}};
  constexpr int32_t kCount = 400;
  for (const bool panned : {false, true}) {
    SCOPED_TRACE(panned ? "panned" : "bank render");
    auto stepped = std::make_unique<OpzChipBank>();
    auto cut = std::make_unique<OpzChipBank>();
    const auto render = [panned](OpzChipBank& bank, float* l, float* r, int32_t n) {
      if (panned) {
        bank.Chip(0).RenderPanned(l, r, n);
        bank.MixExtraChips(l, r, n, true);
      } else {
        bank.Render(l, r, n);
      }
    };
    std::vector<float> l1(6000), r1(6000), l2(6000), r2(6000);
    for (OpzChipBank* bank : {stepped.get(), cut.get()}) {
      bank->SetActiveChipCount(4);
      // Chips 0 and 1 play; chip 2 is released into silence with its
      // vibrato on; chip 3 never plays and has none.
      for (int32_t chip = 0; chip < 3; ++chip) SetUpLfos(bank->Chip(chip));
      for (const int channel : {0, 1, 2, 3, 7}) bank->Chip(2).KeyOff(channel);
      bank->Chip(3).WriteRegister(0x18, 0xA3);
      bank->Chip(3).WriteRegister(0x19, 0xC0);
      bank->Chip(3).WriteRegister(0x1B, 0x02);
      if (panned) {
        for (int32_t chip = 0; chip < 4; ++chip) {
          bank->Chip(chip).SetPerChannelGains(true);
          bank->Chip(chip).SetChannelGains(1, 0.3f, 0.7f);
        }
      }
      // Until chip 2's release has died away.
      for (int i = 0; i < 40 && !bank->Chip(2).Core().GetEngine().Dormant(); ++i) render(*bank, l1.data(), r1.data(), 6000);
    }
    for (const int32_t chip : {2, 3}) ASSERT_TRUE(cut->Chip(chip).Core().GetEngine().Dormant()) << chip;
    for (const int32_t chip : {2, 3}) ASSERT_TRUE(stepped->Chip(chip).Core().GetEngine().Dormant()) << chip;
    ASSERT_FALSE(stepped->Chip(0).Core().GetEngine().Dormant());

    stepped->SetLfoSteps(kSteps, static_cast<uint32_t>(std::size(kSteps)));
    render(*stepped, l1.data(), r1.data(), kCount);
    stepped->FinishLfoSteps();
    std::size_t next = 0;
    for (int32_t at = 0; at < kCount;) {
      for (; next < std::size(kSteps) && static_cast<int32_t>(kSteps[next].at) == at; ++next) {
        for (int32_t chip = 0; chip < 4; ++chip) {
          const opz::LfoPhaseStep& s = kSteps[next];
          if (s.lfo == 0) cut->Chip(chip).SetLfo1Phase(true, s.amPhase, s.pmPhase);
          if (s.lfo == 1) cut->Chip(chip).SetLfo2Phase(true, s.amPhase, s.pmPhase);
        }
      }
      const int32_t end = next < std::size(kSteps) ? static_cast<int32_t>(kSteps[next].at) : kCount;
      render(*cut, l2.data() + at, r2.data() + at, end - at);
      at = end;
    }
    for (int32_t i = 0; i < kCount; ++i) {
      ASSERT_EQ(l1[static_cast<std::size_t>(i)], l2[static_cast<std::size_t>(i)]) << "sample " << i;
      ASSERT_EQ(r1[static_cast<std::size_t>(i)], r2[static_cast<std::size_t>(i)]) << "sample " << i;
    }
    ExpectSameLfoStates(*stepped, *cut, 0);
    for (int32_t chip = 0; chip < 4; ++chip) {
      for (std::size_t lfo = 0; lfo < 2; ++lfo) {
        const opz::LfoPhaseOverride& a = stepped->Chip(chip).Core().GetEngine().GetRegisters().mLfoOverride[lfo];
        const opz::LfoPhaseOverride& b = cut->Chip(chip).Core().GetEngine().GetRegisters().mLfoOverride[lfo];
        EXPECT_EQ(a.enabled + 256 * a.amPhase + 65536 * a.pmPhase, b.enabled + 256 * b.amPhase + 65536 * b.pmPhase)
            << "chip " << chip << ", LFO " << lfo;
      }
    }
    // Chip 2 plays again, its phases where its silence left them.
    for (OpzChipBank* bank : {stepped.get(), cut.get()}) {
      bank->Chip(2).KeyOn(1, true, true, true, true);
      render(*bank, (bank == stepped.get() ? l1 : l2).data(), (bank == stepped.get() ? r1 : r2).data(), 3000);
    }
    for (std::size_t i = 0; i < 3000; ++i) {
      ASSERT_EQ(l1[i], l2[i]) << "sample " << i << " after";
      ASSERT_EQ(r1[i], r2[i]) << "sample " << i << " after";
    }
    EXPECT_TRUE(std::any_of(l1.begin(), l1.begin() + 3000, [](float x) { return x != 0.0f; }));
  }
}

// Panned extra chips are computed side by side in blocks; the sum must equal
// each chip's own RenderPanned added in chip order, with chips sounding,
// released into silence (dormant, then woken by their periodic prepare) and
// one chip on its own output switches.
TEST(ChipBank, PannedExtraChipsEqualEachChipRenderedAlone) {
  auto together = std::make_unique<OpzChipBank>();
  auto apart = std::make_unique<OpzChipBank>();
  for (OpzChipBank* bank : {together.get(), apart.get()}) {
    bank->SetActiveChipCount(4);
    for (int32_t chip = 1; chip < 4; ++chip) {
      // Fast releases everywhere, so that released chips fall silent.
      for (int op = 1; op <= 4; ++op) bank->Chip(chip).WriteOperatorRegisterMasked(0xFF, op, 0xE0, 0xFF);
      for (int channel = 0; channel <= chip; ++channel) SetUpSine(bank->Chip(chip), channel);
      if (chip == 2) continue;  // the chip's own switches
      bank->Chip(chip).SetPerChannelGains(true);
      for (int channel = 0; channel < 8; ++channel) {
        bank->Chip(chip).SetChannelGains(channel, 0.25f * static_cast<float>(channel % 4), 0.7f / static_cast<float>(chip));
      }
    }
  }
  constexpr int32_t kChunks[] = {1, 300, 7, 64, 1000, 5000, 3, 129};
  std::vector<float> l1(5000), r1(5000), l2(5000), r2(5000), sl(5000), sr(5000);
  for (int round = 0; round < 24; ++round) {
    const int32_t n = kChunks[round % 8];
    if (round == 8) {
      for (OpzChipBank* bank : {together.get(), apart.get()}) {
        for (int32_t chip = 1; chip < 4; ++chip) {
          for (int channel = 0; channel <= chip; ++channel) bank->Chip(chip).KeyOff(channel);
        }
      }
    }
    if (round == 20) {
      // New notes after the silence: the skipped chips must have kept time.
      for (OpzChipBank* bank : {together.get(), apart.get()}) {
        for (int32_t chip = 1; chip < 4; ++chip) bank->Chip(chip).KeyOn(1, true, true, true, true);
      }
    }
    std::fill(l1.begin(), l1.end(), 0.125f);
    std::fill(r1.begin(), r1.end(), -0.5f);
    l2 = l1;
    r2 = r1;
    together->MixExtraChips(l1.data(), r1.data(), n, true);
    for (int32_t chip = 1; chip < 4; ++chip) {
      apart->Chip(chip).RenderPanned(sl.data(), sr.data(), n);
      for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
        l2[k] += sl[k];
        r2[k] += sr[k];
      }
    }
    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
      ASSERT_EQ(l1[k], l2[k]) << "round " << round << ", sample " << k;
      ASSERT_EQ(r1[k], r2[k]) << "round " << round << ", sample " << k;
    }
    // Every chip has run the same clocks, whether skipped or computed.
    for (int32_t chip = 1; chip < 4; ++chip) {
      const opz::Engine& a = together->Chip(chip).Core().GetEngine();
      const opz::Engine& b = apart->Chip(chip).Core().GetEngine();
      ASSERT_EQ(a.EnvelopeCounter(), b.EnvelopeCounter()) << "round " << round << ", chip " << chip;
      ASSERT_EQ(a.TotalClocks(), b.TotalClocks()) << "round " << round << ", chip " << chip;
    }
  }
}

TEST(ChipBank, AllocateVoicePrefersOldestIdleThenStealsOldest) {
  std::vector<VoiceSlot> slots(kMaxVoices);
  EXPECT_EQ(AllocateVoice(slots.data(), 0), -1);
  EXPECT_EQ(AllocateVoice(slots.data(), 0xFFu), 0);  // all never used: first one
  for (int k = 0; k < 8; ++k) slots[k].age = static_cast<uint64_t>(10 + k);
  slots[0].gate = 1;
  slots[1].sustained = 1;
  EXPECT_EQ(AllocateVoice(slots.data(), 0xFFu), 2);  // oldest idle
  slots[5].age = 3;
  EXPECT_EQ(AllocateVoice(slots.data(), 0xFFu), 5);
  for (int k = 0; k < 8; ++k) slots[k].gate = 1;
  slots[6].age = 1;
  EXPECT_EQ(AllocateVoice(slots.data(), 0xFFu), 6);  // every candidate busy: steal the oldest
  EXPECT_EQ(AllocateVoice(slots.data(), 0x0Fu), 0);  // only candidates count
  EXPECT_EQ(AllocateVoice(slots.data(), 1u << 31), 31);
}

}  // namespace
}  // namespace qrvn
