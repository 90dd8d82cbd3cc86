/*
 * Turns held keys into timed note events, block by block. NoteOn and NoteOff keep a list of held
 * notes sorted by pitch, and GenerateEvents jumps from one due moment to the next, ending notes
 * whose gate has run out and letting RunStep start the next step of the pattern. Sounding notes
 * are kept apart from held ones, so a key can be released while its last note plays out its gate.
 * Waiting times are in samples and are carried over from block to block, fractions included. Note
 * input meant for a block has to arrive before that block's GenerateEvents call.
 */
#include "effects/arpeggiator.h"

#include <cmath>

#include "effects/fx_knob_value.h"

namespace qrvn::dsp {

namespace {

// Larger than a block length, so with nothing sounding and no step due the scheduler simply runs
// to the end of the block.
constexpr double kNone = 1e300;     // "no time" in the event scheduler
// Waits are counted down by repeated subtraction, which can leave a rounding residue instead of an
// exact zero.
constexpr double kEpsilon = 1e-9;   // a remaining time at or below this has run out

}  // namespace

void Arpeggiator::EventSink::Add(int offset, bool on, int note, int channel, double velocity) {
  if (count >= capacity) return;  // dropped; the bookkeeping goes on regardless
  ArpEvent& e = events[count++];
  e.offset = offset;
  e.on = on ? 1 : 0;
  e.note = static_cast<uint8_t>(note);
  e.channel = on ? static_cast<uint8_t>(channel) : 0;
  e.velocity = on ? velocity : 0.0;
}

void Arpeggiator::Prepare(double sampleRate) {
  mSampleRate = SanitizeSampleRate(sampleRate);
  Reset();
}

// Sounding notes are forgotten here without note-offs; the raised generation is the sign for the
// block processing to release them. The random state is kept, so the random pattern goes on
// instead of repeating itself.
void Arpeggiator::Reset() {
  mHeldCount = 0;
  mArrivalCounter = 0;
  mKeyBits[0] = mKeyBits[1] = 0;
  mKeysDown = 0;
  mRunning = false;
  mRestartPending = false;
  mStepIndex = 0;
  mSwingCounter = 0;
  mTimeToNextStep = 0.0;
  mSoundingCount = 0;
  // With no held notes a pending hold release has nothing left to remove.
  mHoldReleasesApplied = mHoldReleaseRequests.load(std::memory_order_acquire);
  mResetGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void Arpeggiator::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0: mPattern.store(FxKnobChoice(FxKnobOf(EffectType::Arpeggiator, 0), v), std::memory_order_relaxed); break;
    case 1: mOctaves.store(FxKnobChoice(FxKnobOf(EffectType::Arpeggiator, 1), v) + 1, std::memory_order_relaxed); break;
    case 2: mNoteIndex.store(FxKnobChoice(FxKnobOf(EffectType::Arpeggiator, 2), v), std::memory_order_relaxed); break;
    case 3: mGate.store(FxKnobShare(FxShareKnobOf(EffectType::Arpeggiator, 3), v), std::memory_order_relaxed); break;
    case 4: mSwing.store(FxKnobShare(FxShareKnobOf(EffectType::Arpeggiator, 4), v), std::memory_order_relaxed); break;
    case 5: {
      const bool on = FxKnobChoice(FxKnobOf(EffectType::Arpeggiator, 5), v) > 0;
      // The exchange returns the previous setting in one step, so switching hold off twice in a
      // row records one request.
      const bool was = mHold.exchange(on, std::memory_order_acq_rel);
      // Released keys are dropped by the audio thread, which owns the list.
      if (was && !on) mHoldReleaseRequests.fetch_add(1, std::memory_order_acq_rel);
      break;
    }
    default: break;
  }
}

void Arpeggiator::SetTempo(double bpm) {
  // A zero, negative, infinite or NaN tempo leaves the last good one in place.
  if (bpm > 0.0 && std::isfinite(bpm)) mTempo = bpm;
}

