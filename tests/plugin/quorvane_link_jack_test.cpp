// End to end over real MIDI ports: the link opens JACK MIDI ports through
// RtMidi (JACK is chosen when the ALSA sequencer is absent), a simulated
// TX81Z answers on its own ports from the MIDI library's thread, and the
// channel probe finds it. scripts/test starts a dummy JACK server under its
// own name and passes it in QRVN_JACK_SERVER; without one the test is skipped
// and says why.
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/simulated_tx81z.h"
#include "kit/recording_web_view.h"
#include "platform/clock.h"
#include "quorvane_test_support.h"
#include "tx81z/hardware_read_session.h"
#include "tx81z/performance_formats.h"

namespace qrvn {
namespace {

// The simulated unit on two virtual ports of its own client.
class JackPeer {
 public:
  JackPeer() : mIn(RtMidi::UNIX_JACK, "TX81Z-sim"), mOut(RtMidi::UNIX_JACK, "TX81Z-sim") {
    mIn.ignoreTypes(false, true, true);
    mIn.setCallback(&JackPeer::OnMessage, this);
    mIn.openVirtualPort("TX81Z MIDI IN");
    mOut.openVirtualPort("TX81Z MIDI OUT");
    unit.channel = 2;
  }
  ~JackPeer() {
    mIn.cancelCallback();
    mIn.closePort();
    mOut.closePort();
  }
  // Waits up to ms for the unit to have answered more than `seen` times.
  int WaitForAnswers(int seen, int ms) {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return mAnswers > seen; });
    return mAnswers;
  }
  int Received() {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int>(unit.received.size());
  }
  // Waits up to ms for what the unit received to satisfy done.
  bool WaitUntil(const std::function<bool(const testing::SimulatedTx81z&)>& done, int ms) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done(unit); });
  }
  // The unit's state, read or set away from the MIDI library's thread.
  void WithUnit(const std::function<void(testing::SimulatedTx81z&)>& use) {
    std::lock_guard<std::mutex> lock(mMutex);
    use(unit);
  }

  testing::SimulatedTx81z unit;

 private:
  static void OnMessage(double, std::vector<unsigned char>* message, void* self) {
    auto* peer = static_cast<JackPeer*>(self);
    std::lock_guard<std::mutex> lock(peer->mMutex);
    peer->unit.Receive(testing::SimulatedTx81z::Bytes(message->begin(), message->end()), 0);
    for (const auto& reply : peer->unit.TakeReplies(0)) {
      peer->mOut.sendMessage(reply.data(), reply.size());
      ++peer->mAnswers;
    }
    peer->mChanged.notify_all();
  }

  RtMidiIn mIn;
  RtMidiOut mOut;
  std::mutex mMutex;
  std::condition_variable mChanged;
  int mAnswers = 0;
};

std::string FindPort(const std::vector<std::string>& names, const std::string& part) {
  for (const auto& n : names)
    if (n.find(part) != std::string::npos) return n;
  return {};
}

