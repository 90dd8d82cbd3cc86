/*
 * Checks how the chip core stores register writes, reports them to its host, returns to power-on
 * state and maps key masks to operators. Writes arrive by two paths: WriteAddress followed by
 * WriteData goes through the latch and calls the host, while Write stores directly without those
 * callbacks. Tests compare the whole register array or walk all 32 operators, so a side effect on
 * an unrelated one fails too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "opz_test_support.h"

namespace qrvn::opz_test {
namespace {

// Keeps the callbacks in call order. ModeWrite must still forward to the base class, which passes
// the byte on to the engine; otherwise register 0x14 would not take the new value.
struct RecordingHost : opz::HostInterface {
  std::vector<uint8_t> external;
  std::vector<uint32_t> busy;
  std::vector<uint8_t> modes;
  void ModeWrite(uint8_t data) override {
    modes.push_back(data);
    opz::HostInterface::ModeWrite(data);
  }
  void SetBusyEnd(uint32_t clocks) override { busy.push_back(clocks); }
  void ExternalWrite(uint8_t lines) override { external.push_back(lines); }
};

TEST(OpzChipCore, RegisterRedirections) {
  struct Case {
    uint16_t index;
    uint8_t data;
    // Index of the one byte that changes. Bit 7 of the data redirects 0x17, 0x19, 0x38 to 0x3F and
    // 0x40 to 0x5F; bit 5 redirects 0xC0 to 0xDF. For 0xC3, data 0x27 has bit 5 set and lands at
    // 0x123, while 0x1F stays at 0xC3. The select bit is stored with the rest.
    uint16_t stored;
  };
  const Case cases[] = {
      {0x17, 0x05, 0x17},   {0x17, 0x85, 0x188},  {0x19, 0x7F, 0x19},   {0x19, 0xFF, 0x189},
      {0x38, 0x33, 0x38},   {0x3A, 0xB1, 0x182},  {0x3F, 0x80, 0x187},  {0x40, 0x1F, 0x40},
      {0x45, 0x9F, 0x105},  {0x5F, 0xF0, 0x11F},  {0xC3, 0x1F, 0xC3},   {0xC3, 0x27, 0x123},
      {0xDF, 0xE3, 0x13F},  {0x60, 0xFF, 0x60},   {0x08, 0x78, 0x08},   {0x150, 0x12, 0x150},
      {0x100, 0x80, 0x100}, {0x18F, 0x01, 0x18F}, {0x20, 0xFF, 0x20},   {0xE0, 0xFF, 0xE0},
  };
  for (const Case& c : cases) {
    TestChip chip;
    const auto before = chip.Regs().mRegs;
    chip.core.Write(c.index, c.data);
    // Only one byte differs from the snapshot, so a redirected write that also changed its
    // original index would fail.
    auto expected = before;
    expected[c.stored] = c.data;
    EXPECT_EQ(chip.Regs().mRegs, expected) << "index " << c.index << " data " << int(c.data);
    // Through the latch: the same for the chip's own registers.
    if (c.index < 0x100) {
      TestChip latched;
      latched.Reg(static_cast<uint8_t>(c.index), c.data);
      EXPECT_EQ(latched.Regs().mRegs, expected) << "latched index " << c.index;
    }
  }
  // Out-of-range indices are ignored.
  TestChip chip;
  const auto before = chip.Regs().mRegs;
  chip.core.Write(0x190, 0x55);
  chip.core.Write(0xFFFF, 0x55);
  EXPECT_EQ(chip.Regs().mRegs, before);
}

TEST(OpzChipCore, HostCallbacks) {
  RecordingHost host;
  OpzChipCore core(host);
  EXPECT_EQ(host.engine, &core.GetEngine());
  core.WriteAddress(0x1B);
  core.WriteData(0xC5);
  core.WriteAddress(0x20);
  core.WriteData(0x07);
  // The lines are the top two bits of 0x1B: 0xC5 >> 6 = 3.
  EXPECT_EQ(host.external, std::vector<uint8_t>({3}));
  EXPECT_EQ(host.busy, std::vector<uint32_t>({64, 64}));  // 32 x prescale 2

  // The mode register goes to the host, which hands it back to the engine.
  core.WriteAddress(0x14);
  core.WriteData(0x35);
  EXPECT_EQ(host.modes, std::vector<uint8_t>({0x35}));
  EXPECT_EQ(core.GetEngine().GetRegisters().Byte(0x14), 0x35);
  EXPECT_EQ(core.GetEngine().ModifiedChannels(), 0xFFu);

  // Direct writes bypass the callbacks.
  core.Write(0x1B, 0xC0);
  EXPECT_EQ(host.external.size(), 1u);
  // The three entries belong to the latched writes of 0x1B, 0x20 and 0x14.
  EXPECT_EQ(host.busy.size(), 3u);
}

TEST(OpzChipCore, ResetReturnsToPowerOn) {
  TestChip chip;
  chip.Reg(0x1B, 0x35);
  chip.Reg(0x18, 0x77);
  chip.Reg(0x0F, 0x80);
  for (uint32_t s = 0; s < 4; ++s) chip.FullLevelOperator(s, 2);
  chip.core.KeyOnOff(2, 0xF);
  chip.core.SetLfoPhase(1, true, 4, 5);
  chip.core.SetCapture(true);
  // Running the chip moves its counters and phases off their power-on values, so the checks after
  // Reset have something to detect.
  chip.Render(200);
  chip.core.WriteAddress(0x42);
  chip.core.Reset();

  const opz::Registers& r = chip.Regs();
  for (uint32_t i = 0; i < opz::kRegisterCount; ++i) {
    EXPECT_EQ(r.Byte(i), (i >= 0x30 && i <= 0x37) ? 1 : 0) << i;
  }
  EXPECT_EQ(r.mLfoCounter[0], 0u);
  EXPECT_EQ(r.mNoiseLfsr, 1u);
  EXPECT_EQ(r.mLfoOverride[1].enabled, 0);
  EXPECT_EQ(r.mCapture, 0);
  EXPECT_EQ(chip.core.CapturedOutput(2), 0);
  EXPECT_EQ(chip.core.Address(), 0x42) << "the latch survives a reset";
  for (uint32_t n = 0; n < 32; ++n) {
    const opz::Operator& op = chip.Op(n);
    EXPECT_EQ(op.Phase(), 0u);
    EXPECT_EQ(op.Attenuation(), 1023u);
    EXPECT_EQ(op.State(), opz::kEnvRelease);
    EXPECT_EQ(op.KeyState(), 0);
    EXPECT_EQ(op.LiveKeyOn(), 0);
  }
  EXPECT_EQ(chip.core.GetEngine().GetChannel(2).FeedbackInput(), 0);
  const std::vector<int32_t> out = chip.Render(64);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int32_t v) { return v == 0; }));
}

TEST(OpzChipCore, KeyMaskSelectsOperatorsInComputeOrder) {
  // Bit k keys O(k+1); O1..O4 are slots 0, 2, 1, 3.
  struct Case {
    uint32_t channel, mask;
    // Operator numbers, 8 x slot + channel, ascending as the loop below collects them. On channel
    // 2, O2 is slot 2 and gives 18, O3 is slot 1 and gives 10.
    std::vector<uint32_t> keyed;
  };
  const Case cases[] = {
      {0, 0x1, {0}},       {2, 0x2, {18}},  {2, 0x4, {10}},
      {5, 0x8, {29}},      {7, 0xF, {7, 15, 23, 31}},
      {8, 0xF, {}},        // no such channel
  };
  for (const Case& c : cases) {
    TestChip chip;
    chip.core.KeyOnOff(c.channel, c.mask);
    chip.Step();
    std::vector<uint32_t> keyed;
    for (uint32_t n = 0; n < 32; ++n) {
      if (chip.Op(n).KeyState() != 0) keyed.push_back(n);
      EXPECT_EQ(chip.Op(n).ChannelIndex(), n & 7);
    }
    EXPECT_EQ(keyed, c.keyed) << "channel " << c.channel << " mask " << c.mask;
  }
}

}  // namespace
}  // namespace qrvn::opz_test
