// The Performance side: mode changes, publishing, edits with their pending
// copies, reconciling the audio thread's reports, the Program Change table,
// and the audio thread's steps that take, edit and report the record.
#include "plugin/performance/performance_side.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "platform/logger.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

namespace {
// The note limit for edits that bring none of their own: those from ApplyEdit, the unit and
// SetName. Page edits pass their caller's limit instead.
constexpr int32_t kUiEditVoiceLimit = 8;

// Program Change table entries a kind-26 edit may set.
bool IsProgramTableEdit(const PerformanceEdit& edit) {
  return edit.kind == static_cast<int32_t>(PerformanceEditKind::ProgramTable) && edit.index >= 0 &&
         edit.index < kProgramTableSize && edit.value >= 0 && edit.value <= kProgramNumberMax;
}
}  // namespace

// ---- UI thread: mode changes -------------------------------------------------

void PerformanceSide::Install(const PerformanceRecord& record, const std::string& path, bool dirty) {
  QRVN_CHECK_UI();
  std::lock_guard<StateMutex> lock(mMutex);
  mHost.MarkStatusDirty();
  Activate(record);
  // The new Performance supersedes a remembered one, so a later ReactivateDormant finds nothing
  // and cannot bring the older record back.
  mHasDormant = false;
  mPath = path;
  mDirty = dirty;
}

void PerformanceSide::Activate(const PerformanceRecord& record) {
  QRVN_CHECK_UI();
  mMutex.CheckHeld("Activate");
  mActive = record;
  mOn = true;
  mGeneration = Publish(mActive, true);
  mOnShared.store(true);
}

void PerformanceSide::Deactivate() {
  QRVN_CHECK_UI();
  mMutex.CheckHeld("Deactivate");
  mOn = false;
  // The record is emptied before Publish hands it over disabled. With mOn already false, a report
  // still on its way is refused by ReconcileAudioSelection and cannot refill mActive.
  mActive = PerformanceRecord{};
  mGeneration = Publish(mActive, false);
  mOnShared.store(false);
}

bool PerformanceSide::ReactivateDormant() {
  QRVN_CHECK_UI();
  mMutex.CheckHeld("ReactivateDormant");
  if (mOn || !mHasDormant) return false;
  // Only the flag is cleared; mDormant keeps its contents, which Activate copies just below.
  mHasDormant = false;
  mHost.MarkStatusDirty();
  Activate(mDormant);
  return true;
}

void PerformanceSide::ReplaceActive(const PerformanceRecord& record) {
  QRVN_CHECK_UI();
  mMutex.CheckHeld("ReplaceActive");
  mActive = record;
  if (mOn) mGeneration = Publish(mActive, true);
}

uint64_t PerformanceSide::Publish(const PerformanceRecord& record, bool enabled) {
  QRVN_CHECK_UI();
  mMutex.CheckHeld("Publish");
  // Every publish drops the solo, including one that merely replaces the record or stores the
  // program table, so no part stays soloed across a change of record.
  mSoloPart.store(-1, std::memory_order_relaxed);
  // The table is rebuilt only for an enabled record. Going to single mode publishes an empty
  // record, and its program numbers must not overwrite the table in use.
  if (enabled) {
    int32_t programs[kProgramTableSize];
    for (int32_t i = 0; i < kProgramTableSize; ++i) programs[i] = record.programTable[static_cast<size_t>(i)];
    MakeProgramChangeTable(mProgramChangeTable, programs);
  }
  // The same counter value goes into the slot and the pending list, so both threads start counting
  // from one point. If it is 40, the next edit is stamped 41, which is the one sequence the fresh
  // list accepts.
  const uint64_t sequence = mEditQueue.SequenceCounter();
  // fetch_add returns the value before the addition, so the first generation is 1. The edit and
  // report checks both refuse generation 0, which leaves it free to mean that nothing was
  // published.
  const uint64_t generation = mPublishedGenerationCounter.fetch_add(1) + 1;
  mLastPublishedGeneration = generation;

  PublishedPerformance& slot = mPerformanceBuffer.WriterSlot();
  slot.record = record;
  slot.enabled = enabled;
  slot.generation = generation;
  slot.sequence = sequence;
  mPerformanceBuffer.Publish();

  // Edits still pending belong to the previous generation and are forgotten here. Without the
  // reset the list would refuse every edit of the new generation, and reports for it would not
  // match.
  mPendingEdits.Reset(generation, sequence);
  Logger::Instance().Log("Performance: published generation=%llu enabled=%d sequence=%llu",
                         static_cast<unsigned long long>(generation), enabled ? 1 : 0,
                         static_cast<unsigned long long>(sequence));
  return generation;
}

