#pragma once
// The oscilloscope's audio-side half: lock-free rings that the audio thread
// fills while the page's scope is on, and the page's scope settings.
//
// One producer (the audio thread) and one consumer (the UI timer), no lock.
// The producer writes ring cells and its own counters, then publishes the
// counters with a release store at the end of each block. The consumer reads
// a published counter with acquire, copies cells, and reads the counter again
// to see whether the producer lapped what it copied. Ring cells are accessed
// as relaxed atomics so that such an overtaken copy is a detected, discarded
// read rather than a data race.
//
// The rings (about 1.6 MB) are fresh pages from the system, which read as
// zero without being written, and nothing writes them while the scope is off:
// an instance whose scope never runs neither pays for clearing them nor holds
// them resident.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qrvn {

inline constexpr int32_t kScopeSampleRingSize = 131072;
inline constexpr int32_t kScopeGroupRingSize = 32768;
inline constexpr int32_t kScopeCrossingRingSize = 4096;
inline constexpr int32_t kScopeEventRingSize = 256;
// How far back the consumer may still copy: the rest of each ring is the
// producer's margin while the consumer copies.
inline constexpr int64_t kScopeSampleSafeSpan = 122880;
inline constexpr int64_t kScopeGroupSafeSpan = 32704;
// Note events: time x 4 + kind.
inline constexpr uint64_t kScopeEventNoteOn = 1;
inline constexpr uint64_t kScopeEventReleased = 2;

// The page's scope settings (UI thread only).
struct ScopeConfig {
  int32_t mode = 0;    // 0 WAVE, 1 ENV
  int32_t source = 0;  // 0 before the effect chain, 1 after it
  int32_t cycles = 2;  // 1..8
  double envSeconds = 2.0;  // 0.05..10
};

// Reads a ScopeConfig payload onto config and active. False, with both left
// as they were, for an empty payload or one that is not a JSON object.
bool ParseScopeConfig(int32_t size, const void* bytes, ScopeConfig& config, bool& active);

class ScopeCapture {
 public:
  ScopeCapture();
  ScopeCapture(const ScopeCapture&) = delete;
  ScopeCapture& operator=(const ScopeCapture&) = delete;

  // Clears counters, events and held notes for a new rate (a rate not above
  // 1000 is taken as 48000) and raises the reset generation. The rings keep
  // their contents and the active flag stays as it is. Not while a block runs.
  void Prepare(double rate);

  // ---- Audio thread ---------------------------------------------------------
  // Start of a block: takes the active flag for the whole block and notes the
  // block's first sample position. Returns the block's flag.
  bool BeginBlock();
  bool BlockActive() const { return mBlockActive; }
  // Note events at an offset into the current block; nothing in an inactive block.
  void BlockNoteOn(int32_t note, int32_t offset) {
    if (mBlockActive) RecordNoteOn(note, mBlockStart + offset);
  }
  void BlockNoteOff(int32_t note, int32_t offset) {
    if (mBlockActive) RecordNoteOff(note, mBlockStart + offset);
  }
  void BlockAllNotesOff(int32_t offset) {
    if (mBlockActive) RecordAllNotesOff(mBlockStart + offset);
  }
  // The pitch of the sounding voice for this block's cycle marks (0: none).
  void SetBlockFrequency(double hz);
  // One sample: the cycle mark step, then the mono pre and post values.
  void Write(float pre, float post);
  // End of a block: publishes the counters when the block was active.
  void EndBlock();

  void RecordNoteOn(int32_t note, int64_t time);
  void RecordNoteOff(int32_t note, int64_t time);
  void RecordAllNotesOff(int64_t time);

  // ---- UI thread -------------------------------------------------------------
  void SetActive(bool on) { mActive.store(on, std::memory_order_relaxed); }
  bool IsActive() const { return mActive.load(std::memory_order_relaxed); }
  int32_t ResetGeneration() const { return mResetGeneration.load(std::memory_order_acquire); }
  double SampleRate() const { return mSampleRate.load(std::memory_order_relaxed); }
  uint32_t Decimation() const { return mDecimation.load(std::memory_order_relaxed); }

