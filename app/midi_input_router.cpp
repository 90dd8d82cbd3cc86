#include "app/midi_input_router.h"

#include <cstdio>
#include <cstring>

#include "plugin/logger.h"

namespace qrvn::app {

MidiInputRouter::MidiInputRouter(LogSink log) : mLog(std::move(log)) {
  if (!mLog) mLog = [](const std::string& line) { Logger::Instance().Log("%s", line.c_str()); };
}

void MidiInputRouter::OnMessage(const unsigned char* bytes, size_t size) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (size == 0 || bytes == nullptr || mClosing.load(std::memory_order_acquire)) return;
  mReceived.fetch_add(1, std::memory_order_acq_rel);
  if (mWakeArmed.load(std::memory_order_acquire) && mWakeArmed.exchange(false) && mWake) mWake();
  if (Route(bytes, size)) return;
  // Too long for the plug-in's SysEx input: dropped, and said so (capped so
  // a device streaming long dumps cannot flood the log).
  const int dropped = mDroppedLong.fetch_add(1, std::memory_order_relaxed) + 1;
  if (dropped <= kMaxDropLines) {
    char line[160];
    std::snprintf(line, sizeof line, "MidiInputCallback: dropped a %zu-byte SysEx (more than %d bytes)%s", size,
                  kMaxSysExSize, dropped == kMaxDropLines ? "; further drops are not logged" : "");
    mLog(line);
  }
}

void MidiInputRouter::OnAudioThreadMessage(const unsigned char* bytes, size_t size) {
  if (size == 0 || bytes == nullptr || mClosing.load(std::memory_order_acquire)) return;
  mReceived.fetch_add(1, std::memory_order_acq_rel);
  if (!Route(bytes, size)) mDroppedLong.fetch_add(1, std::memory_order_relaxed);
}

bool MidiInputRouter::Route(const unsigned char* bytes, size_t size) {
  if (size <= 3) {
    kit::IMidiMsg msg;
    msg.mStatus = bytes[0];
    msg.mData1 = size > 1 ? bytes[1] : 0;
    msg.mData2 = size > 2 ? bytes[2] : 0;
    mMidi.Push(msg);
    return true;
  }
  if (size <= static_cast<size_t>(kMaxSysExSize)) {
    mSysEx.PushWith([&](SysExRecord& r) {
      r.size = static_cast<int>(size);
      std::memcpy(r.data, bytes, size);
    });
    return true;
  }
  return false;
}

}  // namespace qrvn::app