// ---- UI thread: edits --------------------------------------------------------

int32_t PerformanceSide::QueueEdit(PerformanceEdit edit, int32_t voiceLimit) {
  QRVN_CHECK_UI();
  mMutex.CheckHeld("QueueEdit");
  if (!mOn) return kEditRejected;
  edit.generation = mGeneration;
  // The pending list must take the edit whenever the queue does: an edit that
  // reached the audio thread without its pending copy would leave a gap in the
  // sequences, and every later report would then be ignored.
  if (mPendingEdits.Full()) return kEditQueueFull;
  // The counter still shows the last edit queued, so the stamp this edit will get is one higher.
  if (!mPendingEdits.Accepts(mEditQueue.SequenceCounter() + 1, edit)) return kEditRejected;
  const int32_t r = EnqueuePerformanceEdit(mEditQueue, edit, mGeneration, mOn, mActive, voiceLimit);
  if (r != kEditQueued) return r;
  // Push has raised the counter by now, so it reads as this edit's own stamp and needs no further
  // addition.
  mPendingEdits.Push(mEditQueue.SequenceCounter(), edit);
  mDirty = true;
  return kEditQueued;
}

void PerformanceSide::SyncAudioSelection() {
  QRVN_CHECK_UI();
  mMutex.CheckHeld("SyncAudioSelection");
  // Taking the report uses it up even if it is then refused. Nothing is lost for good, since each
  // report carries the whole record and not a difference.
  if (!mSelectionBuffer.TakeFresh()) return;
  if (ReconcileAudioSelection(mSelectionBuffer.ReaderSlot(), mLastPublishedGeneration, mOn, mPendingEdits, mActive))
    mHost.MarkStatusDirty();
}

int32_t PerformanceSide::ApplyEdit(PerformanceEdit& edit, const std::string& generationText) {
  QRVN_CHECK_UI();
  std::lock_guard<StateMutex> lock(mMutex);
  if (!mOn) return kEditRejected;
  // An empty text means whichever Performance is active; otherwise the text must equal the decimal
  // generation exactly.
  if (!generationText.empty() && generationText != std::to_string(mGeneration)) return kEditRejected;
  if (mPendingEdits.Full()) return kEditQueueFull;
  const int32_t r = QueueEdit(edit, kUiEditVoiceLimit);  // marks the Performance dirty when queued
  if (r == kEditQueued) SetProgramTableEntry(edit);
  // QueueEdit works on its own copy, so the generation is written back here for the caller, also
  // when the edit was refused.
  edit.generation = mGeneration;
  return r;
}

int32_t PerformanceSide::QueuePageEdit(PerformanceEdit& edit, const std::string& generationText, const VmemBank& vmem,
                                       int32_t voiceLimit) {
                                         QRVN_CHECK_UI();
  std::lock_guard<StateMutex> lock(mMutex);
  // Only a generation sent as text can match; a number never does.
  if (generationText != std::to_string(mGeneration)) return kEditRejected;
  edit.generation = mGeneration;
  if (edit.kind == static_cast<int32_t>(PerformanceEditKind::VoiceNumber) && edit.value < kVmemVoiceCount) {
    // I01..I32 play the unit's own voices when its bank has arrived.
    if (const VoiceParams* voice = GetVmemVoice(vmem, edit.value)) {
      // If the bank has no such voice, the edit still goes on to QueueEdit without one, unlike an
      // edit from the unit, which is dropped.
      edit.voice = *voice;
      edit.hasVoice = true;
    }
  }
  const int32_t result = QueueEdit(edit, voiceLimit);
  if (result == kEditQueued) SetProgramTableEntry(edit);
  return result;
}

