#pragma once
// The five-slot effect chain. Every slot owns one instance of each effect
// type (EffectClasses) from construction, so choosing a type only re-points
// the slot and clears that instance; nothing is allocated while audio runs.
//
// Threads. Types, parameters, bypasses and resets may be requested from any
// thread (the UI thread, or the audio thread while it delivers automation):
// the setters store single atomic words and bump request counters. The audio
// thread carries the requests out at the start of its next block through
// ApplyPending(), so an effect is never changed while it runs. Everything
// else (ApplyPending, Process, SetTempo, FindActiveArpeggiator, slot access)
// belongs to the audio thread; PrepareAll and ResetAll run from the reset
// handler while no block is processed, and carry out pending requests too.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <tuple>

#include "effects/arpeggiator.h"
#include "effects/chorus.h"
#include "effects/compressor.h"
#include "effects/delay.h"
#include "effects/distortion.h"
#include "effects/effect_base.h"
#include "effects/effect_types.h"
#include "effects/eq3_band.h"
#include "effects/flanger.h"
#include "effects/phaser.h"
#include "effects/pitch_chorus.h"
#include "effects/reverb.h"

namespace qrvn::dsp {

// The effect class of each type 1..kNumEffectTypes, in type order.
using EffectClasses = std::tuple<SynthChorus, StudioChorus, DigitalChorus, Delay, Phaser, Flanger, EQ3Band,
                                 Compressor, Distortion, Reverb, PitchChorus, Arpeggiator>;
static_assert(std::tuple_size_v<EffectClasses> == kNumEffectTypes, "every effect type has one effect class");

// The 45 normalised values of the effect parameters in parameter order: for
// slot s, index 9s is the type (type / (kEffectTypeChoices - 1)) and
// 9s + 1 .. 9s + 8 are P0..P7.
using EffectValues = std::array<double, kNumEffectValues>;

inline constexpr int EffectValueIndex(int slot, int k) { return slot * (1 + kNumFxParams) + k; }

class EffectChain;

class EffectSlot {
 public:
  EffectSlot();
  EffectSlot(const EffectSlot&) = delete;
  EffectSlot& operator=(const EffectSlot&) = delete;

  // The slot's instance for types 1..kNumEffectTypes, null for anything else.
  EffectBase* EffectForType(uint8_t type);
  // Clears the active effect, if any. Audio thread.
  void ResetActive();

  // What the audio thread runs now.
  uint8_t Type() const { return mType; }
  EffectBase* Active() const { return mActive; }
  bool Bypassed() const { return mBypass; }

  Arpeggiator& GetArpeggiator() { return std::get<Arpeggiator>(mEffects); }
  Delay& GetDelay() { return std::get<Delay>(mEffects); }
  Reverb& GetReverb() { return std::get<Reverb>(mEffects); }

 private:
  friend class EffectChain;

  // A knob moved while the slot plays glides to its new value sample by
  // sample over glideSamples samples, so a controller's steps (and a host's
  // or the page's jumps) reach the sound without edges. A knob held still is
  // given its value once, as before.
  void SetKnob(int index, double value, int glideSamples);
  // One sample's glide step, before the sample runs.
  void GlideStep();
  // Ends every glide at its target, and gives held knobs their values.
  void EndGlides();
  void GiveHeldKnobs();
  bool Gliding() const { return (mGliding | mHeld) != 0; }

  // Carries out this slot's pending requests. With waitForLines, a type
  // whose lines are not resident yet is put off (the old one plays on).
  void ApplyPending(bool waitForLines, int glideSamples);
  // The slot's P0..P7 as last requested.
  void RequestedKnobs(double* knobs) const;
  // Whether the lines of `type` with these knobs are resident (always for
  // Off, and for a type without lines of its own).
  bool LinesResident(uint8_t type, const double* knobs) const;
  // Makes them resident, leaving alone what the audio thread writes; with
  // knobLines, also what the knobs choose of a type that may be running.
  void MakeLinesResident(uint8_t type, const double* knobs, bool knobLines);
  void LoadKnownParams();
  // The handshake around a type's lines (see mTouchingType).
  bool SwitchMayStart(uint8_t next);
  bool BeginTouching(uint8_t type);
  void EndTouching();