  int64_t PublishedCounter() const { return mPublishedCounter.load(std::memory_order_acquire); }
  int64_t PublishedDecimatedCounter() const { return mPublishedDecimatedCounter.load(std::memory_order_acquire); }
  int64_t PublishedCrossingCount() const { return mPublishedCrossingCount.load(std::memory_order_acquire); }
  int64_t PublishedEventCount() const { return mPublishedEventCount.load(std::memory_order_acquire); }

  // Ring cells by absolute position (taken modulo the ring size).
  float Sample(int32_t source, int64_t position) const {
    return Load(mSamples.get(), Slot(source, position, kScopeSampleRingSize));
  }
  float GroupMin(int32_t source, int64_t group) const {
    return Load(mMinRing.get(), Slot(source, group, kScopeGroupRingSize));
  }
  float GroupMax(int32_t source, int64_t group) const {
    return Load(mMaxRing.get(), Slot(source, group, kScopeGroupRingSize));
  }
  // 16.16 fixed-point sample position of a cycle start.
  int64_t Crossing(int64_t index) const {
    return Load(mCrossings.get(), static_cast<size_t>(index & (kScopeCrossingRingSize - 1)));
  }
  uint64_t Event(int64_t index) const {
    return Load(mEvents.get(), static_cast<size_t>(index & (kScopeEventRingSize - 1)));
  }

  // ---- Inspection (producer side; between blocks) ----------------------------
  int64_t Counter() const { return mCounter; }
  int64_t EventCount() const { return mEventCount; }
  uint32_t HeldCount() const { return mHeldCount; }

 private:
  static size_t Slot(int32_t source, int64_t position, int32_t size) {
    return static_cast<size_t>(source != 0 ? size : 0) + static_cast<size_t>(position & (size - 1));
  }
  void AppendEvent(int64_t time, uint64_t kind);

  struct UnmapCells {
    size_t bytes = 0;
    void operator()(void* cells) const;
  };
  template <typename T>
  using Cells = std::unique_ptr<T[], UnmapCells>;
  // Zeroed cells of a ring (see the top of this file).
  template <typename T>
  static Cells<T> ZeroedCells(size_t count);
  template <typename T>
  static T Load(T* cells, size_t i) {
    return std::atomic_ref<T>(cells[i]).load(std::memory_order_relaxed);
  }
  template <typename T>
  static void Store(T* cells, size_t i, T value) {
    std::atomic_ref<T>(cells[i]).store(value, std::memory_order_relaxed);
  }

  // Rings: [source 0 | source 1].
  Cells<float> mSamples;
  Cells<float> mMinRing;
  Cells<float> mMaxRing;
  Cells<int64_t> mCrossings;
  Cells<uint64_t> mEvents;

  // Producer's own state.
  int64_t mCounter = 0;
  int64_t mDecimatedCounter = 0;
  int32_t mGroupPhase = 0;
  std::array<float, 2> mGroupMin{};
  std::array<float, 2> mGroupMax{};
  int64_t mCrossingCount = 0;
  int64_t mEventCount = 0;
  std::array<uint8_t, 128> mHeld{};
  uint32_t mHeldCount = 0;
  bool mBlockActive = false;
  int64_t mBlockStart = 0;
  double mPhase = 0.0;      // cycle phase of the scope voice, 0..1
  double mPhaseStep = 0.0;  // cycles per sample in this block
  uint32_t mBlockDecimation = 24;

  std::atomic<bool> mActive{false};
  std::atomic<double> mSampleRate{48000.0};
  std::atomic<uint32_t> mDecimation{24};
  std::atomic<int64_t> mPublishedCounter{0};
  std::atomic<int64_t> mPublishedDecimatedCounter{0};
  std::atomic<int64_t> mPublishedCrossingCount{0};
  std::atomic<int64_t> mPublishedEventCount{0};
  std::atomic<int32_t> mResetGeneration{0};
};

}  // namespace qrvn