bool PerformanceSide::ApplyHardwareEdit(PerformanceEdit edit, const VmemBank& vmem) {
  QRVN_CHECK_UI();
  {
    std::lock_guard<StateMutex> lock(mMutex);
    // Comes first because adopting a report can free pending entries, which the check for a full
    // list below depends on, and brings mActive up to date before the edit is tested against it.
    SyncAudioSelection();
    if (!mOn) return false;
    if (edit.kind == static_cast<int32_t>(PerformanceEditKind::VoiceNumber)) {
      // Only the internal bank I01..I32 received from the unit can supply the voice.
      const VoiceParams* voice = edit.value >= 0 && edit.value <= 31 ? GetVmemVoice(vmem, edit.value) : nullptr;
      if (voice == nullptr) return false;
      edit.voice = *voice;
      edit.hasVoice = true;
    }
    if (mPendingEdits.Full()) return false;
    // The unit already holds this change: it neither dirties the Performance nor goes back.
    const bool wasDirty = mDirty;
    const int32_t r = QueueEdit(edit, kUiEditVoiceLimit);
    // QueueEdit sets the dirty flag when it succeeds, so the earlier value is put back whatever
    // the result.
    mDirty = wasDirty;
    if (r != kEditQueued) return false;
    SetProgramTableEntry(edit);
  }
  mHost.MarkStatusDirty();
  return true;
}

void PerformanceSide::SetName(std::string_view name) {
  QRVN_CHECK_UI();
  std::lock_guard<StateMutex> lock(mMutex);
  // Positions past the end of a short name read as spaces, so leftovers of a longer old name are
  // overwritten. A 4-letter name over 10 positions gives 6 spaces.
  const auto charAt = [&](size_t pos) { return pos < name.size() ? static_cast<uint8_t>(name[pos]) : uint8_t{' '}; };
  if (mOn) {
    for (size_t pos = 0; pos < static_cast<size_t>(kHardwareNameLength); ++pos) {
      const uint8_t c = charAt(pos);
      // Unchanged characters cost no queue slot. Queued ones are already in mActive, so setting
      // the same name again sends only those that still differ.
      if (c == static_cast<uint8_t>(mActive.pced.name[pos])) continue;
      if (mPendingEdits.Full()) break;
      PerformanceEdit edit;
      edit.kind = static_cast<int32_t>(PerformanceEditKind::NameChar);
      edit.part = -1;
      edit.index = static_cast<int32_t>(pos);
      edit.value = c;
      QueueEdit(edit, kUiEditVoiceLimit);  // a character outside 32..126 is refused on its own
    }
    mHost.MarkStatusDirty();
  } else if (mHasDormant) {
    // The same rule as the edit: only printable ASCII, so the record stays valid.
    for (size_t pos = 0; pos < static_cast<size_t>(kHardwareNameLength); ++pos) {
      const uint8_t c = charAt(pos);
      if (c >= 32 && c <= 126) mDormant.pced.name[pos] = static_cast<char>(c);
    }
    mHost.MarkStatusDirty();
  }
}

// ---- UI thread: the Program Change table --------------------------------------

void PerformanceSide::SetProgramTableEntry(const PerformanceEdit& edit) {
  QRVN_CHECK_UI();
  mMutex.CheckHeld("SetProgramTableEntry");
  // Callers pass every queued edit through here; this test lets the other kinds pass without
  // effect and keeps the array indexes below in range.
  if (!IsProgramTableEdit(edit)) return;
  mProgramChangeTable.program[static_cast<size_t>(edit.index)] = static_cast<uint8_t>(edit.value);
  mProgramChangeTable.set[static_cast<size_t>(edit.index)] = true;
}