class LinkOverJack : public testing::QuorvaneFixture {
 protected:
  void SetUp() override {
    testing::QuorvaneFixture::SetUp();
    const char* server = std::getenv("QRVN_JACK_SERVER");
    if (server == nullptr || *server == '\0') {
      const char* why = std::getenv("QRVN_JACK_SKIP_REASON");
      GTEST_SKIP() << "No JACK server for this test: " << (why != nullptr ? why : "QRVN_JACK_SERVER is not set (scripts/test starts one)");
    }
    home.Set("JACK_DEFAULT_SERVER", std::string(server));
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    ASSERT_NE(std::find(apis.begin(), apis.end(), RtMidi::UNIX_JACK), apis.end()) << "RtMidi was built without JACK";

    peer = std::make_unique<JackPeer>();
    clock = std::make_unique<platform::ScopedFakeClock>(1000);
    plugin = MakePrepared();
    plugin->SendMidiPortList("", "");  // makes the port pair
    MidiPortIo& io = plugin->LinkPorts();
    const std::string in = FindPort(io.ListInputs(), "TX81Z MIDI OUT");
    const std::string out = FindPort(io.ListOutputs(), "TX81Z MIDI IN");
    ASSERT_FALSE(in.empty()) << "the link does not see the unit's ports; is the ALSA sequencer chosen instead of JACK?";
    ASSERT_FALSE(out.empty());
    plugin->MidiPortSelect(R"({"direction":"in","name":")" + in + "\"}");
    plugin->MidiPortSelect(R"({"direction":"out","name":")" + out + "\"}");
    ASSERT_TRUE(plugin->LinkInOpen());
    ASSERT_TRUE(plugin->LinkOutOpen());
  }
  void TearDown() override {
    if (plugin) plugin->AttachWebView(nullptr);
    plugin.reset();
    clock.reset();
    peer.reset();
    testing::QuorvaneFixture::TearDown();
  }

  // Whether the plug-in waits for an answer of the unit right now.
  bool Waiting() {
    HardwareReadSession* read = plugin->GetReadSession();
    return plugin->GetKnownHardwareChannel() < 0 || (read != nullptr && read->awaitingReply()) ||
           plugin->HasPerformanceSendJob() || plugin->HasPendingDumpRequest() || plugin->HasModeSwitch();
  }
  // UI ticks of 20 ms on the fake clock until done() or the real-time guard.
  // While the plug-in waits for the unit, the fake clock stands still and the
  // round trip over JACK gets real time (the unit's answer is awaited instead
  // of slept for), so no timeout of the link fires early.
  void RunUntil(const std::function<bool()>& done, int guardSeconds = 30) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    while (!done() && std::chrono::steady_clock::now() < guard) {
      clock->clock.AdvanceMs(20);
      plugin->OnIdle();
      if (Waiting()) {
        // Short while the probe asks channels the unit does not answer on.
        answers = peer->WaitForAnswers(answers, plugin->GetKnownHardwareChannel() < 0 ? 10 : 50);
        plugin->OnIdle();
      }
    }
  }
  // Channel learned and the unit in the plug-in's mode, with nothing left to send.
  void LinkUp() {
    RunUntil([&] {
      return plugin->GetKnownHardwareChannel() >= 0 && !plugin->HasModeSwitch() && plugin->GetLinkQueueSize() == 0 &&
             plugin->GetHardwareMode() != kHardwareModeUnknown;
    });
    ASSERT_EQ(plugin->GetKnownHardwareChannel(), 2);
    // The unit's own answers to the probe and the mode switch are no longer awaited.
    clock->clock.AdvanceMs(7000);
    plugin->OnIdle();
  }
  nlohmann::json LastReply() const {
    const auto all = view.ArbitraryMessages(kMsgTagPresetActionResult);
    return all.empty() ? nlohmann::json() : nlohmann::json::parse(all.back().Text());
  }

  std::unique_ptr<JackPeer> peer;
  std::unique_ptr<platform::ScopedFakeClock> clock;
  std::unique_ptr<Quorvane> plugin;
  kit::RecordingWebView view;
  int answers = 0;
};

TEST_F(LinkOverJack, ProbeFindsTheSimulatedUnitOverJackMidiPorts) {
  // The fake clock moves five UI ticks per round; between rounds the test waits
  // for the unit's answer instead of sleeping. A real-time guard ends a hung run.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (plugin->GetKnownHardwareChannel() < 0 && std::chrono::steady_clock::now() < guard) {
    clock->clock.AdvanceMs(100);
    plugin->OnIdle();
    answers = peer->WaitForAnswers(answers, 20);
  }
  EXPECT_EQ(plugin->GetKnownHardwareChannel(), 2);
  EXPECT_GE(peer->Received(), 3);  // requests on channels 0..2
  EXPECT_EQ(plugin->GetHardwareMemoryProtect(), 1);
}

TEST_F(LinkOverJack, APerformanceGoesIntoTheUnitsMemoryThroughAPacedTransfer) {
  PerformanceRecord r;
  r.pced.parts[0].maxNotes = 4;
  r.pced.parts[1].maxNotes = 4;
  r.pced.name = ToHardwareName("OVER JACK", kBlankHardwareName);
  plugin->InstallPerformance(r, "", false);
  LinkUp();
  plugin->AttachWebView(&view);
  auto job = MakePerformanceSendJob();
  job->pmemSlot = 2;
  job->channel = 2;
  ASSERT_TRUE(plugin->BeginPerformanceSend(std::move(job)));
  RunUntil([&] { return !plugin->HasPerformanceSendJob() && !plugin->HasTransfer(); });
  const nlohmann::json reply = LastReply();
  EXPECT_EQ(reply["operation"], "sendPerformanceToHardware");
  EXPECT_EQ(reply["status"], "ok") << reply.dump();
  EXPECT_EQ(reply["sysexMessages"], 4);
  // The unit holds the Performance in memory 3 once the last bulk has crossed.
  PcedData stored{};
  const auto inMemory = [&](const testing::SimulatedTx81z& unit) {
    return DecodePmemEntry(unit.pmem.data() + 2 * kPmemEntrySize, kPmemEntrySize, stored) && stored.name == r.pced.name;
  };
  ASSERT_TRUE(peer->WaitUntil(inMemory, 5000));
  peer->WithUnit([&](testing::SimulatedTx81z& unit) {
    EXPECT_FALSE(unit.memoryProtect);
    EXPECT_EQ(unit.mode, 2);
  });
  EXPECT_EQ(stored.parts[0].maxNotes, 4);
  EXPECT_EQ(stored.parts[1].maxNotes, 4);
}

