/*
 * Merges each block's short messages and SysEx by offset into one ring on the audio thread, then
 * empties that ring into the output port on the UI thread. The bytes are copied on the way in, so
 * the spans need not outlive TakeBlock. Drain also logs how far the drop count has risen since its
 * last report.
 */
#include "app/midi_output_forwarder.h"

#include <cstring>
#include <exception>

#include "platform/logger.h"

namespace qrvn::app {

// 0x93 masks to 0x90 and gives 3; system bytes all mask to 0xF0, so only the second switch on the
// whole byte can tell them apart.
int ShortMessageLength(uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 2;
    case 0xF0: break;
    default: return 3;
  }
  switch (status) {
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    default: return 1;
  }
}

bool MidiOutputForwarder::Push(const uint8_t* bytes, int size) {
  if (size <= 0 || size > kMaxMessageSize) return false;
  const bool pushed = mRing.PushWith([&](Slot& slot) {
    slot.size = size;
    std::memcpy(slot.data, bytes, static_cast<size_t>(size));
  });
  if (!pushed) mDropped.fetch_add(1, std::memory_order_relaxed);
  return pushed;
}

void MidiOutputForwarder::TakeBlock(std::span<const kit::IMidiMsg> midi,
                                    std::span<const kit::PluginBase::SysExMessage> sysex) {
  size_t m = 0, s = 0;
  while (m < midi.size() || s < sysex.size()) {
    // Once one list is used up, the other is taken without comparing, so neither index is read
    // past its end.
    const bool shortFirst = s == sysex.size() || (m < midi.size() && midi[m].mOffset <= sysex[s].offset);
    if (shortFirst) {
      const kit::IMidiMsg& msg = midi[m++];
      const uint8_t bytes[3] = {msg.mStatus, msg.mData1, msg.mData2};
      Push(bytes, ShortMessageLength(msg.mStatus));
    } else {
      const auto& data = sysex[s++].data;
      Push(data.data(), static_cast<int>(data.size()));
    }
  }
}

int MidiOutputForwarder::Drain(platform::MidiOutPort* out) {
  const bool open = out != nullptr && out->IsPortOpen();
  int sent = 0;
  while (mRing.PopWith([&](Slot& slot) {
    // Returning here still uses up the slot, so messages queued without an open port are not sent
    // late.
    if (!open) return;
    try {
      out->SendMessage(slot.data, static_cast<size_t>(slot.size));
      ++sent;
    } catch (const std::exception& e) {
      if (!mSendFailureLogged) Logger::Instance().Log("MidiOutput: send FAILED: %s", e.what());
      mSendFailureLogged = true;
    }
  })) {
  }
  const int dropped = Dropped();
  if (dropped > mDropsLogged) {
    Logger::Instance().Log("MidiOutput: %d messages dropped (the output queue was full)", dropped - mDropsLogged);
    mDropsLogged = dropped;
  }
  return sent;
}

}  // namespace qrvn::app
