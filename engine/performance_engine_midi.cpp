// The MIDI side of the Performance engine: which parts hear a message, the
// normal, alternate and chord note assignment, note off and sustain, the part
// controllers and the pitch of a key in a part.
#include <algorithm>
#include <cmath>

#include "engine/performance_engine.h"
#include "engine/voice_mapping.h"

namespace qrvn {
namespace {

// Offsets (64ths of a semitone) of the built-in scales 3..9 by degree from the tonic.
constexpr int8_t kScaleOffsets[7][12] = {
    {10, -9, 13, 20, 1, 9, -10, 11, -8, 0, 21, 3},
    {10, -9, -1, 20, 1, 9, -10, 11, -8, 0, 21, 3},
    {7, -9, 2, 13, -2, 9, -7, 4, -11, 0, 11, -4},
    {-4, 5, -1, -8, 1, -5, 4, -3, 6, 0, -6, 3},
    {8, 1, 3, 4, 1, 6, 0, 5, 3, 0, 5, 3},
    {7, 0, 2, 3, -2, 5, 0, 4, 2, 0, 4, -1},
    {4, 0, 1, 3, -1, 5, -1, 3, 1, 0, 4, -3},
};

// Modulo 12 that never goes negative, whatever the key.
int32_t Mod12(int32_t x) { return ((x % 12) + 12) % 12; }

}  // namespace

// Tables 10 to 12 are linear: 10 raises the pitch by half a semitone, 11 halves each interval
// around pitch 72 and 12 quarters it around 64, the points their formulas leave unchanged. Tables
// 3 to 9 add an offset by scale degree. Any other number, or a pitch that is not finite, returns
// the pitch as it came.
double ApplyMicroTuneTable(int32_t table, double pitch, int32_t key) {
  switch (table) {
    case 10: return pitch + 0.5;
    case 11: return pitch * 0.5 + 36.0;
    case 12: return pitch * 0.25 + 48.0;
    default: break;
  }
  if (table < 3 || table > 9 || !std::isfinite(pitch)) return pitch;
  // The tonic counts for tables 3 to 6; tables 7 to 9 are always read from degree 0.
  const int32_t k = table <= 6 ? Mod12(key) : 0;
  // The clamp comes before the cast because converting an out-of-range double to an integer is
  // undefined. Only the degree uses the floored value; the fraction stays in the returned pitch.
  const int32_t d = Mod12(static_cast<int32_t>(std::floor(std::clamp(pitch, -1.0e6, 1.0e6))));
  // Table 3 with tonic 0 at pitch 60 reads t[0] - t[9] = 10, giving 60 + 10/64 = 60.15625. With
  // tonic 2, pitch 62 reads t[0] - t[7] = 10 - 11, giving 61.984375.
  const int8_t* t = kScaleOffsets[table - 3];
  // A keeps its equal-tempered pitch whatever the tonic.
  return pitch + static_cast<double>(t[Mod12(d - k)] - t[Mod12(9 - k)]) / 64.0;
}

// Tunes the key and then folds it by octaves into the range that can be played. The key may be
// fractional: the tuning tables are indexed by its whole number n, and key - n carries the
// fraction over.
double PerformanceEngine::PartKeyPitch(int32_t part, double key) const {
  const std::size_t p = PartIndex(part);
  const PcedPart& pp = mPced.parts[p];
  double pitch = key;
  if (pp.microTune != 0) {
    const int32_t n = std::clamp(static_cast<int32_t>(std::floor(std::clamp(key, -1.0, 128.0))), 0, 127);
    if (mPced.microTuneTable == 0) {
      if (mTuning.octavePresent) {
        // An octave entry is a pitch in 64ths of a semitone for the octave starting at key 60, so
        // the last term moves it to the key's own octave. An entry of 3840 for C gives 60 at key
        // 60 and 72 at key 72.
        pitch = key - n + mTuning.octave[static_cast<std::size_t>(n % 12)] / 64.0 + (n / 12 - 5) * 12;
      }
    } else if (mPced.microTuneTable == 1) {
      // Full entries are absolute pitches per key and need no octave correction. If the tuning is
      // not present, the pitch stays equal to the key.
      if (mTuning.fullPresent) pitch = key - n + mTuning.full[static_cast<std::size_t>(n)] / 64.0;
    } else {
      pitch = ApplyMicroTuneTable(mPced.microTuneTable, key, mPced.microTuneKey);
    }
  }
  // Both settings are neutral at 24. The fold is judged on the shifted pitch, kept in 13 up to but
  // not including 109, yet the offset is taken out again on return. Key 100 with offset 12 gives
  // 112, folds to 100 and returns 88.
  const double offset = (mParts[p].voice[kVpTranspose] - 24) + (pp.noteShift - 24);
  double t = offset + pitch;
  while (t < 13.0) t += 12.0;
  while (t >= 109.0) t -= 12.0;
  return t - offset;
}

// --- Receive rules ---------------------------------------------------------------

bool PerformanceEngine::PartReceivesNoteChannel(int32_t part, int32_t channel) const {
  // The bounds are tested first, so callers may pass any part number. Outside multi-timbral mode
  // an active part hears every channel; inside it, a receive channel of 16 matches all of them.
  if (part < 0 || part >= kPerformancePartCount || !PartActive(part)) return false;
  if (!mMultiTimbral) return true;
  const int32_t rc = mPced.parts[PartIndex(part)].receiveChannel;
  return rc == 16 || rc == channel;
}

bool PerformanceEngine::KeyInPartRange(int32_t part, int32_t key) const {
  if (part < 0 || part >= kPerformancePartCount || !PartActive(part)) return false;
  if (key < 0 || key > 127) return false;
  const PcedPart& pp = mPced.parts[PartIndex(part)];
  // Limits in the usual order include both ends. With low 72 and high 48 the part plays keys 0 to
  // 48 and 72 to 127.
  if (pp.highNote >= pp.lowNote) return key >= pp.lowNote && key <= pp.highNote;
  return key >= pp.lowNote || key <= pp.highNote;  // the range wraps
}

// Bit p of the result stands for part p. NoteOn and NoteOff both use this mask in normal mode, so
// a key is released by the same rule that started it.
uint32_t PerformanceEngine::PartsForNote(int32_t channel, int32_t key) const {
  uint32_t mask = 0;
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    if (PartReceivesNoteChannel(p, channel) && KeyInPartRange(p, key)) mask |= 1u << p;
  }
  return mask;
}

