#pragma once
// PatchState: the live sound as the UI thread reads and writes it. Voice
// parameters 0..103, Patch Volume and the effect parameters are read from
// and written into the instance's parameters; while a Performance plays, the
// single voice's effects and Patch Volume are parked here (and the dormant
// Performance's while the single voice plays), unless FX Chain Lock keeps
// the live ones. It also keeps the current voice's name and path, the one
// restore point, and the request counter that silences the single voice.
//
// Threads. Everything runs on the UI thread except RequestAllVoicesOff (any
// thread), TakeAllVoicesOff (audio thread, start of a block) and the two
// flags the parameter notifications read on either thread (ApplyingSound,
// MarkPerformanceEffectsEdited), which are atomics.
//
// The plug-in owns one and reaches back through PatchStateHost.
#include <atomic>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "effects/effect_chain.h"
#include "kit/param.h"
#include "kit/thread_tags.h"
#include "plugin/patch/sound_snapshot.h"
#include "tx81z/performance_record.h"
#include "tx81z/voice_params.h"

namespace qrvn {

// What the patch state asks of the instance.
class PatchStateHost {
 public:
  // The parameter the live sound keeps at index.
  QRVN_ANY virtual const kit::IParam* PatchParam(int32_t index) const = 0;
  // Sets a parameter as the page does (normalised value, already in 0..1).
  QRVN_UI virtual void PatchSetParamFromUI(int32_t index, double normalized) = 0;
  // Moves the page's knob now rather than at the next timer tick.
  QRVN_UI virtual void PatchShowParam(int32_t index, double normalized) = 0;
  // Every active effect starts again, carried out by the audio thread.
  QRVN_UI virtual void PatchResetEffects() = 0;
  QRVN_ANY virtual void StartOutputFade(double seconds) = 0;
  // The Performance side: single mode selected (the parked effects swap
  // back through SwapParkedEffects), a Performance installed, the active one
  // copied.
  QRVN_UI virtual void SelectSingle(AppliedValues* applied) = 0;
  QRVN_UI virtual void InstallPerformance(const PerformanceRecord& record, const std::string& path, bool dirty) = 0;
  QRVN_UI virtual bool IsPerformanceActive() = 0;
  QRVN_UI virtual bool CopyActivePerformance(PerformanceRecord& record, std::string& path, bool& dirty) = 0;
  // A connected TX81Z follows a restored sound.
  QRVN_UI virtual void SendVoiceEditBuffer(const char* reason) = 0;
  QRVN_UI virtual void SendPerformanceEditBuffer(const char* reason) = 0;

 protected:
  ~PatchStateHost() = default;
};

class PatchState {
 public:
  explicit PatchState(PatchStateHost& host) : mHost(host) {}
  PatchState(const PatchState&) = delete;
  PatchState& operator=(const PatchState&) = delete;

  // ---- Reading the live sound
  VoiceParams GetVoiceParams() const;
  nlohmann::json VoiceParamsToJson() const;
  dsp::EffectValues GetEffectValues() const;
  dsp::EffectValues GetDefaultEffectValues() const;
  nlohmann::json EffectsToJson() const;
  nlohmann::json DefaultEffectsToJson() const;
  double GetPatchVolumeDb() const;
  double PatchVolumeDefaultDb() const;
  bool FxChainLockOn() const;
  // A document's "patch" "volumeDb", within the parameter's range (its
  // default when missing).
  double ReadPatchVolumeDb(const nlohmann::json& document) const;

  // ---- Writing a sound (through the UI path; applied records each value)
  // A value received from the TX81Z: set through the UI path and shown on the page at once.
  void SetVoiceParam(int32_t index, int32_t value);
  int32_t SetVoiceParams(const VoiceParams& values, AppliedValues& applied);
  int32_t ApplyVoiceJson(const nlohmann::json& voice, AppliedValues& applied);
  int32_t ApplyEffectsJson(const nlohmann::json& effects, AppliedValues& applied);
  void SetEffectValues(const dsp::EffectValues& values, AppliedValues* applied);
  void SetPatchVolumeDb(double db, AppliedValues* applied);
  // A voice document becomes the single voice's sound (single mode, every
  // note off; its effects and Patch Volume unless FX Chain Lock is on).
  void ApplyVoiceDocument(const nlohmann::json& document, AppliedValues& applied);
  // A Performance's effects and Patch Volume become live (unless FX Chain
  // Lock is on); the single voice's are parked first.
  void ApplyPerformanceEffects(const dsp::EffectValues& effects, double db, AppliedValues* applied);
  // Moves the effect ownership to the Performance's side (true) or the single
  // voice's (false); nothing when it is already there.
  void SwapParkedEffects(bool performanceMode, AppliedValues* applied);

