// The active Performance and the single-voice selection on the UI side.
#include "plugin/quorvane.h"

namespace qrvn {

bool Quorvane::IsPerformanceActive() const { return mPerformanceActive.load(); }

bool Quorvane::CopyActivePerformance(PerformanceRecord& record, std::string& path, bool& dirty) const {
  (void)record, (void)path, (void)dirty;
  return IsPerformanceActive();
}

void Quorvane::SelectSingle(AppliedValues* applied) {
  mPerformanceActive.store(false);
  SwapParkedEffects(false, applied);
}

void Quorvane::RestorePerformanceSnapshot(AppliedValues& applied) {
  ApplyPerformanceEffects(mSnapshot.performanceEffects, mSnapshot.performancePatchVolumeDb, &applied);
  mPerformanceEffectsEdited.store(mSnapshot.performanceEffectsEdited);
  SendPerformanceEditBuffer("restore point");
}

}  // namespace qrvn
