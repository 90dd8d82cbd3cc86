/*
 * Checks how MIDI ports are chosen by name and how incoming messages reach the audio blocks. The
 * router tests feed MidiInputRouter directly: messages go in through OnMessage, OnMessageAt or
 * OnAudioThreadMessage and come out of PopMidi or PopSysEx, placed in time by BeginCallback and
 * BeginBlock. The device tests build MidiDevices over a fake bus whose ports can vanish, return or
 * be busy on demand. They read the outcome from the bus, the logged lines, the settings and the
 * number of saves, since a failed choice may rewrite the settings.
 */
#include "app/midi_devices.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_app_midi.h"

namespace qrvn::app {
namespace {

using testing::FakeAppMidi;

// Splitting and joining are not exact inverses: an empty text and "off" both split to no names,
// while no names join to "off". Only the tab separates, so a name with spaces and a colon stays
// whole. Empty pieces vanish, so a leading, doubled or trailing tab still leaves just A and B.
TEST(PortList, SplitAndJoin) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {"off", {}},
      {"A", {"A"}},
      {"A\tB", {"A", "B"}},
      {"\tA\t\tB\t", {"A", "B"}},
      {"Port 1: Synth", {"Port 1: Synth"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitPortList(c.text), c.names) << c.text;
  EXPECT_EQ(JoinPortList({}), "off");
  EXPECT_EQ(JoinPortList({"A"}), "A");
  EXPECT_EQ(JoinPortList({"A", "B", "C"}), "A\tB\tC");
}

// A driver thread's message sounds one period after it arrived, wherever in
// the period it came; a late one at once; the audio thread's at its frame.
TEST(MidiInputRouter, EachMessageIsDueAtItsFrame) {
  constexpr double kRate = 48000.0;
  constexpr unsigned kPeriod = 256;
  constexpr int64_t kCallbackNs = 10'000'000'000;
  const auto framesAgo = [](double frames) { return kCallbackNs - static_cast<int64_t>(frames * 1e9 / kRate); };
  // Blocks are 64 frames long, so the expected place is the due frame divided by 64. A message
  // that came 77 frames into the last period is due at frame 77 of this callback: block 1, offset
  // 13. One that came 1000 ns after the callback began is due just past frame 256, beyond the four
  // blocks.
  struct Case {
    const char* what;
    int64_t arrivedNs;  // -1: read on the audio thread
    uint32_t cycleFrame;
    int block;  // where it sounds: the block of the callback...
    int offset;  // ...and the offset in it; block -1: not in this callback
  } cases[] = {
      {"at the start of the last period", framesAgo(256), 0, 0, 0},
      {"30% into the last period", framesAgo(256 - 77), 0, 1, 13},
      {"80% into the last period", framesAgo(256 - 205), 0, 3, 13},
      {"two periods ago", framesAgo(600), 0, 0, 0},
      {"after the callback began", kCallbackNs + 1000, 0, -1, 0},
      {"at frame 0 of the cycle", -1, 0, 0, 0},
      {"at frame 101 of the cycle", -1, 101, 1, 37},
      {"at the cycle's last frame", -1, 255, 3, 63},
  };
  for (const Case& c : cases) {
    MidiInputRouter router([](const std::string&) {});
    // The callback one period earlier is begun first, so that the messages fall between two
    // callbacks as in a running stream; 768 + 256 gives the 1024 of the next one.
    router.BeginCallback(768, kPeriod, kCallbackNs - static_cast<int64_t>(kPeriod * 1e9 / kRate), kRate);
    const unsigned char note[3] = {0x90, 60, 100};
    const unsigned char sysex[4] = {0xF0, 0x43, 0x10, 0xF7};
    // Both arrays decay to pointers in this list and lose their size, so it is found again by
    // comparing the pointer. Sending both with one time stamp shows that notes and SysEx are timed
    // alike.
    for (const unsigned char* m : {note, sysex}) {
      const size_t size = m == note ? 3 : 4;
      if (c.arrivedNs < 0)
        router.OnAudioThreadMessage(m, size, c.cycleFrame);
      else
        router.OnMessageAt(m, size, c.arrivedNs);
    }
    router.BeginCallback(1024, kPeriod, kCallbackNs, kRate);
    int foundBlock = -1, midiOffset = -1, sysexOffset = -1;
    for (int b = 0; b < 4 && foundBlock < 0; ++b) {
      router.BeginBlock(1024 + 64 * b, 64);
      kit::IMidiMsg m;
      MidiInputRouter::SysExRecord r;
      if (router.PopMidi(m)) {
        foundBlock = b;
        midiOffset = m.mOffset;
        ASSERT_TRUE(router.PopSysEx(r)) << c.what;
        sysexOffset = r.offset;
      }
    }
    EXPECT_EQ(foundBlock, c.block) << c.what;
    if (c.block >= 0) {
      EXPECT_EQ(midiOffset, c.offset) << c.what;
      EXPECT_EQ(sysexOffset, c.offset) << c.what;
    }
  }
}

// The messages of one to three bytes come out of PopMidi, the SysEx out of PopSysEx. At 512 bytes
// a SysEx still fits, and it is kept although it has no closing 0xF7. The empty call with a null
// pointer leaves nothing in either queue.
TEST(MidiInputRouter, RoutesByMessageSize) {
  std::vector<std::string> lines;
  MidiInputRouter router([&](const std::string& l) { lines.push_back(l); });
  const std::vector<unsigned char> note = {0x90, 60, 100}, pc = {0xC0, 5}, clock = {0xF8};
  const std::vector<unsigned char> sysex = {0xF0, 0x43, 0x10, 0x24, 0x00, 0xF7};
  std::vector<unsigned char> long512(512, 0), long600(600, 0);
  long512.front() = long600.front() = 0xF0;
  router.OnMessage(note.data(), note.size());
  router.OnMessage(pc.data(), pc.size());
  router.OnMessage(clock.data(), clock.size());
  router.OnMessage(sysex.data(), sysex.size());
  router.OnMessage(long512.data(), long512.size());
  router.OnMessage(long600.data(), long600.size());
  router.OnMessage(nullptr, 0);

  kit::IMidiMsg m;
  ASSERT_TRUE(router.PopMidi(m));
  EXPECT_EQ(m, (kit::IMidiMsg{0, 0x90, 60, 100}));
  ASSERT_TRUE(router.PopMidi(m));
  EXPECT_EQ(m, (kit::IMidiMsg{0, 0xC0, 5, 0}));
  ASSERT_TRUE(router.PopMidi(m));
  EXPECT_EQ(m.mStatus, 0xF8);
  EXPECT_FALSE(router.PopMidi(m));
  MidiInputRouter::SysExRecord r;
  ASSERT_TRUE(router.PopSysEx(r));
  EXPECT_EQ(r.size, 6);
  EXPECT_EQ(std::vector<unsigned char>(r.data, r.data + 6), sysex);
  ASSERT_TRUE(router.PopSysEx(r));
  EXPECT_EQ(r.size, 512);
  EXPECT_FALSE(router.PopSysEx(r));
  // The 600-byte SysEx is dropped, and said so.
  EXPECT_EQ(router.DroppedLongSysEx(), 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "MidiInputCallback: dropped a 600-byte SysEx (more than 512 bytes)");
}

TEST(MidiInputRouter, DropLinesAreCappedAndClosingIgnoresEverything) {
  std::vector<std::string> lines;
  MidiInputRouter router([&](const std::string& l) { lines.push_back(l); });
  std::vector<unsigned char> big(1000, 0xF0);
  // Each message is 1000 bytes, over the 512 limit, so the counter reaches 20 while the log stops
  // at kMaxDropLines. The last line announces the silence, so the number of lines is not taken for
  // the number of drops.
  for (int i = 0; i < 20; ++i) router.OnMessage(big.data(), big.size());
  EXPECT_EQ(router.DroppedLongSysEx(), 20);
  ASSERT_EQ(lines.size(), static_cast<size_t>(MidiInputRouter::kMaxDropLines));
  EXPECT_NE(lines.back().find("further drops are not logged"), std::string::npos);
  router.SetClosing();
  const unsigned char note[] = {0x90, 60, 100};
  router.OnMessage(note, 3);
  kit::IMidiMsg m;
  EXPECT_FALSE(router.PopMidi(m));
}

// A main loop asleep at its slowest pace is woken by the next message, once
// per arming, whatever the message; every message counts as received.
TEST(MidiInputRouter, AnArmedWakeRunsOnceForTheNextMessageAndClosingWakesNothing) {
  MidiInputRouter router{[](const std::string&) {}};
  int wakes = 0;
  router.SetWake([&] { ++wakes; });
  const unsigned char note[] = {0x90, 60, 100};
  const unsigned char sysex[] = {0xF0, 0x43, 0x10, 0xF7};
  router.OnMessage(note, 3);
  EXPECT_EQ(wakes, 0) << "not armed";
  struct Step {
    bool arm;
    const unsigned char* bytes;
    size_t size;
    int wakes;
    uint64_t received;
  };
  // The wakes and received values are running totals, so the order of the steps matters. The note
  // sent before the table already counts as received, which is why the first step expects 2. The
  // empty message adds to neither total and leaves the wake armed, so the last step wakes without
  // arming.
  const Step steps[] = {
      {true, note, 3, 1, 2},     // armed: the next message wakes
      {false, note, 3, 1, 3},    // not again until armed again
      {true, sysex, 4, 2, 4},    // a SysEx wakes too
      {true, nullptr, 0, 2, 4},  // no message, no wake: still armed
      {false, note, 3, 3, 5},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    if (steps[i].arm) router.ArmWake();
    router.OnMessage(steps[i].bytes, steps[i].size);
    EXPECT_EQ(wakes, steps[i].wakes);
    EXPECT_EQ(router.Received(), steps[i].received);
  }
  router.ArmWake();
  router.SetClosing();
  router.OnMessage(note, 3);
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(router.Received(), 5u);
}

// A test that needs other ports or a failing system from the start sets up the bus before Make(),
// because Make() already creates and probes. The callbacks capture the fixture, so a MidiDevices
// must not outlive it; the tests hold it in a local variable.
class MidiDevicesTest : public ::testing::Test {
 protected:
  MidiDevicesTest() {
    bus.inputs = {"Keys", "Pads", "Drums"};
    bus.outputs = {"Synth Out", "TX81Z"};
  }
  std::unique_ptr<MidiDevices> Make() {
    auto d = std::make_unique<MidiDevices>(bus, router, settings, [this] { ++saves; },
                                           [this](const std::string& l) { lines.push_back(l); });
    d->InitMidi();
    d->ProbeMidiIO();
    return d;
  }
  bool Logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