  EffectClasses mEffects;
  EffectBase* mByType[kNumEffectTypes + 1]{};

  // Audio-thread view.
  uint8_t mType = 0;
  EffectBase* mActive = nullptr;
  bool mBypass = false;
  // The knobs as last given to the active effect, and their glides.
  double mGiven[kNumFxParams]{};
  uint32_t mGivenKnown = 0;  // bits: mGiven[k] holds what the effect has
  double mGlideTarget[kNumFxParams]{};
  double mGlideStep[kNumFxParams]{};
  int mGlideLeft[kNumFxParams]{};
  uint32_t mGliding = 0;  // bits: Pk glides
  uint32_t mHeld = 0;     // bits: Pk waits in mGlideTarget while the effect settles

  // Requests from any thread, and how far the audio thread has carried them out.
  std::atomic<double> mParams[kNumFxParams];
  std::atomic<uint32_t> mKnownParams{0};  // bits: a value was given for Pk
  std::atomic<uint32_t> mDirtyParams{0};  // bits: Pk changed since last applied
  std::atomic<uint8_t> mRequestedType{0};
  std::atomic<uint32_t> mTypeRequests{0};
  uint32_t mTypeApplied = 0;
  std::atomic<uint32_t> mResetRequests{0};
  uint32_t mResetsApplied = 0;
  std::atomic<bool> mRequestedBypass{false};
  std::atomic<uint32_t> mBypassOnRequests{0};
  uint32_t mBypassOnApplied = 0;

  // Bit t: the lines of type t are resident, or written by the audio
  // thread, which alone touches them then. Types without lines of their own
  // (kLinelessTypes) always count; Prepare, which may hand out new lines,
  // clears the others.
  std::atomic<uint32_t> mResidentTypes;
  // Making a type's lines resident writes each of their pages, so it must
  // never overlap the audio thread using them. Each side announces itself
  // before looking at the other (sequentially consistent, so at least one
  // of them sees the other): the UI side writes the type it is about to
  // touch, the audio thread the types it uses (bit t for type t: the old and
  // the new one while it switches). The UI side leaves alone a type in use;
  // the audio thread puts a switch off to the next block while its new type
  // is being touched.
  std::atomic<uint8_t> mTouchingType{0};
  std::atomic<uint32_t> mTypesInUse{0};
};

class EffectChain {
 public:
  EffectChain();
  EffectChain(const EffectChain&) = delete;
  EffectChain& operator=(const EffectChain&) = delete;

  // --- Reset handler (no block running) ---
  // Prepares every effect instance of every slot, then carries out pending
  // requests. ResetAll follows it before any block runs.
  void PrepareAll(double sampleRate);
  // Carries out pending requests, then resets every effect instance of every
  // slot (every arpeggiator's reset generation advances), then makes the
  // long lines of every slot's active and requested type resident, so the
  // first blocks do not fault them in page by page.
  void ResetAll();

  // --- UI timer or reset handler (never the audio thread) ---
  // Makes the long lines of each slot's requested type (and of what its
  // knobs choose, as the reverb's mode) resident, so that their first
  // writes on the audio thread do not fault page by page. Types in use are
  // left alone; what the lines hold does not change. Cheap when there is
  // nothing to do.
  void MakeRequestedTypesResident();
  // False while a requested type or knob still waits for that. Any thread.
  bool RequestedTypesResident() const;
  // Whether the audio thread waits for that before it plays a type or a
  // knob's choice (the old one goes on playing meanwhile): on while
  // rendering live, where a page fault costs a dropout; off for renders
  // that run faster than real time, which must not depend on when another
  // thread comes round. Off at construction. Any thread.
  void SetWaitForResidentLines(bool on) { mWaitForLines.store(on, std::memory_order_relaxed); }
  // The same for one type before it is requested for the slot, on the
  // thread that is about to request it (a restored state, a preset): the
  // audio thread then finds the lines resident from the block that switches
  // to it. knobs: the slot's P0..P7 it will be loaded with. A type the slot
  // runs now is left alone (the audio thread writes its lines).
  void MakeTypeResident(int slot, uint8_t type, const double* knobs);

