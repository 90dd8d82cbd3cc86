#include "effects/arpeggiator.h"

#include <cmath>

#include "effects/fx_knob_value.h"

namespace qrvn::dsp {

namespace {

constexpr double kNone = 1e300;     // "no time" in the event scheduler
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
  sampleRate_ = SanitizeSampleRate(sampleRate);
  Reset();
}

void Arpeggiator::Reset() {
  heldCount_ = 0;
  arrivalCounter_ = 0;
  keyBits_[0] = keyBits_[1] = 0;
  keysDown_ = 0;
  running_ = false;
  restartPending_ = false;
  stepIndex_ = 0;
  swingCounter_ = 0;
  timeToNextStep_ = 0.0;
  soundingCount_ = 0;
  // With no held notes a pending hold release has nothing left to remove.
  holdReleasesApplied_ = holdReleaseRequests_.load(std::memory_order_acquire);
  resetGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

void Arpeggiator::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0: pattern_.store(FxKnobChoice(FxKnobOf(EffectType::Arpeggiator, 0), v), std::memory_order_relaxed); break;
    case 1: octaves_.store(FxKnobChoice(FxKnobOf(EffectType::Arpeggiator, 1), v) + 1, std::memory_order_relaxed); break;
    case 2: noteIndex_.store(FxKnobChoice(FxKnobOf(EffectType::Arpeggiator, 2), v), std::memory_order_relaxed); break;
    case 3: gate_.store(FxKnobShare(FxShareKnobOf(EffectType::Arpeggiator, 3), v), std::memory_order_relaxed); break;
    case 4: swing_.store(FxKnobShare(FxShareKnobOf(EffectType::Arpeggiator, 4), v), std::memory_order_relaxed); break;
    case 5: {
      const bool on = FxKnobChoice(FxKnobOf(EffectType::Arpeggiator, 5), v) > 0;
      const bool was = hold_.exchange(on, std::memory_order_acq_rel);
      // Released keys are dropped by the audio thread, which owns the list.
      if (was && !on) holdReleaseRequests_.fetch_add(1, std::memory_order_acq_rel);
      break;
    }
    default: break;
  }
}

void Arpeggiator::SetTempo(double bpm) {
  if (bpm > 0.0 && std::isfinite(bpm)) tempo_ = bpm;
}

void Arpeggiator::ApplyPendingHoldRelease() {
  const uint32_t requests = holdReleaseRequests_.load(std::memory_order_acquire);
  if (requests == holdReleasesApplied_) return;
  holdReleasesApplied_ = requests;
  bool removed = false;
  for (int i = heldCount_ - 1; i >= 0; --i) {
    if (!held_[i].keyDown) {
      for (int j = i; j + 1 < heldCount_; ++j) held_[j] = held_[j + 1];
      --heldCount_;
      removed = true;
    }
  }
  if (removed) RebuildPlayOrder();
}

void Arpeggiator::RebuildPlayOrder() {
  for (int i = 0; i < heldCount_; ++i) playOrder_[i] = static_cast<uint8_t>(i);
  // Stable insertion sort by arrival stamp.
  for (int i = 1; i < heldCount_; ++i) {
    const uint8_t idx = playOrder_[i];
    int j = i - 1;
    while (j >= 0 && held_[playOrder_[j]].arrival > held_[idx].arrival) {
      playOrder_[j + 1] = playOrder_[j];
      --j;
    }
    playOrder_[j + 1] = idx;
  }
}

void Arpeggiator::RemoveHeldAt(int index) {
  for (int j = index; j + 1 < heldCount_; ++j) held_[j] = held_[j + 1];
  --heldCount_;
  RebuildPlayOrder();
}

