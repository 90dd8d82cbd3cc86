/*
 * Drives the link's MIDI input and output over a fake bus and checks open state, published port
 * names and log text. The fixture has the same name as the class under test, so the tests reach
 * that class as Io. Rules shared by input and output run in a loop over Directions(), which puts
 * both behind one set of functions. The bus lives for a whole test, so a fault or port list set in
 * one round stays until it is put back. TakeLog returns only lines added since its last call;
 * calls that ignore the result mark where the checked stretch begins.
 */
#include "plugin/link/midi_port_io.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake_midi_backend.h"
#include "platform/logger.h"

#include "common/temp_log_folder.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using platform::FakeMidiBus;
using platform::FakeMidiFault;
using platform::FakeMidiOp;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using Io = ::qrvn::MidiPortIo;

// Runs every test on a fake MIDI bus and with the log in a fresh folder, so
// the log lines each test caused can be read back exactly.
class MidiPortIo : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetMidiBackend(&bus);
    // Both directions get the same list, so an index means the same port for either one: 'TX81Z 2'
    // is port 1, counted from zero.
    bus.SetInputPorts({"Midi Through 0", "TX81Z 2", "USB MIDI 10"});
    bus.SetOutputPorts({"Midi Through 0", "TX81Z 2", "USB MIDI 10"});
  }
  // Runs before the fixture's members are destroyed, so the backend never points at a bus that is
  // already gone.
  void TearDown() override { platform::SetMidiBackend(nullptr); }

  // Log lines written since the last call, without time stamps and without
  // the logger's own opening line.
  Lines TakeLog() {
    // The whole file is read again on every call. seen_ counts the lines kept, not the raw ones,
    // so the skipped opening line does not shift the position.
    std::ifstream in(log_.LogPath(), std::ios::binary);
    Lines all;
    std::string line;
    while (std::getline(in, line)) {
      // The stamp takes up the first 15 characters. It has to go before the next test, which looks
      // for the opening line's text at position 0.
      if (line.size() >= 15) line = line.substr(15);
      if (line.rfind("===== Quorvane logger opened", 0) == 0) continue;
      all.push_back(line);
    }
    // Should the file hold fewer lines than were seen before, the start is clamped to the end and
    // the result is empty; without the clamp the iterator would run past the end.
    Lines fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
  }

  testing::TempLogFolder log_{"qrvn-midiports"};
  FakeMidiBus bus;
  std::size_t seen_ = 0;
};

// The two directions behind one face, so each rule is checked for both.
struct Direction {
  const char* tag;
  const char* library;
  // The bus operations belonging to this direction, so that a test can make just one of them fail.
  FakeMidiOp create, count, name, open, close;
  std::function<bool(Io&, const std::string&)> openPort;
  std::function<void(Io&)> closePort;
  std::function<bool(const Io&)> isOpen;
  std::function<std::string(const Io&)> ioName;
  // The name published for the whole process, which another instance can change; ioName is the
  // instance's own.
  std::function<std::string()> linkName;
  std::function<std::vector<std::string>(Io&)> list;
};

const std::vector<Direction>& Directions() {
  // Built on the first call and returned by reference, input first.
  // FailedCreationLeavesThatSideInert relies on both: it tells the entries apart by address and
  // picks the other one by index.
  static const std::vector<Direction> directions = {
      {"in", "RtMidiIn", FakeMidiOp::kCreateIn, FakeMidiOp::kInCount, FakeMidiOp::kInName, FakeMidiOp::kInOpen,
       FakeMidiOp::kInClose, [](Io& io, const std::string& n) { return io.OpenIn(n); },
       [](Io& io) { io.CloseIn(); }, [](const Io& io) { return io.IsInOpen(); },
       [](const Io& io) { return io.InName(); }, [] { return LinkInPortName(); },
       [](Io& io) { return io.ListInputs(); }},
      {"out", "RtMidiOut", FakeMidiOp::kCreateOut, FakeMidiOp::kOutCount, FakeMidiOp::kOutName,
       FakeMidiOp::kOutOpen, FakeMidiOp::kOutClose,
       [](Io& io, const std::string& n) { return io.OpenOut(n); }, [](Io& io) { io.CloseOut(); },
       [](const Io& io) { return io.IsOutOpen(); }, [](const Io& io) { return io.OutName(); },
       [] { return LinkOutPortName(); }, [](Io& io) { return io.ListOutputs(); }},
  };
  return directions;
}

std::string Prefix(const Direction& d) { return std::string("MidiPortIo[") + d.tag + "]: "; }