bool PerformanceEngine::PartReceivesChannel(int32_t part, int32_t channel) const {
  if (part < 0 || part >= kPerformancePartCount) return false;
  // In alternate mode part 0 decides the channel for all the parts that hold voices; their own
  // receive channels are ignored.
  if (mPced.assignMode == 1) return PartHasChannels(part) && PartReceivesNoteChannel(0, channel);
  return PartReceivesNoteChannel(part, channel);
}

// Setting 0 blocks the controller and 1 follows the part's note channel. From 2 up, channel
// setting - 2 is accepted as well as the note channel, so 5 adds channel 3.
bool PerformanceEngine::ControllerReachesPart(int32_t part, int32_t channel, uint32_t setting) const {
  if (setting == 0 || part < 0 || part >= kPerformancePartCount) return false;
  if (!mMultiTimbral) return PartActive(part);
  if (PartReceivesNoteChannel(part, channel)) return true;
  return setting >= 2 && PartActive(part) && static_cast<uint32_t>(channel) == setting - 2;
}

// Alternate assign mode sends the continuous controllers to every sounding part.
bool PerformanceEngine::ControllerReaches(int32_t part, int32_t channel, uint32_t setting) const {
  if (mPced.assignMode == 1) return setting != 0 && PartHasChannels(part);
  return ControllerReachesPart(part, channel, setting);
}

// --- Notes ---------------------------------------------------------------------------

void PerformanceEngine::HoldKey(int32_t part, int32_t key, int32_t velocity) {
  PartHeldNotes& h = mHeld[PartIndex(part)];
  uint8_t& flag = h.held[static_cast<std::size_t>(key & 127)];
  // A key struck again without a release is counted once, which keeps count equal to the number of
  // flags set.
  if (flag != 0) return;
  flag = 1;
  // The first key of a held group fixes firstKey, firstVelocity and a copy of the effect data.
  // Later keys leave them alone until the count has returned to zero.
  if (h.count == 0) {
    h.firstKey = key;
    h.firstVelocity = velocity;
    mEffectSnapshot[PartIndex(part)] = mEffectData;
  }
  ++h.count;
}

