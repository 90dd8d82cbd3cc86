// The Performance send against the simulated TX81Z: the wait for the unit's
// banks, the paced transfer with its sizes and gaps, a send failing midway,
// the echo of our own PCED and the link messages a transfer takes over.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/recording_web_view.h"
#include "quorvane_link_test_support.h"
#include "tx81z/sysex_messages.h"

namespace qrvn {
namespace {

using testing::Bytes;

class TransferTest : public testing::LinkPageFixture {
 protected:
  std::unique_ptr<PerformanceSendJob> Job(bool storePmem, int32_t pmemSlot) {
    auto job = MakePerformanceSendJob();
    job->storePmem = storePmem;
    job->pmemSlot = pmemSlot;
    job->channel = plugin->Link().GetKnownHardwareChannel();
    return job;
  }
  // Ticks until the transfer has begun (its first message is out).
  void RunUntilTransfer() {
    // The unit's VMEM takes 1313 ms to cross the cable, its PMEM 784 ms.
    for (int i = 0; i < 400 && !plugin->Link().HasTransfer(); ++i) Tick();
    ASSERT_TRUE(plugin->Link().HasTransfer());
  }
  void RunUntilDone() {
    for (int i = 0; i < 1000 && plugin->Link().HasTransfer(); ++i) Tick();
    ASSERT_FALSE(plugin->Link().HasTransfer());
  }
  // The link's pacing: transmission at 31250 baud, then 80 ms (1000 ms after
  // more than 1000 bytes).
  static int64_t MinimumGap(size_t size) {
    return static_cast<int64_t>((size * 8 + 24) / 25) + (size <= 1000 ? 80 : 1000);
  }

};

TEST_F(TransferTest, StoredSendToSlotThreeGoesOutAsFourPacedMessages) {
  LinkUp();
  InstallTwoPartPerformance();
  // What the new Performance mirrors to the unit has gone out.
  RunMs(5000);
  ClearSent();
  view.Clear();
  ASSERT_TRUE(plugin->Link().BeginPerformanceSend(Job(true, 2)));
  RunUntilTransfer();
  const size_t first = SentLog().size() - 1;
  RunUntilDone();
  const auto& log = SentLog();
  ASSERT_EQ(log.size(), first + 4);
  const size_t sizes[] = {8, 4104, 128, 2450};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(log[first + i].bytes.size(), sizes[i]) << i;
  EXPECT_EQ(log[first].bytes, BuildMemoryProtectChange(0, 0));
  for (size_t i = 1; i < 4; ++i) {
    const int64_t gap = log[first + i].at - log[first + i - 1].at;
    EXPECT_GE(gap, MinimumGap(sizes[i - 1])) << i;
    EXPECT_LT(gap, MinimumGap(sizes[i - 1]) + 20) << i;
  }
  const auto replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  const auto& r = replies[0];
  EXPECT_EQ(r["operation"], "sendPerformanceToHardware");
  EXPECT_EQ(r["status"], "ok");
  EXPECT_EQ(r["transport"], "port");
  EXPECT_EQ(r["pmemSlot"], 2);
  EXPECT_EQ(r["memoryProtectOff"], true);
  EXPECT_EQ(r["sysexMessages"], 4);
  EXPECT_EQ(r["parts"].size(), 2u);
  EXPECT_NE(LogText().find("Performance: sending to TX81Z via port (ch 1, I01.. x1, PF 3, 4 messages, memory protect "
                           "off first)"),
            std::string::npos);
  EXPECT_NE(LogText().find("SysEx: TX81Z transfer complete (4 messages)"), std::string::npos);
  // The unit now holds the sent PMEM entry in slot 3 (the simulated unit took it after memory protect went off).
  const Bytes pmemBulk = log[first + 3].bytes;
  EXPECT_TRUE(std::equal(sim->unit.pmem.begin(), sim->unit.pmem.end(), pmemBulk.begin() + 16));
}

// Read back the unit's own way: every field of the sent Performance and of a
// part voice lands where the unit keeps it, in its edit buffer, its memory
// and its voice bank.
TEST_F(TransferTest, WhatTheUnitHoldsAfterASendMatchesThePerformanceFieldByField) {
  using Unit = testing::SimulatedTx81z;
  PerformanceRecord r;
  r.multiTimbral = true;
  const uint8_t notes[] = {3, 2, 1, 1, 1, 0, 0, 0};
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    PcedPart& part = r.pced.parts[static_cast<size_t>(p)];
    part = PcedPart{notes[p], static_cast<uint8_t>(3 * p + 40), static_cast<uint8_t>(p + 1), static_cast<uint8_t>(10 + p),
                    static_cast<uint8_t>(100 + p), static_cast<uint8_t>(p), static_cast<uint8_t>(20 + p),
                    static_cast<uint8_t>(50 + p), static_cast<uint8_t>(p % 3 + 1), static_cast<uint8_t>(p % 4),
                    static_cast<uint8_t>(p % 2)};
    r.pans[static_cast<size_t>(p)] = static_cast<int8_t>(p % 3 == 0 ? -100 : p % 3 == 1 ? 100 : 0);
  }
  r.pced.microTuneTable = 2;
  r.pced.assignMode = 1;
  r.pced.effectSelect = 2;
  r.pced.microTuneKey = 5;
  r.pced.name = ToHardwareName("FIELDS OK", kBlankHardwareName);
  // Part 1's voice sets every value the bank packs into shared bytes.
  struct Value {
    int32_t param;
    int32_t value;
  };
  const auto op1 = [](int32_t row) { return OperatorParamIndex(1, row); };
  const Value voice[] = {
      {op1(kOpAttackRate), 20},       {op1(kOpDecay1Rate), 11},     {op1(kOpDecay2Rate), 5},
      {op1(kOpReleaseRate), 7},       {op1(kOpDecay1Level), 9},     {op1(kOpLevelScaling), 33},
      {op1(kOpRateScaling), 2},       {op1(kOpEgBiasSensitivity), 4}, {op1(kOpAmplitudeModEnable), 1},
      {op1(kOpKeyVelocitySensitivity), 6}, {op1(kOpOutputLevel), 90}, {op1(kOpFrequency), 12},
      {op1(kOpDetune), 5},            {op1(kOpFixedFrequency), 1},  {op1(kOpFixedFrequencyRange), 5},
      {op1(kOpFrequencyFine), 9},     {op1(kOpWaveform), 6},        {op1(kOpEgShift), 2},
      {OperatorParamIndex(4, kOpFrequency), 10}, {OperatorParamIndex(4, kOpDetune), 1},
      {OperatorParamIndex(4, kOpWaveform), 3},
      {kVpAlgorithm, 4},  {kVpFeedback, 3},     {kVpLfoSync, 1},      {kVpLfoSpeed, 77},   {kVpLfoDelay, 12},
      {kVpLfoPitchModDepth, 40}, {kVpLfoAmpModDepth, 30}, {kVpPitchModSensitivity, 5}, {kVpAmpModSensitivity, 2},
      {kVpLfoWave, 2},    {kVpTranspose, 30},   {kVpPitchBendRange, 7}, {kVpChorus, 1},    {kVpPolyMono, 1},
      {kVpSustain, 1},    {kVpPortamentoFootSwitch, 1}, {kVpPortamentoMode, 1}, {kVpPortamentoTime, 45},
      {kVpFootVolume, 80}, {kVpModWheelPitch, 11}, {kVpModWheelAmplitude, 12}, {kVpBreathPitch, 13},
      {kVpBreathAmplitude, 14}, {kVpBreathPitchBias, 60}, {kVpBreathEgBias, 15}, {kVpReverbRate, 3},
      {kVpFootPitch, 21}, {kVpFootAmplitude, 22},
  };
  for (const Value& v : voice) r.voices[0][v.param] = v.value;
  // The same voice in the unit's VCED (93) and ACED (23) bytes: operator 1 in block 3, 4 in block 0.
  std::array<uint8_t, Unit::kVced> vced{};
  std::array<uint8_t, Unit::kAced> aced{};
  Unit::InitVoice(vced.data(), aced.data());
  const Value vcedBytes[] = {{39, 20}, {40, 11}, {41, 5},  {42, 7},  {43, 9},  {44, 33}, {45, 2},  {46, 4},
                             {47, 1},  {48, 6},  {49, 90}, {50, 12}, {51, 5},  {11, 10}, {12, 1},  {52, 4},
                             {53, 3},  {54, 77}, {55, 12}, {56, 40}, {57, 30}, {58, 1},  {59, 2},  {60, 5},
                             {61, 2},  {62, 30}, {63, 1},  {64, 7},  {65, 1},  {66, 45}, {67, 80}, {68, 1},
                             {69, 1},  {70, 1},  {71, 11}, {72, 12}, {73, 13}, {74, 14}, {75, 60}, {76, 15}};
  for (const Value& v : vcedBytes) vced[static_cast<size_t>(v.param)] = static_cast<uint8_t>(v.value);
  const Value acedBytes[] = {{15, 1}, {16, 5}, {17, 9}, {18, 6}, {19, 2}, {3, 3}, {20, 3}, {21, 21}, {22, 22}};
  for (const Value& v : acedBytes) aced[static_cast<size_t>(v.param)] = static_cast<uint8_t>(v.value);