TEST_F(MidiPortIo, BaseNameTable) {
  struct Case {
    const char* name;
    const char* base;
  };
  // One space followed by digits is cut from the end, and only once, so "A 1 2" gives "A 1" and "
  // 7" gives an empty name. In the ALSA form the cut part is a space, digits, a colon and digits;
  // if either number is missing or anything follows, the name stays whole.
  const Case cases[] = {
      {"TX81Z 2", "TX81Z"},       {"USB MIDI 10", "USB MIDI"}, {"MIDIOUT2 (TX81Z)", "MIDIOUT2 (TX81Z)"},
      {"Port A", "Port A"},       {"Port 1 ", "Port 1 "},      {"TX81Z", "TX81Z"},
      {"", ""},                   {" 7", ""},                  {"A 1 2", "A 1"},
      {"Dev 2x", "Dev 2x"},       {"Dev -2", "Dev -2"},        {"Dev\t2", "Dev\t2"},
      // The ALSA sequencer's "client:port client-number:port-number".
      {"TX81Z:TX81Z MIDI 1 20:0", "TX81Z:TX81Z MIDI 1"},
      {"UM-ONE:UM-ONE MIDI 1 128:0", "UM-ONE:UM-ONE MIDI 1"},
      {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
      {"A:B 20:", "A:B 20:"},     {"A:B :0", "A:B :0"},        {"A:B 2:0x", "A:B 2:0x"},
      {"A:B 2:0:1", "A:B 2:0:1"}, {"A:B 20:0 ", "A:B 20:0 "},
  };
  for (const Case& c : cases) EXPECT_EQ(PortBaseName(c.name), c.base) << c.name;
}

TEST_F(MidiPortIo, CreatesBothSidesAsTheLinkNeedsThem) {
  Io io;
  EXPECT_EQ(bus.LastClientName(), "Quorvane");
  EXPECT_EQ(bus.LastQueueSize(), 100u);
  // The flags are in the order SysEx, timing, active sensing: SysEx is let through and the other
  // two are ignored.
  EXPECT_EQ(bus.LastIgnoreTypes(), (std::vector<bool>{false, true, true}));
  EXPECT_EQ(bus.LiveInputs(), 1);
  EXPECT_EQ(bus.LiveOutputs(), 1);
  EXPECT_FALSE(io.IsInOpen());
  EXPECT_FALSE(io.IsOutOpen());
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(MidiPortIo, FailedCreationLeavesThatSideInert) {
  for (const Direction& d : Directions()) {
    for (bool unknown : {false, true}) {
      SCOPED_TRACE(std::string(d.tag) + (unknown ? " unknown" : " error"));
      // Set before Io is constructed, because the constructor is what creates both sides.
      bus.SetFault(d.create, unknown ? FakeMidiFault::kUnknown : FakeMidiFault::kError, "ALSA sequencer missing");
      {
        Io io;
        const std::string created = std::string("MidiPortIo: ") + d.library + " creation FAILED";
        EXPECT_EQ(TakeLog(), Lines{unknown ? created + " (unknown exception)" : created + ": ALSA sequencer missing"});
        EXPECT_FALSE(d.openPort(io, "TX81Z 2"));
        EXPECT_EQ(TakeLog(), Lines{Prefix(d) + "open 'TX81Z 2' skipped (" + d.library + " unavailable)"});
        EXPECT_FALSE(d.isOpen(io));
        EXPECT_TRUE(d.list(io).empty());
        d.closePort(io);
        // The other side still works.
        const Direction& other = &d == &Directions()[0] ? Directions()[1] : Directions()[0];
        EXPECT_TRUE(other.openPort(io, "TX81Z 2"));
        EXPECT_EQ(bus.OpenConnections(), 1);
        const Bytes note = {0x90, 60, 100};
        // Send can succeed only in the round where the input failed and the working side is the
        // output. One operand is a std::string so that the text is compared and not two pointers.
        EXPECT_EQ(io.Send(note.data(), 3), other.tag == std::string("out"));
        Bytes message = {1};
        EXPECT_FALSE(io.Poll(message));
        EXPECT_TRUE(message.empty());
      }
      // Drops the line the other side logged when io was destroyed and closed its port, so the
      // next round starts with nothing pending.
      TakeLog();
      bus.SetFault(d.create, FakeMidiFault::kNone);
    }
  }
}

TEST_F(MidiPortIo, OpensByExactNameAndPublishesIt) {
  for (const Direction& d : Directions()) {
    SCOPED_TRACE(d.tag);
    TakeLog();
    Io io;
    EXPECT_TRUE(d.openPort(io, "TX81Z 2"));
    EXPECT_TRUE(d.isOpen(io));
    EXPECT_EQ(d.ioName(io), "TX81Z 2");
    EXPECT_EQ(d.linkName(), "TX81Z 2");
    EXPECT_EQ(TakeLog(), Lines{Prefix(d) + "opened 'TX81Z 2' (port 1)"});
    d.closePort(io);
    EXPECT_FALSE(d.isOpen(io));
    EXPECT_EQ(d.ioName(io), "");
    EXPECT_EQ(d.linkName(), "");
    EXPECT_EQ(TakeLog(), Lines{Prefix(d) + "closed 'TX81Z 2'"});
  }
}

// The library opens a port by its number at that moment; a device that comes
// or goes between the listing and the opening shifts the numbers under it.
// Such an open is taken back and the port found again, so the link never
// ends up talking to the neighbouring device.
TEST_F(MidiPortIo, PortListChangingWhileOpeningStillOpensTheNamedPort) {
  const Lines before = {"Midi Through 0", "TX81Z 2", "USB MIDI 10"};
  struct Case {
    const char* what;
    Lines during;
    int index;  // where the port is found then
  };
  // 'TX81Z 2' is number 1 in the list the search reads. By the time of the open, number 1 is 'Midi
  // Through 0' in the first case and 'USB MIDI 10' in the second, and in the third it does not
  // exist.
  const Case cases[] = {
      {"a port came ahead of it", {"New 1", "Midi Through 0", "TX81Z 2", "USB MIDI 10"}, 2},
      {"a port ahead of it left", {"TX81Z 2", "USB MIDI 10"}, 0},
      {"its number is gone", {"TX81Z 2"}, 0},
  };
  for (const Direction& d : Directions()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(d.tag) + ": " + c.what);
      bus.SetInputPorts(before);
      bus.SetOutputPorts(before);
      TakeLog();
      Io io;
      bus.ChangePortsOnNextOpen(c.during, c.during);
      ASSERT_TRUE(d.openPort(io, "TX81Z 2"));
      EXPECT_EQ(d.ioName(io), "TX81Z 2");
      EXPECT_EQ(d.linkName(), "TX81Z 2");
      const Bytes note = {0x90, 60, 100};
      if (d.tag == std::string("out")) {
        // The bus keeps what earlier cases sent, so the counts are taken before the send and only
        // the difference is checked.
        std::vector<size_t> sent;
        for (const std::string& port : c.during) sent.push_back(bus.Sent(port).size());
        ASSERT_TRUE(io.Send(note.data(), note.size()));
        for (size_t i = 0; i < c.during.size(); ++i) {
          EXPECT_EQ(bus.Sent(c.during[i]).size() - sent[i], c.during[i] == "TX81Z 2" ? 1u : 0u) << c.during[i];
        }
      } else {
        // Every port gets the same note, so a second message from Poll would mean that a neighbour
        // is connected as well.
        for (const std::string& other : c.during) bus.Deliver(other, note);
        Bytes message;
        ASSERT_TRUE(io.Poll(message));
        EXPECT_FALSE(io.Poll(message)) << "only the named port's traffic arrives";
      }
      // The connection made to the wrong port must have been closed again, which leaves just the
      // right one.
      EXPECT_EQ(bus.OpenConnections(), 1);
      const Lines log = TakeLog();
      ASSERT_FALSE(log.empty());
      // Only the last line is compared; the ones before it tell of the retry.
      EXPECT_EQ(log.back(), Prefix(d) + "opened 'TX81Z 2' (port " + std::to_string(c.index) + ")");
      d.closePort(io);
    }
    // The port itself gone: a failed open, and the port the library made
    // on its way does not count as open.
    SCOPED_TRACE(std::string(d.tag) + ": the port left");
    bus.SetInputPorts(before);
    bus.SetOutputPorts(before);
    Io io;
    // Number 1 is gone and so is the name, so the second search ends the attempt instead of
    // opening 'Midi Through 0'.
    bus.ChangePortsOnNextOpen({"Midi Through 0"}, {"Midi Through 0"});
    TakeLog();
    EXPECT_FALSE(d.openPort(io, "TX81Z 2"));
    EXPECT_FALSE(d.isOpen(io));
    EXPECT_EQ(d.linkName(), "");
    EXPECT_EQ(bus.OpenConnections(), 0);
    EXPECT_EQ(TakeLog(), (Lines{Prefix(d) + "the port list changed while opening 'TX81Z 2'; opening again",
                                Prefix(d) + "open 'TX81Z 2' FAILED (port not found)"}));
  }
}

