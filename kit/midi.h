#pragma once
// Short MIDI messages and SysEx records as the kit hands them to a plug-in.
#include <cstdint>

namespace qrvn::kit {

struct IMidiMsg {
  // High nibble of the status byte for channel messages.
  enum EStatusMsg : uint8_t {
    kNone = 0,
    kNoteOff = 8,
    kNoteOn = 9,
    kPolyAftertouch = 10,
    kControlChange = 11,
    kProgramChange = 12,
    kChannelAftertouch = 13,
    kPitchWheel = 14,
  };

  int mOffset = 0;  // sample offset within the current block
  uint8_t mStatus = 0;
  uint8_t mData1 = 0;
  uint8_t mData2 = 0;

  constexpr IMidiMsg() = default;
  constexpr IMidiMsg(int offset, uint8_t status, uint8_t data1, uint8_t data2)
      : mOffset(offset), mStatus(status), mData1(data1), mData2(data2) {}

  constexpr int Channel() const { return mStatus & 0x0F; }
  // The channel message kind, kNone for system messages and data bytes.
  constexpr EStatusMsg StatusMsg() const {
    const unsigned hi = mStatus >> 4;
    return (hi >= 8 && hi <= 14) ? static_cast<EStatusMsg>(hi) : kNone;
  }
  constexpr int NoteNumber() const { return mData1; }
  constexpr int Velocity() const { return mData2; }
  constexpr double ControlChange() const { return mData2 / 127.0; }
  // Pitch wheel position -1..1 (8192 is the centre).
  constexpr double PitchWheel() const { return ((mData2 * 128 + mData1) - 8192) / 8192.0; }

  friend constexpr bool operator==(const IMidiMsg&, const IMidiMsg&) = default;
};

// A SysEx message; the data is borrowed, never owned.
struct ISysEx {
  int mOffset = 0;
  const uint8_t* mData = nullptr;
  int mSize = 0;

  constexpr ISysEx() = default;
  constexpr ISysEx(int offset, const uint8_t* data, int size) : mOffset(offset), mData(data), mSize(size) {}
};

}  // namespace qrvn::kit