  LinkUp();
  plugin->InstallPerformance(r, "", false);
  RunMs(5000);
  ASSERT_TRUE(plugin->Link().BeginPerformanceSend(Job(true, 4)));
  RunUntilTransfer();
  RunUntilDone();
  RunMs(200);  // the last bulk crosses the cable
  ASSERT_EQ(Replies().back()["status"], "ok") << Replies().back().dump();
  const Unit& unit = sim->unit;
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    SCOPED_TRACE(p);
    const PcedPart& part = r.pced.parts[static_cast<size_t>(p)];
    // Part 1 has its own slot, parts 2 to 5 share the next; parts without notes keep their numbers.
    const int32_t voice = p == 0 ? 0 : notes[p] != 0 ? 1 : part.voiceNumber;
    const Unit::Part expected{part.maxNotes, voice,        part.receiveChannel, part.lowNote,   part.highNote, part.detune,
                              part.noteShift, part.volume, part.output,        part.lfoSelect, part.microTune};
    EXPECT_EQ(unit.PcedPart(p), expected);
    EXPECT_EQ(unit.PmemPart(4, p), expected);
  }
  for (const size_t at : {size_t{96}, size_t{97}, size_t{98}, size_t{99}}) {
    EXPECT_EQ(unit.pced[at], at == 96 ? 2 : at == 97 ? 1 : at == 98 ? 2 : 5) << at;
  }
  EXPECT_EQ(unit.PcedName(), "FIELDS OK ");
  EXPECT_EQ(unit.PmemName(4), "FIELDS OK ");
  std::array<uint8_t, Unit::kVced> storedVced{};
  std::array<uint8_t, Unit::kAced> storedAced{};
  unit.UnpackVmemVoice(0, storedVced.data(), storedAced.data());
  EXPECT_TRUE(std::equal(vced.begin(), vced.begin() + 77, storedVced.begin()));
  EXPECT_EQ(storedAced, aced);
  unit.UnpackVmemVoice(1, storedVced.data(), storedAced.data());
  Unit::InitVoice(vced.data(), aced.data());
  EXPECT_TRUE(std::equal(vced.begin(), vced.begin() + 77, storedVced.begin()));
  EXPECT_EQ(storedAced, aced);
}

