/*
 * Records a pre and a post sample stream into ring buffers for the page's scope: the samples
 * themselves, the minimum and maximum of each group of samples, cycle starts and note events. A
 * block runs BeginBlock, SetBlockFrequency, Write for each sample and EndBlock, which publishes
 * the counters so that another thread can find what was stored. Prepare sets the rate and starts
 * all counts over. ParseScopeConfig separately reads the settings the page sends.
 */
#include "editor/protocol/scope_capture.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <nlohmann/json.hpp>

#include "editor/protocol/page_messages.h"
#include "effects/page_block.h"

namespace qrvn {

namespace {
// The empty range is upside down, so the first ordinary sample replaces both ends.
constexpr float kEmptyMin = 3.4028235e38f;
constexpr float kEmptyMax = -3.4028235e38f;
}  // namespace

bool ParseScopeConfig(int32_t size, const void* bytes, ScopeConfig& config, bool& active) {
  const auto j = ParseJsonObjectPayload(size, bytes);
  if (!j) return false;
  // Works on a copy, so keys that are absent or of another type keep their present setting.
  ScopeConfig c = config;
  if (const auto it = j->find("mode"); it != j->end() && it->is_string()) {
    c.mode = it->get_ref<const std::string&>() == "env" ? 1 : 0;
  }
  if (const auto it = j->find("source"); it != j->end() && it->is_string()) {
    c.source = it->get_ref<const std::string&>() == "post" ? 1 : 0;
  }
  if (const auto it = j->find("cycles"); it != j->end() && it->is_number()) {
    // Clamped before the conversion so that a huge or odd number cannot overflow it.
    const double d = it->get<double>();
    // clamp lets NaN through, so it is caught first. 3.9 becomes 3 and 20 becomes 8.
    c.cycles = std::isnan(d) ? 1 : static_cast<int32_t>(std::clamp(d, 1.0, 8.0));
  }
  if (const auto it = j->find("envSeconds"); it != j->end() && it->is_number()) {
    const double d = it->get<double>();
    c.envSeconds = std::isnan(d) ? 0.05 : std::clamp(d, 0.05, 10.0);
  }
  config = c;
  // Unlike the settings, this is not carried over: a request without the key gives false.
  active = JsonBoolMember(*j, "active", false);
  return true;
}

void ScopeCapture::UnmapCells::operator()(void* cells) const { dsp::UnmapPageBlock(cells, bytes); }

template <typename T>
ScopeCapture::Cells<T> ScopeCapture::ZeroedCells(size_t count) {
  // Refuses at compile time a cell type that atomic_ref could handle only with a lock or at a
  // stricter alignment.
  static_assert(std::atomic_ref<T>::is_always_lock_free && alignof(T) >= std::atomic_ref<T>::required_alignment);
  void* block = dsp::MapPageBlock(count * sizeof(T), false);
  if (block == nullptr) throw std::bad_alloc();
  // The deleter carries the byte count because unmapping needs it along with the address.
  return Cells<T>(static_cast<T*>(block), UnmapCells{count * sizeof(T)});
}

ScopeCapture::ScopeCapture()
    : mSamples(ZeroedCells<float>(2 * kScopeSampleRingSize)),
      mMinRing(ZeroedCells<float>(2 * kScopeGroupRingSize)),
      mMaxRing(ZeroedCells<float>(2 * kScopeGroupRingSize)),
      mCrossings(ZeroedCells<int64_t>(kScopeCrossingRingSize)),
      mEvents(ZeroedCells<uint64_t>(kScopeEventRingSize)) {
  Prepare(48000.0);
}

void ScopeCapture::Prepare(double rate) {
  // Written as a negated comparison so that NaN also falls back to 48000.
  if (!(rate > 1000.0)) rate = 48000.0;
  mSampleRate.store(rate, std::memory_order_relaxed);
  // round() rounds halves away from zero.
  const double d = std::round(rate / 2000.0);
  // 48000 Hz gives groups of 24 samples and 44100 Hz groups of 22, about 2000 groups a second. The
  // upper bound keeps the conversion in range.
  mDecimation.store(static_cast<uint32_t>(std::max(1.0, std::min(d, 1.0e9))), std::memory_order_relaxed);

  mCounter = 0;
  mDecimatedCounter = 0;
  mGroupPhase = 0;
  mGroupMin = {kEmptyMin, kEmptyMin};
  mGroupMax = {kEmptyMax, kEmptyMax};
  mCrossingCount = 0;
  mEventCount = 0;
  mHeld.fill(0);
  mHeldCount = 0;
  mBlockActive = false;
  mBlockStart = 0;
  mPhase = 0.0;
  mPhaseStep = 0.0;
  mPublishedDecimatedCounter.store(0, std::memory_order_release);
  mPublishedCrossingCount.store(0, std::memory_order_release);
  mPublishedEventCount.store(0, std::memory_order_release);
  mPublishedCounter.store(0, std::memory_order_release);
  // Raised after the counters are zeroed, so a reader that acquires the new generation also sees
  // the reset.
  mResetGeneration.fetch_add(1, std::memory_order_acq_rel);
}

bool ScopeCapture::BeginBlock() {
  mBlockActive = mActive.load(std::memory_order_relaxed);
  mBlockStart = mCounter;
  // Cleared for each block, so SetBlockFrequency must come after this call; without it the block
  // records no cycle starts.
  mPhaseStep = 0.0;
  // Read once, so the group length stays fixed while the block is written.
  mBlockDecimation = std::max<uint32_t>(1, mDecimation.load(std::memory_order_relaxed));
  return mBlockActive;
}

void ScopeCapture::SetBlockFrequency(double hz) {
  const double rate = mSampleRate.load(std::memory_order_relaxed);
  mPhaseStep = (mBlockActive && hz > 0.0 && rate > 0.0) ? hz / rate : 0.0;
}

void ScopeCapture::Write(float pre, float post) {
  if (mPhaseStep > 0.0) {
    mPhase += mPhaseStep;
    if (mPhase >= 1.0) {
      mPhase -= std::floor(mPhase);
      // Where this cycle began, in 1/65536 sample.
      const double start = 1.0 + static_cast<double>(mCounter) - mPhase / mPhaseStep;
      // With mCounter at 100, a step of 0.01 and a phase of 0.004 left over, the cycle began at
      // 101 - 0.4 = 100.6, stored as 6592922.
      Store<int64_t>(mCrossings.get(), static_cast<size_t>(mCrossingCount & (kScopeCrossingRingSize - 1)),
                     std::llround(start * 65536.0));
      ++mCrossingCount;
    }
  }
  // The mask wraps correctly only for a ring size that is a power of two. Pre samples fill the
  // first half of the buffer, post samples the second.
  const size_t i = static_cast<size_t>(mCounter & (kScopeSampleRingSize - 1));
  Store(mSamples.get(), i, pre);
  Store(mSamples.get(), kScopeSampleRingSize + i, post);
  ++mCounter;
  mGroupMin[0] = std::min(mGroupMin[0], pre);
  mGroupMax[0] = std::max(mGroupMax[0], pre);
  mGroupMin[1] = std::min(mGroupMin[1], post);
  mGroupMax[1] = std::max(mGroupMax[1], post);
  // The group phase is not reset between blocks, so a group can span several of them.
  if (++mGroupPhase >= static_cast<int32_t>(mBlockDecimation)) {
    const size_t g = static_cast<size_t>(mDecimatedCounter & (kScopeGroupRingSize - 1));
    Store(mMinRing.get(), g, mGroupMin[0]);
    Store(mMaxRing.get(), g, mGroupMax[0]);
    Store(mMinRing.get(), kScopeGroupRingSize + g, mGroupMin[1]);
    Store(mMaxRing.get(), kScopeGroupRingSize + g, mGroupMax[1]);
    mGroupMin = {kEmptyMin, kEmptyMin};
    mGroupMax = {kEmptyMax, kEmptyMax};
    ++mDecimatedCounter;
    mGroupPhase = 0;
  }
}

void ScopeCapture::EndBlock() {
  if (!mBlockActive) return;
  // These release stores follow the cell writes, so a reader that acquires a counter also finds
  // the cells it covers.
  mPublishedDecimatedCounter.store(mDecimatedCounter, std::memory_order_release);
  mPublishedCrossingCount.store(mCrossingCount, std::memory_order_release);
  mPublishedEventCount.store(mEventCount, std::memory_order_release);
  // Last: the frame builder takes this one as "now".
  mPublishedCounter.store(mCounter, std::memory_order_release);
}

void ScopeCapture::AppendEvent(int64_t time, uint64_t kind) {
  const uint64_t t = time > 0 ? static_cast<uint64_t>(time) : 0;
  // The low two bits hold the kind and the rest the time, so kind must stay below 4: time 1000
  // with kind 1 gives 4001.
  Store<uint64_t>(mEvents.get(), static_cast<size_t>(mEventCount & (kScopeEventRingSize - 1)), t * 4 + kind);
  ++mEventCount;
}

void ScopeCapture::RecordNoteOn(int32_t note, int64_t time) {
  // A repeated note-on is counted once, so one note-off releases it, yet every call adds an event.
  if (note >= 0 && note < 128 && mHeld[static_cast<size_t>(note)] == 0) {
    mHeld[static_cast<size_t>(note)] = 1;
    ++mHeldCount;
  }
  AppendEvent(time, kScopeEventNoteOn);
}

void ScopeCapture::RecordNoteOff(int32_t note, int64_t time) {
  // A note-off for a note that is not held is ignored, which keeps the count from going below
  // zero.
  if (note < 0 || note >= 128 || mHeld[static_cast<size_t>(note)] == 0) return;
  mHeld[static_cast<size_t>(note)] = 0;
  --mHeldCount;
  // With notes 60 and 64 held, releasing 60 records nothing; releasing 64 then records the event.
  if (mHeldCount == 0) AppendEvent(time, kScopeEventReleased);
}

void ScopeCapture::RecordAllNotesOff(int64_t time) {
  // With nothing held there is no release to record, so a second call adds no event.
  if (mHeldCount == 0) return;
  mHeld.fill(0);
  mHeldCount = 0;
  AppendEvent(time, kScopeEventReleased);
}

}  // namespace qrvn
