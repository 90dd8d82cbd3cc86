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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/simulated_tx81z.h"
#include "platform/clock.h"
#include "quorvane_test_support.h"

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

class LinkOverJack : public testing::QuorvaneFixture {};

TEST_F(LinkOverJack, ProbeFindsTheSimulatedUnitOverJackMidiPorts) {
  const char* server = std::getenv("QRVN_JACK_SERVER");
  if (server == nullptr || *server == '\0') {
    const char* why = std::getenv("QRVN_JACK_SKIP_REASON");
    GTEST_SKIP() << "No JACK server for this test: " << (why != nullptr ? why : "QRVN_JACK_SERVER is not set (scripts/test starts one)");
  }
  home.Set("JACK_DEFAULT_SERVER", std::string(server));
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  ASSERT_NE(std::find(apis.begin(), apis.end(), RtMidi::UNIX_JACK), apis.end()) << "RtMidi was built without JACK";

  JackPeer peer;
  platform::ScopedFakeClock clock(1000);
  auto plugin = MakePrepared();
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

  // The fake clock moves five UI ticks per round; between rounds the test waits
  // for the unit's answer instead of sleeping. A real-time guard ends a hung run.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int answers = 0;
  while (plugin->GetKnownHardwareChannel() < 0 && std::chrono::steady_clock::now() < guard) {
    clock.clock.AdvanceMs(100);
    plugin->OnIdle();
    answers = peer.WaitForAnswers(answers, 20);
  }
  EXPECT_EQ(plugin->GetKnownHardwareChannel(), 2);
  EXPECT_GE(peer.Received(), 3);  // requests on channels 0..2
  EXPECT_EQ(plugin->GetHardwareMemoryProtect(), 1);
}

}  // namespace
}  // namespace qrvn