// Keeps the stack sorted by played key, with the sounding entry last. Keys, played keys and
// released flags are parallel arrays and must move together.
void PerformanceEngine::MonoStackInsert(int32_t part, int32_t note, int32_t played) {
  const std::size_t p = PartIndex(part);
  PartState& ps = mParts[p];
  auto& released = mMonoReleased[p];
  const int32_t n = std::clamp(ps.monoCount, 0, kPerformanceMonoStackSize);
  // The second key sets the priority. Playing 60, 64, 62 stores 60, 62, 64 and the highest sounds;
  // playing 60, 55, 57 stores 60, 57, 55 and the lowest sounds.
  if (n == 1) ps.monoAscending = played > ps.monoPlayedKeys[0] ? 1 : 0;
  int32_t at = n;
  // Equal played keys do not stop the search, so the notes of one chord key end up side by side in
  // the order they arrived.
  for (int32_t i = 0; i < n; ++i) {
    const int32_t k = ps.monoPlayedKeys[static_cast<std::size_t>(i)];
    if (ps.monoAscending != 0 ? k > played : k < played) {
      at = i;
      break;
    }
  }
  if (n >= kPerformanceMonoStackSize) {
    // A full stack drops its bottom entry; a key below the bottom is not stored.
    if (at == 0) return;
    // Entries 1 to at - 1 move down one place over the bottom one. The new entry then takes slot
    // at - 1 and the count stays the same.
    for (int32_t i = 0; i + 1 < at; ++i) {
      ps.monoKeys[static_cast<std::size_t>(i)] = ps.monoKeys[static_cast<std::size_t>(i + 1)];
      ps.monoPlayedKeys[static_cast<std::size_t>(i)] = ps.monoPlayedKeys[static_cast<std::size_t>(i + 1)];
      released[static_cast<std::size_t>(i)] = released[static_cast<std::size_t>(i + 1)];
    }
    at -= 1;
  } else {
    for (int32_t i = n; i > at; --i) {
      ps.monoKeys[static_cast<std::size_t>(i)] = ps.monoKeys[static_cast<std::size_t>(i - 1)];
      ps.monoPlayedKeys[static_cast<std::size_t>(i)] = ps.monoPlayedKeys[static_cast<std::size_t>(i - 1)];
      released[static_cast<std::size_t>(i)] = released[static_cast<std::size_t>(i - 1)];
    }
    ps.monoCount = n + 1;
  }
  ps.monoKeys[static_cast<std::size_t>(at)] = note;
  ps.monoPlayedKeys[static_cast<std::size_t>(at)] = played;
  // After the shift this slot may still carry the flag of another entry, which would drop the new
  // key at the next pedal release.
  released[static_cast<std::size_t>(at)] = 0;
}

// A negative key means the note is its own played key; chord notes pass the key that was pressed.
// Returns the voice used, or -1 when nothing could start.
int32_t PerformanceEngine::MonoNoteOn(int32_t part, int32_t note, int32_t velocity, int32_t key) {
  if (part < 0 || part >= kPerformancePartCount || !IsMonoPart(part)) return -1;
  if (note < 0 || note > 127 || velocity <= 0) return -1;
  const int32_t voice = FirstVoiceOfPart(part);
  if (voice < 0) return -1;
  PartState& ps = mParts[PartIndex(part)];
  const int32_t before = ps.monoCount;
  MonoStackInsert(part, note, key >= 0 ? key : note);
  // What sounds is the top of the stack, which need not be the note just added.
  const int32_t top = ps.monoKeys[static_cast<std::size_t>(ps.monoCount - 1)];
  const bool retrigger = before == 0;
  // Only a note on an empty stack retriggers. Later ones move the voice legato and keep its
  // velocity, so theirs is not used.
  StartVoice(part, voice, top, retrigger ? velocity : mSlots[VoiceIndex(voice)].velocity, retrigger);
  return voice;
}

// Removes the newest entry with this played key; false when there is none.
bool PerformanceEngine::MonoStackRemove(int32_t part, int32_t played, bool* wasTop) {
  const std::size_t p = PartIndex(part);
  PartState& ps = mParts[p];
  auto& released = mMonoReleased[p];
  for (int32_t i = ps.monoCount - 1; i >= 0; --i) {
    if (ps.monoPlayedKeys[static_cast<std::size_t>(i)] != played) continue;
    *wasTop = i == ps.monoCount - 1;
    // Closes the gap in all three arrays so the order, and with it the top entry, stays valid.
    // wasTop is written only when an entry was found.
    for (int32_t k = i; k + 1 < ps.monoCount; ++k) {
      ps.monoKeys[static_cast<std::size_t>(k)] = ps.monoKeys[static_cast<std::size_t>(k + 1)];
      ps.monoPlayedKeys[static_cast<std::size_t>(k)] = ps.monoPlayedKeys[static_cast<std::size_t>(k + 1)];
      released[static_cast<std::size_t>(k)] = released[static_cast<std::size_t>(k + 1)];
    }
    --ps.monoCount;
    return true;
  }
  return false;
}