  // --- Requests, from any thread; carried out by the next ApplyPending ---
  // Selects a type (1..kNumEffectTypes; anything else leaves the slot without an effect).
  // When carried out, the slot points at that instance, clears it and loads
  // the slot's current P0..P7, so a new effect starts from silence.
  void SetSlotType(int slot, uint8_t type);
  // A type change with the slot's 8 knobs as one request: the knobs are
  // stored first and the type request published after them, so the audio
  // thread finds both together and clears the new effect exactly once, before
  // loading them.
  void SetSlotTypeWithParams(int slot, uint8_t type, const double* values);
  // Stores Pk of the slot; the active effect gets it, and any type chosen
  // later is loaded with it.
  void SetSlotParam(int slot, int index, double value);
  void SetSlotParams(int slot, const double* values);  // 8 values, P0..P7
  // Turning a bypass on clears the slot's active effect, so it resumes from
  // silence when the bypass goes off again.
  void SetSlotBypass(int slot, bool on);
  // Turning the master bypass on clears every slot's active effect.
  void SetMasterBypass(bool on);
  // Clears the active effect of one slot / of every slot.
  void ResetSlot(int slot);
  void ResetActiveEffects();

  // --- Audio thread ---
  // Carries out every pending request; call at the start of each block,
  // before SetTempo, FindActiveArpeggiator and Process.
  void ApplyPending();
  void SetTempo(double bpm);
  // One stereo sample through the active, unbypassed slots in order.
  void Process(double& left, double& right) {
    for (int i = 0; i < mProcessCount; ++i) {
      if (mProcessSlots[i]->Gliding()) mProcessSlots[i]->GlideStep();
      mProcessList[i]->Process(left, right);
    }
  }
  // A block through the active, unbypassed slots, each slot over the whole
  // block before the next (the same results as sample by sample). An effect
  // at rest is skipped while its input is silent.
  void ProcessBlock(double* left, double* right, int count);
  // The arpeggiator of the first unbypassed slot of the Arpeggiator type, or null (also
  // under the master bypass).
  Arpeggiator* FindActiveArpeggiator();

  EffectSlot& Slot(int i) { return mSlots[static_cast<size_t>(i)]; }
  const EffectSlot& Slot(int i) const { return mSlots[static_cast<size_t>(i)]; }
  bool MasterBypassed() const { return mMasterBypass; }

 private:
  static bool ValidSlot(int slot) { return slot >= 0 && slot < kNumFxSlots; }
  void RebuildProcessList();

  // The slots' instances (about 1.5 MB, mostly the choruses' lines, which
  // their constructors clear) live in one block of pages made resident in one
  // call rather than by a fault per page.
  struct SlotBlockDeleter {
    void operator()(EffectSlot* slots) const;
  };
  static std::unique_ptr<EffectSlot[], SlotBlockDeleter> MakeSlots();
  std::unique_ptr<EffectSlot[], SlotBlockDeleter> mSlots;

  // Audio-thread view.
  bool mMasterBypass = false;
  EffectBase* mProcessList[kNumFxSlots]{};
  EffectSlot* mProcessSlots[kNumFxSlots]{};
  int mProcessCount = 0;
  // Samples of a knob's glide at the prepared rate (20 ms).
  int mGlideSamples = 1;

  void ApplyPendingRequests(bool waitForLines, int glideSamples);
  // Only an audio thread that waits for a knob's lines needs them made
  // resident while the effect runs; one that does not writes them itself.
  bool KnobLinesWanted() const { return mWaitForLines.load(std::memory_order_relaxed); }
  void ProcessGliding(EffectSlot& slot, double* left, double* right, int count);

  std::atomic<bool> mWaitForLines{false};
  std::atomic<bool> mRequestedMasterBypass{false};
  std::atomic<uint32_t> mMasterBypassOnRequests{0};
  uint32_t mMasterBypassOnApplied = 0;
};

}  // namespace qrvn::dsp