void Arpeggiator::NoteOn(int note, double velocity, int channel) {
  ApplyPendingHoldRelease();
  if (note < 0 || note > 127) return;
  const bool holdOn = hold_.load(std::memory_order_relaxed);
  const bool wasEmpty = heldCount_ == 0;
  const bool first = holdOn ? keysDown_ == 0 : wasEmpty;

  if (!KeyIsDown(note)) {
    keyBits_[note >> 6] |= uint64_t{1} << (note & 63);
    ++keysDown_;
  }
  // With hold on, a new chord after all keys were up replaces the held one.
  if (holdOn && first) heldCount_ = 0;

  const uint8_t ch = static_cast<uint8_t>(channel < 0 ? 0 : (channel > 15 ? 15 : channel));
  const float vel = static_cast<float>(ClampParam(velocity));

  int found = -1;
  for (int i = 0; i < heldCount_; ++i) {
    if (held_[i].note == note) {
      found = i;
      break;
    }
  }
  if (found >= 0) {
    HeldNote& h = held_[found];
    h.velocity = vel;
    h.channel = ch;
    h.arrival = arrivalCounter_++;
    h.keyDown = 1;
    RebuildPlayOrder();
  } else if (heldCount_ < kMaxHeld) {
    int pos = 0;
    while (pos < heldCount_ && held_[pos].note <= note) ++pos;
    for (int j = heldCount_; j > pos; --j) held_[j] = held_[j - 1];
    HeldNote& h = held_[pos];
    h.note = static_cast<uint8_t>(note);
    h.channel = ch;
    h.velocity = vel;
    h.arrival = arrivalCounter_++;
    h.keyDown = 1;
    ++heldCount_;
    RebuildPlayOrder();
  }
  if (first || wasEmpty) restartPending_ = true;
}

void Arpeggiator::NoteOff(int note) {
  ApplyPendingHoldRelease();
  if (note < 0 || note > 127) return;
  if (KeyIsDown(note)) {
    keyBits_[note >> 6] &= ~(uint64_t{1} << (note & 63));
    if (keysDown_ > 0) --keysDown_;
  }
  for (int i = 0; i < heldCount_; ++i) {
    if (held_[i].note != note) continue;
    if (hold_.load(std::memory_order_relaxed)) {
      held_[i].keyDown = 0;
    } else {
      RemoveHeldAt(i);
    }
    break;
  }
}

int Arpeggiator::CycleLength() const {
  const int n = heldCount_;
  if (n == 0) return 0;
  const int oct = Octaves();
  const int pat = PatternIndex();
  if (pat == kChord) return oct;
  const int e = n * oct;
  if (pat == kUpDown) return e <= 1 ? 1 : 2 * e - 2;
  return e;
}

