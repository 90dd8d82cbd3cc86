// End to end over real MIDI ports: the link opens JACK MIDI ports through
// RtMidi (JACK is chosen when the ALSA sequencer is absent), a simulated
// TX81Z answers on its own ports from the MIDI library's thread, and the
// channel probe finds it. scripts/test starts a dummy JACK server under its
// own name and passes it in QRVN_JACK_SERVER; without one the test is skipped
// and says why.
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/jack_server_turn.h"
#include "common/simulated_tx81z.h"
#include "kit/recording_web_view.h"
#include "platform/clock.h"
#include "platform/logger.h"
#include "platform/midi_backend.h"
#include "quorvane_test_support.h"
#include "tx81z/hardware_read_session.h"
#include "tx81z/performance_formats.h"

namespace qrvn {
namespace {

int64_t RealMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// JACK names the socket a client hears its server on after the client's
// name alone (/dev/shm/jack_<name>_<uid>_0), whatever the server. Two
// processes opening a client of the same name at the same moment on two
// servers (the program's tests run servers of their own beside these, and so
// may other runs on the machine) take each other's socket: an open fails, or
// a client is left hearing the other server. Every client of this test
// carries the process's number, so no other process opens one of its names.
std::string OwnClientName(const std::string& name) { return name + " " + std::to_string(getpid()); }

// The plug-in's ports as shipped (RtMidi on JACK), under client names of
// this process's own.
class OwnClientNames final : public platform::MidiBackend {
 public:
  std::unique_ptr<platform::MidiInPort> CreateIn(const std::string& clientName, unsigned int queueSize) override {
    return platform::RtMidiBackend().CreateIn(OwnClientName(clientName), queueSize);
  }
  std::unique_ptr<platform::MidiOutPort> CreateOut(const std::string& clientName) override {
    return platform::RtMidiBackend().CreateOut(OwnClientName(clientName));
  }
};

// The simulated unit on two virtual ports of its own client, on real time:
// what arrives is taken in as it crosses the unit's cable, and a thread of
// its own sends each answer once it has crossed back.
class JackPeer {
 public:
  // The port names carry tag (the test and its process), so no test finds
  // the unit of another that ran before it on the same server.
  explicit JackPeer(const std::string& tag)
      : mIn(std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, OwnClientName("TX81Z-sim"))),
        mOut(std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, OwnClientName("TX81Z-sim"))) {
    mIn->ignoreTypes(false, true, true);
    mIn->setCallback(&JackPeer::OnMessage, this);
    mIn->openVirtualPort("TX81Z MIDI IN " + tag);
    mOut->openVirtualPort("TX81Z MIDI OUT " + tag);
    unit.channel = 2;
    unit.lossToleranceMs = 20;  // a JACK cycle or two of scheduling
    mSender = std::thread([this] { SendAnswers(); });
  }
  ~JackPeer() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStop = true;
    }
    mChanged.notify_all();
    mSender.join();
    // The clients go first: closing one ends its JACK thread, so no callback
    // still runs on the lock and the unit when they go. Cancelling the
    // callback would not do: the library reads it on that thread unguarded.
    mIn.reset();
    mOut.reset();
  }
  // Waits up to ms for the unit to have answered more than `seen` times.
  int WaitForAnswers(int seen, int ms) {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return mAnswers > seen; });
    return mAnswers;
  }
  int Answers() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAnswers;
  }
  int Received() {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int>(unit.received.size());
  }
  // Waits up to ms for what the unit received to satisfy done.
  bool WaitUntil(const std::function<bool(const testing::SimulatedTx81z&)>& done, int ms) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      unit.Advance(RealMs());
      return done(unit);
    });
  }
  // The unit's state, read or set away from the MIDI library's thread.
  void WithUnit(const std::function<void(testing::SimulatedTx81z&)>& use) {
    std::lock_guard<std::mutex> lock(mMutex);
    unit.Advance(RealMs());
    use(unit);
  }

 private:
  static void OnMessage(double, std::vector<unsigned char>* message, void* self) {
    auto* peer = static_cast<JackPeer*>(self);
    {
      std::lock_guard<std::mutex> lock(peer->mMutex);
      peer->unit.Receive(testing::SimulatedTx81z::Bytes(message->begin(), message->end()), RealMs());
    }
    peer->mChanged.notify_all();
  }
  void SendAnswers() {
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mStop) {
      const auto replies = unit.TakeReplies(RealMs());
      for (const auto& reply : replies) {
        mOut->sendMessage(reply.data(), reply.size());
        ++mAnswers;
      }
      if (!replies.empty()) mChanged.notify_all();
      mChanged.wait_for(lock, std::chrono::milliseconds(1));
    }
  }

  std::unique_ptr<RtMidiIn> mIn;
  std::unique_ptr<RtMidiOut> mOut;
  std::mutex mMutex;
  std::condition_variable mChanged;
  int mAnswers = 0;
  bool mStop = false;
  std::thread mSender;

 public:
  testing::SimulatedTx81z unit;  // guarded by mMutex once the ports are open
};

