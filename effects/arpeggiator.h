#pragma once
// The arpeggiator: an effect slot type that leaves the audio alone and turns
// the keys it is fed into timed note events for the sound engines. It keeps
// the held keys sorted by pitch, walks them in one of six patterns over one
// to four octaves at a note value of the host tempo, with gate, swing, legato
// and hold, and follows the host's beat grid while the transport runs.
//
// Threads: note input, event generation, Prepare and Reset belong to the
// audio thread. SetParam may be called from any thread: the settings are
// single atomic words, and turning hold off only records a request that the
// audio thread carries out (dropping the released keys) at its next note
// input or event generation, so the key list is never touched from outside.
#include <atomic>
#include <cstdint>

#include "effects/effect_base.h"

namespace qrvn::dsp {

// One note event of the current block.
struct ArpEvent {
  int32_t offset = 0;    // sample offset within the block, 0 .. block length - 1
  uint8_t on = 0;        // 1 note on, 0 note off
  uint8_t note = 0;      // 0..127
  uint8_t channel = 0;   // 0..15 (0 for note offs)
  double velocity = 0;   // 0..1 (0 for note offs)
};

class Arpeggiator final : public EffectBase {
 public:
  enum Pattern : int { kUp = 0, kDown = 1, kUpDown = 2, kRandom = 3, kPlayed = 4, kChord = 5 };

  static constexpr int kMaxHeld = 16;
  static constexpr int kMaxSounding = 32;
  static constexpr int kMaxStepNotes = 16;
  static constexpr uint32_t kRandomSeed = 0x243F6A88u;  // first 32 fraction bits of pi

  Arpeggiator() = default;

  void Prepare(double sampleRate) override;
  void Reset() override;
  void SetParam(int index, double value) override;
  void SetTempo(double bpm) override;
  // Audio passes unchanged: the base's empty Process is kept.

  // Note input from the block's MIDI (audio thread). velocity 0..1.
  void NoteOn(int note, double velocity, int channel);
  void NoteOff(int note);

  // The note events of one block of blockLength samples; ppqPosition is the
  // host's musical position (quarter notes) at the block start. Returns the
  // number of events written (at most capacity). A position that is not a
  // finite number is taken as a stopped transport.
  int GenerateEvents(int blockLength, ArpEvent* events, int capacity, double ppqPosition,
                     bool transportRunning);

  // Advanced by every Prepare and Reset; read by the block processing to
  // release the notes it played for this arpeggiator.
  int32_t ResetGeneration() const { return mResetGeneration.load(std::memory_order_acquire); }

  // Settings as mapped from the parameters.
  int PatternIndex() const { return mPattern.load(std::memory_order_relaxed); }
  int Octaves() const { return mOctaves.load(std::memory_order_relaxed); }
  int NoteValueIndex() const { return mNoteIndex.load(std::memory_order_relaxed); }
  double Gate() const { return mGate.load(std::memory_order_relaxed); }
  double Swing() const { return mSwing.load(std::memory_order_relaxed); }
  bool Hold() const { return mHold.load(std::memory_order_relaxed); }
  double SampleRate() const { return mSampleRate; }
  double Tempo() const { return mTempo; }

  // Audio-thread views of the key and note bookkeeping.
  int HeldCount() const { return mHeldCount; }
  int HeldNoteAt(int i) const { return (i >= 0 && i < mHeldCount) ? mHeld[i].note : -1; }
  int KeysDownCount() const { return mKeysDown; }
  int SoundingCount() const { return mSoundingCount; }
  bool IsRunning() const { return mRunning; }

 private:
  struct HeldNote {
    uint8_t note = 0;
    uint8_t channel = 0;
    float velocity = 0.0f;
    uint32_t arrival = 0;
    uint8_t keyDown = 0;
  };
  struct SoundingNote {
    uint8_t note = 0;
    uint8_t tied = 0;
    double remaining = 0.0;
  };
  struct StepNote {
    uint8_t note = 0;
    uint8_t channel = 0;
    double velocity = 0.0;
  };

  // Event sink for one GenerateEvents call.
  struct EventSink {
    ArpEvent* events = nullptr;
    int capacity = 0;
    int count = 0;
    void Add(int offset, bool on, int note, int channel, double velocity);
  };

  void ApplyPendingHoldRelease();
  void RebuildPlayOrder();
  void RemoveHeldAt(int index);
  bool KeyIsDown(int note) const { return (mKeyBits[note >> 6] >> (note & 63)) & 1u; }
  int CycleLength() const;
  int NotesOfStep(int32_t step, StepNote* out);
  double TempoOrDefault() const { return mTempo > 0.0 ? mTempo : 120.0; }
  void RunStep(EventSink& sink, int offset, double ppq, bool transportRunning);

  // Settings: single words so SetParam is safe from any thread.
  std::atomic<int> mPattern{kUp};
  std::atomic<int> mOctaves{1};
  std::atomic<int> mNoteIndex{3};
  std::atomic<double> mGate{0.5};
  std::atomic<double> mSwing{0.5};
  std::atomic<bool> mHold{false};
  // Hold on -> off transitions requested, and how many the audio thread has
  // carried out.
  std::atomic<uint32_t> mHoldReleaseRequests{0};
  uint32_t mHoldReleasesApplied = 0;

  double mSampleRate = kDefaultEffectRate;
  double mTempo = 120.0;

  HeldNote mHeld[kMaxHeld]{};
  int mHeldCount = 0;
  uint8_t mPlayOrder[kMaxHeld]{};
  uint32_t mArrivalCounter = 0;
  uint64_t mKeyBits[2]{};
  int mKeysDown = 0;

  bool mRunning = false;
  bool mRestartPending = false;
  int32_t mStepIndex = 0;
  uint32_t mSwingCounter = 0;
  double mTimeToNextStep = 0.0;

  SoundingNote mSounding[kMaxSounding]{};
  int mSoundingCount = 0;

  uint32_t mRandomState = kRandomSeed;
  std::atomic<int32_t> mResetGeneration{0};
};

}  // namespace qrvn::dsp