void Arpeggiator::ApplyPendingHoldRelease() {
  const uint32_t requests = mHoldReleaseRequests.load(std::memory_order_acquire);
  // Compared for inequality, so several requests since the last call are served by one pass.
  if (requests == mHoldReleasesApplied) return;
  mHoldReleasesApplied = requests;
  bool removed = false;
  // Runs backwards because a removal moves the later entries down one place, and those have been
  // checked already.
  for (int i = mHeldCount - 1; i >= 0; --i) {
    if (!mHeld[i].keyDown) {
      for (int j = i; j + 1 < mHeldCount; ++j) mHeld[j] = mHeld[j + 1];
      --mHeldCount;
      removed = true;
    }
  }
  if (removed) RebuildPlayOrder();
}

// mPlayOrder holds indices into mHeld, so it must be rebuilt whenever an insertion or removal
// shifts the list. Held notes 60, 64, 67 with arrival stamps 2, 0, 1 give the order 1, 2, 0: 64,
// then 67, then 60.
void Arpeggiator::RebuildPlayOrder() {
  for (int i = 0; i < mHeldCount; ++i) mPlayOrder[i] = static_cast<uint8_t>(i);
  // Stable insertion sort by arrival stamp.
  for (int i = 1; i < mHeldCount; ++i) {
    const uint8_t idx = mPlayOrder[i];
    int j = i - 1;
    while (j >= 0 && mHeld[mPlayOrder[j]].arrival > mHeld[idx].arrival) {
      mPlayOrder[j + 1] = mPlayOrder[j];
      --j;
    }
    mPlayOrder[j + 1] = idx;
  }
}

void Arpeggiator::RemoveHeldAt(int index) {
  for (int j = index; j + 1 < mHeldCount; ++j) mHeld[j] = mHeld[j + 1];
  --mHeldCount;
  RebuildPlayOrder();
}

void Arpeggiator::NoteOn(int note, double velocity, int channel) {
  ApplyPendingHoldRelease();
  if (note < 0 || note > 127) return;
  const bool holdOn = mHold.load(std::memory_order_relaxed);
  const bool wasEmpty = mHeldCount == 0;
  // With hold on the list can still be full of released notes, so the keys physically down decide
  // whether a new chord begins.
  const bool first = holdOn ? mKeysDown == 0 : wasEmpty;

  // A repeated note-on for a key already down must not count twice, or mKeysDown would not return
  // to zero.
  if (!KeyIsDown(note)) {
    mKeyBits[note >> 6] |= uint64_t{1} << (note & 63);
    ++mKeysDown;
  }
  // With hold on, a new chord after all keys were up replaces the held one.
  if (holdOn && first) mHeldCount = 0;

  const uint8_t ch = static_cast<uint8_t>(channel < 0 ? 0 : (channel > 15 ? 15 : channel));
  const float vel = static_cast<float>(ClampParam(velocity));

  int found = -1;
  for (int i = 0; i < mHeldCount; ++i) {
    if (mHeld[i].note == note) {
      found = i;
      break;
    }
  }
  // A note already in the list keeps its place by pitch but takes a new stamp, which moves it to
  // the end of the played order.
  if (found >= 0) {
    HeldNote& h = mHeld[found];
    h.velocity = vel;
    h.channel = ch;
    h.arrival = mArrivalCounter++;
    h.keyDown = 1;
    RebuildPlayOrder();
  } else if (mHeldCount < kMaxHeld) {
    int pos = 0;
    while (pos < mHeldCount && mHeld[pos].note <= note) ++pos;
    for (int j = mHeldCount; j > pos; --j) mHeld[j] = mHeld[j - 1];
    HeldNote& h = mHeld[pos];
    h.note = static_cast<uint8_t>(note);
    h.channel = ch;
    h.velocity = vel;
    h.arrival = mArrivalCounter++;
    h.keyDown = 1;
    ++mHeldCount;
    RebuildPlayOrder();
  }
  // Keys added to a chord already held do not restart the pattern; they join the running cycle.
  if (first || wasEmpty) mRestartPending = true;
}