using testing::JackServerTurn;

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
    turn = std::make_unique<JackServerTurn>(server);
    home.Set("JACK_DEFAULT_SERVER", std::string(server));
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    ASSERT_NE(std::find(apis.begin(), apis.end(), RtMidi::UNIX_JACK), apis.end()) << "RtMidi was built without JACK";

    const std::string tag =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + " " + std::to_string(getpid());
    peer = std::make_unique<JackPeer>(tag);
    backend = std::make_unique<platform::ScopedMidiBackend>(clientNames);
    if (!realTime) clock = std::make_unique<platform::ScopedFakeClock>(1000);
    plugin = MakePrepared();
    plugin->Page().SendMidiPortList("", "");  // makes the port pair
    MidiPortIo& io = plugin->Link().LinkPorts();
    const std::string in = FindPort(io.ListInputs(), "TX81Z MIDI OUT " + tag);
    const std::string out = FindPort(io.ListOutputs(), "TX81Z MIDI IN " + tag);
    ASSERT_FALSE(in.empty()) << "the link does not see the unit's ports; is the ALSA sequencer chosen instead of JACK?";
    ASSERT_FALSE(out.empty());
    plugin->Page().MidiPortSelect(R"({"direction":"in","name":")" + in + "\"}");
    plugin->Page().MidiPortSelect(R"({"direction":"out","name":")" + out + "\"}");
    ASSERT_TRUE(plugin->Link().LinkInOpen());
    ASSERT_TRUE(plugin->Link().LinkOutOpen());
    // The link must be on this test's unit and no other.
    ASSERT_EQ(io.InName(), in);
    ASSERT_EQ(io.OutName(), out);
  }
  void TearDown() override {
    if (plugin) plugin->AttachWebView(nullptr);
    plugin.reset();
    backend.reset();
    clock.reset();
    peer.reset();
    turn.reset();
    // What the link did, where a failure on a shared server can be read.
    if (HasFailure()) {
      std::ifstream log(Logger::Instance().GetPath());
      std::printf("---- the plug-in's log ----\n%s---- end of the log ----\n",
                  std::string(std::istreambuf_iterator<char>(log), {}).c_str());
    }
    testing::QuorvaneFixture::TearDown();
  }

  bool realTime = false;  // the link's own clock instead of the fake one

  // Whether the plug-in waits for an answer of the unit right now.
  bool Waiting() {
    HardwareReadSession* read = plugin->Link().GetReadSession();
    return plugin->Link().GetKnownHardwareChannel() < 0 || (read != nullptr && read->awaitingReply()) ||
           plugin->Link().HasPerformanceSendJob() || plugin->Link().HasPendingDumpRequest() || plugin->Link().HasModeSwitch();
  }
  // UI ticks of 20 ms on the fake clock until done() or the real-time guard.
  // While the plug-in waits for the unit, the fake clock stands still and the
  // round trip over JACK gets real time (the unit's answer is awaited instead
  // of slept for), so no timeout of the link fires early.
  void RunUntil(const std::function<bool()>& done, int guardSeconds = 30) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    if (realTime) {
      // The UI timer as the program runs it: a tick every 20 ms of real time.
      auto tick = std::chrono::steady_clock::now();
      while (!done() && std::chrono::steady_clock::now() < guard) {
        tick += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(tick);
        plugin->OnIdle();
      }
      return;
    }
    while (!done() && std::chrono::steady_clock::now() < guard) {
      clock->clock.AdvanceMs(20);
      plugin->OnIdle();
      if (Waiting()) {
        // Short while the probe asks channels the unit does not answer on.
        answers = peer->WaitForAnswers(answers, plugin->Link().GetKnownHardwareChannel() < 0 ? 10 : 50);
        plugin->OnIdle();
      }
    }
  }
  // Channel learned and the unit in the plug-in's mode, with nothing left to send.
  void LinkUp() {
    RunUntil([&] {
      const HardwareLink& link = plugin->Link();
      return link.GetKnownHardwareChannel() >= 0 && !link.HasModeSwitch() && link.GetLinkQueueSize() == 0 &&
             link.GetHardwareMode() != kHardwareModeUnknown;
    });
    ASSERT_EQ(plugin->Link().GetKnownHardwareChannel(), 2);
    // The unit's own answers to the probe and the mode switch are no longer awaited.
    if (realTime) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(6100);
      RunUntil([&] { return std::chrono::steady_clock::now() >= until; });
    } else {
      clock->clock.AdvanceMs(7000);
    }
    plugin->OnIdle();
  }
  // Kept in a non-const json: a reply without a key the test reads (an
  // error reply has no "written") then reads as null. operator[] of a const
  // json on a missing key reads past the end of its map: a crash, or garbage.
  nlohmann::json LastReply() const {
    const auto all = view.ArbitraryMessages(kMsgTagPresetActionResult);
    return all.empty() ? nlohmann::json() : nlohmann::json::parse(all.back().Text());
  }

  std::unique_ptr<JackServerTurn> turn;
  std::unique_ptr<JackPeer> peer;
  OwnClientNames clientNames;
  std::unique_ptr<platform::ScopedMidiBackend> backend;
  std::unique_ptr<platform::ScopedFakeClock> clock;
  std::unique_ptr<Quorvane> plugin;
  kit::RecordingWebView view;
  int answers = 0;
};