TEST_F(MidiPortIo, RenumberedDeviceIsFoundByItsBaseName) {
  bus.SetInputPorts({"Midi Through 0", "TX81Z 3"});
  bus.SetOutputPorts({"Midi Through 0", "TX81Z 3"});
  for (const Direction& d : Directions()) {
    SCOPED_TRACE(d.tag);
    // The Io of the previous round closed its port as it was destroyed; that line is dropped here.
    TakeLog();
    Io io;
    EXPECT_TRUE(d.openPort(io, "TX81Z 2"));
    // The name that is kept and published is the one the port has now, not the one asked for.
    EXPECT_EQ(d.ioName(io), "TX81Z 3");
    EXPECT_EQ(d.linkName(), "TX81Z 3");
    EXPECT_EQ(TakeLog(), (Lines{"MidiPortIo: 'TX81Z 2' not found, matched by base name -> port 1",
                                Prefix(d) + "opened 'TX81Z 3' (port 1)"}));
  }
}

TEST_F(MidiPortIo, AmbiguousBaseNameIsNotFoundAndClosesThePreviousPort) {
  // 'MIDI 2' has the base name 'MIDI', which both 'MIDI 1' and 'MIDI 3' share. With two candidates
  // neither is chosen.
  bus.SetInputPorts({"Other", "MIDI 1", "MIDI 3"});
  bus.SetOutputPorts({"Other", "MIDI 1", "MIDI 3"});
  for (const Direction& d : Directions()) {
    SCOPED_TRACE(d.tag);
    TakeLog();
    Io io;
    ASSERT_TRUE(d.openPort(io, "Other"));
    TakeLog();
    EXPECT_FALSE(d.openPort(io, "MIDI 2"));
    EXPECT_FALSE(d.isOpen(io));
    EXPECT_EQ(d.ioName(io), "");
    EXPECT_EQ(d.linkName(), "");
    // The close comes ahead of the search, so a name that is not found still costs the port that
    // was open.
    EXPECT_EQ(TakeLog(), (Lines{Prefix(d) + "closed 'Other'", Prefix(d) + "open 'MIDI 2' FAILED (port not found)"}));
  }
}