void Arpeggiator::NoteOff(int note) {
  ApplyPendingHoldRelease();
  if (note < 0 || note > 127) return;
  if (KeyIsDown(note)) {
    mKeyBits[note >> 6] &= ~(uint64_t{1} << (note & 63));
    if (mKeysDown > 0) --mKeysDown;
  }
  for (int i = 0; i < mHeldCount; ++i) {
    if (mHeld[i].note != note) continue;
    if (mHold.load(std::memory_order_relaxed)) {
      // The note plays on with its key marked up, which is what lets a later hold release find and
      // drop it.
      mHeld[i].keyDown = 0;
    } else {
      RemoveHeldAt(i);
    }
    break;
  }
}

// The number of steps before the pattern repeats. Up-down plays neither end twice: 4 positions run
// 0 1 2 3 2 1, which is 2 * 4 - 2 = 6 steps.
int Arpeggiator::CycleLength() const {
  const int n = mHeldCount;
  if (n == 0) return 0;
  const int oct = Octaves();
  const int pat = PatternIndex();
  if (pat == kChord) return oct;
  const int e = n * oct;
  if (pat == kUpDown) return e <= 1 ? 1 : 2 * e - 2;
  return e;
}

// Writes the notes of one step to out and returns how many; zero means the position lies above
// note 127. Not const, because the random pattern advances its generator.
int Arpeggiator::NotesOfStep(int32_t step, StepNote* out) {
  const int n = mHeldCount;
  if (n == 0) return 0;
  const int oct = Octaves();
  const int pat = PatternIndex();
  const uint32_t k = static_cast<uint32_t>(step < 0 ? 0 : step);

  if (pat == kChord) {
    const int o = static_cast<int>(k % static_cast<uint32_t>(oct > 1 ? oct : 1));
    int count = 0;
    for (int i = 0; i < n && count < kMaxStepNotes; ++i) {
      const int nn = mHeld[i].note + 12 * o;
      if (nn > 127) continue;
      out[count++] = StepNote{static_cast<uint8_t>(nn), mHeld[i].channel, mHeld[i].velocity};
    }
    return count;
  }

  const uint32_t e = static_cast<uint32_t>(n * oct);
  uint32_t r = 0;
  int octave = 0;
  int index = 0;
  switch (pat) {
    case kDown:
      r = k % e;
      // Counts down from the top: with 3 notes over 2 octaves, step 0 gives octave 1, index 2, and
      // step 3 gives octave 0, index 2.
      octave = oct - 1 - static_cast<int>(r / n);
      index = n - 1 - static_cast<int>(r % n);
      break;
    case kUpDown: {
      const int c = CycleLength();
      const uint32_t a = k % static_cast<uint32_t>(c > 1 ? c : 1);
      // Past the top the position folds back: with e = 4, step 4 gives 8 - 4 - 2 = 2.
      r = a < e ? a : 2 * e - a - 2;
      octave = static_cast<int>(r / n);
      index = static_cast<int>(r % n);
      break;
    }
    case kRandom: {
      // Xorshift generator: a zero state would stay zero for good, but the nonzero seed cannot
      // lead there.
      uint32_t x = mRandomState;
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      mRandomState = x;
      r = x % e;
      octave = static_cast<int>(r / n);
      index = static_cast<int>(r % n);
      break;
    }
    case kPlayed:
      r = k % e;
      octave = static_cast<int>(r / n);
      // The position counts by arrival here, and mPlayOrder turns it into an index of the
      // pitch-sorted list.
      index = mPlayOrder[r % n];
      break;
    case kUp:
    default:
      r = k % e;
      octave = static_cast<int>(r / n);
      index = static_cast<int>(r % n);
      break;
  }
  if (index < 0) index = 0;
  if (index > n - 1) index = n - 1;
  const int nn = mHeld[index].note + 12 * octave;
  if (nn > 127) return 0;
  out[0] = StepNote{static_cast<uint8_t>(nn), mHeld[index].channel, mHeld[index].velocity};
  return 1;
}

