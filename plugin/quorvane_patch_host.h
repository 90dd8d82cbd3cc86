#pragma once
// QuorvanePatchHost: what the patch state (plugin/patch/) asks of the
// instance: its parameters and the page's knobs, the effect chain's reset,
// the output fade, the Performance side and the link's mirror.
#include "plugin/patch/patch_state.h"

namespace qrvn {

class Quorvane;

class QuorvanePatchHost final : public PatchStateHost {
 public:
  explicit QuorvanePatchHost(Quorvane& plugin) : mPlugin(plugin) {}

  const kit::IParam* PatchParam(int32_t index) const override;
  void PatchSetParamFromUI(int32_t index, double normalized) override;
  void PatchShowParam(int32_t index, double normalized) override;
  void PatchResetEffects() override;
  void StartOutputFade(double seconds) override;
  void SelectSingle(AppliedValues* applied) override;
  void InstallPerformance(const PerformanceRecord& record, const std::string& path, bool dirty) override;
  bool IsPerformanceActive() override;
  bool CopyActivePerformance(PerformanceRecord& record, std::string& path, bool& dirty) override;
  void SendVoiceEditBuffer(const char* reason) override;
  void SendPerformanceEditBuffer(const char* reason) override;

 private:
  Quorvane& mPlugin;
};

}  // namespace qrvn