TEST_F(LinkOverJack, ProbeFindsTheSimulatedUnitOverJackMidiPorts) {
  // The fake clock moves five UI ticks per round; between rounds the test waits
  // for the unit's answer instead of sleeping. A real-time guard ends a hung run.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (plugin->Link().GetKnownHardwareChannel() < 0 && std::chrono::steady_clock::now() < guard) {
    clock->clock.AdvanceMs(100);
    plugin->OnIdle();
    answers = peer->WaitForAnswers(answers, 20);
  }
  EXPECT_EQ(plugin->Link().GetKnownHardwareChannel(), 2);
  EXPECT_GE(peer->Received(), 3);  // requests on channels 0..2
  EXPECT_EQ(plugin->Link().GetHardwareMemoryProtect(), 1);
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
  ASSERT_NO_FATAL_FAILURE(LinkUp());
  plugin->AttachWebView(&view);
  const std::filesystem::path folder = home.root / "From the unit";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(plugin->Link().RequestVoiceBankImport(folder));
  RunUntil([&] { return !plugin->Link().HasPendingDumpRequest(); });
  nlohmann::json reply = LastReply();
  EXPECT_EQ(reply["operation"], "importFromHardwareComplete");
  EXPECT_EQ(reply["status"], "ok") << reply.dump();
  EXPECT_EQ(reply["written"], 32);
  EXPECT_TRUE(std::filesystem::exists(folder / "I01 BANK 1.qvv"));
  EXPECT_TRUE(std::filesystem::exists(folder / "I32 BANK 32.qvv"));
}

// The link paced by its own clock against the unit on real time: the unit
// loses whatever arrives while it still stores a bulk, and answers late.
class LinkOverJackInRealTime : public LinkOverJack {
 protected:
  LinkOverJackInRealTime() { realTime = true; }

