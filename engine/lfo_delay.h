#pragma once

// The LFO delay of one LFO: at each new phrase a countdown silences the LFO
// depth, then a ramp brings it back in, stepped once per control tick of 584
// chip samples. Plain state, audio thread only.

#include <algorithm>
#include <cstdint>

#include "engine/voice_mapping.h"

namespace qrvn {

struct LfoDelay {
  static constexpr int32_t kCountdownStart = 16384;
  static constexpr int32_t kRampFull = 16320;

  int32_t tick = 0;          // chip samples into the current control tick
  int32_t toggle = 0;        // depth updates happen every second tick
  int32_t countdown = 0;
  int32_t ramp = kRampFull;  // 0..16320
  int32_t depthScale = 255;  // 0..255
  int32_t parameter = 0;     // lfo_delay 0..99; 0 = no delay

  // Full depth, no countdown, with the given delay parameter (limited to 0..99).
  void Restart(int32_t delay) {
    countdown = 0;
    ramp = kRampFull;
    depthScale = 255;
    parameter = std::clamp(delay, 0, 99);
  }
  // A new delay parameter; 0 also brings the depth back at once.
  void SetParameter(int32_t delay) {
    parameter = std::clamp(delay, 0, 99);
    if (parameter == 0) {
      countdown = 0;
      ramp = kRampFull;
      depthScale = 255;
    }
  }
  // A new phrase starts: silence, then the countdown.
  void KeyOn() {
    if (parameter == 0) return;
    countdown = kCountdownStart;
    ramp = 0;
    depthScale = 0;
  }
  // Runs length chip samples; true when the depth scale changed.
  bool Advance(int32_t length) {
    const int32_t before = depthScale;
    tick += length;
    while (tick >= kControlTick) {
      tick -= kControlTick;
      toggle ^= 1;
      const int32_t p = parameter;
      if (p == 0) continue;
      const int32_t b = (16 + ((99 - p) & 15)) << ((99 - p) >> 4);
      if (countdown > 0) {
        countdown = std::max(countdown - b, 0);
      } else {
        ramp = std::min(ramp + b, kRampFull);
      }
      if (toggle == 0) depthScale = countdown > 0 ? 0 : ramp >> 6;
    }
    return depthScale != before;
  }
  int32_t SamplesToTick() const { return kControlTick - tick; }
};

}  // namespace qrvn
