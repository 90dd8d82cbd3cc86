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
  // From now on every message is ignored (shutdown).
  void SetClosing() { mClosing.store(true, std::memory_order_release); }

  // Audio thread.
  bool PopMidi(kit::IMidiMsg& msg) { return mMidi.Pop(msg); }
  bool PopSysEx(SysExRecord& record) { return mSysEx.Pop(record); }

  int DroppedLongSysEx() const { return mDroppedLong.load(std::memory_order_relaxed); }

 private:
  std::mutex mMutex;
  std::atomic<bool> mClosing{false};
  std::atomic<int> mDroppedLong{0};
  kit::SpscRing<kit::IMidiMsg> mMidi{kMidiQueueCapacity};
  kit::SpscRing<SysExRecord> mSysEx{kSysExQueueCapacity};
  LogSink mLog;
};

}  // namespace qrvn::app
