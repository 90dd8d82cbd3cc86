// The two Performance effects the engine plays through notes and levels: the
// delay repeats and the pan attenuation.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/performance_engine.h"
#include "engine/voice_mapping.h"

namespace qrvn {
namespace {

// Repeat 0 falls delayTime ticks after its reference time and later ones follow delayTime + 1
// ticks apart: with delayTime 9, repeats 0, 1 and 2 come at 9, 19 and 29 ticks. Each offset is
// worked out from n and rounded once, so rounding errors don't add up.
int64_t RepeatOffset(int32_t n, int32_t delayTime, double repeatTick) {
  const double t = (static_cast<double>(n) * (delayTime + 1) + delayTime) * repeatTick;
  return static_cast<int64_t>(std::nearbyint(t));  // ties to even
}

}  // namespace

// A pitchShift of 24 means no transposition, and each further repeat adds the shift once more.
// Keys above 108 fold into 97..108 and keys below 13 into 13..24, keeping the note name: key 60
// with shift 31 reaches 109 at n = 6 and plays as 97, while a result of 0 plays as 24.
int32_t EchoRepeatKey(int32_t key, int32_t n, int32_t pitchShift) {
  const int64_t k = static_cast<int64_t>(key) + static_cast<int64_t>(n + 1) * (pitchShift - 24);
  if (k > 108) return static_cast<int32_t>(((k - 109) % 12) + 97);
  if (k < 13) return static_cast<int32_t>(24 - ((12 - k) % 12));
  return static_cast<int32_t>(k);
}

int32_t PanCurve(int32_t range, int32_t value, bool right) {
  const int32_t s = Scale99(std::clamp(range, 0, 99));
  const int32_t v = std::clamp(value, 0, 127);
  // The two sides move in opposite directions as value rises. With s = 64, value 127 gives 2 on
  // the right and 253 on the left; value 0 gives 256 and -1, which is why the clamp to the table
  // range follows.
  const int32_t r = right ? (std::min(s * 129, 8192) + s * (128 - 2 * v)) >> 6
                          : (std::min(s * 127, 8134) + s * (2 * v - 128)) >> 6;
  return std::clamp(r, 0, 255);
}

// Uses the same start and release conditions as PlayEchoEvents, so the two must change together.
// An overdue event still reports 1, never 0, and the maximum int64_t means that nothing is
// pending.
int64_t PerformanceEngine::SamplesToNextEcho() const {
  const int32_t d = mEffectData[kEffectDelayTime];
  const int64_t now = static_cast<int64_t>(mSampleCounter);
  int64_t best = std::numeric_limits<int64_t>::max();
  for (const EchoEvent& e : mEchoes) {
    if (e.busy == 0) continue;
    if (e.stopped == 0 && e.repeatsStarted < kEchoEventCount) {
      const int64_t due = static_cast<int64_t>(e.startTime) + RepeatOffset(e.repeatsStarted, d, mRepeatTick);
      best = std::min(best, std::max<int64_t>(due - now, 1));
    }
    if (e.releaseTime >= 0 && e.repeatsReleased < e.repeatsStarted) {
      const int64_t due = e.releaseTime + RepeatOffset(e.repeatsReleased, d, mRepeatTick);
      best = std::min(best, std::max<int64_t>(due - now, 1));
    }
  }
  return best;
}

void PerformanceEngine::EchoStart(EchoEvent& e, int32_t n) {
  const int32_t feedback = std::min<int32_t>(mEffectData[kEffectDelayFeedback], 7);
  const int32_t level = std::min<int32_t>(mEffectData[kEffectDelayLevel], 99);
  const int32_t velocity = std::clamp(e.velocity, 1, 127);
  // h grows as the repeat gets quieter: the level and velocity tables give the base, and each
  // repeat adds the feedback step.
  const int32_t h = std::min(
      n * kEchoFeedbackTable[feedback] + ((kEchoLevelTable[level] + kEchoVelocityTable[velocity - 1]) >> 7),
      32767);
  if (h > 119) {
    e.stopped = 1;  // too quiet to be heard: no further repeats
    return;
  }
  // The velocity whose curve value lies closest to the repeat's level.
  int32_t best = 127;
  int32_t bestDiff = std::numeric_limits<int32_t>::max();
  // Scanning downward with a strict comparison keeps the higher velocity when two are equally
  // close.
  for (int32_t v = 127; v >= 1; --v) {
    const int32_t diff = std::abs((kEchoVelocityTable[v - 1] >> 7) - h);
    if (diff < bestDiff) {
      bestDiff = diff;
      best = v;
    }
  }
  const int32_t pitch = EchoRepeatKey(e.key, n, mEffectData[kEffectDelayShift]);
  int32_t voice = -1;
  if (!IsMonoPart(e.part)) {
    voice = AllocateVoice(mSlots.data(), ActiveMask(e.part));
    if (voice >= 0) StartVoice(e.part, voice, pitch, best, true);
  } else if (mParts[PartIndex(e.part)].monoCount > 0) {
    voice = MonoNoteOn(e.part, pitch, best, -1);
  }
  if (voice >= 0) {
    // The velocity above is only the nearest match, so the exact level is stored once the voice
    // runs and its levels are written again.
    mVelocityLevel[VoiceIndex(voice)] = h;
    UpdateVoiceLevels(e.part, voice);
  }
  // Counts even when no voice was found; otherwise the loop in PlayEchoEvents would try the same
  // repeat forever.
  ++e.repeatsStarted;
  // Every repeat a note may have has started.
  if (e.repeatsStarted >= kEchoEventCount) e.stopped = 1;
}

void PerformanceEngine::EchoRelease(EchoEvent& e, int32_t m) {
  const int32_t pitch = EchoRepeatKey(e.key, m, mEffectData[kEffectDelayShift]);
  ReleasePartKey(e.part, pitch);
  ++e.repeatsReleased;
}

void PerformanceEngine::PlayEchoEvents() {
  const int32_t d = mEffectData[kEffectDelayTime];
  const int64_t now = static_cast<int64_t>(mSampleCounter);
  for (EchoEvent& e : mEchoes) {
    if (e.busy == 0) continue;
    // Loops, because several repeats may have come due since the last call. Starts run before
    // releases, since a repeat can be released only after it was started.
    while (e.stopped == 0 && e.repeatsStarted < kEchoEventCount &&
           static_cast<int64_t>(e.startTime) + RepeatOffset(e.repeatsStarted, d, mRepeatTick) <= now) {
      EchoStart(e, e.repeatsStarted);
    }
    while (e.releaseTime >= 0 && e.repeatsReleased < e.repeatsStarted &&
           e.releaseTime + RepeatOffset(e.repeatsReleased, d, mRepeatTick) <= now) {
      EchoRelease(e, e.repeatsReleased);
    }
    // The slot is given back once no more repeats will start, the key is up and each started
    // repeat was released.
    if (e.stopped != 0 && e.releaseTime >= 0 && e.repeatsReleased >= e.repeatsStarted) e = EchoEvent{};
  }
}

int32_t PerformanceEngine::PanAttenuation(int32_t part) const {
  if (mPced.effectSelect != 2) return 0;
  const int32_t output = mLiveOutput[PartIndex(part)];
  if (output != kOutputLeft && output != kOutputRight) return 0;
  int32_t j = -1;
  for (int32_t q = 0; q < kPerformancePartCount; ++q) {
    if (mChannelMask[PartIndex(q)] != 0) {
      j = q;
      break;
    }
  }
  if (j < 0) return 0;
  const PartHeldNotes& held = mHeld[PartIndex(j)];
  // While the steering part holds notes, the settings come from its snapshot; with no note held,
  // the current ones apply.
  const EffectData& fx = held.count > 0 ? mEffectSnapshot[PartIndex(j)] : mEffectData;
  const int32_t select = fx[kEffectPanSelect];
  if (select > 2) return 0;
  const int32_t range = fx[kEffectPanRange];
  const int32_t f = Scale99(std::min(range, 99));
  int32_t left = 0;
  int32_t right = 0;
  if (select == 0) {
    const int32_t c = mVibratoPhase[PartIndex(j)] >> 7;
    // Folds the phase into a triangle: c = 300 gives t = 211 and g = 105, so the sides use 105 and
    // 22.
    const int32_t t = c < 256 ? c : 511 - c;
    const int32_t g = t / 2;
    left = kVolumeTable[std::clamp((g * f) >> 7, 0, 255)];
    right = kVolumeTable[std::clamp(((127 - g) * f) >> 7, 0, 255)];
  } else {
    const int32_t v = std::clamp(select == 1 ? held.firstVelocity : held.firstKey, 0, 127);
    left = kVolumeTable[PanCurve(range, v, false)];
    right = kVolumeTable[PanCurve(range, v, true)];
  }
  if (fx[kEffectPanDirection] != 0) std::swap(left, right);
  return output == kOutputLeft ? left : right;
}

int32_t PerformanceEngine::CommonPanAttenuation(int32_t part) const {
  if (mPced.effectSelect != 2 || mEffectData[kEffectPanRange] == 0 || mEffectData[kEffectPanSelect] > 2) {
    return -1;
  }
  const int32_t output = mLiveOutput[PartIndex(part)];
  if (output != kOutputLeft && output != kOutputRight) return -1;
  int32_t loudest = -1;
  int32_t seen = 0;
  for (int32_t k = 0; k < kPerformancePartCount; ++k) {
    const int32_t o = mLiveOutput[PartIndex(k)];
    if (mChannelMask[PartIndex(k)] == 0 || (o != kOutputLeft && o != kOutputRight)) continue;
    const PartState& ps = mParts[PartIndex(k)];
    // Both forms fall as the volume rises: a performanceVolume of 99 gives 0 and 0 gives 255. The
    // maximum below therefore comes from the part with the lowest volume setting.
    const int32_t a = ps.performanceVolume < 0 ? (127 - ps.volume) * 2 : 255 - (ps.performanceVolume * 165 / 64);
    loudest = std::max(loudest, a);
    seen |= o;
  }
  return seen == 3 ? loudest : -1;
}

}  // namespace qrvn