TEST_F(MidiPortIo, FindMidiPortPrefersAnExactName) {
  struct Case {
    std::vector<std::string> ports;
    std::string name;
    int32_t index;
  };
  // An exact name wins wherever it stands. Otherwise the base name must fit exactly one port, and
  // -1 means none or several: 'TX81Z 5' gives -1 beside 'TX81Z' and 'TX81Z 2', but 1 when 'TX81Z'
  // is the only match.
  const Case cases[] = {
      {{"TX81Z", "TX81Z 2"}, "TX81Z 2", 1},
      {{"TX81Z", "TX81Z 2"}, "TX81Z", 0},
      {{"TX81Z", "TX81Z 2"}, "TX81Z 5", -1},  // two share the base name
      {{"A", "TX81Z"}, "TX81Z 5", 1},          // the bare base name counts
      {{"TX81Z 2", "TX81Z 2"}, "TX81Z 2", 0},  // first exact match
      {{"Port A"}, "Port B", -1},
      {{}, "TX81Z", -1},
      // ALSA: the device re-plugged as another client keeps its port name.
      {{"Midi Through:Midi Through Port-0 14:0", "TX81Z:TX81Z MIDI 1 24:0"}, "TX81Z:TX81Z MIDI 1 20:0", 1},
      // The ports of a two-port interface stay apart.
      {{"MIO:MIO MIDI 1 24:0", "MIO:MIO MIDI 2 24:1"}, "MIO:MIO MIDI 2 20:1", 1},
      {{"MIO:MIO MIDI 1 24:0"}, "MIO:MIO MIDI 2 20:1", -1},
  };
  for (const Case& c : cases) {
    bus.SetInputPorts(c.ports);
    auto input = bus.CreateIn("probe", 1);
    EXPECT_EQ(FindMidiPort(*input, c.name), c.index) << c.name;
  }
  bus.SetInputPorts({"TX81Z 2"});
  auto input = bus.CreateIn("probe", 1);
  // An exception from either call, of a known type or not, turns into "not found" and does not
  // reach the caller.
  for (FakeMidiOp op : {FakeMidiOp::kInCount, FakeMidiOp::kInName}) {
    bus.SetFault(op, FakeMidiFault::kError, "gone");
    EXPECT_EQ(FindMidiPort(*input, "TX81Z 2"), -1);
    bus.SetFault(op, FakeMidiFault::kUnknown);
    EXPECT_EQ(FindMidiPort(*input, "TX81Z 2"), -1);
    bus.SetFault(op, FakeMidiFault::kNone);
  }
}