// After keys left a mono stack: an empty stack releases the voice, a new top
// moves the voice there legato.
void PerformanceEngine::MonoAfterRemoval(int32_t part, bool wasTop, int32_t releasedNote) {
  const PartState& ps = mParts[PartIndex(part)];
  const uint32_t mask = ActiveMask(part);
  if (ps.monoCount == 0) {
    for (int32_t v = 0; v < kMaxVoices; ++v) {
      if (((mask >> v) & 1u) == 0) continue;
      const VoiceSlot& s = mSlots[VoiceIndex(v)];
      // A negative releasedNote releases whatever the part has gated; otherwise the voice must
      // still be playing that note.
      if (s.gate != 0 && (releasedNote < 0 || s.note == releasedNote)) ReleaseVoice(part, v);
    }
    return;
  }
  // Losing a key below the top does not change what sounds.
  if (!wasTop) return;
  const int32_t voice = FirstVoiceOfPart(part);
  if (voice < 0) return;
  StartVoice(part, voice, ps.monoKeys[static_cast<std::size_t>(ps.monoCount - 1)],
             mSlots[VoiceIndex(voice)].velocity, false);
}

// With the pedal down the voice loses its gate but goes on as sustained, and SetSustain frees it
// when the pedal rises.
void PerformanceEngine::ReleaseVoice(int32_t part, int32_t voice) {
  VoiceSlot& s = mSlots[VoiceIndex(voice)];
  if (mParts[PartIndex(part)].sustainPedal != 0) {
    s.gate = 0;
    s.sustained = 1;
    return;
  }
  FreeVoice(voice);
}

void PerformanceEngine::ReleasePartKey(int32_t part, int32_t key) {
  if (IsMonoPart(part)) {
    // The top note is read before the removal, since it is gone from the stack afterwards and the
    // voice has to be matched by it.
    const int32_t top = mParts[PartIndex(part)].monoCount > 0
                            ? mParts[PartIndex(part)].monoKeys[static_cast<std::size_t>(mParts[PartIndex(part)].monoCount - 1)]
                            : -1;
    bool wasTop = false;
    if (!MonoStackRemove(part, key, &wasTop)) return;
    MonoAfterRemoval(part, wasTop, wasTop ? top : key);
    return;
  }
  const uint32_t mask = ActiveMask(part);
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if (((mask >> v) & 1u) == 0) continue;
    const VoiceSlot& s = mSlots[VoiceIndex(v)];
    // No break here: if the key was struck several times, each gated voice on that note is
    // released.
    if (s.gate != 0 && s.note == key) ReleaseVoice(part, v);
  }
}

// Returns the part's bit, or 0 if no voice started, so callers can OR the results. The played key
// matters only to mono parts; poly parts ignore it.
uint32_t PerformanceEngine::StartNoteInPart(int32_t part, int32_t note, int32_t velocity, int32_t key,
                                            int32_t* voiceOut) {
  int32_t voice = -1;
  if (IsMonoPart(part)) {
    voice = MonoNoteOn(part, note, velocity, key);
  } else if (note >= 0 && note <= 127) {
    voice = AllocateVoice(mSlots.data(), ActiveMask(part));
    if (voice >= 0) StartVoice(part, voice, note, velocity, true);
  }
  if (voiceOut != nullptr) *voiceOut = voice;
  return voice >= 0 ? 1u << part : 0u;
}

