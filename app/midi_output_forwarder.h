#pragma once
// Carries what the plug-in sends to its MIDI output (its MIDI thru, the
// hardware link's host route: voice dumps, requests, parameter changes) from
// the audio thread to the program's MIDI output device. The audio thread
// only copies each block's messages into a fixed ring, in the order they
// leave the plug-in; the UI timer sends them, a SysEx always whole.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/midi.h"
#include "kit/plugin_base.h"
#include "kit/spsc_ring.h"
#include "platform/midi_backend.h"

namespace qrvn::app {

// Bytes of a short message with this status byte (1 to 3).
int ShortMessageLength(uint8_t status);

class MidiOutputForwarder {
 public:
  static constexpr int kCapacity = 128;
  static constexpr int kMaxMessageSize = kit::PluginBase::kSysExOutputMaxSize;

  // Audio thread: one block's output, ordered by sample offset (a short
  // message before a SysEx at the same offset). No allocation, no lock;
  // what does not fit is counted and dropped.
  void TakeBlock(std::span<const kit::IMidiMsg> midi, std::span<const kit::PluginBase::SysExMessage> sysex);

  // UI thread: sends what is queued to out, oldest first; without an open
  // port the messages are discarded. Answers how many were sent.
  int Drain(platform::MidiOutPort* out);

  // Messages that found the ring full (since the start).
  int Dropped() const { return mDropped.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    int size = 0;
    uint8_t data[kMaxMessageSize] = {};
  };
  bool Push(const uint8_t* bytes, int size);

  kit::SpscRing<Slot> mRing{kCapacity};
  std::atomic<int> mDropped{0};
  int mDropsLogged = 0;
  bool mSendFailureLogged = false;
};

}  // namespace qrvn::app