// Plays one step at the given offset and sets the wait until the next. The order of events
// matters: struck-again notes end first, new notes start, and the remaining legato notes end last.
void Arpeggiator::RunStep(EventSink& sink, int offset, double ppq, bool transportRunning) {
  const int c = CycleLength();

  // Legato notes from the previous step end here unless struck again.
  uint8_t tied[kMaxSounding];
  int tiedCount = 0;
  for (int i = mSoundingCount - 1; i >= 0; --i) {
    if (!mSounding[i].tied) continue;
    tied[tiedCount++] = mSounding[i].note;
    // The last entry fills the gap; walking backwards, it has already been looked at.
    mSounding[i] = mSounding[--mSoundingCount];
  }

  if (c == 0) {
    for (int i = 0; i < tiedCount; ++i) sink.Add(offset, false, tied[i], 0, 0.0);
    mRunning = false;
    return;
  }

  StepNote notes[kMaxStepNotes];
  int noteCount = 0;
  // Positions above note 127 are skipped within the same step, for at most one cycle. Note 120
  // over two octaves upwards would reach 132, so it sounds 120 on each step without a gap.
  for (int tries = 0; tries < c; ++tries) {
    noteCount = NotesOfStep(mStepIndex, notes);
    mStepIndex = static_cast<int32_t>((static_cast<int64_t>(mStepIndex) + 1) % c);
    if (noteCount > 0) break;
  }

  const double beats = kFxNoteValues[NoteValueIndex()];
  const double spb = mSampleRate * 60.0 / TempoOrDefault();
  const double sw = Swing();
  double interval;
  if (transportRunning) {
    // Lock to the host's grid: steps fall on pairs of note values, the
    // second of each pair pushed late by the swing.
    const double pair = 2.0 * beats;
    // With a note value of 0.5 and swing 0.6, a step at position 2.0 aims for 2.6 and the one at
    // 2.6 for 3.0. At 120 bpm and 48 kHz the first wait is 0.6 * 24000 = 14400 samples. Measuring
    // from the host position each time keeps errors from adding up.
    const double start = std::floor(ppq / pair) * pair;
    const double offBeat = start + pair * sw;
    const double target = offBeat > ppq + 1e-6 ? offBeat : start + pair;
    interval = (target - ppq) * spb;
    if (!(interval > 0.0)) interval = beats * spb;
  } else {
    // Without a grid the long and short waits alternate by the counter and together make two note
    // values: 14400 and 9600 samples in the same example.
    interval = 2.0 * beats * spb * ((mSwingCounter & 1u) == 0 ? sw : 1.0 - sw);
  }
  ++mSwingCounter;
  const double g = Gate();
  const bool legato = g >= 0.995;
  // At least one sample between steps, so the scheduler's loop always moves forward in time.
  mTimeToNextStep = interval >= 1.0 ? interval : 1.0;
  double gateLength = g * mTimeToNextStep;
  if (!(gateLength >= 1.0)) gateLength = 1.0;

  // A tied note struck again is released first so it starts anew.
  for (int i = 0; i < tiedCount;) {
    bool restruck = false;
    for (int j = 0; j < noteCount; ++j) {
      if (notes[j].note == tied[i]) {
        restruck = true;
        break;
      }
    }
    if (!restruck) {
      ++i;
      continue;
    }
    sink.Add(offset, false, tied[i], 0, 0.0);
    for (int j = i; j + 1 < tiedCount; ++j) tied[j] = tied[j + 1];
    --tiedCount;
  }

  for (int j = 0; j < noteCount; ++j) {
    const StepNote& sn = notes[j];
    // After a restart a note from the old run may still be within its gate; it is ended before the
    // same pitch starts again.
    for (int i = mSoundingCount - 1; i >= 0; --i) {
      if (mSounding[i].note != sn.note) continue;
      sink.Add(offset, false, sn.note, 0, 0.0);
      mSounding[i] = mSounding[--mSoundingCount];
    }
    sink.Add(offset, true, sn.note, sn.channel, sn.velocity);
    if (mSoundingCount < kMaxSounding) {
      SoundingNote& s = mSounding[mSoundingCount++];
      s.note = sn.note;
      s.tied = legato ? 1 : 0;
      s.remaining = legato ? 0.0 : gateLength;
    }
  }

  // Legato overlap: the previous notes end after the new ones started.
  for (int i = 0; i < tiedCount; ++i) sink.Add(offset, false, tied[i], 0, 0.0);
}