// Returns a mask of the parts that started the note, or for chords also queued one. The chord path
// returns early and leaves held keys, echoes and the alternate position untouched.
uint32_t PerformanceEngine::NoteOn(int32_t channel, int32_t key, int32_t velocity) {
  if (key < 0 || key > 127 || channel < 0 || channel > 15) return 0;
  if (velocity <= 0) {
    NoteOff(channel, key);
    return 0;
  }
  velocity = std::min(velocity, 127);

  if (mPced.effectSelect == 3) {
    // The chord belongs to the first part that holds voices; other parts stay silent.
    int32_t part = -1;
    for (int32_t p = 0; p < kPerformancePartCount; ++p) {
      if (PartHasChannels(p)) {
        part = p;
        break;
      }
    }
    if (part < 0 || !PartReceivesNoteChannel(part, channel) || !KeyInPartRange(part, key)) return 0;
    uint32_t result = 0;
    int32_t order = 0;
    const int32_t row = Mod12(key);
    for (int32_t i = 0; i < kChordNotesPerKey; ++i) {
      const int32_t value = mEffectData[ChordValueIndex(row, i)];
      if (value >= kChordEmpty) continue;
      // A stored value of 24 is the key itself. Key 60 with value 31 plays 67.
      const int32_t note = key + value - 24;
      if (note < 0 || note > 127) continue;  // beyond the MIDI range: not played
      // The first playable note starts at once and later ones are queued at kChordStrumSamples
      // times their order. Empty and out-of-range notes do not advance the order, so they leave no
      // gap in the strum.
      if (order == 0) {
        int32_t voice = -1;
        result |= StartNoteInPart(part, note, velocity, key, &voice);
        if (voice >= 0) {
          // The sounding note may differ from the pressed key, so the key and channel are stored
          // per voice for ChordNoteOff to find.
          mStartKey[VoiceIndex(voice)] = key;
          mStartChannel[VoiceIndex(voice)] = channel;
        }
      } else {
        // Takes the first free event. If all are busy the note is dropped, though its place in the
        // strum still counts.
        for (ChordEvent& e : mChords) {
          if (e.busy != 0) continue;
          e = ChordEvent{1, part, channel, key, note, velocity,
                         mSampleCounter + static_cast<uint64_t>(kChordStrumSamples * order)};
          result |= 1u << part;
          break;
        }
      }
      ++order;
    }
    return result;
  }

  uint32_t started = 0;
  if (mPced.assignMode == 1) {
    if (!PartReceivesNoteChannel(0, channel) || !KeyInPartRange(0, key)) return 0;
    if (mAllocatedChannels <= 0) return 0;
    // The number of allocated channels can be smaller than when the position was stored, so it is
    // clamped before it is used as an index.
    const int32_t position = std::clamp(mAlternatePosition, 0, mAllocatedChannels - 1);
    // The turn passes even if no voice starts. The position selects a part through its owner, so a
    // part owning three of eight positions gets three of every eight notes.
    mAlternatePosition = (position + 1) % mAllocatedChannels;
    const int32_t owner = mChannelOwner[static_cast<std::size_t>(position)];
    if (owner >= 0) started |= StartNoteInPart(owner, key, velocity, -1, nullptr);
  } else {
    const uint32_t parts = PartsForNote(channel, key);
    for (int32_t p = 0; p < kPerformancePartCount; ++p) {
      if ((parts >> p) & 1u) started |= StartNoteInPart(p, key, velocity, -1, nullptr);
    }
  }
  if (started == 0) return 0;
  // Only parts that really got a voice hold the key, and this must be recorded before the levels
  // are refreshed.
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    if ((started >> p) & 1u) HoldKey(p, key, velocity);
  }
  RefreshAllLevels();  // the pan effect follows the held notes
  if (mPced.effectSelect == 1) {
    for (int32_t p = 0; p < kPerformancePartCount; ++p) {
      if (((started >> p) & 1u) == 0) continue;
      for (EchoEvent& e : mEchoes) {
        if (e.busy != 0) continue;
        // Clearing the whole event removes what an earlier echo left in the slot. Each started
        // part takes one slot, and goes without an echo if none is free.
        e = EchoEvent{};
        e.busy = 1;
        e.part = p;
        e.key = key;
        e.velocity = velocity;
        e.startTime = mSampleCounter;
        break;
      }
    }
  }
  return started;
}