void PerformanceSide::SetSingleModeProgramEntry(int32_t entry, int32_t program) {
  QRVN_CHECK_UI();
  mMutex.CheckHeld("SetSingleModeProgramEntry");
  if (entry < 0 || entry >= kProgramTableSize || program < 0 || program > kProgramNumberMax) return;
  const auto e = static_cast<size_t>(entry);
  mProgramChangeTable.program[e] = static_cast<uint8_t>(program);
  mProgramChangeTable.set[e] = true;
  // The dormant record gets the entry too, because reactivating it rebuilds the table from that
  // record and would otherwise undo the change.
  if (mHasDormant) mDormant.programTable[e] = static_cast<uint8_t>(program);
}

void PerformanceSide::StoreProgramTable() {
  QRVN_CHECK_UI();
  mMutex.CheckHeld("StoreProgramTable");
  // An entry that was never set stands for its own index, so with entry 5 unset the stored table
  // holds 5 there.
  std::array<uint8_t, kProgramTableSize> table{};
  for (size_t i = 0; i < table.size(); ++i)
    table[i] = mProgramChangeTable.set[i] ? mProgramChangeTable.program[i] : static_cast<uint8_t>(i);
  if (mOn) {
    // Must run before the table is written: adopting a report replaces mActive as a whole and
    // would overwrite the new table. The publish that follows also empties the pending list, so
    // its edits survive only through mActive.
    SyncAudioSelection();
    mActive.programTable = table;
    mGeneration = Publish(mActive, true);
    mDirty = true;
  } else if (mHasDormant) {
    mDormant.programTable = table;
  }
  mHost.MarkStatusDirty();
}

std::vector<uint8_t> PerformanceSide::BuildTableBulk(std::string_view table, int32_t channel) const {
  QRVN_CHECK_UI();
  mMutex.CheckHeld("BuildTableBulk");
  if (!mOn) return {};
  return BuildPerformanceTableBulk(&mActive, table, channel);
}

// ---- UI thread: inspection and bookkeeping ------------------------------------

bool PerformanceSide::IsActive() {
  QRVN_CHECK_UI();
  std::lock_guard<StateMutex> lock(mMutex);
  return mOn;
}

bool PerformanceSide::CopyActive(PerformanceRecord& record, std::string& path, bool& dirty) {
  QRVN_CHECK_UI();
  std::lock_guard<StateMutex> lock(mMutex);
  if (!mOn) return false;
  record = mActive;
  path = mPath;
  dirty = mDirty;
  return true;
}

void PerformanceSide::SetDormant(const PerformanceRecord& record) {
  QRVN_CHECK_UI();
  mMutex.CheckHeld("SetDormant");
  mDormant = record;
  mHasDormant = true;
}

void PerformanceSide::ClearDormant() {
  QRVN_CHECK_UI();
  mMutex.CheckHeld("ClearDormant");
  mHasDormant = false;
}

void PerformanceSide::SetPath(const std::string& path) {
  QRVN_CHECK_UI();
  mMutex.CheckHeld("SetPath");
  mPath = path;
}

void PerformanceSide::SetDirty(bool dirty) {
  QRVN_CHECK_UI();
  mMutex.CheckHeld("SetDirty");
  mDirty = dirty;
}

// ---- Audio thread --------------------------------------------------------------

void PerformanceSide::TakePublished() {
  if (!mPerformanceBuffer.TakeFresh()) return;
  mAudioPerformance = mPerformanceBuffer.ReaderSlot();
  mSelectionGeneration = mAudioPerformance.generation;
  // Starting from the publish's sequence keeps the first report inside the pending list's bounds
  // even if no edit has been consumed since.
  mLastAppliedEditSequence = mAudioPerformance.sequence;
  // A report still owed for the old record is cancelled, because the generation it would carry has
  // just changed.
  mSelectionReportDue = false;
  mHost.PerformanceSwitchReset();
  PerformanceEngine& engine = mHost.PerformancePlayerEngine();
  engine.Reset();
  // A disabled record never reaches the engine, and one the engine refuses leaves mAudioActive
  // false, which also silences Report and ApplyVoiceParameter.
  mAudioActive = mAudioPerformance.enabled && engine.ApplyPerformance(mAudioPerformance.record);
}

