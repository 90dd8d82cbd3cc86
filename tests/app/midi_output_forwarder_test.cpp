/*
 * Checks the path of outgoing MIDI from the audio blocks to a port. TakeBlock queues one block's
 * short messages and SysEx in offset order, and Drain later sends what is queued and returns how
 * many messages went out. The two share a ring of fixed capacity, so Drain has to keep up or new
 * messages are dropped.
 */
#include "app/midi_output_forwarder.h"

#include <gtest/gtest.h>

#include "fake_app_midi.h"

namespace qrvn::app {
namespace {

using Bytes = std::vector<unsigned char>;
using SysEx = kit::PluginBase::SysExMessage;

struct OpenOutput {
  testing::FakeAppMidi bus;
  std::unique_ptr<platform::MidiOutPort> out;
  OpenOutput() {
    bus.outputs = {"synth"};
    out = bus.CreateOut("test");
    out->OpenPort(0, "out");
  }
};

TEST(MidiOutputForwarder, ShortMessageLengthsFollowTheStatusByte) {
  const struct {
    uint8_t status;
    int length;
  } cases[] = {{0x90, 3}, {0x80, 3}, {0xB5, 3}, {0xE0, 3}, {0xC3, 2}, {0xD0, 2},
               {0xF1, 2}, {0xF2, 3}, {0xF3, 2}, {0xF6, 1}, {0xF8, 1}, {0xFE, 1}};
  for (const auto& c : cases) EXPECT_EQ(ShortMessageLength(c.status), c.length) << int(c.status);
}

TEST(MidiOutputForwarder, BlocksLeaveInOffsetOrderWithSysExWhole) {
  OpenOutput o;
  MidiOutputForwarder f;
  Bytes bulk(4104, 0x11);
  bulk.front() = 0xF0;
  bulk.back() = 0xF7;
  const std::vector<kit::IMidiMsg> midi = {kit::IMidiMsg(0, 0xC0, 5, 0), kit::IMidiMsg(10, 0x90, 60, 100),
                                           kit::IMidiMsg(40, 0x80, 60, 0)};
  const Bytes voiceChange = {0xF0, 0x43, 0x10, 0x12, 93, 15, 0xF7};
  // At offset 10 the note and the bulk dump tie, and the note leaves first. Offsets order messages
  // only within one block: the second block's message at offset 0 still follows the first block's
  // at 40.
  const std::vector<SysEx> sysex = {{10, bulk}, {20, voiceChange}};
  f.TakeBlock(midi, sysex);
  const Bytes identity = {0xF0, 0x7E, 0xF7};
  f.TakeBlock({}, std::vector<SysEx>{{0, identity}});
  EXPECT_EQ(f.Drain(o.out.get()), 6);
  const std::vector<Bytes> expected = {{0xC0, 5}, {0x90, 60, 100}, bulk, {0xF0, 0x43, 0x10, 0x12, 93, 15, 0xF7},
                                       {0x80, 60, 0}, {0xF0, 0x7E, 0xF7}};
  EXPECT_EQ(o.bus.sent, expected);
  EXPECT_EQ(f.Drain(o.out.get()), 0);  // nothing is sent twice
}

TEST(MidiOutputForwarder, AClosedOutputDiscardsAndAFullRingDrops) {
  OpenOutput o;
  MidiOutputForwarder f;
  f.TakeBlock(std::vector<kit::IMidiMsg>{kit::IMidiMsg(0, 0x90, 60, 100)}, {});
  EXPECT_EQ(f.Drain(nullptr), 0);
  o.out->ClosePort();
  f.TakeBlock(std::vector<kit::IMidiMsg>{kit::IMidiMsg(0, 0x90, 61, 100)}, {});
  EXPECT_EQ(f.Drain(o.out.get()), 0);
  o.out->OpenPort(0, "out");
  EXPECT_EQ(f.Drain(o.out.get()), 0);  // what was discarded does not come back later
  EXPECT_TRUE(o.bus.sent.empty());

  // The two discarded notes have left the ring empty and do not count as dropped, so exactly the
  // five messages beyond the capacity are lost.
  const std::vector<kit::IMidiMsg> many(MidiOutputForwarder::kCapacity + 5, kit::IMidiMsg(0, 0xF8, 0, 0));
  f.TakeBlock(many, {});
  EXPECT_EQ(f.Dropped(), 5);
  EXPECT_EQ(f.Drain(o.out.get()), MidiOutputForwarder::kCapacity);
}

}  // namespace
}  // namespace qrvn::app
