// SysEx messages out of a stream of MIDI bytes, whatever the stream comes in:
// a raw file, the packets of a Standard MIDI File's SysEx events, or the
// chunks a MIDI port delivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrvn {

// F0 opens a message and F7 closes it. MIDI lets a real-time byte (F8..FF:
// clock, active sensing, ...) stand anywhere, inside a SysEx message too, as
// dumps recorded from a cable carry them: such bytes are left out of the
// message. Any other status byte ends an open message unfinished (it is
// dropped) and is looked at again outside one, so an F0 opens the next.
class SysExFramer {
 public:
  // An open message that grows past maxSize bytes is dropped (counted in
  // Oversized) and the bytes up to its F7 are skipped.
  explicit SysExFramer(std::size_t maxSize = static_cast<std::size_t>(-1)) : mMaxSize(maxSize) {}

  static bool IsRealTime(uint8_t b) { return b >= 0xF8; }

  // Feeds bytes; calls visit(message, size) for each complete message (F0 ..
  // F7), pointing into the fed bytes when the whole message lies there
  // without a real-time byte, else into the framer's buffer. The pointer is
  // valid during the call only. Returns false as soon as visit returned
  // false (the rest of the bytes is not looked at). With more false the bytes
  // end the stream: a message still open is dropped, not kept for the next feed.
  template <typename Visit>
  bool Feed(const uint8_t* bytes, std::size_t size, Visit&& visit, bool more = true) {
    std::size_t i = 0;
    while (i < size) {
      const uint8_t b = bytes[i];
      if (mState == State::Idle) {
        if (b == 0xF0) {
          mState = State::InPlace;
          mStart = i;
        }
        ++i;
        continue;
      }
      if (b < 0x80 || IsRealTime(b)) {
        if (IsRealTime(b) && mState == State::InPlace) {
          // The message stops being one run of the fed bytes: copy what came so far.
          mBuffer.assign(bytes + mStart, bytes + i);
          mState = State::Buffered;
        } else if (mState == State::Buffered && b < 0x80) {
          mBuffer.push_back(b);
        }
        ++i;
        if (mState != State::Skipping && MessageSize(i) > mMaxSize) {
          ++mOversized;
          mBuffer.clear();
          mState = State::Skipping;
        }
        continue;
      }
      if (b == 0xF7) {
        ++i;
        const State was = mState;
        mState = State::Idle;
        if (was == State::InPlace) {
          if (!visit(bytes + mStart, i - mStart)) return false;
        } else if (was == State::Buffered) {
          mBuffer.push_back(0xF7);
          const bool go = visit(mBuffer.data(), mBuffer.size());
          mBuffer.clear();
          if (!go) return false;
        }
        continue;
      }
      // Another status byte: the open message ends unfinished; this byte is
      // looked at again outside it.
      Reset();
    }
    // A message still open at the end of the fed bytes continues with the next feed.
    if (!more) {
      Reset();
    } else if (mState == State::InPlace) {
      mBuffer.assign(bytes + mStart, bytes + size);
      mState = State::Buffered;
    }
    return true;
  }

  // True while a message is open (its F7 has not come yet).
  bool Open() const { return mState != State::Idle; }
  // Drops an open message.
  void Reset() {
    mState = State::Idle;
    mBuffer.clear();
  }
  // Bytes of the open message kept so far (0 when none is open or it is being skipped).
  std::size_t OpenSize() const { return mState == State::Buffered ? mBuffer.size() : 0; }
  // How many messages were dropped for growing past the limit.
  int64_t Oversized() const { return mOversized; }

 private:
  enum class State { Idle, InPlace, Buffered, Skipping };

  std::size_t MessageSize(std::size_t fedEnd) const {
    if (mState == State::InPlace) return fedEnd - mStart;
    return mBuffer.size();
  }

  std::size_t mMaxSize;
  State mState = State::Idle;
  std::size_t mStart = 0;  // where an InPlace message starts in the bytes being fed
  std::vector<uint8_t> mBuffer;
  int64_t mOversized = 0;
};

}  // namespace qrvn
