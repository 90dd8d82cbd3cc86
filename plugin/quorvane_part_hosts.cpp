// What the patch state and the saved state ask of the instance
// (QuorvanePatchHost, QuorvaneStateHost).
#include "plugin/quorvane.h"
#include "plugin/quorvane_patch_host.h"
#include "plugin/quorvane_state_host.h"

namespace qrvn {

// ---- The patch state ---------------------------------------------------------

const kit::IParam* QuorvanePatchHost::PatchParam(int32_t index) const { return mPlugin.GetParam(index); }

void QuorvanePatchHost::PatchSetParamFromUI(int32_t index, double normalized) {
  mPlugin.SendParameterValueFromUI(index, normalized);
}

// Moves the page's knob at once, as the second call of Quorvane::SetVoiceParam does; the value
// itself goes through PatchSetParamFromUI.
void QuorvanePatchHost::PatchShowParam(int32_t index, double normalized) {
  mPlugin.SendParameterValueFromDelegate(index, normalized, true);
}

// The audio thread carries the reset out at its next block, not necessarily before this returns.
void QuorvanePatchHost::PatchResetEffects() { mPlugin.mRenderer.Chain().ResetActiveEffects(); }
void QuorvanePatchHost::StartOutputFade(double seconds) { mPlugin.StartOutputFade(seconds); }
void QuorvanePatchHost::SelectSingle(AppliedValues* applied) { mPlugin.SelectSingle(applied); }

void QuorvanePatchHost::InstallPerformance(const PerformanceRecord& record, const std::string& path, bool dirty) {
  mPlugin.InstallPerformance(record, path, dirty);
}

bool QuorvanePatchHost::IsPerformanceActive() { return mPlugin.mPerformance.IsActive(); }

// The result tells whether a Performance was active; Quorvane::CaptureSnapshot picks the kind of
// restore point by it.
bool QuorvanePatchHost::CopyActivePerformance(PerformanceRecord& record, std::string& path, bool& dirty) {
  return mPlugin.mPerformance.CopyActive(record, path, dirty);
}

void QuorvanePatchHost::SendVoiceEditBuffer(const char* reason) { mPlugin.SendVoiceEditBuffer(reason); }
void QuorvanePatchHost::SendPerformanceEditBuffer(const char* reason) { mPlugin.SendPerformanceEditBuffer(reason); }

// ---- The saved state -----------------------------------------------------------

kit::IParam* QuorvaneStateHost::StateParam(int32_t index) { return mPlugin.GetParam(index); }
// Gets only the index, so the restored value must already be in the parameter, reached through
// StateParam.
void QuorvaneStateHost::StateApplyParameter(int32_t index) { mPlugin.ApplyParameter(index); }
// As a host's parameter reset: the caches, every change notification and the page's full resend.
void QuorvaneStateHost::StateValuesRestored() { mPlugin.OnParamReset(kit::EParamSource::kPreset); }
void QuorvaneStateHost::StateEditorSizeReset() { mPlugin.mWindow.ResetEditorSizeForStateRestore(); }

// Takes no lock itself: the caller holds the unit's lock, which also keeps the four parts
// consistent with each other. The braces fill SavedUnitData by position, so their order has to
// follow its members.
SavedUnitData QuorvaneStateHost::StateUnitLocked() {
  ReceivingUnit& unit = mPlugin.mUnit;
  return {unit.SelectedVoiceLocked(), unit.SetupLocked(), unit.VoiceBankLocked(), unit.PerformanceBankLocked()};
}

// Needs the same lock, with the restored setup already in the unit.
void QuorvaneStateHost::StateSetupRestoredLocked() { mPlugin.mUnit.PublishHostSysExGateLocked(); }
HardwareLink& QuorvaneStateHost::Link() { return mPlugin.Link(); }
void QuorvaneStateHost::MarkStatusDirty() { mPlugin.MarkStatusDirty(); }
void QuorvaneStateHost::LoadEmbeddedInitPerformance() { mPlugin.LoadEmbeddedInitPerformance(); }

}  // namespace qrvn
