#include "kit/midi_queue.h"

#include <algorithm>

namespace qrvn::kit {

IMidiQueue::IMidiQueue(int capacity) : mSlots(static_cast<size_t>(std::max(capacity, 1))) {}

bool IMidiQueue::Add(const IMidiMsg& msg) {
  if (mCount >= Capacity()) return false;
  int pos = mCount;
  // Shift later messages up by one; blocks are short, so a linear walk is fine.
  while (pos > 0 && mSlots[Slot(pos - 1)].mOffset > msg.mOffset) {
    mSlots[Slot(pos)] = mSlots[Slot(pos - 1)];
    --pos;
  }
  mSlots[Slot(pos)] = msg;
  ++mCount;
  return true;
}

void IMidiQueue::Remove() {
  if (mCount == 0) return;
  mFront = Slot(1);
  --mCount;
}

void IMidiQueue::Flush(int nFrames) {
  for (int i = 0; i < mCount; ++i) {
    IMidiMsg& m = mSlots[Slot(i)];
    m.mOffset = std::max(0, m.mOffset - nFrames);
  }
}

}  // namespace qrvn::kit