TEST_F(MidiPortIo, OpeningTheOpenNameDoesNothing) {
  for (const Direction& d : Directions()) {
    SCOPED_TRACE(d.tag);
    TakeLog();
    Io io;
    ASSERT_TRUE(d.openPort(io, "TX81Z 2"));
    TakeLog();
    // Any library call would fail now: none is made.
    bus.SetFault(d.open, FakeMidiFault::kError, "must not open");
    bus.SetFault(d.close, FakeMidiFault::kError, "must not close");
    EXPECT_TRUE(d.openPort(io, "TX81Z 2"));
    EXPECT_TRUE(d.isOpen(io));
    EXPECT_EQ(d.linkName(), "TX81Z 2");
    EXPECT_TRUE(TakeLog().empty());
    bus.SetFault(d.open, FakeMidiFault::kNone);
    // Cleared while io is still alive, because its destructor is about to close the port for real.
    bus.SetFault(d.close, FakeMidiFault::kNone);
  }
}

TEST_F(MidiPortIo, EmptyNameClosesAndFails) {
  for (const Direction& d : Directions()) {
    SCOPED_TRACE(d.tag);
    TakeLog();
    Io io;
    ASSERT_TRUE(d.openPort(io, "USB MIDI 10"));
    TakeLog();
    EXPECT_FALSE(d.openPort(io, ""));
    EXPECT_FALSE(d.isOpen(io));
    EXPECT_EQ(d.linkName(), "");
    // Just the close is logged: an empty name is a request for no port, so no FAILED line follows.
    EXPECT_EQ(TakeLog(), Lines{Prefix(d) + "closed 'USB MIDI 10'"});
  }
}

TEST_F(MidiPortIo, ClosingWhatIsNotOpenLogsNothingButEmptiesTheNames) {
  for (const Direction& d : Directions()) {
    SCOPED_TRACE(d.tag);
    TakeLog();
    // Two instances share one published name per direction, while open state and ioName stay
    // separate for each.
    Io holder;
    Io other;
    ASSERT_TRUE(d.openPort(holder, "TX81Z 2"));
    TakeLog();
    // The process-wide name follows the last instance that closed.
    d.closePort(other);
    EXPECT_EQ(d.linkName(), "");
    EXPECT_TRUE(d.isOpen(holder));
    EXPECT_EQ(d.ioName(holder), "TX81Z 2");
    EXPECT_TRUE(TakeLog().empty());
    d.closePort(holder);
    TakeLog();
  }
}

TEST_F(MidiPortIo, SwitchingPortsClosesTheOldOneFirst) {
  for (const Direction& d : Directions()) {
    SCOPED_TRACE(d.tag);
    TakeLog();
    Io io;
    ASSERT_TRUE(d.openPort(io, "TX81Z 2"));
    EXPECT_TRUE(d.openPort(io, "USB MIDI 10"));
    EXPECT_EQ(d.linkName(), "USB MIDI 10");
    // The old connection is gone and not merely forgotten; the log order below shows that it was
    // closed before the new one was opened.
    EXPECT_EQ(bus.OpenConnections(), 1);
    EXPECT_EQ(TakeLog(), (Lines{Prefix(d) + "opened 'TX81Z 2' (port 1)", Prefix(d) + "closed 'TX81Z 2'",
                                Prefix(d) + "opened 'USB MIDI 10' (port 2)"}));
  }
}

TEST_F(MidiPortIo, FailedOpenIsLoggedWithTheLibraryText) {
  for (const Direction& d : Directions()) {
    for (bool unknown : {false, true}) {
      SCOPED_TRACE(std::string(d.tag) + (unknown ? " unknown" : " error"));
      Io io;
      ASSERT_TRUE(d.openPort(io, "Midi Through 0"));
      TakeLog();
      // Set after the first open has succeeded, so only the switch to 'TX81Z 2' fails.
      bus.SetFault(d.open, unknown ? FakeMidiFault::kUnknown : FakeMidiFault::kError, "device busy");
      EXPECT_FALSE(d.openPort(io, "TX81Z 2"));
      EXPECT_FALSE(d.isOpen(io));
      EXPECT_EQ(d.linkName(), "");
      const std::string failed = unknown ? Prefix(d) + "open 'TX81Z 2' FAILED (unknown exception)"
                                         : Prefix(d) +
                                               "open 'TX81Z 2' FAILED: device busy (port busy? held by "
                                               "DAW/other app?)";
      // The previous port was closed before the attempt and is not opened again, so a failed
      // switch leaves this direction without a port.
      EXPECT_EQ(TakeLog(), (Lines{Prefix(d) + "closed 'Midi Through 0'", failed}));
      bus.SetFault(d.open, FakeMidiFault::kNone);
    }
  }
}

