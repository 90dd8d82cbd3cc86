#pragma once

// A voice together with the controller state of the part that plays it: one in
// the single-voice engine, eight in the Performance engine.

#include <array>
#include <cstdint>

#include "tx81z/voice_params.h"

namespace qrvn {

inline constexpr int32_t kMonoKeyStackSize = 8;

struct PartState {
  VoiceParams voice = kInitVoiceParams;
  double pitchBend = 0.0;        // -1..1
  double modWheel = 0.0;         // 0..1 (controller 1)
  double foot = 1.0;             // 0..1 (controller 4); rests fully open
  int32_t volume = 127;          // 0..127 (controller 7)
  int32_t performanceVolume = -1;  // Performance engine only: part volume 0..99, -1 once CC 7 rules
  uint8_t portamentoSwitch = 1;  // controller 65
  double breath = 0.0;           // 0..1 (controller 2 and channel aftertouch)
  uint8_t sustainPedal = 0;      // controller 64
  double lastPitch = 60.0;       // pitch of the last key played, semitones
  int32_t lastKey = -1;          // Performance engine only: last key of a mono part
  // Held keys of a mono part in stack order, top (sounding) last.
  std::array<int32_t, kMonoKeyStackSize> monoKeys{};
  std::array<int32_t, kMonoKeyStackSize> monoPlayedKeys{};  // Performance engine only
  int32_t monoCount = 0;
  uint8_t monoAscending = 1;     // stack order: 1 ascending, 0 descending
};

}  // namespace qrvn