TEST_F(TransferTest, MissingBanksTimeOutWithTheirTexts) {
  struct Case {
    bool storePmem;
    bool vmemAnswered;
    const char* bankText;
    const char* logText;
  };
  const Case cases[] = {
      {false, false, "internal voice bank", "I bank"},
      {true, true, "performance memory", "performance memory"},
  };
  for (const auto& c : cases) {
    RestartWithPage();
    LinkUp();
    InstallTwoPartPerformance();
    RunMs(5000);
    view.Clear();
    ASSERT_TRUE(plugin->Link().BeginPerformanceSend(Job(c.storePmem, 0)));
    if (!c.vmemAnswered) sim->unit.fault = testing::SimulatedTx81z::Fault::kSilent;
    Tick();
    if (c.vmemAnswered) {
      // The VMEM is on its way; the unit then keeps its PMEM to itself.
      sim->unit.fault = testing::SimulatedTx81z::Fault::kSilent;
      RunMs(2000);
    }
    RunMs(6000);
    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["status"], "error");
    EXPECT_EQ(replies[0]["message"], std::string("The TX81Z did not send its ") + c.bankText +
                                         ", so nothing was written. Check the MIDI IN / OUT selection and that "
                                         "Exclusive is on in the unit's SYS setup.");
    EXPECT_NE(LogText().find(std::string("Performance: send to TX81Z aborted (the unit's ") + c.logText +
                             " did not arrive)"),
              std::string::npos);
    EXPECT_FALSE(plugin->Link().HasPerformanceSendJob());
    EXPECT_FALSE(plugin->Link().HasTransfer());
  }
}

