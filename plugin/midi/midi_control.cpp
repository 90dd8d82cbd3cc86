// MIDI control on the audio thread: the MIDI map with its knob takeover,
// learn captures and preset steps. No locks, no allocation, no logging: what
// the UI thread must do leaves through the rings the UI timer drains. And the
// CC cache of parameters 0..160 the UI thread keeps.
#include "plugin/midi/midi_control.h"

#include <algorithm>
#include <cmath>

#include "effects/effect_base.h"
#include "effects/fx_knob_layout.h"

namespace qrvn {

bool IsLearnTarget(int32_t target) { return LearnTargetOrNone(target) >= 0; }

// -1 marks an unassigned slot; 0 could not, because CC 0 is mappable. In mActionCcLast it means no
// value seen yet.
MidiControl::MidiControl(MidiControlHost& host) : mHost(host) {
  for (auto& cc : mCcMap) cc.store(-1, std::memory_order_relaxed);
  for (auto& cc : mPerfFieldCc) cc.store(-1, std::memory_order_relaxed);
  for (auto& cc : mActionCc) cc.store(-1, std::memory_order_relaxed);
  for (auto& v : mActionCcLast) v.store(-1, std::memory_order_relaxed);
}

int32_t MidiControl::GetCcMapEntry(int32_t param) const {
  if (param < 0 || param >= kNumMappableParams) return -1;
  return mCcMap[static_cast<size_t>(param)].load(std::memory_order_relaxed);
}

void MidiControl::DeriveCcMap(bool resetAll) {
  for (int32_t i = 0; i < kNumMappableParams; ++i) {
    const int32_t cc = CcFromMapValue(mHost.ControlParam(kParamCcMapFirst + i)->Value());
    const int32_t old = mCcMap[static_cast<size_t>(i)].exchange(cc, std::memory_order_relaxed);
    // Without resetAll, a parameter that keeps its CC also keeps its takeover, so a knob already
    // in step with its target is not disturbed.
    if (resetAll || old != cc) ResetCcTakeover(i);
  }
}

// target indexes the cache unchecked and must be within 0..kNumMappableParams - 1.
void MidiControl::OnCcMapParamChange(int32_t target, double value) {
  mCcMap[static_cast<size_t>(target)].store(CcFromMapValue(value), std::memory_order_relaxed);
  ResetCcTakeover(target);
}

bool MidiControl::IsCcMapped(int32_t cc) const {
  // Rejecting negatives matters: a cc of -1 would otherwise match every unassigned slot.
  if (cc < 0 || cc >= kMaxMappableCc) return false;
  // A mapping counts whether or not its target can act now.
  for (const auto& c : mCcMap)
    if (c.load(std::memory_order_relaxed) == cc) return true;
  for (const auto& c : mActionCc)
    if (c.load(std::memory_order_relaxed) == cc) return true;
  for (const auto& c : mPerfFieldCc)
    if (c.load(std::memory_order_relaxed) == cc) return true;
  return false;
}

// Learning takes the message first; otherwise Performance fields, actions and parameters are
// scanned in turn. No scan stops at a match, so one CC can drive several targets at once.
void MidiControl::HandleMappedCc(int32_t cc, int32_t value, const PerformanceRecord* playing) {
  if (cc < 0 || cc >= kMaxMappableCc) return;
  value = std::clamp(value, 0, 127);

  if (mMidiLearnActive.load(std::memory_order_relaxed)) {
    const int32_t target = mMidiLearnTarget.load(std::memory_order_relaxed);
    if (IsLearnTarget(target)) mLearnCaptureQueue.Push({target, cc});
    return;  // while learning, no mapped target is driven
  }

  const int32_t mode = ClampKnobMode(mKnobMode.load(std::memory_order_relaxed));

  if (playing != nullptr) {
    for (int32_t i = 0; i < kNumPerfFieldTargets; ++i) {
      if (mPerfFieldCc[static_cast<size_t>(i)].load(std::memory_order_relaxed) != cc) continue;
      // Four fields per part: i = 13 is part 3, field 1, its volume.
      const int32_t part = i / 4;
      const int32_t field = i % 4;
      const PcedPart& pp = playing->pced.parts[static_cast<size_t>(part)];
      if (field == kPerfFieldMute) {
        const bool on = value >= 64;
        const bool muted = pp.output == 0;
        // The record is read-only here, so a change is only queued, and only when it differs from
        // what is playing.
        if (on != muted) mPerfFieldCcQueue.Push({part, kPerfFieldMute, on ? 1 : 0});
        continue;
      }
      if (field == kPerfFieldSolo) {
        const int32_t solo = mHost.ControlSoloPart();
        if (value < 64) {
          // A low value ends the solo only if this part holds it; another part's solo stays.
          if (solo == part) mPerfFieldCcQueue.Push({part, kPerfFieldSolo, -1});
        } else if (solo != part) {
          mPerfFieldCcQueue.Push({part, kPerfFieldSolo, part});
        }
        continue;
      }
      const int32_t range = field == kPerfFieldPan ? 200 : 99;
      // Pan is shifted by 100 to start at zero: -50 becomes 50, or 0.25 of the range 200. The
      // queued value keeps this shift.
      const int32_t raw = field == kPerfFieldPan ? playing->pans[static_cast<size_t>(part)] + 100 : pp.volume;
      AtomicKnobTakeover& stored = mPerfFieldTakeover[static_cast<size_t>(i)];
      KnobTakeoverState state = stored.Load();
      const KnobTakeoverResult r = ApplyKnobTakeover(state, mode, value, static_cast<double>(raw) / range);
      if (r.apply) {
        const int32_t n = static_cast<int32_t>(kit::RoundHalfAway(range * std::clamp(r.value, 0.0, 1.0)));
        if (n != raw) mPerfFieldCcQueue.Push({part, field, n});
        // Remember the rounded step, not r.value, because the next call compares it with raw /
        // range to within 1e-9. Volume at CC 64 in jump mode gives 64 / 127 * 99 = 49.89, so 50 is
        // queued and 50 / 99 kept; the unrounded value would look like a move by other means.
        state.lastApplied = static_cast<double>(n) / range;
      }
      // Stored even when nothing was applied, since the takeover also needs the last CC value to
      // detect a crossing or a direction.
      stored.Store(state);
    }
  }

  for (int32_t a = 0; a < kNumActionTargets; ++a) {
    if (mActionCc[static_cast<size_t>(a)].load(std::memory_order_relaxed) != cc) continue;
    // Every value is recorded, not just those that step: 0, 70, 90, 10, 64 steps twice, at 70 and
    // at 64.
    const int32_t old = mActionCcLast[static_cast<size_t>(a)].exchange(value, std::memory_order_relaxed);
    // Rising edge only, so a controller held above the middle steps once.
    if (value > 63 && old < 64) mPresetStepQueue.Push(a == 0 ? -1 : +1);
  }

  for (int32_t i = 0; i < kNumMappableParams; ++i) {
    if (mCcMap[static_cast<size_t>(i)].load(std::memory_order_relaxed) != cc) continue;
    int32_t d = i;
    // The first value of each effect slot is its type and is driven directly; the others are knob
    // positions that must be resolved to the parameter behind them now.
    if (i >= kParamFxFirst && i <= kParamFxLast && (i - kParamFxFirst) % dsp::kNumFxSlotValues != 0) d = ResolveFxKnobParam(i);
    if (d < 0) continue;
    kit::IParam* p = mHost.ControlParam(d);
    // The takeover belongs to the mapped position i, not to what it drives now.
    AtomicKnobTakeover& stored = mCcTakeover[static_cast<size_t>(i)];
    KnobTakeoverState state = stored.Load();
    const KnobTakeoverResult r = ApplyKnobTakeover(state, mode, value, p->GetNormalized());
    if (r.apply) {
      p->SetNormalized(r.value);
      mHost.ControlParamMoved(d, r.value);
      // Read back rather than copied from r.value, so the next comparison matches even if the
      // parameter holds a slightly different value.
      state.lastApplied = p->GetNormalized();
    }
    stored.Store(state);
  }
}

// Treats the parameter's place in its slot as a position among the visible knobs, then walks the
// current effect's row to find the knob shown there. With knob 1 hidden, position 1 resolves to
// knob 2. The answer can change with the effect type or a knob value, so it is worked out for each
// message.
int32_t MidiControl::ResolveFxKnobParam(int32_t paramIndex) const {
  if (paramIndex < kParamFxFirst || paramIndex > kParamFxLast) return -1;
  const int32_t slot = (paramIndex - kParamFxFirst) / dsp::kNumFxSlotValues;
  const int32_t k = (paramIndex - kParamFxFirst) % dsp::kNumFxSlotValues - 1;
  if (k < 0) return -1;
  const int32_t base = FxTypeParam(slot);
  const int32_t type = static_cast<int32_t>(mHost.ControlParam(base)->Value());
  const dsp::FxKnobRow* row = dsp::FxKnobRowOf(type);
  if (row == nullptr) return -1;
  double knobs[dsp::kNumFxParams];
  // Visibility is judged from the slot's knob values, so they are all gathered first, in a stack
  // array to avoid allocating.
  for (int32_t j = 0; j < dsp::kNumFxParams; ++j) knobs[j] = mHost.ControlParam(base + 1 + j)->GetNormalized();
  int32_t shown = 0;
  for (int32_t knob = 0; knob < row->knobCount; ++knob) {
    if (!dsp::FxKnobVisible(type, knob, knobs)) continue;
    // shown advances only for visible knobs, so hidden ones use up no position.
    if (shown++ == k) {
      const int32_t offset = row->knobs[knob].paramOffset;
      // A negative offset means the knob has no parameter to drive; otherwise offset 2 gives base
      // + 3, as base itself is the type.
      return offset < 0 ? -1 : base + 1 + offset;
    }
  }
  // The effect shows fewer knobs than this position needs, so the CC rests.
  return -1;
}

}  // namespace qrvn