void PerformanceEngine::ChordNoteOff(int32_t channel, int32_t key) {
  // Strum notes still waiting are cancelled first, otherwise they would sound after the key is up.
  for (ChordEvent& e : mChords) {
    if (e.busy != 0 && e.channel == channel && e.playedKey == key) e.busy = 0;
  }
  for (int32_t part = 0; part < kPerformancePartCount; ++part) {
    if (!IsMonoPart(part)) continue;
    PartState& ps = mParts[PartIndex(part)];
    // Under the pedal the entries stay on the stack and are only flagged; SetSustain removes them
    // later.
    if (ps.sustainPedal != 0) {
      for (int32_t i = 0; i < ps.monoCount; ++i) {
        if (ps.monoPlayedKeys[static_cast<std::size_t>(i)] == key) {
          mMonoReleased[PartIndex(part)][static_cast<std::size_t>(i)] = 1;
        }
      }
      continue;
    }
    bool anyTop = false;
    bool removed = false;
    bool wasTop = false;
    // One key can have put several chord notes on the stack, so removal repeats until none is
    // left. anyTop remembers whether any pass took the sounding entry.
    while (MonoStackRemove(part, key, &wasTop)) {
      removed = true;
      anyTop = anyTop || wasTop;
    }
    if (removed) MonoAfterRemoval(part, anyTop, -1);
  }
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if (mStartChannel[VoiceIndex(v)] != channel || mStartKey[VoiceIndex(v)] != key) continue;
    const int32_t owner = mChannelOwner[VoiceIndex(v)];
    if (owner < 0 || IsMonoPart(owner)) continue;
    // The record is cleared even if the gate is already off, so a second note off for the key does
    // not match this voice.
    mStartKey[VoiceIndex(v)] = -1;
    mStartChannel[VoiceIndex(v)] = -1;
    if (mSlots[VoiceIndex(v)].gate != 0) ReleaseVoice(owner, v);
  }
}

void PerformanceEngine::NoteOff(int32_t channel, int32_t key) {
  if (key < 0 || key > 127 || channel < 0 || channel > 15) return;
  if (mPced.effectSelect == 3) {
    ChordNoteOff(channel, key);
    return;
  }
  uint32_t parts = 0;
  if (mPced.assignMode == 1) {
    if (PartReceivesNoteChannel(0, channel) && KeyInPartRange(0, key)) {
      // The part that took the key in its turn is not recorded, so the release goes to every part
      // that holds voices.
      for (int32_t p = 0; p < kPerformancePartCount; ++p) {
        if (PartHasChannels(p)) parts |= 1u << p;
      }
    }
  } else {
    parts = PartsForNote(channel, key);
  }
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    if (((parts >> p) & 1u) == 0) continue;
    for (EchoEvent& e : mEchoes) {
      // The first release time stands; a repeated note off does not move it.
      if (e.busy != 0 && e.part == p && e.key == key && e.releaseTime < 0) {
        e.releaseTime = static_cast<int64_t>(mSampleCounter);
      }
    }
    PartHeldNotes& h = mHeld[PartIndex(p)];
    // The flag guards the count against a note off without a matching note on.
    if (h.held[static_cast<std::size_t>(key)] != 0) {
      h.held[static_cast<std::size_t>(key)] = 0;
      --h.count;
    }
    ReleasePartKey(p, key);
  }
}

// --- Controllers ------------------------------------------------------------------------

void PerformanceEngine::SetSustain(int32_t part, bool on) {
  const std::size_t p = PartIndex(part);
  PartState& ps = mParts[p];
  // The flag is stored before the clean-up because ReleaseVoice reads it: with it still set,
  // voices would be sustained again instead of freed.
  ps.sustainPedal = on ? 1 : 0;
  if (on) return;
  // Stack entries released under the pedal leave now.
  bool anyTop = false;
  bool removed = false;
  // Walking down from the top means entries shifted into a gap have already been checked. With 60,
  // 62, 64 and both 60 and 64 flagged, 62 remains and the voice moves to it.
  for (int32_t i = ps.monoCount - 1; i >= 0; --i) {
    if (mMonoReleased[p][static_cast<std::size_t>(i)] == 0) continue;
    anyTop = anyTop || i == ps.monoCount - 1;
    for (int32_t k = i; k + 1 < ps.monoCount; ++k) {
      ps.monoKeys[static_cast<std::size_t>(k)] = ps.monoKeys[static_cast<std::size_t>(k + 1)];
      ps.monoPlayedKeys[static_cast<std::size_t>(k)] = ps.monoPlayedKeys[static_cast<std::size_t>(k + 1)];
      mMonoReleased[p][static_cast<std::size_t>(k)] = mMonoReleased[p][static_cast<std::size_t>(k + 1)];
    }
    --ps.monoCount;
    removed = true;
  }
  if (removed) MonoAfterRemoval(part, anyTop, -1);
  const uint32_t mask = ActiveMask(part);
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if (((mask >> v) & 1u) != 0 && mSlots[VoiceIndex(v)].sustained != 0) FreeVoice(v);
  }
}

