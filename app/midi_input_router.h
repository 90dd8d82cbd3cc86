#pragma once
// Where every opened MIDI input delivers: one mutex takes the inputs' driver
// threads one at a time into two single-producer queues that the audio
// callback empties before each block. 1 to 3 bytes are a short message, 4 to
// 512 bytes a SysEx; a longer SysEx is dropped with a log line (at most
// kMaxDropLines of them per router), as is everything while closing.
//
// Each message keeps its time, so that it sounds at its own frame of a
// block: a message read on the audio thread (the program's JACK client)
// carries its frame in the cycle and plays at that frame of the same cycle;
// a driver thread's message carries the moment it arrived and plays one
// period after it (a fixed latency, whatever moment of the period it came
// at). Frames count on the audio stream's running count that the audio
// thread gives with each device callback.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "kit/midi.h"
#include "kit/spsc_ring.h"

namespace qrvn::app {

class MidiInputRouter {
 public:
  static constexpr int kMidiQueueCapacity = 1024;
  static constexpr int kSysExQueueCapacity = 32;
  static constexpr int kMaxSysExSize = 512;
  static constexpr int kMaxDropLines = 8;

  // When a message is to sound: a frame on the stream's count, or, with
  // arrivedNs >= 0, the moment (platform::NowNs) it arrived.
  struct Stamp {
    uint64_t frame = 0;
    int64_t arrivedNs = -1;
  };
  struct SysExRecord {
    int size = 0;
    int offset = 0;  // in the block it was taken for
    Stamp stamp;
    uint8_t data[kMaxSysExSize] = {};
  };
  using LogSink = std::function<void(const std::string& line)>;

  // Without a sink the lines go to the program's log.
  explicit MidiInputRouter(LogSink log = {});

  // Any input's driver thread: the message arrived now, or at arrivedNs.
  void OnMessage(const unsigned char* bytes, size_t size);
  void OnMessageAt(const unsigned char* bytes, size_t size, int64_t arrivedNs);
  // The audio thread, when it is the only producer (the inputs of the
  // program's JACK client, read in its process callback before the cycle's
  // audio): no lock, no log line and no wake; the UI timer sees the count
  // rise at its next tick. frame: where in the cycle it was sent.
  void OnAudioThreadMessage(const unsigned char* bytes, size_t size, uint32_t frame = 0);
  // From now on every message is ignored (shutdown).
  void SetClosing() { mClosing.store(true, std::memory_order_release); }

  // The main loop, asleep at its slowest pace, is woken by the next message:
  // `wake` (set before any input opens; called on the input's thread, once
  // per ArmWake) runs when a message arrives after ArmWake.
  void SetWake(std::function<void()> wake) { mWake = std::move(wake); }
  void ArmWake() { mWakeArmed.store(true, std::memory_order_release); }
  // How many messages have arrived (any thread).
  uint64_t Received() const { return mReceived.load(std::memory_order_acquire); }

  // Audio thread. A device callback begins: its first frame on the
  // stream's running count, its length, the moment it began and the rate.
  void BeginCallback(uint64_t frame, unsigned frames, int64_t nowNs, double sampleRate);
  // The block about to be rendered; the pops below take what is due in it,
  // with its offset in the block, and leave later messages queued. Before
  // any block every message is due at once.
  void BeginBlock(uint64_t frame, int frames);
  bool PopMidi(kit::IMidiMsg& msg);
  bool PopSysEx(SysExRecord& record);

  int DroppedLongSysEx() const { return mDroppedLong.load(std::memory_order_relaxed); }

 private:
  struct TimedMidi {
    kit::IMidiMsg msg;
    Stamp stamp;
  };
  // Queues the message; false when it is too long for the SysEx queue.
  bool Route(const unsigned char* bytes, size_t size, Stamp stamp);
  // The message's offset in the current block, or -1 while it is not due.
  int DueOffset(const Stamp& stamp) const;

  std::mutex mMutex;
  std::atomic<bool> mClosing{false};
  std::atomic<int> mDroppedLong{0};
  std::atomic<uint64_t> mReceived{0};
  std::atomic<bool> mWakeArmed{false};
  std::function<void()> mWake;
  kit::SpscRing<TimedMidi> mMidi{kMidiQueueCapacity};
  kit::SpscRing<SysExRecord> mSysEx{kSysExQueueCapacity};
  LogSink mLog;
  // The audio thread's; the callback's frames are read by the JACK inputs
  // too, which run on another thread when the sound is not on JACK.
  std::atomic<uint64_t> mCallbackFrame{0};
  std::atomic<unsigned> mCallbackFrames{0};
  int64_t mCallbackNs = 0;
  double mSampleRate = 0.0;
  uint64_t mBlockFrame = 0;
  int mBlockFrames = -1;  // -1: no block yet, everything is due
};

}  // namespace qrvn::app