  // What the unit took in and answered during one operation, for the record.
  struct Run {
    int64_t ms = 0;
    int received = 0;
    int answered = 0;
  };
  Run Measure(const std::function<void()>& start, const std::function<bool()>& done, int guardSeconds) {
    const int received = peer->Received();
    const int answered = peer->Answers();
    const int64_t t0 = RealMs();
    start();
    RunUntil(done, guardSeconds);
    Run r{RealMs() - t0, 0, 0};
    // The last message may still be crossing the cable.
    peer->WaitUntil([&](const testing::SimulatedTx81z& unit) { return !unit.HasPendingReplies(); }, 3000);
    r.received = peer->Received() - received;
    r.answered = peer->Answers() - answered;
    return r;
  }
  void Report(const char* what, const Run& r) {
    std::printf("%s over JACK in real time: %lld ms, %d messages to the unit, %d answers\n", what,
                static_cast<long long>(r.ms), r.received, r.answered);
    ::testing::Test::RecordProperty(std::string(what) + " ms", std::to_string(r.ms));
    ::testing::Test::RecordProperty(std::string(what) + " to unit", std::to_string(r.received));
    ::testing::Test::RecordProperty(std::string(what) + " answers", std::to_string(r.answered));
  }
  void ExpectNothingLost() {
    peer->WithUnit([&](testing::SimulatedTx81z& unit) {
      EXPECT_TRUE(unit.lost.empty()) << unit.lost.size() << " message(s) came while the unit was storing a bulk";
      EXPECT_TRUE(unit.refused.empty()) << unit.refused.front();
    });
  }
};

TEST_F(LinkOverJackInRealTime, APerformanceGoesIntoTheUnitsMemoryThroughAPacedTransfer) {
  PerformanceRecord r;
  r.pced.parts[0].maxNotes = 4;
  r.pced.parts[0].noteShift = 30;
  r.pced.parts[0].detune = 9;
  r.pced.parts[1].maxNotes = 4;
  r.pced.parts[1].voiceNumber = 1;
  r.pced.parts[1].receiveChannel = 5;
  r.pced.parts[1].volume = 80;
  r.pced.parts[1].output = kOutputLeft;
  r.pans[1] = -100;
  r.voices[1][kVpAlgorithm] = 5;
  r.multiTimbral = true;
  r.pced.name = ToHardwareName("OVER JACK", kBlankHardwareName);
  plugin->InstallPerformance(r, "", false);
  ASSERT_NO_FATAL_FAILURE(LinkUp());
  plugin->AttachWebView(&view);
  const Run run = Measure(
      [&] {
        auto job = MakePerformanceSendJob();
        job->pmemSlot = 2;
        job->channel = 2;
        ASSERT_TRUE(plugin->Link().BeginPerformanceSend(std::move(job)));
      },
      [&] { return !plugin->Link().HasPerformanceSendJob() && !plugin->Link().HasTransfer(); }, 30);
  Report("send to TX81Z", run);
  nlohmann::json reply = LastReply();
  EXPECT_EQ(reply["operation"], "sendPerformanceToHardware");
  EXPECT_EQ(reply["status"], "ok") << reply.dump();
  EXPECT_EQ(reply["sysexMessages"], 4);
  // The VMEM and PMEM requests, then memory protect off, the bank, the PCED and the memory.
  EXPECT_EQ(run.received, 6);
  ExpectNothingLost();
  // Read back the unit's own way: memory 3 and the edit buffer hold the
  // Performance, its parts playing I01 and I02, and those slots the voices.
  peer->WithUnit([&](testing::SimulatedTx81z& unit) {
    EXPECT_FALSE(unit.memoryProtect);
    EXPECT_EQ(unit.mode, 2);
    EXPECT_EQ(unit.PmemName(2), "OVER JACK ");
    EXPECT_EQ(unit.PcedName(), "OVER JACK ");
    const testing::SimulatedTx81z::Part part1{4, 0, 0, 0, 127, 9, 30, 99, 3, 3, 0};
    const testing::SimulatedTx81z::Part part2{4, 1, 5, 0, 127, 7, 24, 80, 1, 3, 0};
    for (int32_t slot : {-1, 2}) {
      SCOPED_TRACE(slot);
      EXPECT_EQ(slot < 0 ? unit.PcedPart(0) : unit.PmemPart(slot, 0), part1);
      EXPECT_EQ(slot < 0 ? unit.PcedPart(1) : unit.PmemPart(slot, 1), part2);
    }
    std::array<uint8_t, testing::SimulatedTx81z::kVced> v{};
    std::array<uint8_t, testing::SimulatedTx81z::kAced> a{};
    unit.UnpackVmemVoice(1, v.data(), a.data());
    EXPECT_EQ(v[52], 5);  // algorithm
    EXPECT_EQ(v[49], 99);  // OP1 output level
  });
}

