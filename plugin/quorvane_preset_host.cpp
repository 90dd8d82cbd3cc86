// What the preset actions (plugin/presets/) ask of the instance: the
// Performance side read and changed under mStateMutex, the patch state and
// the page. UI thread only.
#include <mutex>

#include "library/file_helpers.h"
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
  if (adoptAudioSelection) mPerformance.SyncAudioSelection();
  side.active = mPerformance.On();
  side.dormant = !side.active && mPerformance.HasDormant();
  side.path = mPerformance.Path();
  side.generation = mPerformance.Generation();
  if (side.active) {
    side.record = mPerformance.Active();
  } else if (side.dormant) {
    side.record = mPerformance.Dormant();
  }
  return side;
}

void Quorvane::AdoptAudioSelection() {
  std::lock_guard<StateMutex> lock(mStateMutex);
  mPerformance.SyncAudioSelection();
}

bool Quorvane::ReactivateDormantPerformance(double fadeSeconds) {
  std::lock_guard<StateMutex> lock(mStateMutex);
  if (!mPerformance.ReactivateDormant()) return false;
  Logger::Instance().Log("Performance: re-activated the dormant Performance, generation=%llu",
                         static_cast<unsigned long long>(mPerformance.Generation()));
  StartOutputFade(fadeSeconds);
  return true;
}

void Quorvane::PerformanceEffectsToSave(EffectValues& effects, double& patchVolumeDb) {
  bool active = false;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    active = mPerformance.On();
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
    mPerformance.SetPath(path);
    mPerformance.SetDirty(false);
  }
  mPerformanceEffectsEdited.store(false);
}

int32_t Quorvane::QueuePagePerformanceEdit(PerformanceEdit& edit, const std::string& generationText) {
  return mPerformance.QueuePageEdit(edit, generationText, mUnit.VoiceBank(), GetPolyphonyVoices());
}

std::vector<uint8_t> Quorvane::TableBulk(std::string_view table, int32_t channel) {
  std::lock_guard<StateMutex> lock(mStateMutex);
  return mPerformance.BuildTableBulk(table, channel);
}

VmemBank Quorvane::ReceivedVoiceBank() {
  return mUnit.CopyVoiceBank();
}

void Quorvane::LoadPerformanceDocument(const PerformanceRecord& record, const json& document,
                                       const std::string& sourceName, AppliedValues& values) {
  InstallPerformance(record, sourceName, false);
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    Logger::Instance().Log("Performance: loaded '%s' generation=%llu", mPerformance.Path().c_str(),
                           static_cast<unsigned long long>(mPerformance.Generation()));
  }
  const EffectValues effects = EffectValuesFromJson(JsonObjectMember(document, "effects"), GetDefaultEffectValues());
  ApplyPerformanceEffects(effects, ReadPatchVolumeDb(document), &values);
}

bool Quorvane::ReplaceActivePerformanceTables(const std::function<void(PerformanceRecord&)>& change) {
  std::lock_guard<StateMutex> lock(mStateMutex);
  mPerformance.SyncAudioSelection();
  if (!mPerformance.On()) return false;
  PerformanceRecord record = mPerformance.Active();
  change(record);
  mPerformance.ReplaceActive(record);
  mPerformance.SetDirty(true);
  mStatusDirty.store(true, std::memory_order_release);
  return true;
}

}  // namespace qrvn
