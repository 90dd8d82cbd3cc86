/*
 * Checks the queue that holds a block's MIDI messages in order of sample offset. Add sorts a
 * message in, Peek and Remove take from the front, and Flush carries what is left over to the next
 * block. A full queue refuses new messages and keeps those it has.
 */
#include "kit/midi_queue.h"

#include <gtest/gtest.h>

namespace qrvn::kit {
namespace {

TEST(KitMidiQueue, KeepsOffsetOrderAndArrivalOrderWithinAnOffset) {
  IMidiQueue q;
  q.Add(IMidiMsg(30, 0x90, 60, 100));
  q.Add(IMidiMsg(5, 0x90, 61, 100));
  q.Add(IMidiMsg(30, 0x80, 60, 0));
  q.Add(IMidiMsg(17, 0xB0, 1, 64));
  // Both messages at offset 30 stay in arrival order: the note-on before the note-off, or the note
  // would hang.
  const int expected[][2] = {{5, 61}, {17, 1}, {30, 60}, {30, 60}};
  const uint8_t status[] = {0x90, 0xB0, 0x90, 0x80};
  for (int i = 0; i < 4; ++i) {
    ASSERT_FALSE(q.Empty());
    EXPECT_EQ(q.Peek().mOffset, expected[i][0]);
    EXPECT_EQ(q.Peek().mData1, expected[i][1]);
    EXPECT_EQ(q.Peek().mStatus, status[i]);
    q.Remove();
  }
  EXPECT_TRUE(q.Empty());
}

TEST(KitMidiQueue, FlushMovesWhatIsLeftIntoTheNextBlock) {
  IMidiQueue q;
  q.Add(IMidiMsg(10, 0x90, 60, 100));
  q.Add(IMidiMsg(70, 0x90, 62, 100));
  q.Remove();  // the message of this block was played
  q.Flush(64);
  ASSERT_EQ(q.ToDo(), 1);
  // 70 lies 6 samples into the block after one of 64.
  EXPECT_EQ(q.Peek().mOffset, 6);
  EXPECT_EQ(q.Peek().mData1, 62);
}

TEST(KitMidiQueue, HoldsFiveHundredTwelveAndDropsTheNext) {
  IMidiQueue q;
  EXPECT_EQ(q.Capacity(), 512);
  for (int i = 0; i < 512; ++i) EXPECT_TRUE(q.Add(IMidiMsg(i, 0x90, 60, 1)));
  EXPECT_FALSE(q.Add(IMidiMsg(0, 0x90, 99, 1)));
  EXPECT_EQ(q.ToDo(), 512);
  EXPECT_EQ(q.Peek().mData1, 60);  // the dropped one did not push in front
  // Wrapping around the ring keeps the order.
  for (int i = 0; i < 300; ++i) q.Remove();
  // The 212 messages left have offsets 300 to 511, so these 300 fill the queue again and sort
  // behind them.
  for (int i = 0; i < 300; ++i) EXPECT_TRUE(q.Add(IMidiMsg(1000 + i, 0x80, 1, 0)));
  int last = -1;
  while (!q.Empty()) {
    EXPECT_GE(q.Peek().mOffset, last);
    last = q.Peek().mOffset;
    q.Remove();
  }
}

TEST(KitMidiMsg, Helpers) {
  const IMidiMsg bend(0, 0xE3, 0x00, 0x40);
  EXPECT_EQ(bend.StatusMsg(), IMidiMsg::kPitchWheel);
  EXPECT_EQ(bend.Channel(), 3);
  EXPECT_DOUBLE_EQ(bend.PitchWheel(), 0.0);
  // The two data bytes make a 14-bit value, low seven bits first: 0x7F, 0x7F is 16383, less the
  // centre of 8192 is 8191.
  EXPECT_DOUBLE_EQ(IMidiMsg(0, 0xE0, 0x7F, 0x7F).PitchWheel(), 8191.0 / 8192.0);
  EXPECT_EQ(IMidiMsg(0, 0xF8, 0, 0).StatusMsg(), IMidiMsg::kNone);
  EXPECT_EQ(IMidiMsg(0, 0x45, 0, 0).StatusMsg(), IMidiMsg::kNone);
  EXPECT_EQ(IMidiMsg(0, 0xC1, 5, 0).StatusMsg(), IMidiMsg::kProgramChange);
}

}  // namespace
}  // namespace qrvn::kit