int Arpeggiator::NotesOfStep(int32_t step, StepNote* out) {
  const int n = heldCount_;
  if (n == 0) return 0;
  const int oct = Octaves();
  const int pat = PatternIndex();
  const uint32_t k = static_cast<uint32_t>(step < 0 ? 0 : step);

  if (pat == kChord) {
    const int o = static_cast<int>(k % static_cast<uint32_t>(oct > 1 ? oct : 1));
    int count = 0;
    for (int i = 0; i < n && count < kMaxStepNotes; ++i) {
      const int nn = held_[i].note + 12 * o;
      if (nn > 127) continue;
      out[count++] = StepNote{static_cast<uint8_t>(nn), held_[i].channel, held_[i].velocity};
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
      octave = oct - 1 - static_cast<int>(r / n);
      index = n - 1 - static_cast<int>(r % n);
      break;
    case kUpDown: {
      const int c = CycleLength();
      const uint32_t a = k % static_cast<uint32_t>(c > 1 ? c : 1);
      r = a < e ? a : 2 * e - a - 2;
      octave = static_cast<int>(r / n);
      index = static_cast<int>(r % n);
      break;
    }
    case kRandom: {
      uint32_t x = randomState_;
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      randomState_ = x;
      r = x % e;
      octave = static_cast<int>(r / n);
      index = static_cast<int>(r % n);
      break;
    }
    case kPlayed:
      r = k % e;
      octave = static_cast<int>(r / n);
      index = playOrder_[r % n];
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
  const int nn = held_[index].note + 12 * octave;
  if (nn > 127) return 0;
  out[0] = StepNote{static_cast<uint8_t>(nn), held_[index].channel, held_[index].velocity};
  return 1;
}

void Arpeggiator::RunStep(EventSink& sink, int offset, double ppq, bool transportRunning) {
  const int c = CycleLength();

  // Legato notes from the previous step end here unless struck again.
  uint8_t tied[kMaxSounding];
  int tiedCount = 0;
  for (int i = soundingCount_ - 1; i >= 0; --i) {
    if (!sounding_[i].tied) continue;
    tied[tiedCount++] = sounding_[i].note;
    sounding_[i] = sounding_[--soundingCount_];
  }

  if (c == 0) {
    for (int i = 0; i < tiedCount; ++i) sink.Add(offset, false, tied[i], 0, 0.0);
    running_ = false;
    return;
  }

  StepNote notes[kMaxStepNotes];
  int noteCount = 0;
  for (int tries = 0; tries < c; ++tries) {
    noteCount = NotesOfStep(stepIndex_, notes);
    stepIndex_ = static_cast<int32_t>((static_cast<int64_t>(stepIndex_) + 1) % c);
    if (noteCount > 0) break;
  }

  const double beats = kFxNoteValues[NoteValueIndex()];
  const double spb = sampleRate_ * 60.0 / TempoOrDefault();
  const double sw = Swing();
  double interval;
  if (transportRunning) {
    // Lock to the host's grid: steps fall on pairs of note values, the
    // second of each pair pushed late by the swing.
    const double pair = 2.0 * beats;
    const double start = std::floor(ppq / pair) * pair;
    const double offBeat = start + pair * sw;
    const double target = offBeat > ppq + 1e-6 ? offBeat : start + pair;
    interval = (target - ppq) * spb;
    if (!(interval > 0.0)) interval = beats * spb;
  } else {
    interval = 2.0 * beats * spb * ((swingCounter_ & 1u) == 0 ? sw : 1.0 - sw);
  }
  ++swingCounter_;
  const double g = Gate();
  const bool legato = g >= 0.995;
  timeToNextStep_ = interval >= 1.0 ? interval : 1.0;
  double gateLength = g * timeToNextStep_;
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
    for (int i = soundingCount_ - 1; i >= 0; --i) {
      if (sounding_[i].note != sn.note) continue;
      sink.Add(offset, false, sn.note, 0, 0.0);
      sounding_[i] = sounding_[--soundingCount_];
    }
    sink.Add(offset, true, sn.note, sn.channel, sn.velocity);
    if (soundingCount_ < kMaxSounding) {
      SoundingNote& s = sounding_[soundingCount_++];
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

  if (restartPending_) {
    running_ = true;
    restartPending_ = false;
    stepIndex_ = 0;
    swingCounter_ = 0;
    timeToNextStep_ = 0.0;
  }

  const double beatsPerSample = TempoOrDefault() / 60.0 / sampleRate_;
  const double n = static_cast<double>(blockLength);
  double p = 0.0;
  const int64_t limit = static_cast<int64_t>(blockLength) + 136;
  bool left = false;
  for (int64_t iter = 0; iter < limit; ++iter) {
    double dt = kNone;
    for (int i = 0; i < soundingCount_; ++i) {
      if (!sounding_[i].tied && sounding_[i].remaining < dt) dt = sounding_[i].remaining;
    }
    if (running_ && timeToNextStep_ < dt) dt = timeToNextStep_;
    const double t = p + dt;
    if (t >= n) {
      left = true;
      break;
    }

    if (running_) timeToNextStep_ -= dt;
    for (int i = 0; i < soundingCount_; ++i) {
      if (!sounding_[i].tied) sounding_[i].remaining -= dt;
    }

    double of = std::floor(t);
    if (!(of >= 0.0)) of = 0.0;
    if (of > n - 1.0) of = n - 1.0;
    const int o = static_cast<int>(of);

    bool releasedAny = false;
    for (int i = soundingCount_ - 1; i >= 0; --i) {
      if (sounding_[i].tied || sounding_[i].remaining > kEpsilon) continue;
      sink.Add(o, false, sounding_[i].note, 0, 0.0);
      sounding_[i] = sounding_[--soundingCount_];
      releasedAny = true;
    }

    if (running_ && timeToNextStep_ <= kEpsilon) {
      RunStep(sink, o, ppqPosition + t * beatsPerSample, transportRunning);
    } else if (!releasedAny) {
      return sink.count;
    }
    p = t;
  }
  if (!left) return sink.count;

  const double r = n - p;
  if (running_) timeToNextStep_ -= r;
  for (int i = 0; i < soundingCount_; ++i) {
    if (!sounding_[i].tied) sounding_[i].remaining -= r;
  }
  return sink.count;
}

}  // namespace qrvn::dsp