TEST_F(LinkOverJackInRealTime, TheUnitsCurrentPerformanceIsReadWithItsVoicesAndTheUnitRestored) {
  ASSERT_NO_FATAL_FAILURE(LinkUp());
  testing::SimulatedTx81z before;
  peer->WithUnit([&](testing::SimulatedTx81z& unit) {
    // Distinct voices, each named by its slot, laid out the unit's way.
    for (int32_t i = 0; i < 32; ++i) {
      std::array<uint8_t, testing::SimulatedTx81z::kVced> v{};
      std::array<uint8_t, testing::SimulatedTx81z::kAced> a{};
      testing::SimulatedTx81z::InitVoice(v.data(), a.data());
      v[52] = static_cast<uint8_t>(i % 8);  // algorithm
      a[15 + 3] = static_cast<uint8_t>(i % 8);  // OP1 waveform
      const std::string name = "JACK " + std::to_string(i + 1) + std::string(10, ' ');
      std::copy(name.begin(), name.begin() + 10, v.begin() + 77);
      testing::SimulatedTx81z::PackVoice(v.data(), a.data(), unit.vmem.data() + i * testing::SimulatedTx81z::kVoice);
    }
    for (int32_t c = 0; c < 8; ++c) {
      unit.pced[static_cast<size_t>(12 * c + 2)] = static_cast<uint8_t>(c + 1);  // voice I02.. I09
      unit.pced[static_cast<size_t>(12 * c + 8)] = static_cast<uint8_t>(90 + c);  // volume
    }
    unit.pced[0] = 8;  // part 1 plays all eight notes
    unit.programTable[127] = 7;
    before = unit;
  });
  plugin->AttachWebView(&view);
  const Run run = Measure([&] { ASSERT_TRUE(plugin->Link().StartHardwareRead(-1, {})); },
                          [&] { return !plugin->Link().HasReadSession(); }, 60);
  Report("read the current Performance", run);
  nlohmann::json reply = LastReply();
  EXPECT_EQ(reply["operation"], "requestHardwareDump");
  EXPECT_EQ(reply["status"], "ok") << reply.dump();
  // 7 state requests; 7 messages for each of the 8 parts and the switch to
  // "com" before them; the restoration's 11 and the verification's 2.
  EXPECT_EQ(run.received, 7 + 1 + 8 * 7 + 11 + 2);
  ExpectNothingLost();
  peer->WithUnit([&](testing::SimulatedTx81z& unit) {
    EXPECT_EQ(unit.programChangeSwitch, before.programChangeSwitch);
    EXPECT_EQ(unit.programTable, before.programTable);
    EXPECT_EQ(unit.aced, before.aced);
    EXPECT_EQ(unit.vced, before.vced);
    EXPECT_EQ(unit.pced, before.pced);
  });
  ASSERT_TRUE(plugin->IsPerformanceActive());
  std::lock_guard<StateMutex> lock(plugin->GetStateMutex());
  const PerformanceRecord& active = plugin->Performance().Active();
  EXPECT_EQ(active.pced.parts[0].maxNotes, 8);
  for (int32_t c = 0; c < kPerformancePartCount; ++c) {
    EXPECT_EQ(active.pced.parts[static_cast<size_t>(c)].volume, 90 + c) << c;
    EXPECT_EQ(active.voices[static_cast<size_t>(c)][kVpAlgorithm], (c + 1) % 8) << c;
    EXPECT_EQ(active.voices[static_cast<size_t>(c)][OperatorParamIndex(1, kOpWaveform)], (c + 1) % 8) << c;
    EXPECT_EQ(PartSourceHardwareName(active.sources[static_cast<size_t>(c)]), "JACK " + std::to_string(c + 2)) << c;
  }
}

}  // namespace
}  // namespace qrvn
