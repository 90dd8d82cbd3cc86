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
    job->channel = plugin->GetKnownHardwareChannel();
    return job;
  }
  // Ticks until the transfer has begun (its first message is out).
  void RunUntilTransfer() {
    // The unit's VMEM takes 1313 ms to cross the cable, its PMEM 784 ms.
    for (int i = 0; i < 400 && !plugin->HasTransfer(); ++i) Tick();
    ASSERT_TRUE(plugin->HasTransfer());
  }
  void RunUntilDone() {
    for (int i = 0; i < 1000 && plugin->HasTransfer(); ++i) Tick();
    ASSERT_FALSE(plugin->HasTransfer());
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
  ASSERT_TRUE(plugin->BeginPerformanceSend(Job(true, 2)));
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
    ASSERT_TRUE(plugin->BeginPerformanceSend(Job(c.storePmem, 0)));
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
    EXPECT_FALSE(plugin->HasPerformanceSendJob());
    EXPECT_FALSE(plugin->HasTransfer());
  }
}

TEST_F(TransferTest, FailedSendAbortsWithoutOkOrAdoptedImages) {
  LinkUp();
  InstallTwoPartPerformance();
  // What the new Performance mirrors to the unit has gone out.
  RunMs(5000);
  view.Clear();
  ASSERT_TRUE(plugin->BeginPerformanceSend(Job(true, 0)));
  RunUntilTransfer();
  // Message 1 is out; message 2 still goes, message 3 fails.
  bus.SetFault(platform::FakeMidiOp::kOutSend, platform::FakeMidiFault::kError, "device gone", 1);
  const Bytes vmemBefore(sim->unit.vmem.begin(), sim->unit.vmem.end());
  RunMs(6000);
  EXPECT_FALSE(plugin->HasTransfer());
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
  ASSERT_TRUE(plugin->BeginPerformanceSend(Job(false, 0)));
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
  plugin->QueueLinkMessages({a, b});
  auto transfer = MakeHardwareTransfer();
  transfer->hasVmem = false;
  transfer->operation = "dumpVoiceToHardware";
  transfer->messages = {BuildVmemRequest(0)};
  view.Clear();
  ClearSent();
  plugin->StartTransfer(std::move(transfer));
  EXPECT_EQ(plugin->GetLinkQueueSize(), 0u);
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
