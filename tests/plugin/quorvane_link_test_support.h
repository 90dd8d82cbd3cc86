#pragma once
// A plug-in linked to a simulated TX81Z on the in-process MIDI bus, with the
// fake clock moved in 20 ms UI timer ticks. The plug-in's link OUT port is
// "TX81Z IN" (the unit's MIDI IN), its link IN port "TX81Z OUT".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/simulated_tx81z.h"
#include "editor/protocol/msg_tags.h"
#include "editor/protocol/ui_prefs.h"
#include "kit/recording_web_view.h"
#include "platform/clock.h"
#include "platform/fake_midi_backend.h"
#include "quorvane_test_support.h"
#include "tx81z/sysex_messages.h"

namespace qrvn::testing {

using Bytes = std::vector<uint8_t>;

struct TimedBytes {
  Bytes bytes;
  int64_t at = 0;  // fake-clock time it was first seen on the bus
};

class LinkFixture : public QuorvaneFixture {
 protected:
  static constexpr const char* kToUnit = "TX81Z IN";
  static constexpr const char* kFromUnit = "TX81Z OUT";

  void SetUp() override {
    QuorvaneFixture::SetUp();
    clock = std::make_unique<platform::ScopedFakeClock>(100000);
    backend = std::make_unique<platform::ScopedMidiBackend>(bus);
    bus.SetInputPorts({kFromUnit});
    bus.SetOutputPorts({kToUnit});
    Restart();
  }
  void TearDown() override {
    // Whatever the link sent, it sent slowly enough and well-formed: the unit
    // lost nothing and refused nothing.
    if (sim) {
      EXPECT_TRUE(sim->unit.lost.empty()) << sim->unit.lost.size() << " message(s) came while the unit stored a bulk";
      for (const auto& r : sim->unit.refused) ADD_FAILURE() << "the unit refused a bulk: " << r;
    }
    plugin.reset();
    backend.reset();
    clock.reset();
    QuorvaneFixture::TearDown();
  }

  // A fresh plug-in and unit; what was sent before is forgotten.
  void Restart() {
    plugin.reset();
    // The standalone program remembers its link ports; a fresh instance starts without.
    std::error_code ec;
    std::filesystem::remove(GetStandaloneMidiPath(), ec);
    sim = std::make_unique<SimulatedTx81zOnBus>(bus, kToUnit, kFromUnit);
    plugin = MakePrepared();
    mSeen = bus.Sent(kToUnit).size();
    mLog.clear();
    mMark = 0;
  }

  int64_t Now() const { return platform::NowMs(); }

  // Records what reached the bus and lets the unit answer.
  void Pump() {
    Record();
    sim->Pump(Now());
  }
  void Tick() {
    Pump();  // what the test sent since the last tick leaves now, not a tick later
    clock->clock.AdvanceMs(20);
    Pump();  // what the unit sent meanwhile waits at the link's MIDI IN
    plugin->OnIdle();
    Pump();
  }
  void RunMs(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 20) Tick();
  }

  void Select(const char* direction, const char* name) {
    const std::string payload = std::string(R"({"direction":")") + direction + R"(","name":")" + name + "\"}";
    plugin->Page().MidiPortSelect(payload);
    Pump();
  }
  void OpenBothPorts() {
    Select("in", kFromUnit);
    Select("out", kToUnit);
  }
  // Ports open, channel learned, the unit in the plug-in's mode.
  void LinkUp() {
    OpenBothPorts();
    RunMs(6000);
    ASSERT_GE(plugin->Link().GetKnownHardwareChannel(), 0);
    ASSERT_FALSE(plugin->Link().HasModeSwitch());
  }
  void InstallTwoPartPerformance() {
    PerformanceRecord r;
    r.pced.parts[0].maxNotes = 4;
    r.pced.parts[1].maxNotes = 4;
    plugin->InstallPerformance(r, "", false);
  }
  void DeliverFromUnit(const Bytes& m) { bus.Deliver(kFromUnit, std::vector<unsigned char>(m.begin(), m.end())); }

  const std::vector<TimedBytes>& SentLog() {
    Record();
    return mLog;
  }
  void ClearSent() { mMark = SentLog().size(); }
  std::vector<Bytes> SentBytes() {
    std::vector<Bytes> out;
    const auto& log = SentLog();
    for (size_t i = mMark; i < log.size(); ++i) out.push_back(log[i].bytes);
    return out;
  }
  // Messages of group (high nibble of byte 2) and byte 3.
  std::vector<TimedBytes> SentWith(uint8_t group, uint8_t third) {
    std::vector<TimedBytes> out;
    for (const auto& s : SentLog())
      if (s.bytes.size() > 3 && s.bytes[0] == 0xF0 && (s.bytes[2] & 0xF0) == group && s.bytes[3] == third) out.push_back(s);
    return out;
  }
  std::vector<TimedBytes> SentEqual(const Bytes& m) {
    std::vector<TimedBytes> out;
    for (const auto& s : SentLog())
      if (s.bytes == m) out.push_back(s);
    return out;
  }
  int CountSent(const Bytes& m) { return static_cast<int>(SentEqual(m).size()); }

  static std::string LogText() {
    std::ifstream in(Logger::Instance().GetPath());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  platform::FakeMidiBus bus;
  std::unique_ptr<platform::ScopedFakeClock> clock;
  std::unique_ptr<platform::ScopedMidiBackend> backend;
  std::unique_ptr<Quorvane> plugin;
  std::unique_ptr<SimulatedTx81zOnBus> sim;

 private:
  void Record() {
    const auto sent = bus.Sent(kToUnit);
    for (size_t i = mSeen; i < sent.size(); ++i) mLog.push_back(TimedBytes{Bytes(sent[i].begin(), sent[i].end()), Now()});
    mSeen = sent.size();
  }
  size_t mSeen = 0;
  size_t mMark = 0;
  std::vector<TimedBytes> mLog;
};

// A linked instance whose editor page is a recorder: the answers of the
// preset actions and of the link's longer exchanges can be read back.
class LinkPageFixture : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    plugin->AttachWebView(&view);
  }
  void TearDown() override {
    if (plugin) plugin->AttachWebView(nullptr);
    LinkFixture::TearDown();
  }
  // A fresh plug-in and unit, still showing the page.
  void RestartWithPage() {
    plugin->AttachWebView(nullptr);
    Restart();
    plugin->AttachWebView(&view);
  }
  std::vector<nlohmann::json> Replies() const {
    std::vector<nlohmann::json> out;
    for (const auto& m : view.ArbitraryMessages(kMsgTagPresetActionResult)) out.push_back(nlohmann::json::parse(m.Text()));
    return out;
  }

  kit::RecordingWebView view;
};

}  // namespace qrvn::testing