TEST_F(MidiPortIo, OpenedNameFallsBackToTheRequestedOne) {
  for (const Direction& d : Directions()) {
    // The name query can come back empty, throw with a text or throw something unknown; all three
    // must end the same way.
    for (FakeMidiFault fault : {FakeMidiFault::kEmpty, FakeMidiFault::kError, FakeMidiFault::kUnknown}) {
      SCOPED_TRACE(d.tag);
      TakeLog();
    TakeLog();
      Io io;
      // The search reads names 0 and 1; the query after the open fails.
      bus.SetFault(d.name, fault, "lost", 2);
      // With no name to compare, the open is not taken for a shifted port list: it stands, and no
      // retry is logged.
      EXPECT_TRUE(d.openPort(io, "TX81Z 2"));
      EXPECT_EQ(d.ioName(io), "TX81Z 2");
      EXPECT_EQ(d.linkName(), "TX81Z 2");
      EXPECT_EQ(TakeLog(), Lines{Prefix(d) + "opened 'TX81Z 2' (port 1)"});
      bus.SetFault(d.name, FakeMidiFault::kNone);
      d.closePort(io);
      TakeLog();
    }
  }
}

TEST_F(MidiPortIo, FailedCloseIsLoggedAndTheNamesStillEmptied) {
  for (const Direction& d : Directions()) {
    for (bool unknown : {false, true}) {
      SCOPED_TRACE(std::string(d.tag) + (unknown ? " unknown" : " error"));
      Io io;
      ASSERT_TRUE(d.openPort(io, "TX81Z 2"));
      TakeLog();
      // The library refuses to close, yet the names must be cleared, or the link would go on
      // showing a port it has given up.
      bus.SetFault(d.close, unknown ? FakeMidiFault::kUnknown : FakeMidiFault::kError, "driver stuck");
      d.closePort(io);
      EXPECT_EQ(d.ioName(io), "");
      EXPECT_EQ(d.linkName(), "");
      EXPECT_EQ(TakeLog(), Lines{unknown ? Prefix(d) + "close 'TX81Z 2' FAILED (unknown exception, handle may leak!)"
                                         : Prefix(d) + "close 'TX81Z 2' FAILED: driver stuck (handle may leak!)"});
      bus.SetFault(d.close, FakeMidiFault::kNone);
    }
  }
}

TEST_F(MidiPortIo, ListsPortsInTheSystemsOrder) {
  for (const Direction& d : Directions()) {
    SCOPED_TRACE(d.tag);
    TakeLog();
    Io io;
    EXPECT_EQ(d.list(io), (std::vector<std::string>{"Midi Through 0", "TX81Z 2", "USB MIDI 10"}));
    for (FakeMidiOp op : {d.count, d.name}) {
      // For the name query the last argument lets one call pass, so listing breaks off after the
      // first port. The result must then be empty, not a partial list.
      bus.SetFault(op, FakeMidiFault::kError, "gone", op == d.name ? 1 : 0);
      EXPECT_TRUE(d.list(io).empty());
      bus.SetFault(op, FakeMidiFault::kUnknown);
      EXPECT_TRUE(d.list(io).empty());
      bus.SetFault(op, FakeMidiFault::kNone);
    }
    EXPECT_TRUE(TakeLog().empty());
  }
}

TEST_F(MidiPortIo, PollKeepsSysExAndDropsTimingAndActiveSensing) {
  Io io;
  // Filled beforehand to show that a Poll without a message empties the buffer and leaves no old
  // bytes behind.
  Bytes message = {0x42};
  EXPECT_FALSE(io.Poll(message));  // not open
  EXPECT_TRUE(message.empty());
  ASSERT_TRUE(io.OpenIn("TX81Z 2"));
  Bytes sysex(4104, 0x01);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  // Eight messages arrive and four come out. 0xF8, 0xFE, 0xF1 and 0xF9 are dropped, and the
  // 4104-byte SysEx arrives in one piece between its neighbours.
  const std::vector<Bytes> arriving = {
      {0xF8}, {0x90, 60, 100}, {0xFE}, {0xF1, 0x12}, sysex, {0xF9}, {0xB0, 7, 99}, {0xC0, 5},
  };
  for (const Bytes& m : arriving) bus.Deliver("TX81Z 2", m);
  bus.Deliver("USB MIDI 10", {0x90, 1, 1});  // another port's traffic
  const std::vector<Bytes> expected = {{0x90, 60, 100}, sysex, {0xB0, 7, 99}, {0xC0, 5}};
  for (const Bytes& e : expected) {
    ASSERT_TRUE(io.Poll(message));
    EXPECT_EQ(message, e);
  }
  EXPECT_FALSE(io.Poll(message));
  EXPECT_TRUE(message.empty());
}