  // ---- Voice documents of the live sound
  nlohmann::json MakeVoiceDocument(const std::string& name) const;
  nlohmann::json MakeVoiceDocumentFromValues(const VoiceParams& values, const std::string& name) const;

  // ---- The current voice
  const std::string& CurrentVoiceName() const { return mCurrentVoiceName; }
  const std::string& CurrentVoicePath() const { return mCurrentVoicePath; }
  void SetCurrentVoiceName(const std::string& name) { mCurrentVoiceName = name; }
  void SetCurrentVoicePath(const std::string& path) { mCurrentVoicePath = path; }
  void SetCurrentVoice(const std::string& name, const std::string& path) {
    mCurrentVoiceName = name;
    mCurrentVoicePath = path;
  }

  // ---- The Performance's effects
  bool SingleEffectsParked() const { return mSingleEffectsParked; }
  // The effects and Patch Volume a saved Performance document keeps
  // (performanceOn: a Performance is active).
  void PerformanceEffectsToSave(bool performanceOn, dsp::EffectValues& effects, double& patchVolumeDb) const;
  // The built-in Init becomes the dormant Performance: its effects are the defaults.
  void ResetDormantPerformanceEffects();
  // The parked effects as the state extension keeps them, and back: the
  // Performance side is already restored (performanceOn: active; dormant: a
  // dormant one was read, whose effects the extension may hold).
  void WriteParkedEffects(nlohmann::json& ext) const;
  void ReadParkedEffects(const nlohmann::json& ext, bool performanceOn, bool dormant);
  // The Performance's effects were edited by hand since it was loaded or saved.
  QRVN_ANY bool PerformanceEffectsEdited() const { return mPerformanceEffectsEdited.load(); }
  QRVN_ANY void SetPerformanceEffectsEdited(bool edited) { mPerformanceEffectsEdited.store(edited); }
  // Records a hand edit; true for the first one (the status object says so).
  QRVN_ANY bool MarkPerformanceEffectsEdited() { return !mPerformanceEffectsEdited.exchange(true); }
  // True while this part itself writes effect values or Patch Volume (not a hand edit).
  QRVN_ANY bool ApplyingSound() const { return mApplyingSound.load(); }

  // ---- The restore point
  void CaptureSnapshot();
  // "" when restored, else the refusal ("No restore point", "The restore
  // point belongs to the other mode"); isPerformance tells what was restored.
  std::string RestoreSnapshot(AppliedValues& applied, bool& isPerformance);
  void DiscardSnapshot() { mSnapshot = SoundSnapshot{}; }
  const SoundSnapshot& Snapshot() const { return mSnapshot; }

  // ---- Silencing the single voice
  // Every voice of the single-voice engine off at the next block; any thread.
  QRVN_ANY void RequestAllVoicesOff() { mAllVoicesOffRequests.fetch_add(1, std::memory_order_acq_rel); }
  // True once per request (or run of requests) made since the last call.
  QRVN_AUDIO bool TakeAllVoicesOff();

 private:
  // Sets index from a normalised value through the UI path and records it.
  void SetParamNormalizedFromUI(int32_t index, double normalized, AppliedValues* applied);
  void RestorePerformanceSnapshot(AppliedValues& applied);

  PatchStateHost& mHost;
  dsp::EffectValues mParkedSingleEffects{};
  double mParkedSinglePatchVolumeDb = 0.0;
  dsp::EffectValues mDormantPerformanceEffects{};
  double mDormantPerformancePatchVolumeDb = 0.0;
  bool mSingleEffectsParked = false;
  std::atomic<bool> mPerformanceEffectsEdited{false};
  std::atomic<bool> mApplyingSound{false};
  std::string mCurrentVoiceName = "Init";
  std::string mCurrentVoicePath;
  SoundSnapshot mSnapshot;
  std::atomic<uint32_t> mAllVoicesOffRequests{0};
  uint32_t mAllVoicesOffApplied = 0;  // audio thread
};

}  // namespace qrvn
