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
  int32_t ResetGeneration() const { return resetGeneration_.load(std::memory_order_acquire); }

  // Settings as mapped from the parameters.
  int PatternIndex() const { return pattern_.load(std::memory_order_relaxed); }
  int Octaves() const { return octaves_.load(std::memory_order_relaxed); }
  int NoteValueIndex() const { return noteIndex_.load(std::memory_order_relaxed); }
  double Gate() const { return gate_.load(std::memory_order_relaxed); }
  double Swing() const { return swing_.load(std::memory_order_relaxed); }
  bool Hold() const { return hold_.load(std::memory_order_relaxed); }
  double SampleRate() const { return sampleRate_; }
  double Tempo() const { return tempo_; }

  // Audio-thread views of the key and note bookkeeping.
  int HeldCount() const { return heldCount_; }
  int HeldNoteAt(int i) const { return (i >= 0 && i < heldCount_) ? held_[i].note : -1; }
  int KeysDownCount() const { return keysDown_; }
  int SoundingCount() const { return soundingCount_; }
  bool IsRunning() const { return running_; }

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
  bool KeyIsDown(int note) const { return (keyBits_[note >> 6] >> (note & 63)) & 1u; }
  int CycleLength() const;
  int NotesOfStep(int32_t step, StepNote* out);
  double TempoOrDefault() const { return tempo_ > 0.0 ? tempo_ : 120.0; }
  void RunStep(EventSink& sink, int offset, double ppq, bool transportRunning);

  // Settings: single words so SetParam is safe from any thread.
  std::atomic<int> pattern_{kUp};
  std::atomic<int> octaves_{1};
  std::atomic<int> noteIndex_{3};
  std::atomic<double> gate_{0.5};
  std::atomic<double> swing_{0.5};
  std::atomic<bool> hold_{false};
  // Hold on -> off transitions requested, and how many the audio thread has
  // carried out.
  std::atomic<uint32_t> holdReleaseRequests_{0};
  uint32_t holdReleasesApplied_ = 0;

  double sampleRate_ = kDefaultEffectRate;
  double tempo_ = 120.0;

  HeldNote held_[kMaxHeld]{};
  int heldCount_ = 0;
  uint8_t playOrder_[kMaxHeld]{};
  uint32_t arrivalCounter_ = 0;
  uint64_t keyBits_[2]{};
  int keysDown_ = 0;

  bool running_ = false;
  bool restartPending_ = false;
  int32_t stepIndex_ = 0;
  uint32_t swingCounter_ = 0;
  double timeToNextStep_ = 0.0;

  SoundingNote sounding_[kMaxSounding]{};
  int soundingCount_ = 0;

  uint32_t randomState_ = kRandomSeed;
  std::atomic<int32_t> resetGeneration_{0};
};

}  // namespace qrvn::dsp