TEST_F(MidiPortIo, InputQueueHoldsAHundredMessages) {
  Io io;
  ASSERT_TRUE(io.OpenIn("TX81Z 2"));
  for (int i = 0; i < 150; ++i) bus.Deliver("TX81Z 2", {0x90, static_cast<uint8_t>(i), 1});
  Bytes message;
  int taken = 0;
  while (io.Poll(message)) {
    // The second byte is the running number, so this shows that messages 0 to 99 were kept in
    // order and the 50 that found the queue full were lost.
    EXPECT_EQ(message[1], taken);
    ++taken;
  }
  EXPECT_EQ(taken, 100);
}

TEST_F(MidiPortIo, PollFailureIsLoggedOncePerOpening) {
  for (bool unknown : {false, true}) {
    SCOPED_TRACE(unknown ? "unknown" : "error");
    Io io;
    ASSERT_TRUE(io.OpenIn("TX81Z 2"));
    TakeLog();
    // Set after the open, so the port is open and each Poll from here on fails inside the library.
    bus.SetFault(FakeMidiOp::kInPoll, unknown ? FakeMidiFault::kUnknown : FakeMidiFault::kError, "overrun");
    const std::string line = unknown ? "MidiPortIo[in]: poll FAILED on 'TX81Z 2' (unknown exception, suppressed)"
                                     : "MidiPortIo[in]: poll FAILED on 'TX81Z 2': overrun (further errors suppressed)";
    Bytes message = {1, 2};
    EXPECT_FALSE(io.Poll(message));
    EXPECT_TRUE(message.empty());
    EXPECT_FALSE(io.Poll(message));
    EXPECT_EQ(TakeLog(), Lines{line});
    // Asking for the open port again is not a new opening.
    EXPECT_TRUE(io.OpenIn("TX81Z 2"));
    EXPECT_FALSE(io.Poll(message));
    EXPECT_TRUE(TakeLog().empty());
    // A real close and open re-arms the message, so the same failure is logged once more.
    io.CloseIn();
    ASSERT_TRUE(io.OpenIn("TX81Z 2"));
    EXPECT_FALSE(io.Poll(message));
    EXPECT_EQ(TakeLog(), (Lines{"MidiPortIo[in]: closed 'TX81Z 2'", "MidiPortIo[in]: opened 'TX81Z 2' (port 1)", line}));
    bus.SetFault(FakeMidiOp::kInPoll, FakeMidiFault::kNone);
  }
}

TEST_F(MidiPortIo, SendRefusesWhatCannotGoOut) {
  Io io;
  const Bytes note = {0x90, 60, 100};
  EXPECT_FALSE(io.Send(note.data(), 3));  // not open
  ASSERT_TRUE(io.OpenOut("TX81Z 2"));
  // The port is open now, so the null pointer or the length is the only reason left to refuse.
  EXPECT_FALSE(io.Send(nullptr, 3));
  EXPECT_FALSE(io.Send(note.data(), 0));
  EXPECT_FALSE(io.Send(note.data(), -1));
  EXPECT_TRUE(bus.Sent("TX81Z 2").empty());
  io.CloseOut();
  EXPECT_FALSE(io.Send(note.data(), 3));
  EXPECT_TRUE(bus.Sent("TX81Z 2").empty());
}

TEST_F(MidiPortIo, SendPassesAnyMessageWhole) {
  Io io;
  ASSERT_TRUE(io.OpenOut("TX81Z 2"));
  Bytes bulk(4104, 0x7F);
  bulk.front() = 0xF0;
  bulk.back() = 0xF7;
  // Lengths of one, two, three, seven and 4104 bytes, with and without SysEx framing. The
  // comparison below also fails if a message is split, merged or reordered.
  const std::vector<Bytes> messages = {{0x90, 60, 100}, {0xF0, 0x43, 0x10, 0x24, 0x07, 0x00, 0xF7}, bulk, {0xC3, 2},
                                       {0xFC}};
  for (const Bytes& m : messages) EXPECT_TRUE(io.Send(m.data(), static_cast<int>(m.size())));
  EXPECT_EQ(bus.Sent("TX81Z 2"), messages);
  EXPECT_TRUE(TakeLog().size() == 1);  // just the open
}