TEST_F(TransferTest, FailedSendAbortsWithoutOkOrAdoptedImages) {
  LinkUp();
  InstallTwoPartPerformance();
  // What the new Performance mirrors to the unit has gone out.
  RunMs(5000);
  view.Clear();
  ASSERT_TRUE(plugin->Link().BeginPerformanceSend(Job(true, 0)));
  RunUntilTransfer();
  // Message 1 is out; message 2 still goes, message 3 fails.
  bus.SetFault(platform::FakeMidiOp::kOutSend, platform::FakeMidiFault::kError, "device gone", 1);
  const Bytes vmemBefore(sim->unit.vmem.begin(), sim->unit.vmem.end());
  RunMs(6000);
  EXPECT_FALSE(plugin->Link().HasTransfer());
  const auto replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (nlohmann::json{{"operation", "sendPerformanceToHardware"},
                                         {"status", "error"},
                                         {"message", "Sending to the MIDI OUT port failed after 2 of 4 messages. "
                                                     "Check the MIDI OUT selection."}}));
  EXPECT_NE(LogText().find("Performance: TX81Z transfer aborted (Sending to the MIDI OUT port failed after 2 of 4"),
            std::string::npos);
  EXPECT_EQ(LogText().find("TX81Z transfer complete"), std::string::npos);
}

TEST_F(TransferTest, OwnPcedEchoIsIgnoredInsideTheWindowOnly) {
  LinkUp();
  InstallTwoPartPerformance();
  // What the new Performance mirrors to the unit has gone out.
  RunMs(5000);
  ASSERT_TRUE(plugin->Link().BeginPerformanceSend(Job(false, 0)));
  RunUntilTransfer();
  // The unit stays quiet now, so the echo comes only when the test sends it.
  sim->unit.fault = testing::SimulatedTx81z::Fault::kSilent;
  RunUntilDone();
  const auto pceds = SentWith(0x00, 0x7E);
  ASSERT_FALSE(pceds.empty());
  const Bytes pced = pceds.back().bytes;
  ASSERT_EQ(pced.size(), 128u);
  // 2 s after it was sent the unit's echo is ignored once.
  clock->clock.AdvanceMs(std::max<int64_t>(0, pceds.back().at + 2000 - Now()));
  DeliverFromUnit(pced);
  Tick();
  EXPECT_EQ(Count(LogText(), "PCED echo ignored"), 1);
  // The same PCED 7 s after it was sent is the unit's own and applied.
  clock->clock.AdvanceMs(pceds.back().at + 7000 - Now());
  DeliverFromUnit(pced);
  Tick();
  EXPECT_EQ(Count(LogText(), "PCED echo ignored"), 1);
}

TEST_F(TransferTest, QueuedMessagesAndAModeSwitchGoFirstAndAreNotCounted) {
  LinkUp();
  InstallTwoPartPerformance();
  // What the new Performance mirrors to the unit has gone out.
  RunMs(5000);
  const Bytes a = BuildPcedParamChange(0, 1, 1);
  const Bytes b = BuildPcedParamChange(0, 2, 2);
  plugin->Link().QueueLinkMessages({a, b});
  auto transfer = MakeHardwareTransfer();
  transfer->hasVmem = false;
  transfer->operation = "dumpVoiceToHardware";
  transfer->messages = {BuildVmemRequest(0)};
  view.Clear();
  ClearSent();
  plugin->Link().StartTransfer(std::move(transfer));
  EXPECT_EQ(plugin->Link().GetLinkQueueSize(), 0u);
  RunUntilDone();
  const auto sent = SentBytes();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], a);
  EXPECT_EQ(sent[1], b);
  EXPECT_EQ(sent[2], BuildVmemRequest(0));
  const auto replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["operation"], "dumpVoiceToHardware");
  EXPECT_EQ(replies[0]["sysexMessages"], 1);
}

}  // namespace
}  // namespace qrvn