TEST_F(LinkOverJack, TheUnitsCurrentPerformanceIsReadWithItsVoicesAndTheUnitRestored) {
  LinkUp();
  testing::SimulatedTx81z before;
  peer->WithUnit([&](testing::SimulatedTx81z& unit) {
    std::array<VoiceParams, kVmemVoiceCount> voices{};
    std::array<HardwareName, kVmemVoiceCount> names{};
    voices.fill(kInitVoiceParams);
    for (int32_t i = 0; i < kVmemVoiceCount; ++i) {
      voices[static_cast<size_t>(i)][kVpAlgorithm] = i % 8;
      names[static_cast<size_t>(i)] = ToHardwareName("JACK " + std::to_string(i + 1), kBlankHardwareName);
    }
    EncodeVmemBank(voices.data(), names.data(), unit.vmem.data());
    PcedData p{};
    for (int32_t c = 0; c < kPerformancePartCount; ++c) p.parts[static_cast<size_t>(c)].voiceNumber = static_cast<uint8_t>(c + 1);
    p.parts[0].maxNotes = 8;
    EncodePced(p, unit.pced.data());
    unit.programTable[127] = 7;
    before = unit;
  });
  plugin->AttachWebView(&view);
  ASSERT_TRUE(plugin->StartHardwareRead(-1, {}));
  RunUntil([&] { return !plugin->HasReadSession(); }, 60);
  const nlohmann::json reply = LastReply();
  EXPECT_EQ(reply["operation"], "requestHardwareDump");
  EXPECT_EQ(reply["status"], "ok") << reply.dump();
  peer->WithUnit([&](testing::SimulatedTx81z& unit) {
    EXPECT_EQ(unit.programChangeSwitch, before.programChangeSwitch);
    EXPECT_EQ(unit.programTable, before.programTable);
    EXPECT_EQ(unit.aced, before.aced);
    EXPECT_EQ(unit.vced, before.vced);
    EXPECT_EQ(unit.pced, before.pced);
  });
  ASSERT_TRUE(plugin->IsPerformanceActive());
  std::lock_guard<StateMutex> lock(plugin->GetStateMutex());
  const PerformanceRecord& active = plugin->GetActivePerformance();
  for (int32_t c = 0; c < kPerformancePartCount; ++c) {
    EXPECT_EQ(active.voices[static_cast<size_t>(c)][kVpAlgorithm], (c + 1) % 8) << c;
    EXPECT_EQ(PartSourceHardwareName(active.sources[static_cast<size_t>(c)]), "JACK " + std::to_string(c + 2)) << c;
  }
}

TEST_F(LinkOverJack, TheUnitsVoiceBankBecomesThirtyTwoSlotFiles) {
  peer->WithUnit([&](testing::SimulatedTx81z& unit) {
    std::array<VoiceParams, kVmemVoiceCount> voices{};
    voices.fill(kInitVoiceParams);
    std::array<HardwareName, kVmemVoiceCount> names{};
    for (int32_t i = 0; i < kVmemVoiceCount; ++i)
      names[static_cast<size_t>(i)] = ToHardwareName("BANK " + std::to_string(i + 1), kBlankHardwareName);
    EncodeVmemBank(voices.data(), names.data(), unit.vmem.data());
  });
  LinkUp();
  plugin->AttachWebView(&view);
  const std::filesystem::path folder = home.root / "From the unit";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(plugin->RequestVoiceBankImport(folder));
  RunUntil([&] { return !plugin->HasPendingDumpRequest(); });
  const nlohmann::json reply = LastReply();
  EXPECT_EQ(reply["operation"], "importFromHardwareComplete");
  EXPECT_EQ(reply["status"], "ok") << reply.dump();
  EXPECT_EQ(reply["written"], 32);
  EXPECT_TRUE(std::filesystem::exists(folder / "I01 BANK 1.qvv"));
  EXPECT_TRUE(std::filesystem::exists(folder / "I32 BANK 32.qvv"));
}

}  // namespace
}  // namespace qrvn
