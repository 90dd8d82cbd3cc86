/*
 * Builds performance records, runs them through EncodePerformanceForHardware and compares the
 * resulting plan with expected values. The encoder places the distinct part voices in a 32-slot
 * bank image, points the PCED data at those slots, and reports per part where pan, LFO, channel or
 * note count had to differ from the record. When it refuses, it returns false with an error text.
 * Parts are indexed from 0 here, while their names count from 1.
 */
#include "tx81z/hardware_send_plan.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tx81z/performance_formats.h"

namespace qrvn {
namespace {

// Gives the parts different names, PART 1 at index 0 and so on, so that a bank slot shows whose
// name was stored with its voice.
std::array<HardwareName, kPerformancePartCount> Names() {
  std::array<HardwareName, kPerformancePartCount> n{};
  for (size_t p = 0; p < n.size(); ++p) n[p] = ToHardwareName("PART " + std::to_string(p + 1), kBlankHardwareName);
  return n;
}

// Parts 1 and 2 play the same voice, part 3 another.
PerformanceRecord SharedVoiceRecord() {
  PerformanceRecord r;
  for (size_t p = 0; p < 3; ++p) r.pced.parts[p].maxNotes = 2;
  // One changed parameter is enough for a separate voice. The two untouched voices count as equal
  // although their part names differ.
  r.voices[2][kOpAttackRate] = 10;
  return r;
}

TEST(HardwareSendPlan, PartsWithTheSameVoiceShareASlot) {
  HardwareSendOptions options;
  // Slots 30 and 31 are the last two of the bank, so these three parts fit only because two of
  // them share a slot.
  options.startSlot = 30;
  HardwareSendPlan plan;
  std::string error;
  ASSERT_TRUE(EncodePerformanceForHardware(SharedVoiceRecord(), Names(), options, nullptr, plan, error)) << error;
  EXPECT_EQ(plan.slotsUsed, 2);
  EXPECT_EQ(plan.parts[0].voiceSlot, 30);
  EXPECT_FALSE(plan.parts[0].sharesVoice);
  EXPECT_EQ(plan.parts[1].voiceSlot, 30);
  EXPECT_TRUE(plan.parts[1].sharesVoice);
  EXPECT_EQ(plan.parts[2].voiceSlot, 31);
  EXPECT_FALSE(plan.parts[3].used);
  EXPECT_EQ(plan.pced.parts[1].voiceNumber, 30);
  EXPECT_EQ(plan.pced.parts[2].voiceNumber, 31);
  // The bank image carries part 3's voice under its name at slot 31, INIT voices elsewhere.
  std::array<uint8_t, kVmemVoiceSize> expected{};
  EncodeVmemVoice(SharedVoiceRecord().voices[2], Names()[2], expected.data());
  EXPECT_EQ(std::memcmp(plan.bankImage.data() + 31 * kVmemVoiceSize, expected.data(), kVmemVoiceSize), 0);
  // Slot 0 lies below the start slot, so it must hold the INIT voice and its name.
  EncodeVmemVoice(kInitVoiceParams, kInitVoiceName, expected.data());
  EXPECT_EQ(std::memcmp(plan.bankImage.data(), expected.data(), kVmemVoiceSize), 0);
  // Encodes plan.pced once more to show that the ready-made block and the structure agree.
  std::array<uint8_t, kPcedSize> block{};
  ASSERT_TRUE(EncodePced(plan.pced, block.data()));
  EXPECT_EQ(block, plan.pcedBlock);
}

// The record needs two slots, so start 31 is a valid slot with too little room, while 32 and -1
// lie outside the bank.
TEST(HardwareSendPlan, ErrorTextsLeaveTheOutputUntouched) {
  struct Case {
    int32_t start;
    bool store;
    int32_t memory;
    bool allSilent;
    const char* error;
  };
  const Case cases[] = {
      {31, false, 0, false, "Not enough I bank slots from I32 for the distinct part voices"},
      {32, false, 0, false, "Invalid I bank start slot"},
      {-1, false, 0, false, "Invalid I bank start slot"},
      {0, true, 24, false, "Invalid performance memory slot"},
      {0, false, 0, true, "No part has voices assigned (Max Notes are all 0)"},
  };
  for (const Case& c : cases) {
    PerformanceRecord r = SharedVoiceRecord();
    if (c.allSilent)
      for (auto& p : r.pced.parts) p.maxNotes = 0;
    HardwareSendOptions options{c.start, c.store, c.memory};
    HardwareSendPlan plan;
    // A marker beyond the size of the bank: finding 77 again shows that the failed call left
    // slotsUsed alone.
    plan.slotsUsed = 77;
    std::string error;
    EXPECT_FALSE(EncodePerformanceForHardware(r, Names(), options, nullptr, plan, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(plan.slotsUsed, 77);
  }
  // Without storing, the memory slot is not looked at.
  HardwareSendPlan plan;
  std::string error;
  EXPECT_TRUE(EncodePerformanceForHardware(SharedVoiceRecord(), Names(), {0, false, 24}, nullptr, plan, error));
  PerformanceRecord invalid = SharedVoiceRecord();
  // Programs end at 183, so this makes the record itself invalid, whatever the options say.
  invalid.programTable[0] = 184;
  EXPECT_FALSE(EncodePerformanceForHardware(invalid, Names(), {}, nullptr, plan, error));
  EXPECT_EQ(error, "The Performance is not in a valid state");
}

TEST(HardwareSendPlan, PansLfosAndChannelsAsTheUnitCanDoThem) {
  PerformanceRecord r;
  r.multiTimbral = false;
  r.pced.parts[1].maxNotes = 1;
  r.pced.parts[1].receiveChannel = 0;
  r.pced.parts[1].output = 3;
  r.pans[1] = -80;
  r.lfoOwn[1] = true;
  r.pced.parts[2].maxNotes = 1;
  r.pced.parts[2].receiveChannel = 16;
  r.pced.parts[2].output = 1;
  r.pans[2] = -80;
  r.pced.parts[3].maxNotes = 1;
  r.lfoOwn[3] = true;
  r.voices[3][kOpAttackRate] = 3;
  r.pced.parts[4].maxNotes = 1;
  r.lfoOwn[4] = true;
  HardwareSendPlan plan;
  std::string error;
  ASSERT_TRUE(EncodePerformanceForHardware(r, Names(), {}, nullptr, plan, error)) << error;
  // Pan -80 with output 3 becomes 0 and is reported. The same pan with output 1 stays, as that
  // output is already on its side.
  EXPECT_EQ(plan.parts[1].pan, 0);
  EXPECT_TRUE(plan.parts[1].panChanged);
  EXPECT_EQ(plan.parts[2].pan, -80);
  EXPECT_FALSE(plan.parts[2].panChanged);
  // Own LFOs take the instrument LFOs in the order of the parts with notes.
  EXPECT_EQ(plan.parts[1].lfoSelect, 1);
  // Index 3 is the third part with notes, because index 2 counts although it has no LFO of its
  // own. Index 4 is the fourth and also ends at 3.
  EXPECT_EQ(plan.parts[3].lfoSelect, 3);
  EXPECT_TRUE(plan.parts[3].lfoLimited);
  EXPECT_EQ(plan.parts[4].lfoSelect, 3);
  EXPECT_EQ(plan.pced.parts[3].lfoSelect, 3);
  // Single-channel mode sends every part with notes on omni.
  EXPECT_EQ(plan.parts[1].receiveChannel, 16);
  EXPECT_TRUE(plan.parts[1].channelChanged);
  EXPECT_EQ(plan.parts[2].receiveChannel, 16);
  EXPECT_FALSE(plan.parts[2].channelChanged);
  EXPECT_EQ(plan.pced.parts[0].receiveChannel, 0);  // parts without notes keep theirs
}

// The first part has notes but no LFO of its own, and still takes the first place.
TEST(HardwareSendPlan, TwoOwnLfosAfterAPartWithNotesGetTheSecondAndThird) {
  PerformanceRecord r;
  r.pced.parts[0].maxNotes = 1;
  r.pced.parts[1].maxNotes = 1;
  r.lfoOwn[1] = true;
  r.pced.parts[2].maxNotes = 1;
  r.lfoOwn[2] = true;
  HardwareSendPlan plan;
  std::string error;
  ASSERT_TRUE(EncodePerformanceForHardware(r, Names(), {}, nullptr, plan, error)) << error;
  EXPECT_EQ(plan.parts[1].lfoSelect, 2);
  EXPECT_FALSE(plan.parts[1].lfoLimited);
  EXPECT_EQ(plan.parts[2].lfoSelect, 3);
  EXPECT_TRUE(plan.parts[2].lfoLimited);
}

TEST(HardwareSendPlan, MaxNotesAboveTheUnitAreScaledAndReported) {
  PerformanceRecord r;
  r.pced.parts[0].maxNotes = 12;
  r.pced.parts[1].maxNotes = 4;
  r.voices[1][kOpAttackRate] = 1;
  HardwareSendPlan plan;
  std::string error;
  ASSERT_TRUE(EncodePerformanceForHardware(r, Names(), {}, nullptr, plan, error)) << error;
  EXPECT_EQ(plan.parts[0].maxNotes, 12);
  EXPECT_TRUE(plan.parts[0].maxNotesChanged);
  // 12 + 4 notes must shrink to 8. In proportion that is 6 and 2, but only the sum is pinned here.
  EXPECT_EQ(plan.parts[0].hardwareMaxNotes + plan.parts[1].hardwareMaxNotes, 8);
}

}  // namespace
}  // namespace qrvn
