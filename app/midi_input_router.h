#pragma once
// Where every opened MIDI input delivers: one mutex takes the inputs' driver
// threads one at a time into two single-producer queues that the audio
// callback empties before each block. 1 to 3 bytes are a short message, 4 to
// 512 bytes a SysEx; a longer SysEx is dropped with a log line (at most
// kMaxDropLines of them per router), as is everything while closing.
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

  struct SysExRecord {
    int size = 0;
    uint8_t data[kMaxSysExSize] = {};
  };
  using LogSink = std::function<void(const std::string& line)>;

  // Without a sink the lines go to the program's log.
  explicit MidiInputRouter(LogSink log = {});

  // Any input's driver thread.
  void OnMessage(const unsigned char* bytes, size_t size);
  // The audio thread, when it is the only producer (the inputs of the
  // program's JACK client, read in its process callback): no lock, no log
  // line and no wake; the UI timer sees the count rise at its next tick.
  void OnAudioThreadMessage(const unsigned char* bytes, size_t size);
  // From now on every message is ignored (shutdown).
  void SetClosing() { mClosing.store(true, std::memory_order_release); }

  // The main loop, asleep at its slowest pace, is woken by the next message:
  // `wake` (set before any input opens; called on the input's thread, once
  // per ArmWake) runs when a message arrives after ArmWake.
  void SetWake(std::function<void()> wake) { mWake = std::move(wake); }
  void ArmWake() { mWakeArmed.store(true, std::memory_order_release); }
  // How many messages have arrived (any thread).
  uint64_t Received() const { return mReceived.load(std::memory_order_acquire); }

  // Audio thread.
  bool PopMidi(kit::IMidiMsg& msg) { return mMidi.Pop(msg); }
  bool PopSysEx(SysExRecord& record) { return mSysEx.Pop(record); }

  int DroppedLongSysEx() const { return mDroppedLong.load(std::memory_order_relaxed); }

 private:
  // Queues the message; false when it is too long for the SysEx queue.
  bool Route(const unsigned char* bytes, size_t size);

  std::mutex mMutex;
  std::atomic<bool> mClosing{false};
  std::atomic<int> mDroppedLong{0};
  std::atomic<uint64_t> mReceived{0};
  std::atomic<bool> mWakeArmed{false};
  std::function<void()> mWake;
  kit::SpscRing<kit::IMidiMsg> mMidi{kMidiQueueCapacity};
  kit::SpscRing<SysExRecord> mSysEx{kSysExQueueCapacity};
  LogSink mLog;
};

}  // namespace qrvn::app
