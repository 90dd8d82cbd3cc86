// The hardware link against a simulated TX81Z on the in-process MIDI bus:
// port selection, the channel probe, mode switching, paced output and edit
// mirroring. Time moves only through the fake clock, in UI timer ticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/simulated_tx81z.h"
#include "kit/recording_web_view.h"
#include "platform/clock.h"
#include "platform/fake_midi_backend.h"
#include "quorvane_link_test_support.h"

namespace qrvn {
namespace {

using testing::Bytes;
using testing::LinkFixture;
using testing::LinkPageFixture;

std::vector<Bytes> SysExRequestsOf(const std::vector<testing::TimedBytes>& sent, std::string_view header) {
  std::vector<Bytes> out;
  for (const auto& s : sent)
    if (s.bytes.size() == 15 && std::string(s.bytes.begin() + 4, s.bytes.begin() + 14) == header) out.push_back(s.bytes);
  return out;
}

// ---- The simulated unit's own timing -------------------------------------------------------

// What the link tests rely on: the unit takes a message only once it has
// crossed the cable and the unit has stored the bulk before it.
TEST(SimulatedTx81zTiming, AMessageFollowingABulkTooCloselyIsLost) {
  struct Case {
    bool bank;      // a 4104-byte VMEM bulk, else the 128-byte PCED bulk
    int64_t gapMs;  // from the end of the bulk's transmission to the next message
    bool lost;
  };
  // A bank takes 1313 ms on the cable and 600 ms to store; a PCED 41 ms and 40 ms.
  const Case cases[] = {{true, 0, true}, {true, 599, true}, {true, 601, false}, {true, 1000, false},
                        {false, 0, true}, {false, 39, true}, {false, 41, false}, {false, 80, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bank << " " << c.gapMs);
    testing::SimulatedTx81z unit;
    unit.memoryProtect = false;
    const Bytes bulk = c.bank ? unit.VmemBulk() : unit.PcedBulk();
    unit.Receive(bulk, 1000);
    const int64_t wire = (static_cast<int64_t>(bulk.size()) * 320 + 999) / 1000;
    const Bytes next = BuildSystemParamChange(0, kSysMasterTune, 70);
    unit.Receive(next, 1000 + wire + c.gapMs);
    unit.Advance(10000);
    EXPECT_EQ(unit.lost.size(), c.lost ? 1u : 0u);
    EXPECT_EQ(unit.masterTune, c.lost ? 64 : 70);
    // The bulk itself was taken; the PCED came back as the unit's echo, after the unit stored it.
    EXPECT_EQ(unit.received.front(), bulk);
    const auto replies = unit.TakeReplies(10000);
    EXPECT_EQ(replies.size(), c.bank ? 0u : 1u);
  }
}

// ---- Probe ----------------------------------------------------------------------------

TEST_F(LinkFixture, ProbeWalksTheChannelsUntilTheUnitAnswers) {
  struct Case {
    int32_t unitChannel;
    int32_t requests;
    int32_t learned;
    const char* line;
  };
  const Case cases[] = {
      {4, 5, 4, "HardwareLink: the TX81Z answers on basic receive channel 5 (learned from the unit's SYS setup)"},
      {16, 1, 0, "HardwareLink: the TX81Z answers on basic receive channel 1 (learned from the unit's SYS setup (omni))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unitChannel);
    Restart();
    sim->unit.channel = c.unitChannel;
    sim->unit.masterTune = 64 + 3;
    OpenBothPorts();
    RunMs(10000);
    const auto requests = SentWith(0x20, 0x7E);
    ASSERT_GE(requests.size(), static_cast<size_t>(c.requests));
    for (int32_t i = 0; i < c.requests; ++i) {
      EXPECT_EQ(requests[static_cast<size_t>(i)].bytes, BuildUniversalRequest(i, kHeaderSystemSetup));
      if (i > 0) {
        EXPECT_EQ(requests[static_cast<size_t>(i)].at - requests[static_cast<size_t>(i - 1)].at, 1500);
      }
    }
    EXPECT_EQ(SysExRequestsOf(requests, kHeaderSystemSetup).size(), static_cast<size_t>(c.requests));
    EXPECT_EQ(plugin->Link().GetKnownHardwareChannel(), c.learned);
    EXPECT_EQ(plugin->Link().GetHardwareMemoryProtect(), 1);
    EXPECT_EQ(plugin->Link().GetHardwareMasterTune(), 3);
    const std::string log = LogText();
    EXPECT_NE(log.find("HardwareLink: ports open, probing the TX81Z's basic receive channel with a SYS setup request"),
              std::string::npos);
    EXPECT_NE(log.find(c.line), std::string::npos);
    EXPECT_NE(log.find("HardwareLink: the unit's Memory Protect is on, MASTER TUNE +3"), std::string::npos);
    // Master Tune 0 goes out as SYS TUNE 64 on the learned channel, then PLAY presses toward single mode.
    EXPECT_NE(log.find("HardwareLink: link opened -> SYS TUNE 64 (+0) goes to the TX81Z"), std::string::npos);
    const Bytes tune = BuildSystemParamChange(c.learned, 0, 64);
    EXPECT_EQ(CountSent(tune), 1);
    EXPECT_NE(log.find("HardwareLink: link opened -> the TX81Z is in unknown mode, pressing PLAY until it is in single mode"),
              std::string::npos);
    // The unit went to performance on the first press and back to single on the second.
    EXPECT_EQ(CountSent(BuildRemoteSwitch(c.learned, 68, true)), 2);
    EXPECT_EQ(plugin->Link().GetHardwareMode(), 1);
    EXPECT_EQ(sim->unit.mode, 1);
    EXPECT_FALSE(plugin->Link().HasModeSwitch());
  }
}

TEST_F(LinkFixture, WorkIsUnderWayOnlyWhileTheTimerDrivesTheLink) {
  EXPECT_FALSE(plugin->Link().WorkUnderWay());  // no ports open
  OpenBothPorts();
  Tick();
  EXPECT_TRUE(plugin->Link().WorkUnderWay());  // the probe asks the unit
  RunMs(10000);
  ASSERT_EQ(plugin->Link().GetHardwareMode(), 1);
  EXPECT_FALSE(plugin->Link().WorkUnderWay());  // answered, and the unit is in single mode
  plugin->Link().QueueLinkMessages({BuildPcedParamChange(0, 2, 2), BuildPcedParamChange(0, 3, 3)});
  EXPECT_TRUE(plugin->Link().WorkUnderWay());
  RunMs(2000);
  EXPECT_EQ(plugin->Link().GetLinkQueueSize(), 0u);
  EXPECT_FALSE(plugin->Link().WorkUnderWay());
}

TEST_F(LinkFixture, SilentUnitGetsSixteenRequestsAndTheGiveUpLine) {
  sim->unit.fault = testing::SimulatedTx81z::Fault::kSilent;
  OpenBothPorts();
  RunMs(30000);
  const auto requests = SentWith(0x20, 0x7E);
  ASSERT_EQ(requests.size(), 16u);
  EXPECT_EQ(requests[15].bytes, BuildUniversalRequest(15, kHeaderSystemSetup));
  const std::string log = LogText();
  EXPECT_NE(log.find("HardwareLink: no SYS setup came back on any channel; parameter changes go out on the plugin's "
                     "basic channel"),
            std::string::npos);
  EXPECT_NE(log.find("HardwareLink: link opened (channel unknown) -> SYS TUNE 64 (+0) goes to the TX81Z"),
            std::string::npos);
  EXPECT_EQ(plugin->Link().GetHardwareMode(), 0);
}

// ---- Modes ------------------------------------------------------------------------------

TEST_F(LinkFixture, SilentPeerGetsSixPressesThenTheProgramChangeSequence) {
  sim->unit.fault = testing::SimulatedTx81z::Fault::kSilent;
  OpenBothPorts();
  Tick();
  // The unit answers the first probe, then stays silent.
  DeliverFromUnit(sim->unit.SystemSetupBulk());
  RunMs(12000);
  const std::string log = LogText();
  EXPECT_NE(log.find("HardwareLink: link opened -> no mode announcement after 6 PLAY presses; falling back to Program Change"),
            std::string::npos);
  EXPECT_NE(log.find("HardwareLink: link opened -> Program Change 128 puts the TX81Z into single mode"), std::string::npos);
  const auto presses = SentEqual(BuildRemoteSwitch(0, 68, true));
  const auto releases = SentEqual(BuildRemoteSwitch(0, 68, false));
  // Six presses by the switch and one in the Program Change sequence.
  ASSERT_EQ(presses.size(), 7u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(releases[i].at - presses[i].at, 60) << i;
    if (i > 0) {
      // 60 + 700 + 150 ms, each step met on the next 20 ms tick.
      EXPECT_GE(presses[i].at - presses[i - 1].at, 910) << i;
      EXPECT_LT(presses[i].at - presses[i - 1].at, 930) << i;
    }
  }
  // The Program Change 128 sequence through the paced queue, with its gaps.
  const std::vector<Bytes> sequence = {BuildSystemParamChange(0, 3, 1),       BuildProgramChangeTableEntry(0, 127, 0),
                                       BuildRemoteSwitch(0, 67, true),        BuildRemoteSwitch(0, 67, false),
                                       BuildRemoteSwitch(0, 68, true),        BuildRemoteSwitch(0, 68, false),
                                       Bytes{0xC0, 0x7F}};
  const int32_t gaps[] = {150, 150, 60, 300, 60, 500};
  std::vector<int64_t> times;
  for (const Bytes& m : sequence) {
    const auto found = SentEqual(m);
    ASSERT_FALSE(found.empty());
    times.push_back(found.back().at);
  }
  for (size_t i = 1; i < times.size(); ++i) {
    const int64_t wire = (static_cast<int64_t>(sequence[i - 1].size()) * 8 + 24) / 25;
    EXPECT_GE(times[i] - times[i - 1], gaps[i - 1] + wire) << i;
    EXPECT_LT(times[i] - times[i - 1], gaps[i - 1] + wire + 20) << i;
  }
  EXPECT_EQ(plugin->Link().GetHardwareMode(), 1);
  EXPECT_EQ(sim->unit.programChangeSwitch, 1);
}

TEST_F(LinkFixture, AnnouncementsWithinAPortChangeHoldAreSwallowed) {
  sim->unit.fault = testing::SimulatedTx81z::Fault::kSilent;
  OpenBothPorts();
  RunMs(1400);
  DeliverFromUnit(sim->unit.PcedBulk());
  Tick();
  EXPECT_EQ(plugin->Link().GetHardwareMode(), 0);
  RunMs(200);
  DeliverFromUnit(sim->unit.PcedBulk());
  Tick();
  EXPECT_EQ(plugin->Link().GetHardwareMode(), 2);
  EXPECT_NE(LogText().find("HardwareLink: the TX81Z switched itself to performance mode"), std::string::npos);
}

// ---- Mirroring --------------------------------------------------------------------------

TEST_F(LinkFixture, VoiceEditsGoOutAtOnceOnTheLearnedChannel) {
  sim->unit.channel = 2;
  LinkUp();
  ClearSent();
  testing::SetReal(*plugin, OperatorParamIndex(1, kOpOutputLevel), 80);
  testing::SetReal(*plugin, OperatorParamIndex(2, kOpWaveform), 5);
  testing::SetReal(*plugin, OperatorParamIndex(3, kOpOperatorEnable), 0);
  const std::vector<Bytes> expected = {{0xF0, 0x43, 0x12, 0x12, 0x31, 80, 0xF7},
                                       {0xF0, 0x43, 0x12, 0x13, 0x08, 5, 0xF7},
                                       {0xF0, 0x43, 0x12, 0x12, 0x5D, 0x0D, 0xF7}};
  EXPECT_EQ(SentBytes(), expected);
  Tick();  // the changes have crossed the cable
  EXPECT_EQ(sim->unit.operatorMask, 0x0D);
}

TEST_F(LinkFixture, PerformanceEditsAsPcedAndEffectChanges) {
  LinkUp();
  InstallTwoPartPerformance();
  ClearSent();
  const auto edit = [&](PerformanceEditKind kind, int32_t part, int32_t index, int32_t value) {
    PerformanceEdit e;
    e.kind = static_cast<int32_t>(kind);
    e.part = part;
    e.index = index;
    e.value = value;
    EXPECT_EQ(plugin->ApplyPerformanceEdit(e, ""), 0);
  };
  edit(PerformanceEditKind::Pan, 2, -1, 40);  // pan -60: left
  edit(PerformanceEditKind::Mute, 2, -1, 1);
  edit(PerformanceEditKind::Mute, 2, -1, 0);  // back to the assign of its pan
  edit(PerformanceEditKind::EffectValue, -1, 4, 2);
  edit(PerformanceEditKind::EffectValue, -1, 5, 1);
  edit(PerformanceEditKind::Volume, 1, -1, 77);
  const std::vector<Bytes> expected = {{0xF0, 0x43, 0x10, 0x10, 33, 1, 0xF7},
                                       {0xF0, 0x43, 0x10, 0x10, 33, 0, 0xF7},
                                       {0xF0, 0x43, 0x10, 0x10, 33, 1, 0xF7},
                                       {0xF0, 0x43, 0x10, 0x10, 0x7C, 5, 2, 0xF7},
                                       {0xF0, 0x43, 0x10, 0x10, 0x7C, 4, 1, 0xF7},
                                       {0xF0, 0x43, 0x10, 0x10, 20, 77, 0xF7}};
  EXPECT_EQ(SentBytes(), expected);
}

TEST_F(LinkFixture, TableEditsGoOutOnceAfterTheLastWithMemoryProtectOffFirst) {
  sim->unit.fault = testing::SimulatedTx81z::Fault::kSilent;  // Memory Protect stays unknown
  OpenBothPorts();
  InstallTwoPartPerformance();
  RunMs(1000);
  ClearSent();
  for (int32_t i = 0; i < 3; ++i) {
    PerformanceEdit e;
    e.kind = static_cast<int32_t>(PerformanceEditKind::MicroTuneOctave);
    e.part = -1;
    e.index = i;
    e.value = (60 + i) * 64 + 10;
    ASSERT_EQ(plugin->ApplyPerformanceEdit(e, ""), 0);
    RunMs(100);
  }
  const int64_t lastEdit = Now() - 100;
  RunMs(1500);
  const auto protect = SentEqual(BuildMemoryProtectChange(0, 0));
  ASSERT_EQ(protect.size(), 1u);
  EXPECT_GE(protect[0].at, lastEdit + 400);
  EXPECT_LT(protect[0].at, lastEdit + 440);
  std::vector<testing::TimedBytes> bulks;
  for (const auto& s : SentLog())
    if (s.bytes.size() > 20 && std::string(s.bytes.begin() + 6, s.bytes.begin() + 16) == kHeaderOctaveTuning)
      bulks.push_back(s);
  ASSERT_EQ(bulks.size(), 1u);
  EXPECT_GE(bulks[0].at - protect[0].at, 150 + 3);
  EXPECT_NE(LogText().find("HardwareLink: tuning edited -> the octave table goes to the TX81Z (memory protect off first)"),
            std::string::npos);
}

TEST_F(LinkFixture, FailedQueuedSendDropsTheRestWithOneLine) {
  sim->unit.fault = testing::SimulatedTx81z::Fault::kSilent;
  OpenBothPorts();
  RunMs(200);
  bus.SetFault(platform::FakeMidiOp::kOutSend, platform::FakeMidiFault::kError, "device gone");
  plugin->Link().QueueLinkMessages(
      {BuildPcedParamChange(0, 1, 1), BuildPcedParamChange(0, 2, 2), BuildPcedParamChange(0, 3, 3)});
  Tick();
  EXPECT_EQ(plugin->Link().GetLinkQueueSize(), 0u);
  EXPECT_NE(LogText().find("HardwareLink: sending to the MIDI OUT port failed, dropping 2 queued message(s)"),
            std::string::npos);
}

TEST_F(LinkFixture, QueueOfMoreThan48IsEmptiedBeforeNewMessages) {
  for (const size_t queued : {size_t{48}, size_t{49}}) {
    Restart();
    for (size_t i = 0; i < queued; ++i) plugin->Link().QueueLinkMessage(BuildPcedParamChange(0, 1, 1), -1);
    plugin->Link().QueueLinkMessages({BuildPcedParamChange(0, 2, 2)});
    EXPECT_EQ(plugin->Link().GetLinkQueueSize(), queued == 48 ? 49u : 1u);
  }
}

// ---- The unit's echo ---------------------------------------------------------------------

// The unit sends back every PCED it takes into its edit buffer. The copy of
// what the link just sent is not an edit made on the unit: a loaded
// Performance stays as loaded, in single mode (the first PCED follows a
// PLAY switch) and in performance mode (it goes out at once).
TEST_F(LinkPageFixture, TheUnitsEchoOfALoadedPerformanceIsNotAnEdit) {
  LinkUp();
  ASSERT_EQ(plugin->Link().GetHardwareMode(), kHardwareModeSingle);
  const char* performances[] = {"- Initialize/Init SPLIT.qvp", "- Initialize/Init MONO8.qvp",
                                "- Initialize/Init DUAL.qvp"};
  const auto generationNow = [&] {
    std::lock_guard<StateMutex> lock(plugin->GetStateMutex());
    return plugin->Performance().Generation();
  };
  for (const char* path : performances) {
    SCOPED_TRACE(path);
    view.Clear();
    plugin->HandlePresetAction(nlohmann::json({{"operation", "loadPerformance"}, {"path", path}}).dump());
    ASSERT_EQ(Replies().size(), 1u);
    ASSERT_EQ(Replies()[0]["status"], "ok");
    const uint64_t generation = generationNow();
    PerformanceRecord loaded;
    std::string file;
    bool dirty = true;
    ASSERT_TRUE(plugin->CopyActivePerformance(loaded, file, dirty));
    ASSERT_FALSE(dirty);
    const size_t received = sim->unit.received.size();
    const int ignored = Count(LogText(), "SysExIn: Performance transfer PCED echo ignored");
    RunMs(3000);
    // The PCED went into the unit's edit buffer and came back.
    ASSERT_GT(sim->unit.received.size(), received);
    EXPECT_EQ(sim->unit.mode, 2);
    // After a PLAY switch the echo falls into the switch's own hold.
    if (path != performances[0]) {
      EXPECT_EQ(Count(LogText(), "SysExIn: Performance transfer PCED echo ignored"), ignored + 1);
    }
    PerformanceRecord now;
    ASSERT_TRUE(plugin->CopyActivePerformance(now, file, dirty));
    EXPECT_FALSE(dirty);
    EXPECT_TRUE(plugin->IsPerformanceActive());
    EXPECT_EQ(generationNow(), generation);
    EXPECT_EQ(now.pced, loaded.pced);
    EXPECT_EQ(now.voices, loaded.voices);
  }
  EXPECT_EQ(plugin->Link().GetHardwareMode(), kHardwareModePerformance);
}

// ---- Ports ----------------------------------------------------------------------------

TEST_F(LinkFixture, PortListAndFailedOpenGoToThePage) {
  kit::RecordingWebView view;
  plugin->AttachWebView(&view);
  const std::string select = R"({"direction":"in","name":"Nowhere"})";
  plugin->OnMessage(kMsgTagMidiPortSelect, 0, static_cast<int>(select.size()), select.data());
  const auto lists = view.ArbitraryMessages(kMsgTagMidiPortList);
  ASSERT_EQ(lists.size(), 1u);
  const nlohmann::json list = nlohmann::json::parse(lists[0].Text());
  EXPECT_EQ(list["inputs"], nlohmann::json::array({"TX81Z OUT"}));
  EXPECT_EQ(list["outputs"], nlohmann::json::array({"TX81Z IN"}));
  EXPECT_EQ(list["selectedIn"], "");
  EXPECT_EQ(list["openFailed"], (nlohmann::json{{"direction", "in"}, {"name", "Nowhere"}}));
  EXPECT_NE(LogText().find("MidiPortSelect[in]: 'Nowhere' -> open=0"), std::string::npos);
  plugin->OnMessage(kMsgTagMidiPortRefresh, 0, 0, nullptr);
  const auto again = view.ArbitraryMessages(kMsgTagMidiPortList);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_FALSE(nlohmann::json::parse(again[1].Text()).contains("openFailed"));
  plugin->AttachWebView(nullptr);
}

TEST_F(LinkFixture, OpenPortNamesAreSavedAndRestoredByTheStateChunk) {
  sim->unit.fault = testing::SimulatedTx81z::Fault::kSilent;
  OpenBothPorts();
  kit::IByteChunk chunk;
  ASSERT_TRUE(plugin->SerializeState(chunk));
  auto other = MakePrepared();
  ASSERT_GT(other->UnserializeState(chunk, 0), 0);
  EXPECT_FALSE(other->Link().LinkInOpen());
  other->OnIdle();
  EXPECT_TRUE(other->Link().LinkInOpen());
  EXPECT_TRUE(other->Link().LinkOutOpen());
  EXPECT_EQ(other->Link().GetSelectedLinkInPort(), "TX81Z OUT");
  EXPECT_NE(LogText().find("MidiPortRestore: in='TX81Z OUT' -> open=1, out='TX81Z IN' -> open=1"), std::string::npos);
}

// ---- Output routes (mends) --------------------------------------------------------------

TEST_F(LinkFixture, HostRouteCarriesWholeBanksAndReportsDrops) {
  const Bytes program = {0xC0, 0x7F};
  EXPECT_TRUE(plugin->Link().SysExOut(program));  // MIDI OUT closed: the plug-in's own output
  EXPECT_FALSE(plugin->Link().SysExOut(Bytes{0xF0}));
  std::array<uint8_t, kVmemBankSize> bank{};
  const Bytes vmem = BuildVmemBulk(0, bank.data());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(plugin->Link().SysExOut(vmem)) << i;
  EXPECT_FALSE(plugin->Link().SysExOut(vmem));  // the host queue is full: not sent, and said so
}

}  // namespace
}  // namespace qrvn
