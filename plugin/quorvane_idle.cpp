// The UI timer's work (every 20 ms on the UI thread): drains what the audio
// thread left in its rings, coalesced so one tick stays short, and feeds the
// page its meters and controller values.
#include <algorithm>
#include <array>
#include <cmath>

#include "plugin/quorvane.h"

namespace qrvn {

namespace {
constexpr float kMeterDecay = 0.93f;
constexpr float kMeterFloorDb = -60.0f;
}  // namespace

float DecayMeterPeak(std::atomic<float>& peak) {
  // The audio thread raises the peak concurrently: recompute from what is found.
  float p = peak.load(std::memory_order_relaxed);
  while (!peak.compare_exchange_weak(p, p * kMeterDecay, std::memory_order_relaxed)) {
  }
  return p <= 0.0f ? kMeterFloorDb : std::max(kMeterFloorDb, 20.0f * std::log10(p));
}

void Quorvane::OnIdle() {
  // Seams, in their order, for the parts that do not exist yet: the audio
  // selection sync under mStateMutex; the hardware link's read, transfer and
  // mode steps, paced output, deferred mirroring, timeouts and channel probe;
  // the voice parameter resend; the status message when mStatusDirty is set.
  SendParamMovesToPage();
  ApplyLearnCaptures();
  ApplyPerformanceFieldMoves();
  ApplyPresetSteps();
  if (mResendAllParams.exchange(false)) {
    for (int32_t i = 0; i < kNumParams; ++i) SendParameterValueFromDelegate(i, GetParam(i)->GetNormalized(), true);
  }
  // Seams: the pending link-port restore, then link and host SysEx input.
  SendControlValueFromDelegate(kCtrlTagOutMeterL, DecayMeterPeak(mMeterPeakL));
  SendControlValueFromDelegate(kCtrlTagOutMeterR, DecayMeterPeak(mMeterPeakR));
  // Seam: the oscilloscope frame.
  SendControlValueFromDelegate(kCtrlTagPitchBend, (mPitchBendDisplay.load(std::memory_order_relaxed) + 1.0) * 0.5);
  SendControlValueFromDelegate(kCtrlTagModWheel, mModWheelDisplay.load(std::memory_order_relaxed));
  SendControlValueFromDelegate(kCtrlTagPerfVolume, mSingleVolume.load(std::memory_order_relaxed));
  SendControlValueFromDelegate(kCtrlTagHostTempo, GetTempo() / 1000.0);
  // Seam: the host window size poll and the window state save.
}

void Quorvane::SendParamMovesToPage() {
  // One update per parameter, the last value winning, in ascending index order.
  std::array<double, kNumMappableParams> last{};
  std::array<bool, kNumMappableParams> seen{};
  ParamToUi e;
  while (mParamToUiQueue.Pop(e)) {
    if (e.index < 0 || e.index >= kNumMappableParams) continue;
    last[static_cast<size_t>(e.index)] = e.normalized;
    seen[static_cast<size_t>(e.index)] = true;
  }
  for (int32_t i = 0; i < kNumMappableParams; ++i)
    if (seen[static_cast<size_t>(i)]) SendParameterValueFromDelegate(i, last[static_cast<size_t>(i)], true);
}

void Quorvane::ApplyPerformanceFieldMoves() {
  std::array<int32_t, kNumPerfFieldTargets> value{};
  std::array<bool, kNumPerfFieldTargets> seen{};
  PerfFieldCcMove m;
  while (mPerfFieldCcQueue.Pop(m)) {
    if (m.part < 0 || m.part > 7 || m.field < 0 || m.field > 3) continue;
    value[static_cast<size_t>(m.part * 4 + m.field)] = m.value;
    seen[static_cast<size_t>(m.part * 4 + m.field)] = true;
  }
  for (int32_t i = 0; i < kNumPerfFieldTargets; ++i) {
    if (!seen[static_cast<size_t>(i)]) continue;
    if (i % 4 == kPerfFieldSolo) {
      // The audio thread takes the solo at its next block.
      if (mSoloPart.exchange(value[static_cast<size_t>(i)]) != value[static_cast<size_t>(i)]) mStatusDirty.store(true);
    } else if (mPerfFieldEditSink) {
      mPerfFieldEditSink(i / 4, i % 4, value[static_cast<size_t>(i)]);
    }
  }
}

void Quorvane::ApplyPresetSteps() {
  int32_t sum = 0;
  int32_t step = 0;
  while (mPresetStepQueue.Pop(step)) sum += step;
  if (sum != 0 && mPresetStepSink) mPresetStepSink(sum);
}

}  // namespace qrvn
