// The active Performance and the single-voice selection on the UI side:
// switching to single voice, the built-in Init Performance, the entry points
// that edit or rename the active Performance, the Program Change table and
// the part names shown to the user. The hand-off to the audio thread is
// quorvane_performance.cpp.
#include <mutex>
#include <string>

#include "library/preset_names.h"
#include "platform/json_text.h"
#include "plugin/logger.h"
#include "plugin/quorvane.h"
#include "presets/builtin_performances.h"
#include "presets/performance_document.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

namespace {
// Moves the UI side between an active Performance and a single voice, and edits whichever
// Performance record is current. mStateMutex guards the records, path, dirty flag and generation;
// methods that call CheckHeld expect the caller to hold it already. Whole records go out through
// PublishPerformance, whose result becomes the generation, while small changes are queued with
// QueuePerformanceEdit. Leaving Performance mode parks the active record as the dormant one, so
// renaming and table storage still have a target.
constexpr int32_t kUiEditVoiceLimit = 8;
constexpr const char* kInitSinglePath = "- Initialize/Init SINGLE.qvp";

// Program Change table entries a kind-26 edit may set.
bool IsProgramTableEdit(const PerformanceEdit& edit) {
  // The index bounds matter to SetProgramTableEntry, which uses the index on its arrays with no
  // test of its own.
  return edit.kind == static_cast<int32_t>(PerformanceEditKind::ProgramTable) && edit.index >= 0 &&
         edit.index < kProgramTableSize && edit.value >= 0 && edit.value <= kProgramNumberMax;
}
}  // namespace

bool Quorvane::IsPerformanceActive() {
  std::lock_guard<StateMutex> lock(mStateMutex);
  return mPerformanceOn;
}

// Copies the record, path and dirty flag under one lock so that the three belong together. With no
// active Performance it returns false and leaves the outputs untouched.
bool Quorvane::CopyActivePerformance(PerformanceRecord& record, std::string& path, bool& dirty) {
  std::lock_guard<StateMutex> lock(mStateMutex);
  if (!mPerformanceOn) return false;
  record = mActivePerformance;
  path = mPerformancePath;
  dirty = mPerformanceDirty;
  return true;
}

bool Quorvane::HasDormantPerformance() const {
  mStateMutex.CheckHeld("HasDormantPerformance");
  return mHasDormantPerformance;
}

// The reference points into guarded state, so the caller has to keep the lock for as long as it
// reads the result.
const PerformanceRecord& Quorvane::GetDormantPerformance() const {
  mStateMutex.CheckHeld("GetDormantPerformance");
  return mDormantPerformance;
}

const std::string& Quorvane::GetPerformancePath() const {
  mStateMutex.CheckHeld("GetPerformancePath");
  return mPerformancePath;
}

bool Quorvane::IsPerformanceDirty() const {
  mStateMutex.CheckHeld("IsPerformanceDirty");
  return mPerformanceDirty;
}

void Quorvane::SelectSingle(AppliedValues* applied) {
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    // The record must be parked before it is reset below. A second call in single-voice mode skips
    // this copy, which keeps the blank record from replacing the parked Performance.
    if (mPerformanceOn) {
      mDormantPerformance = mActivePerformance;
      mHasDormantPerformance = true;
    }
    mPerformanceOn = false;
    mStatusDirty.store(true);
    mActivePerformance = PerformanceRecord{};
    mPerformanceGeneration = PublishPerformance(mActivePerformance, false);
    mPerformanceActive.store(false);
    mPerformanceModeShared.store(0, std::memory_order_relaxed);
    Logger::Instance().Log("Performance: single selected from UI, generation=%llu",
                           static_cast<unsigned long long>(mPerformanceGeneration));
  }
  SwapParkedEffects(false, applied);
}

// Parses into a local record first, so a missing or invalid document is logged and the current
// state stays as it was. On success the record becomes the dormant Performance, not the active
// one, with default effects and patch volume stored beside it.
void Quorvane::LoadEmbeddedInitPerformance() {
  PerformanceRecord record;
  const auto entry = FindBuiltinPerformance(kBuiltinInitSingleName);
  // A missing entry becomes a discarded value and so takes the same exit as a document that does
  // not parse.
  const nlohmann::json doc =
      entry ? ParseJsonText(entry->document) : nlohmann::json(nlohmann::json::value_t::discarded);
  if (doc.is_discarded() || !PerformanceFromJson(doc, record)) {
    Logger::Instance().Log("Performance: %s", "Embedded Init.qvp is not a valid Performance");
    return;
  }
  std::lock_guard<StateMutex> lock(mStateMutex);
  mDormantPerformance = record;
  mHasDormantPerformance = true;
  mPerformancePath = kInitSinglePath;
  mPerformanceDirty = false;
  mDormantPerformanceEffects = GetDefaultEffectValues();
  mDormantPerformancePatchVolumeDb = GetParam(kParamPatchVolume)->GetDefault();
}

// Refuses an edit aimed at a Performance that has since been replaced: at generation 12 the text
// "12" passes and "11" is rejected. An empty text skips that comparison.
int32_t Quorvane::ApplyPerformanceEdit(PerformanceEdit edit, const std::string& generationText) {
  int32_t r = kEditRejected;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    if (!mPerformanceOn) return kEditRejected;
    if (!generationText.empty() && generationText != std::to_string(mPerformanceGeneration)) return kEditRejected;
    // Tested ahead of queueing so the caller can tell a full queue from an edit that was refused.
    if (mPendingEdits.Full()) return kEditQueueFull;
    r = QueuePerformanceEdit(edit, kUiEditVoiceLimit);  // marks the Performance dirty when queued
    if (r == kEditQueued) SetProgramTableEntry(edit);
    // MirrorPerformanceEdit runs after the lock is released, so the generation is noted here while
    // it is still guarded.
    edit.generation = mPerformanceGeneration;
  }
  if (r == kEditQueued) {
    mStatusDirty.store(true);
    MirrorPerformanceEdit(edit);
  }
  return r;
}

