// What the preset actions (plugin/presets/) ask of the instance: the
// Performance side read and changed under mStateMutex, the patch state and
// the page. UI thread only.
#include <mutex>

#include "platform/json_text.h"
#include "plugin/logger.h"
#include "plugin/quorvane.h"
#include "presets/voice_document.h"

namespace qrvn {

using json = nlohmann::json;

void Quorvane::SendPageText(int32_t tag, const std::string& text) {
  SendArbitraryMsgFromDelegate(tag, static_cast<int>(text.size()), text.data());
}

double Quorvane::PatchVolumeDefaultDb() const { return GetParam(kParamPatchVolume)->GetDefault(); }

PerformanceSideCopy Quorvane::ReadPerformanceSide(bool adoptAudioSelection) {
  PerformanceSideCopy side;
  std::lock_guard<StateMutex> lock(mStateMutex);
  if (adoptAudioSelection) SyncAudioSelection();
  side.active = mPerformanceOn;
  side.dormant = !mPerformanceOn && mHasDormantPerformance;
  side.path = mPerformancePath;
  side.generation = mPerformanceGeneration;
  if (side.active) {
    side.record = mActivePerformance;
  } else if (side.dormant) {
    side.record = mDormantPerformance;
  }
  return side;
}

void Quorvane::AdoptAudioSelection() {
  std::lock_guard<StateMutex> lock(mStateMutex);
  SyncAudioSelection();
}

bool Quorvane::ReactivateDormantPerformance(double fadeSeconds) {
  std::lock_guard<StateMutex> lock(mStateMutex);
  if (mPerformanceOn || !mHasDormantPerformance) return false;
  mActivePerformance = mDormantPerformance;
  mPerformanceOn = true;
  mHasDormantPerformance = false;
  mStatusDirty.store(true);
  mPerformanceGeneration = PublishPerformance(mActivePerformance, true);
  mPerformanceActive.store(true);
  mPerformanceModeShared.store(1, std::memory_order_relaxed);
  Logger::Instance().Log("Performance: re-activated the dormant Performance, generation=%llu",
                         static_cast<unsigned long long>(mPerformanceGeneration));
  StartOutputFade(fadeSeconds);
  return true;
}

void Quorvane::PerformanceEffectsToSave(EffectValues& effects, double& patchVolumeDb) {
  bool active = false;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    active = mPerformanceOn;
  }
  if (active && mSingleEffectsParked) {
    effects = GetEffectValues();
    patchVolumeDb = GetPatchVolumeDb();
  } else {
    effects = mDormantPerformanceEffects;
    patchVolumeDb = mDormantPerformancePatchVolumeDb;
  }
}

void Quorvane::MarkPerformanceSaved(const std::string& path) {
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    mPerformancePath = path;
    mPerformanceDirty = false;
  }
  mPerformanceEffectsEdited.store(false);
}

int32_t Quorvane::QueuePagePerformanceEdit(PerformanceEdit& edit, const std::string& generationText) {
  std::lock_guard<StateMutex> lock(mStateMutex);
  // Only a generation sent as text can match; a number never does.
  if (generationText != std::to_string(mPerformanceGeneration)) return kEditRejected;
  edit.generation = mPerformanceGeneration;
  if (edit.kind == static_cast<int32_t>(PerformanceEditKind::VoiceNumber) && edit.value < kVmemVoiceCount) {
    // I01..I32 play the unit's own voices when its bank has arrived.
    if (const VoiceParams* voice = GetVmemVoice(mReceivedVmemBank, edit.value)) {
      edit.voice = *voice;
      edit.hasVoice = true;
    }
  }
  const int32_t result = QueuePerformanceEdit(edit, GetPolyphonyVoices());
  if (result == kEditQueued) SetProgramTableEntry(edit);
  return result;
}

std::vector<uint8_t> Quorvane::TableBulk(std::string_view table, int32_t channel) {
  std::lock_guard<StateMutex> lock(mStateMutex);
  return BuildTableBulk(table, channel);
}

VmemBank Quorvane::ReceivedVoiceBank() {
  std::lock_guard<StateMutex> lock(mStateMutex);
  return mReceivedVmemBank;
}

void Quorvane::LoadPerformanceDocument(const PerformanceRecord& record, const json& document,
                                       const std::string& sourceName, AppliedValues& values) {
  InstallPerformance(record, sourceName, false);
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    Logger::Instance().Log("Performance: loaded '%s' generation=%llu", mPerformancePath.c_str(),
                           static_cast<unsigned long long>(mPerformanceGeneration));
  }
  const EffectValues effects = EffectValuesFromJson(JsonObjectMember(document, "effects"), GetDefaultEffectValues());
  ApplyPerformanceEffects(effects, ReadPatchVolumeDb(document), &values);
}

bool Quorvane::ReplaceActivePerformanceTables(const std::function<void(PerformanceRecord&)>& change) {
  std::lock_guard<StateMutex> lock(mStateMutex);
  SyncAudioSelection();
  if (!mPerformanceOn) return false;
  PerformanceRecord record = mActivePerformance;
  change(record);
  mActivePerformance = record;
  mPerformanceGeneration = PublishPerformance(mActivePerformance, true);
  mPerformanceDirty = true;
  mStatusDirty.store(true, std::memory_order_release);
  return true;
}

}  // namespace qrvn
