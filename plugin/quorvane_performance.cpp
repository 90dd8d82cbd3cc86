// The Performance hand-off of the plug-in object: publishing on the UI side,
// queueing edits with their pending copies, reconciling the audio thread's
// reports, and the audio thread's steps that take, edit and report the record.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "plugin/logger.h"
#include "plugin/quorvane.h"

namespace qrvn {

// ---- UI thread ---------------------------------------------------------------

void Quorvane::InstallPerformance(const PerformanceRecord& record, const std::string& path, bool dirty) {
  StartOutputFade(0.04);
  std::lock_guard<StateMutex> lock(mStateMutex);
  mActivePerformance = record;
  mPerformanceOn = true;
  mStatusDirty.store(true, std::memory_order_relaxed);
  mPerformanceGeneration = PublishPerformance(record, true);
  mPerformanceActive.store(true);
  mPerformanceModeShared.store(1, std::memory_order_relaxed);
  mHasDormantPerformance = false;
  mPerformancePath = path;
  mPerformanceDirty = dirty;
}

uint64_t Quorvane::PublishPerformance(const PerformanceRecord& record, bool enabled) {
  mStateMutex.CheckHeld("PublishPerformance");
  mSoloPart.store(-1, std::memory_order_relaxed);
  if (enabled) {
    int32_t programs[kProgramTableSize];
    for (int32_t i = 0; i < kProgramTableSize; ++i) programs[i] = record.programTable[static_cast<size_t>(i)];
    MakeProgramChangeTable(mProgramChangeTable, programs);
  }
  const uint64_t sequence = mEditQueue.SequenceCounter();
  const uint64_t generation = mPublishedGenerationCounter.fetch_add(1) + 1;
  mLastPublishedGeneration = generation;

  PublishedPerformance& slot = mPerformanceBuffer.WriterSlot();
  slot.record = record;
  slot.enabled = enabled;
  slot.generation = generation;
  slot.sequence = sequence;
  mPerformanceBuffer.Publish();

  mPendingEdits.Reset(generation, sequence);
  Logger::Instance().Log("Performance: published generation=%llu enabled=%d sequence=%llu",
                         static_cast<unsigned long long>(generation), enabled ? 1 : 0,
                         static_cast<unsigned long long>(sequence));
  return generation;
}

int32_t Quorvane::QueuePerformanceEdit(PerformanceEdit edit, int32_t voiceLimit) {
  mStateMutex.CheckHeld("QueuePerformanceEdit");
  if (!mPerformanceOn) return kEditRejected;
  edit.generation = mPerformanceGeneration;
  // The pending list must take the edit whenever the queue does: an edit that
  // reached the audio thread without its pending copy would leave a gap in the
  // sequences, and every later report would then be ignored.
  if (mPendingEdits.Full()) return kEditQueueFull;
  if (!mPendingEdits.Accepts(mEditQueue.SequenceCounter() + 1, edit)) return kEditRejected;
  const int32_t r =
      EnqueuePerformanceEdit(mEditQueue, edit, mPerformanceGeneration, mPerformanceOn, mActivePerformance, voiceLimit);
  if (r != kEditQueued) return r;
  mPendingEdits.Push(mEditQueue.SequenceCounter(), edit);
  mPerformanceDirty = true;
  return kEditQueued;
}

void Quorvane::SyncAudioSelection() {
  mStateMutex.CheckHeld("SyncAudioSelection");
  if (!mSelectionBuffer.TakeFresh()) return;
  if (ReconcileAudioSelection(mSelectionBuffer.ReaderSlot(), mLastPublishedGeneration, mPerformanceOn, mPendingEdits,
                              mActivePerformance)) {
    mStatusDirty.store(true, std::memory_order_relaxed);
  }
}

const PerformanceRecord& Quorvane::GetActivePerformance() const {
  mStateMutex.CheckHeld("GetActivePerformance");
  return mActivePerformance;
}

bool Quorvane::IsPerformanceOn() const {
  mStateMutex.CheckHeld("IsPerformanceOn");
  return mPerformanceOn;
}

uint64_t Quorvane::GetPerformanceGeneration() const {
  mStateMutex.CheckHeld("GetPerformanceGeneration");
  return mPerformanceGeneration;
}

const PendingEditList& Quorvane::GetPendingEdits() const {
  mStateMutex.CheckHeld("GetPendingEdits");
  return mPendingEdits;
}

// ---- Audio thread ------------------------------------------------------------

void Quorvane::TakePublishedPerformance() {
  if (!mPerformanceBuffer.TakeFresh()) return;
  mAudioPerformance = mPerformanceBuffer.ReaderSlot();
  mAudioSingleVoiceNumber = -1;
  mSelectionGeneration = mAudioPerformance.generation;
  mLastAppliedEditSequence = mAudioPerformance.sequence;
  mSelectionReportDue = false;
  ReleaseArpeggiatorNotes();
  if (dsp::Arpeggiator* arp = mRenderer.Chain().FindActiveArpeggiator()) arp->Reset();
  mRenderer.SingleVoice().AllVoicesOff();
  mRenderer.Performance().Reset();
  mAudioPerformanceActive = mAudioPerformance.enabled && mRenderer.Performance().ApplyPerformance(mAudioPerformance.record);
  mRenderer.Resampler().Reset();
  mRenderer.OutFilter().Reset();
}

void Quorvane::ApplyPerformanceTuneAndSolo() {
  const double tune = mMasterTuneCents.load(std::memory_order_relaxed);
  if (std::isfinite(tune) && tune != mRenderer.Performance().MasterTune()) mRenderer.Performance().SetMasterTune(tune);
  const int32_t solo = mSoloPart.load(std::memory_order_relaxed);
  if (solo != mRenderer.Performance().SoloPart() && solo >= -1 && solo < kPerformancePartCount)
    mRenderer.Performance().SetSoloPart(solo);
}

void Quorvane::DrainPerformanceEditQueue() {
  DrainPerformanceEdits(
      mEditQueue, PerformanceEditQueue::kCapacity,
      [this](const PerformanceEdit& edit) {
        return mRenderer.Performance().ApplyEdit(edit, mAudioPerformance.record, mAudioPerformance.enabled,
                                            mAudioPerformance.generation);
      },
      mLastAppliedEditSequence, mSelectionReportDue);
}

void Quorvane::ApplyVoiceParameterToPerformance(int32_t index, int32_t value) {
  if (!mAudioPerformanceActive || !IsPartVoiceParamEditable(index)) return;
  for (int32_t part = 0; part < kPerformancePartCount; ++part) {
    if (mAudioPerformance.record.pced.parts[static_cast<size_t>(part)].maxNotes == 0) continue;
    PerformanceEdit edit;
    edit.kind = static_cast<int32_t>(PerformanceEditKind::PartVoiceParam);
    edit.part = part;
    edit.index = index;
    edit.value = std::clamp(value, VoiceParamMin(index), VoiceParamMax(index));
    edit.generation = mAudioPerformance.generation;
    // Applied to the running record too, so the next report tells the UI side.
    if (mRenderer.Performance().ApplyEdit(edit, mAudioPerformance.record, true, mAudioPerformance.generation) ==
        kEditApplied) {
      mSelectionReportDue = true;
    }
    return;
  }
}

void Quorvane::ReportAudioSelection() {
  if (!mSelectionReportDue || !mAudioPerformanceActive) return;
  AudioSelection& slot = mSelectionBuffer.WriterSlot();
  slot.record = mAudioPerformance.record;
  slot.generation = mSelectionGeneration;
  slot.serial = mSelectionBuffer.NextSerial();
  slot.appliedSequence = mLastAppliedEditSequence;
  slot.sourceGeneration = mAudioPerformance.generation != mSelectionGeneration ? mAudioPerformance.generation : 0;
  slot.enabled = true;
  slot.singleVoiceNumber = -1;
  slot.voice = kInitVoiceParams;
  mSelectionBuffer.Publish();
  mSelectionReportDue = false;
}

}  // namespace qrvn