bool Quorvane::ApplyHardwarePerformanceEdit(PerformanceEdit edit) {
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    // Has to come before the mPerformanceOn test, so that the decision uses the selection as it
    // stands after the sync.
    SyncAudioSelection();
    if (!mPerformanceOn) return false;
    if (edit.kind == static_cast<int32_t>(PerformanceEditKind::VoiceNumber)) {
      // Only the internal bank I01..I32 received from the unit can supply the voice.
      const VoiceParams* voice = edit.value >= 0 && edit.value <= 31 ? GetVmemVoice(mReceivedVmemBank, edit.value) : nullptr;
      // A value such as 32, or a lookup that yields no voice, stops here before anything is
      // queued.
      if (voice == nullptr) return false;
      edit.voice = *voice;
      edit.hasVoice = true;
    }
    if (mPendingEdits.Full()) return false;
    // The unit already holds this change: it neither dirties the Performance nor goes back.
    const bool wasDirty = mPerformanceDirty;
    const int32_t r = QueuePerformanceEdit(edit, kUiEditVoiceLimit);
    mPerformanceDirty = wasDirty;
    if (r != kEditQueued) return false;
    SetProgramTableEntry(edit);
  }
  mStatusDirty.store(true);
  return true;
}

// Fits the name to kHardwareNameLength by padding with spaces or cutting the end. An active
// Performance gets one queued edit for each position that differs, so turning "ABC" into "ABD"
// queues only index 2; a dormant one is written directly.
void Quorvane::SetPerformanceName(std::string_view name) {
  std::lock_guard<StateMutex> lock(mStateMutex);
  const auto charAt = [&](size_t pos) { return pos < name.size() ? static_cast<uint8_t>(name[pos]) : uint8_t{' '}; };
  if (mPerformanceOn) {
    for (size_t pos = 0; pos < static_cast<size_t>(kHardwareNameLength); ++pos) {
      const uint8_t c = charAt(pos);
      if (c == static_cast<uint8_t>(mActivePerformance.pced.name[pos])) continue;
      if (mPendingEdits.Full()) break;
      PerformanceEdit edit;
      edit.kind = static_cast<int32_t>(PerformanceEditKind::NameChar);
      edit.part = -1;
      edit.index = static_cast<int32_t>(pos);
      edit.value = c;
      QueuePerformanceEdit(edit, kUiEditVoiceLimit);  // a character outside 32..126 is refused on its own
    }
    mStatusDirty.store(true);
  } else if (mHasDormantPerformance) {
    // The same rule as the edit: only printable ASCII, so the record stays valid.
    for (size_t pos = 0; pos < static_cast<size_t>(kHardwareNameLength); ++pos) {
      const uint8_t c = charAt(pos);
      if (c >= 32 && c <= 126) mDormantPerformance.pced.name[pos] = static_cast<char>(c);
    }
    mStatusDirty.store(true);
  }
}

void Quorvane::SetProgramTableEntry(const PerformanceEdit& edit) {
  mStateMutex.CheckHeld("SetProgramTableEntry");
  if (!IsProgramTableEdit(edit)) return;
  mProgramChangeTable.program[static_cast<size_t>(edit.index)] = static_cast<uint8_t>(edit.value);
  mProgramChangeTable.set[static_cast<size_t>(edit.index)] = true;
}

void Quorvane::StoreProgramTableInPerformance() {
  mStateMutex.CheckHeld("StoreProgramTableInPerformance");
  std::array<uint8_t, kProgramTableSize> table{};
  // An entry that was not set stands for its own number: with entry 5 unset, table[5] becomes 5.
  for (size_t i = 0; i < table.size(); ++i)
    table[i] = mProgramChangeTable.set[i] ? mProgramChangeTable.program[i] : static_cast<uint8_t>(i);
  if (mPerformanceOn) {
    SyncAudioSelection();
    mActivePerformance.programTable = table;
    mPerformanceGeneration = PublishPerformance(mActivePerformance, true);
    mPerformanceDirty = true;
  } else if (mHasDormantPerformance) {
    mDormantPerformance.programTable = table;
  }
  mStatusDirty.store(true);
}

// An empty vector tells the caller that no Performance is active.
std::vector<uint8_t> Quorvane::BuildTableBulk(std::string_view table, int32_t channel) const {
  mStateMutex.CheckHeld("BuildTableBulk");
  if (!mPerformanceOn) return {};
  return BuildPerformanceTableBulk(&mActivePerformance, table, channel);
}

// The order matters: the Performance is installed before its effects, and the saved edited flag is
// stored after the effects are applied so that its value is the one that stands. The edit buffer
// is sent once all of this is in place.
void Quorvane::RestorePerformanceSnapshot(AppliedValues& applied) {
  InstallPerformance(mSnapshot.performance, mSnapshot.performancePath, mSnapshot.performanceDirty);
  ApplyPerformanceEffects(mSnapshot.performanceEffects, mSnapshot.performancePatchVolumeDb, &applied);
  mPerformanceEffectsEdited.store(mSnapshot.performanceEffectsEdited);
  SendPerformanceEditBuffer("restore point");
}

}  // namespace qrvn