  FakeAppMidi bus;
  MidiInputRouter router{[](const std::string&) {}};
  HostSettings settings;
  int saves = 0;
  std::vector<std::string> lines;
};

TEST_F(MidiDevicesTest, NameListsAndPortNumbers) {
  auto d = Make();
  EXPECT_EQ(d->InputNames(), (std::vector<std::string>{"off", "all inputs (merged)", "Keys", "Pads", "Drums"}));
  EXPECT_EQ(d->OutputNames(), (std::vector<std::string>{"off", "Synth Out", "TX81Z"}));
  EXPECT_TRUE(Logged("ProbeMidiIO: in[1] = 'Pads'"));
  EXPECT_TRUE(Logged("ProbeMidiIO: out[1] = 'TX81Z'"));
  // Port numbers count from 1, with 0 for "off". They differ from positions in InputNames(), where
  // the merged entry moves Drums to 4, and from the log, which counts from 0. Names match exactly:
  // another case gives -1.
  EXPECT_EQ(d->GetMIDIPortNumber(MidiDevices::kInput, "off"), 0);
  EXPECT_EQ(d->GetMIDIPortNumber(MidiDevices::kInput, "Drums"), 3);
  EXPECT_EQ(d->GetMIDIPortNumber(MidiDevices::kOutput, "TX81Z"), 2);
  EXPECT_EQ(d->GetMIDIPortNumber(MidiDevices::kOutput, "tx81z"), -1);
}

TEST_F(MidiDevicesTest, TwoNamesOneUnpluggedOpensTheOther) {
  auto d = Make();
  EXPECT_TRUE(d->SelectMIDIDevice(MidiDevices::kInput, "Gone\tPads"));
  EXPECT_EQ(d->MergedInputNames(), std::vector<std::string>{"Pads"});
  EXPECT_TRUE(Logged("SelectMIDIInputs: 'Gone' not found (skipped)"));
  EXPECT_TRUE(Logged("SelectMIDIInputs: opened 'Pads' (port 1)"));
  EXPECT_TRUE(Logged("SelectMIDIInputs: 1/2 ports open"));
}

TEST_F(MidiDevicesTest, SelectionDiffsCloseOnlyWhatWasDropped) {
  auto d = Make();
  d->SelectMIDIInputs({"Keys", "Pads", "Drums"}, nullptr);
  ASSERT_EQ(bus.opens, 3);
  lines.clear();
  std::vector<std::string> opened;
  // The second argument receives every requested port that is open, including those kept from
  // before, so it holds two names although this call opened none.
  d->SelectMIDIInputs({"Keys", "Drums"}, &opened);
  EXPECT_EQ(opened, (std::vector<std::string>{"Keys", "Drums"}));
  EXPECT_EQ(bus.opens, 3);  // nothing reopened
  EXPECT_EQ(bus.OpenInputs(), (std::vector<std::string>{"Drums", "Keys"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"SelectMIDIInputs: closed 'Pads'", "SelectMIDIInputs: 2/2 ports open"}));
}

TEST_F(MidiDevicesTest, MergedInputsReachTheRouter) {
  auto d = Make();
  ASSERT_TRUE(d->SelectMIDIDevice(MidiDevices::kInput, "all inputs (merged)"));
  bus.Deliver("Keys", {0x90, 60, 1});
  bus.Deliver("Drums", {0x99, 36, 2});
  kit::IMidiMsg m;
  ASSERT_TRUE(router.PopMidi(m));
  EXPECT_EQ(m.mData2, 1);
  ASSERT_TRUE(router.PopMidi(m));
  EXPECT_EQ(m.mData2, 2);
  d->Close();  // closing: nothing more reaches the plug-in
  bus.Deliver("Keys", {0x90, 61, 3});
  EXPECT_FALSE(router.PopMidi(m));
}

// A controller unplugged and plugged in again, and a ticked one that was
// missing at start, are opened when they appear; the others stay as they are.
TEST_F(MidiDevicesTest, TickedInputsThatComeBackAreReopened) {
  settings.midiInput = "Keys\tPads\tLater";
  auto d = Make();
  d->SelectMIDIDevice(MidiDevices::kInput, settings.midiInput);
  ASSERT_EQ(d->MergedInputNames(), (std::vector<std::string>{"Keys", "Pads"}));
  d->ReopenReturnedInputs();
  ASSERT_EQ(bus.opens, 2);

  // Pads is unplugged: its connection goes with it.
  bus.inputs = {"Keys", "Drums"};
  bus.connected.erase("Pads");
  d->ReopenReturnedInputs();
  EXPECT_EQ(bus.opens, 2);
  // ... and comes back at another position, with a ticked port that was missing.
  bus.inputs = {"Keys", "Drums", "Later", "Pads"};
  d->ReopenReturnedInputs();
  EXPECT_EQ(bus.opens, 4);
  EXPECT_EQ(bus.OpenInputs(), (std::vector<std::string>{"Keys", "Later", "Pads"}));  // Drums is not ticked
  EXPECT_TRUE(Logged("MidiInputs: 'Pads' is back, reopening it"));
  bus.Deliver("Pads", {0x90, 60, 7});
  kit::IMidiMsg m;
  ASSERT_TRUE(router.PopMidi(m));
  EXPECT_EQ(m.mData2, 7);
  // Nothing changes while the ports stay where they are.
  d->ReopenReturnedInputs();
  EXPECT_EQ(bus.opens, 4);
  // A returning port that cannot be opened is not retried at every check.
  bus.inputs = {"Keys", "Drums", "Later"};
  bus.connected.erase("Pads");
  d->ReopenReturnedInputs();
  bus.inputs.push_back("Pads");
  bus.busy.insert("Pads");
  // Cleared because the earlier return of Pads logged the same line, which would make the count 2.
  lines.clear();
  d->ReopenReturnedInputs();
  d->ReopenReturnedInputs();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "MidiInputs: 'Pads' is back, reopening it"), 1);
}

