#include "app/midi_input_router.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/logger.h"

namespace qrvn::app {

MidiInputRouter::MidiInputRouter(LogSink log) : mLog(std::move(log)) {
  if (!mLog) mLog = [](const std::string& line) { Logger::Instance().Log("%s", line.c_str()); };
}

void MidiInputRouter::OnMessage(const unsigned char* bytes, size_t size) {
  OnMessageAt(bytes, size, platform::NowNs());
}

void MidiInputRouter::OnMessageAt(const unsigned char* bytes, size_t size, int64_t arrivedNs) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (size == 0 || bytes == nullptr || mClosing.load(std::memory_order_acquire)) return;
  mReceived.fetch_add(1, std::memory_order_acq_rel);
  if (mWakeArmed.load(std::memory_order_acquire) && mWakeArmed.exchange(false) && mWake) mWake();
  if (Route(bytes, size, Stamp{0, arrivedNs})) return;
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

void MidiInputRouter::OnAudioThreadMessage(const unsigned char* bytes, size_t size, uint32_t frame) {
  if (size == 0 || bytes == nullptr || mClosing.load(std::memory_order_acquire)) return;
  mReceived.fetch_add(1, std::memory_order_acq_rel);
  // Read before the cycle's audio: the cycle begins where the last one ended.
  const Stamp stamp{mCallbackFrame.load(std::memory_order_relaxed) + mCallbackFrames.load(std::memory_order_relaxed) + frame,
                    -1};
  if (!Route(bytes, size, stamp)) mDroppedLong.fetch_add(1, std::memory_order_relaxed);
}

bool MidiInputRouter::Route(const unsigned char* bytes, size_t size, Stamp stamp) {
  if (size <= 3) {
    TimedMidi timed;
    timed.msg.mStatus = bytes[0];
    timed.msg.mData1 = size > 1 ? bytes[1] : 0;
    timed.msg.mData2 = size > 2 ? bytes[2] : 0;
    timed.stamp = stamp;
    mMidi.Push(timed);
    return true;
  }
  if (size <= static_cast<size_t>(kMaxSysExSize)) {
    mSysEx.PushWith([&](SysExRecord& r) {
      r.size = static_cast<int>(size);
      r.stamp = stamp;
      std::memcpy(r.data, bytes, size);
    });
    return true;
  }
  return false;
}

void MidiInputRouter::BeginCallback(uint64_t frame, unsigned frames, int64_t nowNs, double sampleRate) {
  mCallbackFrame.store(frame, std::memory_order_relaxed);
  mCallbackFrames.store(frames, std::memory_order_relaxed);
  mCallbackNs = nowNs;
  mSampleRate = sampleRate;
}

void MidiInputRouter::BeginBlock(uint64_t frame, int frames) {
  mBlockFrame = frame;
  mBlockFrames = frames;
}

int MidiInputRouter::DueOffset(const Stamp& stamp) const {
  if (mBlockFrames < 0) return 0;
  int64_t frame = static_cast<int64_t>(stamp.frame);
  if (stamp.arrivedNs >= 0) {
    // One period after it arrived: a message that came during the last
    // period plays in this callback's, as far into it as it came into that.
    const double since = static_cast<double>(mCallbackNs - stamp.arrivedNs) * mSampleRate / 1e9;
    frame = static_cast<int64_t>(mCallbackFrame.load(std::memory_order_relaxed) +
                                 mCallbackFrames.load(std::memory_order_relaxed)) -
            std::llround(since);
  }
  // One that is late (a period that was skipped, the stream started anew)
  // plays at once.
  const int64_t offset = std::max<int64_t>(frame - static_cast<int64_t>(mBlockFrame), 0);
  return offset < mBlockFrames ? static_cast<int>(offset) : -1;
}

bool MidiInputRouter::PopMidi(kit::IMidiMsg& msg) {
  return mMidi.PopIf([&](const TimedMidi& timed) {
    const int offset = DueOffset(timed.stamp);
    if (offset < 0) return false;
    msg = timed.msg;
    msg.mOffset = offset;
    return true;
  });
}

bool MidiInputRouter::PopSysEx(SysExRecord& record) {
  return mSysEx.PopIf([&](const SysExRecord& queued) {
    const int offset = DueOffset(queued.stamp);
    if (offset < 0) return false;
    record.size = queued.size;
    record.offset = offset;
    record.stamp = queued.stamp;
    std::memcpy(record.data, queued.data, static_cast<size_t>(queued.size));
    return true;
  });
}

}  // namespace qrvn::app