TEST_F(MidiPortIo, SendFailureIsLoggedOncePerOpening) {
  for (bool unknown : {false, true}) {
    SCOPED_TRACE(unknown ? "unknown" : "error");
    Io io;
    ASSERT_TRUE(io.OpenOut("TX81Z 2"));
    TakeLog();
    bus.SetFault(FakeMidiOp::kOutSend, unknown ? FakeMidiFault::kUnknown : FakeMidiFault::kError, "unplugged");
    const std::string line = unknown ? "MidiPortIo[out]: send FAILED on 'TX81Z 2' (unknown exception, suppressed)"
                                     : "MidiPortIo[out]: send FAILED on 'TX81Z 2': unplugged (further errors suppressed)";
    const Bytes note = {0x80, 60, 0};
    EXPECT_FALSE(io.Send(note.data(), 3));
    EXPECT_FALSE(io.Send(note.data(), 3));
    EXPECT_EQ(TakeLog(), Lines{line});
    io.CloseOut();
    ASSERT_TRUE(io.OpenOut("TX81Z 2"));
    EXPECT_FALSE(io.Send(note.data(), 3));
    EXPECT_EQ(TakeLog(),
              (Lines{"MidiPortIo[out]: closed 'TX81Z 2'", "MidiPortIo[out]: opened 'TX81Z 2' (port 1)", line}));
    bus.SetFault(FakeMidiOp::kOutSend, FakeMidiFault::kNone);
    // A failed send leaves the port open: once the fault is gone, the next one goes out without
    // reopening.
    EXPECT_TRUE(io.Send(note.data(), 3));
  }
}

TEST_F(MidiPortIo, DestructionClosesAndReleasesBothPorts) {
  {
    Io io;
    ASSERT_TRUE(io.OpenIn("TX81Z 2"));
    ASSERT_TRUE(io.OpenOut("USB MIDI 10"));
    EXPECT_EQ(bus.OpenConnections(), 2);
    // Drops the two opening lines, so that the log read after the scope holds only what the
    // destructor wrote.
    TakeLog();
  }
  EXPECT_EQ(bus.OpenConnections(), 0);
  // Closing alone is not enough; the library objects themselves must be released too.
  EXPECT_EQ(bus.LiveInputs(), 0);
  EXPECT_EQ(bus.LiveOutputs(), 0);
  EXPECT_EQ(LinkInPortName(), "");
  EXPECT_EQ(LinkOutPortName(), "");
  EXPECT_EQ(TakeLog(), (Lines{"MidiPortIo[in]: closed 'TX81Z 2'", "MidiPortIo[out]: closed 'USB MIDI 10'"}));
}

TEST_F(MidiPortIo, DeleteMidiInReleasesAnOwnedInput) {
  // No Io exists in this test, so the live count is this one input.
  std::unique_ptr<platform::MidiInPort> input = bus.CreateIn("host", 10);
  EXPECT_EQ(bus.LiveInputs(), 1);
  DeleteMidiIn(input);
  EXPECT_EQ(input, nullptr);
  EXPECT_EQ(bus.LiveInputs(), 0);
  DeleteMidiIn(input);  // nothing when none
}

// The host's preferences dialog may read the names from its own thread while
// the link opens and closes ports; every read sees a whole name.
TEST_F(MidiPortIo, LinkPortNamesCanBeReadFromAnotherThread) {
  Io io;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // The thread uses done and bad by reference, so it has to be joined before they go out of scope.
  std::thread reader([&] {
    while (!done.load()) {
      const std::string in = LinkInPortName();
      const std::string out = LinkOutPortName();
      // An empty name is allowed, since the reader may look between a close and the next open.
      // Anything else that is not one of the two full names counts as a torn read.
      if (!in.empty() && in != "TX81Z 2" && in != "USB MIDI 10") ++bad;
      if (!out.empty() && out != "TX81Z 2" && out != "USB MIDI 10") ++bad;
    }
  });
  for (int i = 0; i < 200; ++i) {
    // The names alternate with i, and input and output take opposite ones. After the first round
    // each call is therefore a real switch, with a close and an open, and not the shortcut for a
    // name already open.
    io.OpenIn(i % 2 ? "TX81Z 2" : "USB MIDI 10");
    io.OpenOut(i % 2 ? "USB MIDI 10" : "TX81Z 2");
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace qrvn