// The program's own output (and the link's ports) would hand everything it
// sends straight back to it through MIDI thru: never among its inputs.
TEST_F(MidiDevicesTest, TheProgramsOwnPortsAreNeverInputs) {
  // Two of the kept names sit close to the excluded ones: "MIDI In" stays, and "MIDI Outboard"
  // begins with the same letters as "MIDI Out", so a plain prefix test would wrongly hide it. The
  // numbered "-01" form still has to be excluded.
  bus.inputs = {"Keys", "Quorvane MIDI Out:out", "Quorvane MIDI Out-01:out", "Quorvane Link Out:out 130:0",
                "Quorvane Link In:in", "Quorvane MIDI In:in", "Quorvane MIDI Outboard:x"};
  auto d = Make();
  EXPECT_EQ(d->InputNames(), (std::vector<std::string>{"off", "all inputs (merged)", "Keys", "Quorvane MIDI In:in",
                                                        "Quorvane MIDI Outboard:x"}));
  ASSERT_TRUE(d->SelectMIDIDevice(MidiDevices::kInput, "all inputs (merged)"));
  EXPECT_EQ(d->MergedInputNames(), (std::vector<std::string>{"Keys", "Quorvane MIDI In:in", "Quorvane MIDI Outboard:x"}));
}

TEST_F(MidiDevicesTest, AllInputsWithoutPortsAnswersTrueAndKeepsTheSetting) {
  bus.inputs.clear();
  auto d = Make();
  settings.midiInput = kAllMidiInputs;
  // Having no ports counts as success for the merged choice, so the setting is left alone and
  // nothing is saved. In the next test ports exist but all fail to open, and there the choice is
  // lost.
  EXPECT_TRUE(d->SelectMIDIDevice(MidiDevices::kInput, kAllMidiInputs));
  EXPECT_EQ(settings.midiInput, kAllMidiInputs);
  EXPECT_EQ(saves, 0);
}