// Works like lifting every key: voices pass through ReleaseVoice, so a pedal that is down still
// holds them.
void PerformanceEngine::AllNotesOff(int32_t part) {
  ForgetHeldKeys(part);
  for (EchoEvent& e : mEchoes) {
    if (e.busy != 0 && e.part == part && e.releaseTime < 0) e.releaseTime = static_cast<int64_t>(mSampleCounter);
  }
  const uint32_t mask = ActiveMask(part);
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if (((mask >> v) & 1u) != 0 && mSlots[VoiceIndex(v)].gate != 0) ReleaseVoice(part, v);
  }
}

// Bypasses ReleaseVoice, so the pedal cannot hold anything back.
void PerformanceEngine::AllSoundOff(int32_t part) {
  SilencePart(part);
  const uint32_t mask = ActiveMask(part);
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    // Not started: nothing writes its levels again before its next note.
    if (((mask >> v) & 1u) != 0) mSlots[VoiceIndex(v)] = VoiceSlot{};
  }
  SilenceChannels(mask);
}

void PerformanceEngine::ResetControllers(int32_t part) {
  // A default PartState supplies the rest values. The setters carry each change to the sounding
  // voices, but modWheel is just stored, so the caller must update the LFO depths afterwards.
  // Volume and output are not reset.
  const PartState rest;
  mParts[PartIndex(part)].modWheel = rest.modWheel;
  SetBreath(part, rest.breath);
  SetFoot(part, rest.foot);
  SetPitchBend(part, rest.pitchBend);
  SetSustain(part, rest.sustainPedal != 0);
  SetPortamentoSwitch(part, rest.portamentoSwitch != 0);
}

void PerformanceEngine::SetBreath(int32_t part, double value) {
  PartState& ps = mParts[PartIndex(part)];
  if (value == ps.breath) return;
  ps.breath = value;
  const uint32_t mask = ActiveMask(part);
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if (((mask >> v) & 1u) == 0) continue;
    // Breath can affect both level and pitch; the pitch is updated only where the slot has a note.
    UpdateVoiceLevels(part, v);
    if (mSlots[VoiceIndex(v)].note >= 0) UpdateVoicePitch(part, v);
  }
}

void PerformanceEngine::SetFoot(int32_t part, double value) {
  PartState& ps = mParts[PartIndex(part)];
  if (value == ps.foot) return;
  ps.foot = value;
  RelevelPart(part);
}

void PerformanceEngine::SetVolumeController(int32_t part, int32_t value) {
  PartState& ps = mParts[PartIndex(part)];
  // An equal value may be skipped only if performanceVolume is already negative, because this call
  // also has to clear it.
  if (value == ps.volume && ps.performanceVolume < 0) return;
  ps.volume = value;
  ps.performanceVolume = -1;
  const uint32_t mask = ActiveMask(part);
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if (((mask >> v) & 1u) != 0 && mSlots[VoiceIndex(v)].note >= 0) UpdateVoiceLevels(part, v);
  }
}

void PerformanceEngine::SetPortamentoSwitch(int32_t part, bool on) {
  PartState& ps = mParts[PartIndex(part)];
  const uint8_t value = on ? 1 : 0;
  if (value == ps.portamentoSwitch) return;
  ps.portamentoSwitch = value;
  if (on) return;
  // Fingered portamento in mono glides by legato playing, not by the switch.
  if (ps.voice[kVpPolyMono] != 0 && ps.voice[kVpPortamentoMode] != 0) return;
  const uint32_t mask = ActiveMask(part);
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if (((mask >> v) & 1u) == 0) continue;
    VoiceSlot& s = mSlots[VoiceIndex(v)];
    // Switching off ends a glide at once by jumping to its target; voices already there need no
    // update.
    if (s.note >= 0 && s.currentPitch != s.targetPitch) {
      s.currentPitch = s.targetPitch;
      UpdateVoicePitch(part, v);
    }
  }
}

void PerformanceEngine::SetPitchBend(int32_t part, double bend) {
  PartState& ps = mParts[PartIndex(part)];
  if (bend == ps.pitchBend) return;
  ps.pitchBend = bend;
  RepitchPart(part);
}

