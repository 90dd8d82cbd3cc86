#pragma once
// QuorvanePresetHost: what the preset actions (plugin/presets/) ask of the
// instance, in one place. The page, the link's mirror, the patch state and
// the Performance side are the instance's; the Performance side is read and
// changed under its state mutex here. UI thread only.
#include "plugin/presets/preset_actions.h"

namespace qrvn {

class Quorvane;

class QuorvanePresetHost final : public PresetActionsHost {
 public:
  explicit QuorvanePresetHost(Quorvane& plugin) : mPlugin(plugin) {}

  // ---- The page
  void SendPresetActionResult(const ActionReply& reply) override;
  void SendJsonMessage(int32_t tag, const nlohmann::json& value) override;
  void SendPageText(int32_t tag, const std::string& text) override;
  void BuildPerformanceStateJson(nlohmann::json& object) override;
  void* DialogOwner() const override;

  // ---- The hardware link
  HardwareLink& Link() override;
  void SendVoiceEditBuffer(const char* reason) override;
  void SendPerformanceEditBuffer(const char* reason) override;
  void SendTableToHardware(std::string_view tableName, const char* reason) override;
  void MirrorPerformanceEdit(const PerformanceEdit& edit) override;

  // ---- The single voice's sound
  PatchState& Patch() override;
  void StartOutputFade(double seconds) override;
  int32_t GetPolyphonyVoices() const override;
  std::string GetCurrentVoicePath() const override;
  void StoreBankStatePatch(const nlohmann::json& fileRef) override;

  // ---- The Performance side
  PerformanceSideCopy ReadPerformanceSide(bool adoptAudioSelection) override;
  void AdoptAudioSelection() override;
  void LoadPerformanceDocument(const PerformanceRecord& record, const nlohmann::json& document,
                               const std::string& sourceName, AppliedValues& values) override;
  void LoadEmbeddedInitPerformance() override;
  bool ReactivateDormantPerformance(double fadeSeconds) override;
  void SelectSingle(AppliedValues* applied) override;
  void PerformanceEffectsToSave(dsp::EffectValues& effects, double& patchVolumeDb) override;
  void MarkPerformanceSaved(const std::string& path) override;
  int32_t QueuePagePerformanceEdit(PerformanceEdit& edit, const std::string& generationText) override;
  int32_t ApplyPerformanceEdit(PerformanceEdit edit, const std::string& generationText) override;
  void SetPerformanceName(std::string_view name) override;
  void SetSoloPart(int32_t part) override;
  bool ReplaceActivePerformanceTables(const std::function<void(PerformanceRecord&)>& change) override;
  std::vector<uint8_t> TableBulk(std::string_view table, int32_t channel) override;
  VmemBank ReceivedVoiceBank() override;
  void MarkStatusDirty() override;

 private:
  Quorvane& mPlugin;
};

}  // namespace qrvn
