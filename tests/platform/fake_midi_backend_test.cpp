/*
 * Checks the fake MIDI bus: a test names its ports, creates inputs and outputs from it, and then
 * delivers or looks up messages by port name. Ports are opened by their index in the name list. An
 * input queues what arrives, and each GetMessage takes one message or gives an empty one when
 * nothing waits.
 */
#include "platform/fake_midi_backend.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qrvn::platform {
namespace {

using Bytes = std::vector<unsigned char>;

TEST(FakeMidiBus, InputsStartWithTheLibrarysIgnoreDefaults) {
  FakeMidiBus bus;
  bus.SetInputPorts({"A"});
  auto in = bus.CreateIn("client", 4);
  EXPECT_EQ(bus.LastIgnoreTypes(), (std::vector<bool>{true, true, true}));
  in->OpenPort(0, "mine");
  // Only the note message may pass. System exclusive, clock, time code and active sensing are
  // dropped by the default flags, and so is F9.
  for (const Bytes& m : std::vector<Bytes>{{0xF0, 1, 0xF7}, {0xF8}, {0xF1, 0}, {0xF9}, {0xFE}, {0x90, 1, 2}}) {
    bus.Deliver("A", m);
  }
  Bytes got;
  in->GetMessage(got);
  EXPECT_EQ(got, (Bytes{0x90, 1, 2}));
  in->GetMessage(got);
  EXPECT_TRUE(got.empty());
}

TEST(FakeMidiBus, FullQueueDropsTheNewMessage) {
  FakeMidiBus bus;
  bus.SetInputPorts({"A"});
  auto in = bus.CreateIn("client", 2);
  in->OpenPort(0, "mine");
  // With room for two, messages 0 and 1 stay and 2 is lost; the oldest is not pushed out.
  for (unsigned char i = 0; i < 3; ++i) bus.Deliver("A", {0x90, i, 1});
  Bytes got;
  in->GetMessage(got);
  EXPECT_EQ(got[1], 0);
  in->GetMessage(got);
  EXPECT_EQ(got[1], 1);
  in->GetMessage(got);
  EXPECT_TRUE(got.empty());
}

TEST(FakeMidiBus, ClosedInputsReceiveNothing) {
  FakeMidiBus bus;
  bus.SetInputPorts({"A", "B"});
  auto in = bus.CreateIn("client", 8);
  bus.Deliver("A", {0x90, 1, 1});
  in->OpenPort(1, "mine");
  // Index 1 opened B, so this goes nowhere, as did the message sent before opening.
  bus.Deliver("A", {0x90, 2, 1});
  Bytes got;
  in->GetMessage(got);
  EXPECT_TRUE(got.empty());
  bus.Deliver("B", {0x90, 3, 1});
  // The message still queued from B can no longer be read once the port is closed.
  in->ClosePort();
  in->GetMessage(got);
  EXPECT_TRUE(got.empty());
}

TEST(FakeMidiBus, RecordsSendsPerDestination) {
  FakeMidiBus bus;
  bus.SetOutputPorts({"A", "B"});
  auto out = bus.CreateOut("client");
  const Bytes m = {0xC0, 3};
  // Sending with no port open throws, unlike sending on a port connected to nothing.
  EXPECT_THROW(out->SendMessage(m.data(), m.size()), std::runtime_error);
  // A number past the list throws after the port is made, as the library
  // does: open and connected to nothing, its messages going nowhere.
  EXPECT_THROW(out->OpenPort(2, "mine"), std::runtime_error);
  EXPECT_TRUE(out->IsPortOpen());
  out->SendMessage(m.data(), m.size());
  EXPECT_TRUE(bus.Sent("A").empty() && bus.Sent("B").empty());
  out->ClosePort();
  EXPECT_EQ(bus.OpenConnections(), 0);
  out->OpenPort(1, "mine");
  EXPECT_TRUE(out->IsPortOpen());
  out->SendMessage(m.data(), m.size());
  EXPECT_EQ(bus.Sent("B"), (std::vector<Bytes>{m}));
  EXPECT_TRUE(bus.Sent("A").empty());
  EXPECT_EQ(bus.OpenConnections(), 1);
  // Destroying an output also ends its connection.
  out.reset();
  EXPECT_EQ(bus.OpenConnections(), 0);
  EXPECT_EQ(bus.LiveOutputs(), 0);
}

TEST(FakeMidiBus, FaultsSkipThenFailUntilCleared) {
  FakeMidiBus bus;
  bus.SetOutputPorts({"A", "B"});
  auto out = bus.CreateOut("client");
  // The final 1 lets one call through: the first lookup answers "A", the second throws.
  bus.SetFault(FakeMidiOp::kOutName, FakeMidiFault::kError, "boom", 1);
  EXPECT_EQ(out->PortName(0), "A");
  try {
    out->PortName(1);
    ADD_FAILURE() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  bus.SetFault(FakeMidiOp::kOutName, FakeMidiFault::kEmpty);
  EXPECT_EQ(out->PortName(1), "");
  // Throws something not derived from std::exception, which only the catch-all handler sees.
  bus.SetFault(FakeMidiOp::kOutName, FakeMidiFault::kUnknown);
  bool caughtOther = false;
  try {
    out->PortName(1);
  } catch (const std::exception&) {
  } catch (...) {
    caughtOther = true;
  }
  EXPECT_TRUE(caughtOther);
  bus.SetFault(FakeMidiOp::kOutName, FakeMidiFault::kNone);
  EXPECT_EQ(out->PortName(1), "B");
  EXPECT_EQ(out->PortName(5), "");  // a bad index names nothing, as the library does
}

}  // namespace
}  // namespace qrvn::platform
