#pragma once
// Block MIDI kept in sample-offset order. Storage is allocated once at
// construction; adding to a full queue drops the new message, so the audio
// thread never allocates.
#include <vector>

#include "kit/midi.h"

namespace qrvn::kit {

class IMidiQueue {
 public:
  static constexpr int kDefaultCapacity = 512;

  explicit IMidiQueue(int capacity = kDefaultCapacity);

  // Inserts after every queued message with an offset <= msg.mOffset, so
  // messages of one offset keep their arrival order. False when full.
  bool Add(const IMidiMsg& msg);
  bool Empty() const { return mCount == 0; }
  int ToDo() const { return mCount; }
  int Capacity() const { return static_cast<int>(mSlots.size()); }
  // The earliest message; only valid while !Empty().
  const IMidiMsg& Peek() const { return mSlots[mFront]; }
  void Remove();
  // End of a block of nFrames: what is left becomes due nFrames earlier
  // (never before offset 0).
  void Flush(int nFrames);
  void Clear() { mFront = 0; mCount = 0; }

 private:
  int Slot(int i) const { return (mFront + i) % static_cast<int>(mSlots.size()); }

  std::vector<IMidiMsg> mSlots;
  int mFront = 0;
  int mCount = 0;
};

}  // namespace qrvn::kit
