#pragma once

// Records and helpers shared by the Performance engine tests.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/performance_engine.h"
#include "tx81z/performance_edit.h"
#include "tx81z/performance_record.h"

namespace qrvn::testing {

// A record whose parts have the given max notes (others off), every part on
// MIDI channel 1 with its full key range.
inline PerformanceRecord MakeRecord(std::initializer_list<int> maxNotes) {
  PerformanceRecord r;
  int p = 0;
  for (int m : maxNotes) r.pced.parts[static_cast<std::size_t>(p++)].maxNotes = static_cast<uint8_t>(m);
  return r;
}

// A voice that sounds: carriers at full output.
inline VoiceParams LoudVoice() {
  VoiceParams v = kInitVoiceParams;
  for (int op = 1; op <= 4; ++op) v.Op(op, kOpOutputLevel) = 90;
  v[kVpAlgorithm] = 7;
  return v;
}

struct LfoSettings {
  int speed;
  int pitchDepth;
  int ampDepth;
  int pitchSensitivity;
  int ampSensitivity;
  int delay;
};

// LoudVoice with the given algorithm and its LFO at work on pitch and
// amplitude after a short delay: the render tests' voice for the chip LFO
// paths.
inline VoiceParams LfoVoice(int algorithm, LfoSettings lfo = {80, 35, 45, 5, 2, 20}) {
  VoiceParams v = LoudVoice();
  v[kVpAlgorithm] = algorithm;
  v[kVpLfoSpeed] = lfo.speed;
  v[kVpLfoPitchModDepth] = lfo.pitchDepth;
  v[kVpLfoAmpModDepth] = lfo.ampDepth;
  v[kVpPitchModSensitivity] = lfo.pitchSensitivity;
  v[kVpAmpModSensitivity] = lfo.ampSensitivity;
  v[kVpLfoDelay] = lfo.delay;
  return v;
}

struct EffectSettings {
  int delayTime;
  int delayFeedback;
  int delayShift;
  int panRange;
  int chord[3];  // the same three chord notes on every key
};

// Selects the effect and sets the delay, pan and chord values the render
// tests use, so that whichever effect is selected does something.
inline void SetEffect(PerformanceRecord& r, int effect, const EffectSettings& s) {
  r.pced.effectSelect = static_cast<uint8_t>(effect);
  r.effectData[kEffectDelayTime] = static_cast<uint8_t>(s.delayTime);
  r.effectData[kEffectDelayFeedback] = static_cast<uint8_t>(s.delayFeedback);
  r.effectData[kEffectDelayShift] = static_cast<uint8_t>(s.delayShift);
  r.effectData[kEffectPanRange] = static_cast<uint8_t>(s.panRange);
  for (int k = 0; k < 12; ++k) {
    for (int n = 0; n < 3; ++n) r.effectData[ChordValueIndex(k, n)] = static_cast<uint8_t>(s.chord[n]);
  }
}

inline std::unique_ptr<PerformanceEngine> LoadedEngine(const PerformanceRecord& r, int polyphony = 32) {
  auto e = std::make_unique<PerformanceEngine>();
  e->SetPolyphony(polyphony);
  if (!e->ApplyPerformance(r)) return nullptr;
  return e;
}

inline PerformanceEdit MakeEdit(PerformanceEditKind kind, int32_t part, int32_t index, int32_t value,
                                uint64_t generation = 1) {
  PerformanceEdit e;
  e.generation = generation;
  e.kind = static_cast<int32_t>(kind);
  e.part = part;
  e.index = index;
  e.value = value;
  return e;
}

// Renders n samples in blocks of at most `block`.
inline std::vector<float> RenderInBlocks(PerformanceEngine& e, int n, int block) {
  std::vector<float> out(static_cast<std::size_t>(2 * n));
  std::vector<float> l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block));
  for (int done = 0; done < n;) {
    const int len = std::min(block, n - done);
    e.Render(l.data(), r.data(), len);
    for (int i = 0; i < len; ++i) {
      out[static_cast<std::size_t>(2 * (done + i))] = l[static_cast<std::size_t>(i)];
      out[static_cast<std::size_t>(2 * (done + i) + 1)] = r[static_cast<std::size_t>(i)];
    }
    done += len;
  }
  return out;
}

inline void Skip(PerformanceEngine& e, int n) { RenderInBlocks(e, n, 512); }

}  // namespace qrvn::testing