// True means the message type is handled, even if no part was reached. Polyphonic pressure and
// program change fall to the default and return false.
bool PerformanceEngine::HandleMidi(int32_t status, int32_t data1, int32_t data2) {
  if (status < 0x80 || status > 0xEF) return false;
  if (data1 < 0 || data1 > 127 || data2 < 0 || data2 > 127) return false;
  const int32_t type = status & 0xF0;
  const int32_t channel = status & 0x0F;
  const bool alternate = mPced.assignMode == 1;
  switch (type) {
    case 0x80:
      NoteOff(channel, data1);
      return true;
    case 0x90:
      if (data2 == 0) {
        NoteOff(channel, data1);
      } else {
        NoteOn(channel, data1, data2);
      }
      return true;
    case 0xD0:
      for (int32_t p = 0; p < kPerformancePartCount; ++p) {
        // Channel pressure and controller 2 set the same breath value, so the later message wins.
        if (ControllerReaches(p, channel, mControllerReceive)) SetBreath(p, data1 / 127.0);
      }
      UpdateChipLfoDepths();
      return true;
    case 0xE0: {
      // Data 0 gives -1, 64 gives 0 and 127 gives 0.984375, so the upward bend stops just short of
      // full.
      const double bend = (data2 - 64) / 64.0;  // the LSB is not used
      for (int32_t p = 0; p < kPerformancePartCount; ++p) {
        if (ControllerReaches(p, channel, mPitchBendReceive)) SetPitchBend(p, bend);
      }
      return true;
    }
    case 0xB0:
      break;
    default:
      return false;
  }
  const double unit = data2 / 127.0;
  switch (data1) {
    case 1:
      for (int32_t p = 0; p < kPerformancePartCount; ++p) {
        if (ControllerReaches(p, channel, mControllerReceive)) mParts[PartIndex(p)].modWheel = unit;
      }
      UpdateChipLfoDepths();
      return true;
    case 2:
      for (int32_t p = 0; p < kPerformancePartCount; ++p) {
        if (ControllerReaches(p, channel, mControllerReceive)) SetBreath(p, unit);
      }
      UpdateChipLfoDepths();
      return true;
    case 4:
      for (int32_t p = 0; p < kPerformancePartCount; ++p) {
        if (ControllerReaches(p, channel, mControllerReceive)) SetFoot(p, unit);
      }
      UpdateChipLfoDepths();
      return true;
    case 7:
      for (int32_t p = 0; p < kPerformancePartCount; ++p) {
        if (ControllerReaches(p, channel, mControllerReceive)) SetVolumeController(p, data2);
      }
      if (mPced.effectSelect == 2) RefreshAllLevels();
      return true;
    case 10:
      // Alternate mode ignores pan but still reports the message as handled.
      if (alternate) return true;
      for (int32_t p = 0; p < kPerformancePartCount; ++p) {
        if (!ControllerReachesPart(p, channel, mControllerReceive)) continue;
        // Splits the range in three: 0 to 42 left, 43 to 85 both, 86 to 127 right.
        mLiveOutput[PartIndex(p)] = data2 <= 42 ? kOutputLeft : (data2 <= 85 ? kOutputBoth : kOutputRight);
        ApplyPartOutput(p);
      }
      RefreshAllLevels();
      return true;
    case 64:
      for (int32_t p = 0; p < kPerformancePartCount; ++p) {
        // Sustain follows the note channel rule, so it works even when mControllerReceive is 0.
        if (PartReceivesChannel(p, channel)) SetSustain(p, data2 >= 64);
      }
      return true;
    case 65:
      for (int32_t p = 0; p < kPerformancePartCount; ++p) {
        // Uses the per-part test even in alternate mode, so the channel still matters here, unlike
        // for breath or volume.
        if (ControllerReachesPart(p, channel, mControllerReceive)) SetPortamentoSwitch(p, data2 > 63);
      }
      return true;
    case 120:
      for (int32_t p = 0; p < kPerformancePartCount; ++p) {
        if (PartReceivesChannel(p, channel)) AllSoundOff(p);
      }
      if (mPced.effectSelect == 2) RefreshAllLevels();
      return true;
    case 121:
      for (int32_t p = 0; p < kPerformancePartCount; ++p) {
        if (PartReceivesChannel(p, channel)) ResetControllers(p);
      }
      UpdateChipLfoDepths();
      return true;
    case 123:
      for (int32_t p = 0; p < kPerformancePartCount; ++p) {
        if (PartReceivesChannel(p, channel)) AllNotesOff(p);
      }
      return true;
    // These controllers are accepted without any effect.
    case 5:
    case 124:
    case 126:
    case 127:
      return true;
    default:
      return false;
  }
}

}  // namespace qrvn
