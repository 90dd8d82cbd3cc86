// The UI timer's work (every 20 ms on the UI thread): drains what the audio
// thread left in its rings, coalesced so one tick stays short, and feeds the
// page its meters and controller values (those that changed).
#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "editor/protocol/msg_tags.h"
#include "platform/clock.h"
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
  QRVN_CHECK_UI();
  // The VST3 build follows its parent window's client size before anything else.
  mWindow.PollParentClientRect();
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    mPerformance.SyncAudioSelection();
  }
  mLink.StepHardwareRead();
  mLink.StepTransfer();
  mLink.StepOutput();
  mLink.CheckDumpRequestTimeout();
  mLink.CheckPerformanceSendTimeout();
  mLink.StepProbe();
  // Seam: the voice parameter resend.
  if (mStatusDirty.exchange(false)) mPage.SendPresetLibraryStatus();
  mMidiControl.ApplyLearnCaptures();
  ApplyPerformanceFieldMoves();
  ApplyPresetSteps();
  mPresets.StepSysExImport();
  if (mResendAllParams.exchange(false)) {
    for (int32_t i = 0; i < kNumParams; ++i) SendParameterValueFromDelegate(i, GetParam(i)->GetNormalized(), true);
  }
  RestoreLinkPorts();
  mLink.SysExIn();
  HostSysExIn();
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    mUnit.PublishHostSysExGateLocked();
  }
  mPage.ShowMeterLevels(DecayMeterPeak(mRenderer.MeterPeakL()), DecayMeterPeak(mRenderer.MeterPeakR()));
  mPage.StepScope();
  mPage.FollowUIPrefsFile();
  mRenderer.Chain().MakeRequestedTypesResident();
  const AudioRenderer::Controllers& shown = mRenderer.Display();
  mPage.ShowControlValue(kCtrlTagPitchBend, (shown.pitchBend.load(std::memory_order_relaxed) + 1.0) * 0.5);
  mPage.ShowControlValue(kCtrlTagModWheel, shown.modWheel.load(std::memory_order_relaxed));
  mPage.ShowControlValue(kCtrlTagPerfVolume, shown.singleVolume.load(std::memory_order_relaxed));
  mPage.ShowControlValue(kCtrlTagHostTempo, GetTempo() / 1000.0);
  mWindow.PollHostWindowSize();
  mWindow.SaveWindowState(false);
}

bool Quorvane::AudioLeftUiWork() const {
  return kit::PluginBase::AudioLeftUiWork() || mMidiControl.HasQueuedMoves() || mSysExIntake.HasQueued() ||
         !mRenderer.Chain().RequestedTypesResident();
}

bool Quorvane::HasUiWork() {
  QRVN_CHECK_UI();
  // The page's own work (meters, scope, window) runs while a page is shown,
  // and then the editor's host ticks the instance whatever this says.
  return AudioLeftUiWork() || mLink.NeedsTicks() || mSavedState.GetPendingPortRestore().pending ||
         mPresets.SysExImportRunning() || mPresets.HasDeferredPresetSteps() || mStatusDirty.load() ||
         mResendAllParams.load();
}

void Quorvane::ApplyPerformanceFieldMoves() {
  std::array<int32_t, kNumPerfFieldTargets> value{};
  std::array<bool, kNumPerfFieldTargets> seen{};
  PerfFieldCcMove m;
  while (mMidiControl.PopPerfFieldCcMove(m)) {
    if (m.part < 0 || m.part > 7 || m.field < 0 || m.field > 3) continue;
    value[static_cast<size_t>(m.part * 4 + m.field)] = m.value;
    seen[static_cast<size_t>(m.part * 4 + m.field)] = true;
  }
  for (int32_t i = 0; i < kNumPerfFieldTargets; ++i) {
    if (!seen[static_cast<size_t>(i)]) continue;
    if (i % 4 == kPerfFieldSolo) {
      // The audio thread takes the solo at its next block.
      if (mPerformance.ExchangeSoloPart(value[static_cast<size_t>(i)])) mStatusDirty.store(true);
    } else {
      // A move the active Performance refuses (single mode, full queue) is dropped.
      static constexpr PerformanceEditKind kKinds[] = {PerformanceEditKind::Pan, PerformanceEditKind::Volume,
                                                       PerformanceEditKind::Mute};
      PerformanceEdit edit;
      edit.part = i / 4;
      edit.index = -1;
      edit.value = value[static_cast<size_t>(i)];
      edit.kind = static_cast<int32_t>(kKinds[i % 4]);
      ApplyPerformanceEdit(edit, "");
    }
  }
}

void Quorvane::ApplyPresetSteps() {
  int32_t sum = 0;
  int32_t step = 0;
  while (mMidiControl.PopPresetStep(step)) sum += step;
  // A timer tick inside a dialog's nested loop must not load a preset under
  // the running action: the steps wait until it has finished.
  sum = mPresets.CollectPresetSteps(sum);
  if (sum == 0) return;
  if (mPresetStepSink) {
    mPresetStepSink(sum);
  } else {
    mPresets.StepPreset(sum);
  }
}

}  // namespace qrvn
