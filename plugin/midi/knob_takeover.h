#pragma once
// Knob takeover: how a hardware controller's position is brought onto a
// target whose value may have moved by other means (the page, the host, a
// loaded preset). Three modes: jump, pickup and scaling.
#include <atomic>
#include <cstdint>

#include "editor/protocol/ui_prefs.h"  // kKnobModeJump, kKnobModePickup, kKnobModeScaling

namespace qrvn {


// Takeover memory of one CC-mapped target; -1 means none.
struct KnobTakeoverState {
  int32_t lastCcValue = -1;
  double lastApplied = -1.0;
  double anchor = -1.0;
};

// The same three fields as atomics: the audio thread runs the takeover while
// the UI thread may reset it when the assignment changes. A race costs at most
// one takeover decision, never a torn value.
class AtomicKnobTakeover {
 public:
  KnobTakeoverState Load() const {
    return {mLastCcValue.load(std::memory_order_relaxed), mLastApplied.load(std::memory_order_relaxed),
            mAnchor.load(std::memory_order_relaxed)};
  }
  void Store(const KnobTakeoverState& s) {
    mLastCcValue.store(s.lastCcValue, std::memory_order_relaxed);
    mLastApplied.store(s.lastApplied, std::memory_order_relaxed);
    mAnchor.store(s.anchor, std::memory_order_relaxed);
  }
  void Reset() { Store(KnobTakeoverState{}); }

 private:
  std::atomic<int32_t> mLastCcValue{-1};
  std::atomic<double> mLastApplied{-1.0};
  std::atomic<double> mAnchor{-1.0};
};

struct KnobTakeoverResult {
  bool apply = false;
  double value = 0.0;
};

// Runs one CC value v (0..127) through the takeover of a target whose present
// normalised value is current; updates state. Modes outside 0..2 never apply.
KnobTakeoverResult ApplyKnobTakeover(KnobTakeoverState& state, int32_t mode, int32_t v, double current);

// A mode as the audio thread uses it: anything outside 0..2 acts as scaling.
inline int32_t ClampKnobMode(int32_t mode) { return (mode < 0 || mode > 2) ? kKnobModeScaling : mode; }

}  // namespace qrvn
