#pragma once
// The two parts of the plug-in the preset actions work with, each seen only
// through the calls the actions make of it: the hardware link (reads from a
// real TX81Z, transfers and sends to it) and the single voice's patch state.
// The plug-in hands these out (PresetActionsHost::Link, Patch), never the
// parts themselves. UI thread only.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/patch/sound_snapshot.h"
#include "tx81z/voice_params.h"

namespace qrvn {

struct HardwareTransfer;
struct PerformanceSendJob;

// What the preset actions ask of the hardware link.
class PresetLink {
 public:
  // ---- The unit
  // The unit's channel when known, else the plug-in's basic channel.
  virtual int32_t GetHardwareChannel() = 0;
  // The reply members naming where the link's messages go.
  virtual void AddLinkTransport(nlohmann::json& reply) const = 0;
  // The link's MIDI IN port, "" when it is closed.
  virtual std::string OpenInName() const = 0;
  // Sends one message to the unit; true when it went out.
  virtual bool SysExOut(const std::vector<uint8_t>& message) = 0;
  // A message just sent makes the unit announce a mode change (bits): that
  // announcement is our own doing, not an edit made on the unit.
  virtual void ExpectOwnModeChange(int32_t bits) = 0;

  // ---- Reads from the unit
  // While a read session runs the link and most preset actions wait.
  virtual bool HasReadSession() const = 0;
  virtual bool StartHardwareRead(int channel, const std::filesystem::path& folder) = 0;
  virtual bool CancelHardwareRead() = 0;
  // The unit's voice bank requested for the library (one request waits).
  virtual bool HasPendingDumpRequest() const = 0;
  virtual bool RequestVoiceBankImport(const std::filesystem::path& destination, int32_t channel) = 0;

  // ---- Sends and transfers to the unit
  virtual bool HasPerformanceSendJob() const = 0;
  virtual bool BeginPerformanceSend(std::unique_ptr<PerformanceSendJob> job) = 0;
  virtual bool HasTransfer() const = 0;
  virtual void StartTransfer(std::unique_ptr<HardwareTransfer> transfer) = 0;
  // A paced transfer of messages into the unit's memory.
  virtual std::unique_ptr<HardwareTransfer> MakeMemoryDumpTransfer(const std::string& operation, int32_t channel,
                                                                   std::vector<std::vector<uint8_t>> messages,
                                                                   nlohmann::json reply) const = 0;

 protected:
  ~PresetLink() = default;
};

// What the preset actions ask of the single voice's patch state.
class PresetPatch {
 public:
  // ---- The live sound
  virtual VoiceParams GetVoiceParams() const = 0;
  virtual int32_t SetVoiceParams(const VoiceParams& values, AppliedValues& applied) = 0;
  virtual void ApplyVoiceDocument(const nlohmann::json& document, AppliedValues& applied) = 0;
  // Moves the effects to the Performance's side (true) or the single voice's.
  virtual void SwapParkedEffects(bool performanceMode, AppliedValues* applied) = 0;
  virtual void RequestAllVoicesOff() = 0;
  virtual nlohmann::json DefaultEffectsToJson() const = 0;
  virtual double PatchVolumeDefaultDb() const = 0;

  // ---- Voice documents, and the current voice's name and path
  virtual nlohmann::json MakeVoiceDocument(const std::string& name) const = 0;
  virtual nlohmann::json MakeVoiceDocumentFromValues(const VoiceParams& values, const std::string& name) const = 0;
  virtual void SetCurrentVoiceName(const std::string& name) = 0;
  virtual void SetCurrentVoicePath(const std::string& path) = 0;

  // ---- The restore point
  virtual void CaptureSnapshot() = 0;
  // "" when restored, else the refusal.
  virtual std::string RestoreSnapshot(AppliedValues& applied, bool& isPerformance) = 0;
  virtual void DiscardSnapshot() = 0;

 protected:
  ~PresetPatch() = default;
};

}  // namespace qrvn
