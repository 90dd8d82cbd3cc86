/*
 * Adapts one plugin instance to the interfaces the preset actions are written against, so that
 * those actions need not know the instance's class. The host is the entry point: it hands out two
 * smaller adapters, one for the link and one for the patch, and all three hold a reference to the
 * same instance. Most calls go straight through to it; those on the Performance side take the
 * state mutex where they combine several reads or changes. The adapters keep no state of their
 * own, so the instance has to outlive them.
 */
#pragma once
// QuorvanePresetHost: what the preset actions (plugin/presets/) ask of the
// instance, in one place. The page, the link's mirror, the patch state and
// the Performance side are the instance's; the Performance side is read and
// changed under its state mutex here. UI thread only.
#include "plugin/presets/preset_actions.h"

namespace qrvn {

// A forward declaration is enough because this header only holds references to the instance. The
// full class is needed where the methods are defined.
class Quorvane;

// The instance's hardware link and patch state, each through the calls the
// preset actions make of it (PresetActionsHost::Link, Patch).
class QuorvanePresetLink final : public PresetLink {
 public:
  // Explicit, so that an instance is not turned into an adapter by an implicit conversion. The
  // constructor only binds the reference and calls nothing on the instance.
  explicit QuorvanePresetLink(Quorvane& plugin) : mPlugin(plugin) {}
  int32_t GetHardwareChannel() override;
  void AddLinkTransport(nlohmann::json& reply) const override;
  std::string OpenInName() const override;
  bool SysExOut(const std::vector<uint8_t>& message) override;
  void ExpectOwnModeChange(int32_t bits) override;
  bool HasReadSession() const override;
  bool StartHardwareRead(int channel, const std::filesystem::path& folder) override;
  bool CancelHardwareRead() override;
  bool HasPendingDumpRequest() const override;
  bool RequestVoiceBankImport(const std::filesystem::path& destination, int32_t channel) override;
  bool HasPerformanceSendJob() const override;
  bool BeginPerformanceSend(std::unique_ptr<PerformanceSendJob> job) override;
  bool HasTransfer() const override;
  void StartTransfer(std::unique_ptr<HardwareTransfer> transfer) override;
  // Const because it only makes the transfer; the one that begins it is StartTransfer, which is
  // not.
  std::unique_ptr<HardwareTransfer> MakeMemoryDumpTransfer(const std::string& operation, int32_t channel,
                                                           std::vector<std::vector<uint8_t>> messages,
                                                           nlohmann::json reply) const override;

 private:
  // Not owned. A const method may still call non-const methods through it, since constness does
  // not extend through a reference.
  Quorvane& mPlugin;
};

// The patch state as the preset actions see it. The methods forward their arguments unchanged and
// take no lock here, so what the patch state requires of its callers applies to users of this
// class as well.
class QuorvanePresetPatch final : public PresetPatch {
 public:
  explicit QuorvanePresetPatch(Quorvane& plugin) : mPlugin(plugin) {}
  VoiceParams GetVoiceParams() const override;
  int32_t SetVoiceParams(const VoiceParams& values, AppliedValues& applied) override;
  void ApplyVoiceDocument(const nlohmann::json& document, AppliedValues& applied) override;
  void SwapParkedEffects(bool performanceMode, AppliedValues* applied) override;
  void RequestAllVoicesOff() override;
  nlohmann::json DefaultEffectsToJson() const override;
  double PatchVolumeDefaultDb() const override;
  nlohmann::json MakeVoiceDocument(const std::string& name) const override;
  nlohmann::json MakeVoiceDocumentFromValues(const VoiceParams& values, const std::string& name) const override;
  void SetCurrentVoiceName(const std::string& name) override;
  void SetCurrentVoicePath(const std::string& path) override;
  void CaptureSnapshot() override;
  std::string RestoreSnapshot(AppliedValues& applied, bool& isPerformance) override;
  void DiscardSnapshot() override;

 private:
  Quorvane& mPlugin;
};

// Joins the page, the link, the patch and the Performance side behind one interface. It is final
// and its sub-adapters are members, so the references from Link and Patch stay valid for as long
// as the host exists.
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
  PresetLink& Link() override { return mLink; }
  void SendVoiceEditBuffer(const char* reason) override;
  void SendPerformanceEditBuffer(const char* reason) override;
  void SendTableToHardware(std::string_view tableName, const char* reason) override;
  void MirrorPerformanceEdit(const PerformanceEdit& edit) override;

  // ---- The single voice's sound
  PresetPatch& Patch() override { return mPatch; }
  void StartOutputFade(double seconds) override;
  int32_t GetPolyphonyVoices() const override;
  std::string GetCurrentVoicePath() const override;
  void StoreBankStatePatch(const nlohmann::json& fileRef) override;

  // ---- The Performance side
  PerformanceSideCopy ReadPerformanceSide(bool adoptAudioSelection) override;
  // Takes the state mutex itself, as the other Performance calls defined with a lock do, so
  // callers come in without holding it.
  void AdoptAudioSelection() override;
  void LoadPerformanceDocument(const PerformanceRecord& record, const nlohmann::json& document,
                               const std::string& sourceName, AppliedValues& values) override;
  void LoadEmbeddedInitPerformance() override;
  // The fade time is in seconds and is used only if a dormant Performance was in fact brought
  // back.
  bool ReactivateDormantPerformance(double fadeSeconds) override;
  void SelectSingle(AppliedValues* applied) override;
  // Both arguments are outputs.
  void PerformanceEffectsToSave(dsp::EffectValues& effects, double& patchVolumeDb) override;
  void MarkPerformanceSaved(const std::string& path) override;
  int32_t QueuePagePerformanceEdit(PerformanceEdit& edit, const std::string& generationText) override;
  // Takes the edit by value, unlike the queueing call above, so the caller's own edit stays as it
  // was.
  int32_t ApplyPerformanceEdit(PerformanceEdit edit, const std::string& generationText) override;
  void SetPerformanceName(std::string_view name) override;
  void SetSoloPart(int32_t part) override;
  // False means that no change was made, for instance because no Performance is active.
  bool ReplaceActivePerformanceTables(const std::function<void(PerformanceRecord&)>& change) override;
  std::vector<uint8_t> TableBulk(std::string_view table, int32_t channel) override;
  VmemBank ReceivedVoiceBank() override;
  void MarkStatusDirty() override;

 private:
  // Must stay ahead of the two adapters: members are initialized in the order of their
  // declaration, and both initializers below read this reference.
  Quorvane& mPlugin;
  QuorvanePresetLink mLink{mPlugin};
  QuorvanePresetPatch mPatch{mPlugin};
};

}  // namespace qrvn