void PerformanceSide::ApplyTuneAndSolo(double tuneCents) {
  PerformanceEngine& engine = mHost.PerformancePlayerEngine();
  // NaN compares unequal to everything, so without the finite test it would be handed to the
  // engine on each call.
  if (std::isfinite(tuneCents) && tuneCents != engine.MasterTune()) engine.SetMasterTune(tuneCents);
  const int32_t solo = mSoloPart.load(std::memory_order_relaxed);
  // SetSoloPart stores whatever it is given, so the range is checked here: -1 for none, or a valid
  // part index.
  if (solo != engine.SoloPart() && solo >= -1 && solo < kPerformancePartCount) engine.SetSoloPart(solo);
}

void PerformanceSide::DrainEdits() {
  PerformanceEngine& engine = mHost.PerformancePlayerEngine();
  // The limit equals the queue's capacity, so one call can empty a full queue. An edit answered
  // kEditTooNew stays in front and holds back those behind it, which keeps them in order.
  DrainPerformanceEdits(
      mEditQueue, PerformanceEditQueue::kCapacity,
      [&](const PerformanceEdit& edit) {
        return engine.ApplyEdit(edit, mAudioPerformance.record, mAudioPerformance.enabled,
                                mAudioPerformance.generation);
      },
      mLastAppliedEditSequence, mSelectionReportDue);
}

void PerformanceSide::ApplyVoiceParameter(int32_t index, int32_t value) {
  if (!mAudioActive || !IsPartVoiceParamEditable(index)) return;
  for (int32_t part = 0; part < kPerformancePartCount; ++part) {
    // Parts without notes are passed over, and the loop ends at the first that has some. With note
    // counts 0, 4 and 2, only the second part gets the value.
    if (mAudioPerformance.record.pced.parts[static_cast<size_t>(part)].maxNotes == 0) continue;
    PerformanceEdit edit;
    edit.kind = static_cast<int32_t>(PerformanceEditKind::PartVoiceParam);
    edit.part = part;
    edit.index = index;
    edit.value = std::clamp(value, VoiceParamMin(index), VoiceParamMax(index));
    edit.generation = mAudioPerformance.generation;
    // Applied to the running record too, so the next report tells the UI side.
    if (mHost.PerformancePlayerEngine().ApplyEdit(edit, mAudioPerformance.record, true,
                                                  mAudioPerformance.generation) == kEditApplied) {
      // This edit never went through the queue, so the applied sequence stays as it is. The UI
      // still accepts the report, because its serial is new and an unchanged sequence lies within
      // the list's bounds.
      mSelectionReportDue = true;
    }
    return;
  }
}

void PerformanceSide::Report() {
  if (!mSelectionReportDue || !mAudioActive) return;
  // The writer's slot is a reused one and may hold an older report, so every field is set anew,
  // the constant ones too, before Publish hands it over.
  AudioSelection& slot = mSelectionBuffer.WriterSlot();
  slot.record = mAudioPerformance.record;
  slot.generation = mSelectionGeneration;
  // The serial keeps rising across generations, while the pending list restarts its own at 0, so
  // the first report after a publish always counts as newer.
  slot.serial = mSelectionBuffer.NextSerial();
  slot.appliedSequence = mLastAppliedEditSequence;
  // Stays 0 unless the running record's generation has moved away from the one taken from the
  // buffer.
  slot.sourceGeneration = mAudioPerformance.generation != mSelectionGeneration ? mAudioPerformance.generation : 0;
  slot.enabled = true;
  slot.singleVoiceNumber = -1;
  slot.voice = kInitVoiceParams;
  mSelectionBuffer.Publish();
  mSelectionReportDue = false;
}

}  // namespace qrvn