TEST_F(MidiDevicesTest, AllInputsAllBusyFallsBackToOff) {
  bus.busy = {"Keys", "Pads", "Drums"};
  auto d = Make();
  settings.midiInput = kAllMidiInputs;
  EXPECT_FALSE(d->SelectMIDIDevice(MidiDevices::kInput, kAllMidiInputs));
  EXPECT_EQ(settings.midiInput, "off");
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(Logged("SelectMIDIInputs: 'Keys' FAILED: port busy (skipped)"));
}

TEST_F(MidiDevicesTest, OutputSelection) {
  auto d = Make();
  EXPECT_TRUE(d->SelectMIDIDevice(MidiDevices::kOutput, "TX81Z"));
  EXPECT_EQ(bus.openOutput, "TX81Z");
  EXPECT_TRUE(Logged("SelectMIDIDevice[out]: opened 'TX81Z' (port 1)"));
  // A name that no longer exists becomes "off", is saved, and the port closes.
  settings.midiOutput = "Unplugged";
  EXPECT_TRUE(d->SelectMIDIDevice(MidiDevices::kOutput, "Unplugged"));
  EXPECT_EQ(settings.midiOutput, "off");
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(bus.openOutput, "");
  // A port held elsewhere: false, "off", saved.
  bus.busy = {"Synth Out"};
  settings.midiOutput = "Synth Out";
  EXPECT_FALSE(d->SelectMIDIDevice(MidiDevices::kOutput, "Synth Out"));
  EXPECT_EQ(settings.midiOutput, "off");
  EXPECT_EQ(saves, 2);
  EXPECT_TRUE(Logged("SelectMIDIDevice[out]: FAILED to open 'Synth Out': port busy \xE2\x80\x94 falling back to off"));
}

TEST_F(MidiDevicesTest, NoMidiSystem) {
  // This must be set before Make(), which creates the MIDI system. The merged choice answers false
  // here, unlike with a working system that merely has no ports.
  bus.failCreate = true;
  auto d = Make();
  EXPECT_FALSE(d->HasMainInput());
  EXPECT_TRUE(Logged("InitMidi: RtMidiIn creation FAILED: no sequencer"));
  EXPECT_TRUE(Logged("ProbeMidiIO: skipped (midi in=0 out=0)"));
  EXPECT_FALSE(d->SelectMIDIDevice(MidiDevices::kInput, kAllMidiInputs));
}

}  // namespace
}  // namespace qrvn::app
