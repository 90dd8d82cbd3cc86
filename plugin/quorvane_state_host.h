#pragma once
// QuorvaneStateHost: what the saved state (plugin/state/) asks of the
// instance: its parameters and their reset path, the editor's size, the
// receiving unit's data, the host SysEx gate, the link and the built-in
// Performance.
#include "plugin/state/saved_state.h"

namespace qrvn {

class Quorvane;

class QuorvaneStateHost final : public SavedStateHost {
 public:
  explicit QuorvaneStateHost(Quorvane& plugin) : mPlugin(plugin) {}

  kit::IParam* StateParam(int32_t index) override;
  void StateApplyParameter(int32_t index) override;
  void StateValuesRestored() override;
  void StateEditorSizeReset() override;
  SavedUnitData StateUnitLocked() override;
  void StateSetupRestoredLocked() override;
  HardwareLink& Link() override;
  void MarkStatusDirty() override;
  void LoadEmbeddedInitPerformance() override;

 private:
  Quorvane& mPlugin;
};

}  // namespace qrvn