int Arpeggiator::GenerateEvents(int blockLength, ArpEvent* events, int capacity, double ppqPosition,
                                bool transportRunning) {
  ApplyPendingHoldRelease();
  if (events == nullptr || capacity <= 0 || blockLength <= 0) return 0;
  // A host that reports no usable position cannot be followed.
  if (!std::isfinite(ppqPosition)) transportRunning = false;

  EventSink sink{events, capacity, 0};

  if (mRestartPending) {
    mRunning = true;
    mRestartPending = false;
    mStepIndex = 0;
    mSwingCounter = 0;
    // A zero wait makes the first step fall on offset 0 of this block, even with the transport
    // running; the grid takes over from the second step.
    mTimeToNextStep = 0.0;
  }

  const double beatsPerSample = TempoOrDefault() / 60.0 / mSampleRate;
  const double n = static_cast<double>(blockLength);
  double p = 0.0;
  const int64_t limit = static_cast<int64_t>(blockLength) + 136;
  bool left = false;
  for (int64_t iter = 0; iter < limit; ++iter) {
    double dt = kNone;
    for (int i = 0; i < mSoundingCount; ++i) {
      if (!mSounding[i].tied && mSounding[i].remaining < dt) dt = mSounding[i].remaining;
    }
    if (mRunning && mTimeToNextStep < dt) dt = mTimeToNextStep;
    const double t = p + dt;
    // An event exactly at the block's end belongs to the next block: a wait of 512 in a block of
    // 512 is carried over as 0 and lands on offset 0.
    if (t >= n) {
      left = true;
      break;
    }

    if (mRunning) mTimeToNextStep -= dt;
    for (int i = 0; i < mSoundingCount; ++i) {
      if (!mSounding[i].tied) mSounding[i].remaining -= dt;
    }

    double of = std::floor(t);
    if (!(of >= 0.0)) of = 0.0;
    if (of > n - 1.0) of = n - 1.0;
    const int o = static_cast<int>(of);

    bool releasedAny = false;
    // Gate ends come before a step due at the same moment, so their note-offs precede the new
    // note-ons.
    for (int i = mSoundingCount - 1; i >= 0; --i) {
      if (mSounding[i].tied || mSounding[i].remaining > kEpsilon) continue;
      sink.Add(o, false, mSounding[i].note, 0, 0.0);
      mSounding[i] = mSounding[--mSoundingCount];
      releasedAny = true;
    }

    if (mRunning && mTimeToNextStep <= kEpsilon) {
      // The position uses the unrounded time, so cutting the offset to a whole sample does not
      // shift the grid.
      RunStep(sink, o, ppqPosition + t * beatsPerSample, transportRunning);
    } else if (!releasedAny) {
      return sink.count;
    }
    p = t;
  }
  if (!left) return sink.count;

  // What is left of the block is taken off each running wait: a note with 700 samples to go at the
  // start of a block of 512 with no events enters the next with 188.
  const double r = n - p;
  if (mRunning) mTimeToNextStep -= r;
  for (int i = 0; i < mSoundingCount; ++i) {
    if (!mSounding[i].tied) mSounding[i].remaining -= r;
  }
  return sink.count;
}

}  // namespace qrvn::dsp
