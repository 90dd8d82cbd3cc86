#pragma once
// Reading a Performance with its voices back from a TX81Z. The unit answers a
// request for its Performance with voice numbers only and has no request for
// the voice of a memory slot, so the session makes the unit play each part's
// voice in turn (program change table entry 128 points at it, Program Change
// 128 selects it) and asks for its voice edit buffer. That changes the unit's
// program change setting and edit buffers, so the session restores them
// afterwards and verifies the restoration.
//
// A state machine with its own paced request queue. It knows nothing of
// ports or of the plug-in: Pump() is given the time and a sender, OnSysEx()
// every complete message from the unit. UI thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tx81z/performance_record.h"
#include "tx81z/voice_formats.h"
#include "tx81z/performance_formats.h"

namespace qrvn {

// Failure texts of a read.
inline constexpr const char* kReadNoReplyText = "The TX81Z did not return the requested dump.";
inline constexpr const char* kReadSendFailedText = "Sending to the TX81Z failed.";
inline constexpr const char* kReadInvalidText = "The TX81Z returned invalid or unexpected data.";
inline constexpr const char* kReadModeNotConfirmedText = "The TX81Z did not confirm its original Performance mode.";
inline constexpr const char* kReadCancelledText = "Performance import cancelled.";
inline constexpr const char* kReadEncodeFailedText = "The imported Performance could not be encoded.";
inline constexpr const char* kReadRestorationHint =
    " Hardware restoration could not be confirmed; check its PC setting and table entry 128.";

// The unit answers a request at once or not at all.
inline constexpr int64_t kReadReplyTimeoutMs = 6000;
// Performance memories read by a whole-bank read (PF01..PF24).
inline constexpr int32_t kReadPerformanceMemories = 24;

class HardwareReadSession {
 public:
  using Sender = std::function<bool(const std::vector<uint8_t>&)>;

  // What a request waits for; 0 expects no reply.
  enum Tag : int32_t {
    kTagNone = 0,
    kTagSystemSetup = 1,
    kTagProgramTable = 2,
    kTagEffect = 3,
    kTagOctaveTuning = 4,
    kTagFullTuning = 5,
    kTagPced = 6,
    kTagEditBuffer = 7,
    kTagPmem = 8,
    kTagPartVoice = 9,
    kTagVerifySystemSetup = 10,
    kTagVerifyProgramTable = 11,
    kTagVerifyPced = 12,
    kTagVerifyEditBuffer = 13,
  };
  enum Phase : int32_t {
    kPhaseState = 0,
    kPhaseVoices = 1,
    kPhaseRestoring = 2,
    kPhaseAwaitPerformanceMode = 3,
    kPhaseVerifying = 4,
  };

  struct Request {
    std::vector<uint8_t> bytes;
    int32_t tag = kTagNone;
    int32_t gapMs = 0;
  };
  struct Job {
    int64_t performance = 0;
    int64_t part = 0;
  };

  // Queues the requests for the unit's state (and its Performance memory when readAll).
  HardwareReadSession(int32_t channel, bool readAll, bool unitInPerformanceMode);

  void Queue(std::vector<uint8_t> bytes, int32_t tag, int32_t gapMs);
  // Sends the next request when due, gives up on an overdue reply, and moves
  // to the next phase once the queue is empty.
  void Pump(int64_t now, const Sender& sender);
  // One complete message from the unit.
  void OnSysEx(const uint8_t* bytes, int32_t size, int64_t now);
  void Advance(int64_t now);
  void RestoreEditBuffer(int64_t now);
  void RequestVerify();
  void PressSwitch(int32_t switchNumber);
  // Keeps text as the error when there is none yet; a failure while the part
  // voices are read restores the unit first, any later one gives up on the
  // restoration.
  void Fail(const std::string& text, int64_t now);
  // The page's cancel: only before the restoration has begun. False when the
  // session could not be cancelled.
  bool Cancel(int64_t now);

  int32_t channel() const { return mChannel; }
  bool readAll() const { return mReadAll; }
  bool unitInPerformanceMode() const { return mUnitInPerformanceMode; }
  int32_t phase() const { return mPhase; }
  bool finished() const { return mFinished; }
  bool awaitingReply() const { return mAwaitingReply; }
  bool restorationNeeded() const { return mRestorationNeeded; }
  bool restored() const { return mRestored; }
  bool cancelled() const { return mCancelled; }
  int32_t playPresses() const { return mPlayPresses; }
  const std::string& errorText() const { return mErrorText; }
  const std::deque<Request>& requests() const { return mRequests; }
  // The Performances read, with their part voices once phase 1 is through.
  std::vector<PerformanceRecord>& performances() { return mPerformances; }
  const std::vector<PerformanceRecord>& performances() const { return mPerformances; }

 private:
  // The reply to the awaited request was used: the next request may follow.
  void Used(int64_t now);
  // A reply of the awaited kind; false when its data is not valid.
  bool TakeReply(const uint8_t* data, int64_t now);
  // The ACED + VCED pair that answers tags 7, 9 and 13.
  bool TakeEditBuffer(const uint8_t* vced);
  void QueueSwitch(int32_t switchNumber, bool pressed, int32_t gapMs);

  int32_t mChannel = 0;
  bool mReadAll = false;
  bool mUnitInPerformanceMode = false;
  int32_t mPhase = kPhaseState;
  std::deque<Request> mRequests;
  bool mAwaitingReply = false;
  bool mFinished = false;
  bool mRestorationNeeded = false;
  bool mRestored = false;
  bool mPerformanceAnnounced = false;
  bool mCancelled = false;
  int64_t mNextSend = 0;
  int64_t mReplyDeadline = 0;
  int32_t mSavedPcSwitch = 0;
  int32_t mPlayPresses = 0;
  std::string mErrorText;
  PerformanceRecord mState{};
  std::vector<PerformanceRecord> mPerformances;
  std::vector<Job> mJobs;
  int64_t mNextJob = 0;
  std::vector<uint8_t> mReplyAced;
  std::vector<uint8_t> mSavedAced;
  std::vector<uint8_t> mSavedVced;
  std::vector<uint8_t> mSavedPced;
};

}  // namespace qrvn
