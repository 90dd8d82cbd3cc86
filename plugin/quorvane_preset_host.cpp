// What the preset actions (plugin/presets/) ask of the instance
// (QuorvanePresetHost): the Performance side read and changed under the state
// mutex, the patch state and the page. UI thread only.
#include <mutex>

#include "library/file_helpers.h"
#include "platform/json_text.h"
#include "platform/logger.h"
#include "plugin/quorvane.h"
#include "plugin/quorvane_preset_host.h"
#include "presets/voice_document.h"

namespace qrvn {

using json = nlohmann::json;

// Passes the byte count of the text along with its pointer, so the message ends at size() and the
// terminating zero is not part of it. SendPresetLibrarySnapshot hands its JSON text to the page in
// the same form.
void QuorvanePresetHost::SendPageText(int32_t tag, const std::string& text) {
  mPlugin.SendArbitraryMsgFromDelegate(tag, static_cast<int>(text.size()), text.data());
}

// Gathers everything under one hold of the state mutex, so the flags, path, generation and record
// in the copy belong to the same moment. The caller then works on its own copy without the lock.
PerformanceSideCopy QuorvanePresetHost::ReadPerformanceSide(bool adoptAudioSelection) {
  PerformanceSideCopy side;
  std::lock_guard<StateMutex> lock(mPlugin.mStateMutex);
  // Has to come before the reads below, or the copy would describe the selection as it was before
  // the audio thread's choice was taken over.
  if (adoptAudioSelection) mPlugin.mPerformance.SyncAudioSelection();
  side.active = mPlugin.mPerformance.On();
  // Dormant is reported only while no Performance is active, so at most one of the two flags is
  // true even if a dormant record is also held.
  side.dormant = !side.active && mPlugin.mPerformance.HasDormant();
  side.path = mPlugin.mPerformance.Path();
  side.generation = mPlugin.mPerformance.Generation();
  // With neither flag set the record keeps its default contents, so callers must look at the flags
  // before they use it. The path and generation are filled in either way.
  if (side.active) {
    side.record = mPlugin.mPerformance.Active();
  } else if (side.dormant) {
    side.record = mPlugin.mPerformance.Dormant();
  }
  return side;
}

// The same step as ReadPerformanceSide(true) takes first, for callers that need the selection
// brought up to date but not a copy of the record.
void QuorvanePresetHost::AdoptAudioSelection() {
  std::lock_guard<StateMutex> lock(mPlugin.mStateMutex);
  mPlugin.mPerformance.SyncAudioSelection();
}

bool QuorvanePresetHost::ReactivateDormantPerformance(double fadeSeconds) {
  std::lock_guard<StateMutex> lock(mPlugin.mStateMutex);
  // With nothing to reactivate this returns before the log line and the fade, so a false result
  // leaves the sound without a needless dip.
  if (!mPlugin.mPerformance.ReactivateDormant()) return false;
  Logger::Instance().Log("Performance: re-activated the dormant Performance, generation=%llu",
                         static_cast<unsigned long long>(mPlugin.mPerformance.Generation()));
  mPlugin.StartOutputFade(fadeSeconds);
  return true;
}

// Fills both arguments through the patch state, which needs to know whether a Performance is
// active.
void QuorvanePresetHost::PerformanceEffectsToSave(EffectValues& effects, double& patchVolumeDb) {
  bool active = false;
  {
    // The lock covers only the read of the mode. It is released before the patch state is called,
    // so that call does not run under the state mutex.
    std::lock_guard<StateMutex> lock(mPlugin.mStateMutex);
    active = mPlugin.mPerformance.On();
  }
  mPlugin.mPatch.PerformanceEffectsToSave(active, effects, patchVolumeDb);
}

// To be called once the file is written: from here on the Performance counts as unedited and
// belongs to the given path.
void QuorvanePresetHost::MarkPerformanceSaved(const std::string& path) {
  {
    std::lock_guard<StateMutex> lock(mPlugin.mStateMutex);
    // Path and dirty flag change under one lock, so no reader that holds the mutex can see the new
    // path still marked as edited.
    mPlugin.mPerformance.SetPath(path);
    mPlugin.mPerformance.SetDirty(false);
  }
  // The status object reports an active Performance as dirty when either its record or its effects
  // were edited, so clearing only the flag above would leave it shown as changed after a save.
  mPlugin.mPatch.SetPerformanceEffectsEdited(false);
}

// Passes the result back and does nothing more. ApplyPerformanceEdit, by contrast, also marks the
// status dirty and mirrors the edit when the result is kEditQueued; after this call both are left
// to the caller.
int32_t QuorvanePresetHost::QueuePagePerformanceEdit(PerformanceEdit& edit, const std::string& generationText) {
  return mPlugin.mPerformance.QueuePageEdit(edit, generationText, mPlugin.mUnit.VoiceBank(),
                                            mPlugin.GetPolyphonyVoices());
}

// The bytes are built from the Performance side while the mutex is held and returned by value, so
// they can be sent after the lock is gone.
std::vector<uint8_t> QuorvanePresetHost::TableBulk(std::string_view table, int32_t channel) {
  std::lock_guard<StateMutex> lock(mPlugin.mStateMutex);
  return mPlugin.mPerformance.BuildTableBulk(table, channel);
}

VmemBank QuorvanePresetHost::ReceivedVoiceBank() { return mPlugin.mUnit.CopyVoiceBank(); }

// Runs the caller's change on the active record and returns whether it was made. The change is
// called with the state mutex held, so it should be brief and touch only the record it is given.
bool QuorvanePresetHost::ReplaceActivePerformanceTables(const std::function<void(PerformanceRecord&)>& change) {
  std::lock_guard<StateMutex> lock(mPlugin.mStateMutex);
  PerformanceSide& performance = mPlugin.mPerformance;
  if (!performance.EditActive([&](PerformanceRecord& record) {
        // Tested inside the edit with the lock already held, so the mode cannot switch between the
        // test and the change. Returning false here ends in the early return below, which leaves
        // the dirty flag and the status as they were.
        if (!performance.On()) return false;
        change(record);
        return true;
      }))
    return false;
  performance.SetDirty(true);
  // Stored last and with release order: a thread that reads the flag with acquire order and finds
  // it set also sees the changes made before it.
  mPlugin.mStatusDirty.store(true, std::memory_order_release);
  return true;
}

// ---- Forwarded to the instance ------------------------------------------------

void QuorvanePresetHost::SendPresetActionResult(const ActionReply& reply) { mPlugin.SendPresetActionResult(reply); }
void QuorvanePresetHost::SendJsonMessage(int32_t tag, const json& value) { mPlugin.SendJsonMessage(tag, value); }
void QuorvanePresetHost::BuildPerformanceStateJson(json& object) { mPlugin.BuildPerformanceStateJson(object); }
// The editor's window handle as an untyped pointer, which keeps window system types out of the
// host interface.
void* QuorvanePresetHost::DialogOwner() const { return mPlugin.mPage.EditorWindowHandle(); }
void QuorvanePresetHost::SendVoiceEditBuffer(const char* reason) { mPlugin.SendVoiceEditBuffer(reason); }
void QuorvanePresetHost::SendPerformanceEditBuffer(const char* reason) { mPlugin.SendPerformanceEditBuffer(reason); }
void QuorvanePresetHost::SendTableToHardware(std::string_view tableName, const char* reason) {
  mPlugin.SendTableToHardware(tableName, reason);
}
void QuorvanePresetHost::MirrorPerformanceEdit(const PerformanceEdit& edit) { mPlugin.MirrorPerformanceEdit(edit); }
void QuorvanePresetHost::StartOutputFade(double seconds) { mPlugin.StartOutputFade(seconds); }
int32_t QuorvanePresetHost::GetPolyphonyVoices() const { return mPlugin.GetPolyphonyVoices(); }
std::string QuorvanePresetHost::GetCurrentVoicePath() const { return mPlugin.GetCurrentVoicePath(); }
void QuorvanePresetHost::StoreBankStatePatch(const json& fileRef) { mPlugin.mSavedState.StoreBankStatePatch(fileRef); }
void QuorvanePresetHost::LoadPerformanceDocument(const PerformanceRecord& record, const json& document,
                                                 const std::string& sourceName, AppliedValues& values) {
  mPlugin.LoadPerformanceDocument(record, document, sourceName, values);
}
// Replaces the dormant record, path and dirty flag with the built-in Performance and leaves an
// active one playing. If the embedded document cannot be read, only a log line is written.
void QuorvanePresetHost::LoadEmbeddedInitPerformance() { mPlugin.LoadEmbeddedInitPerformance(); }
// Keeps an active Performance as the dormant one before it is deactivated, which is what
// ReactivateDormantPerformance can later bring back. The effects are swapped after the state mutex
// is released.
void QuorvanePresetHost::SelectSingle(AppliedValues* applied) { mPlugin.SelectSingle(applied); }
int32_t QuorvanePresetHost::ApplyPerformanceEdit(PerformanceEdit edit, const std::string& generationText) {
  return mPlugin.ApplyPerformanceEdit(edit, generationText);
}
void QuorvanePresetHost::SetPerformanceName(std::string_view name) { mPlugin.SetPerformanceName(name); }
void QuorvanePresetHost::SetSoloPart(int32_t part) { mPlugin.SetSoloPart(part); }
void QuorvanePresetHost::MarkStatusDirty() { mPlugin.MarkStatusDirty(); }

// ---- The hardware link and the patch state, as the preset actions see them ------

int32_t QuorvanePresetLink::GetHardwareChannel() { return mPlugin.Link().GetHardwareChannel(); }
void QuorvanePresetLink::AddLinkTransport(json& reply) const { mPlugin.Link().AddLinkTransport(reply); }
std::string QuorvanePresetLink::OpenInName() const { return mPlugin.Link().OpenInName(); }
bool QuorvanePresetLink::SysExOut(const std::vector<uint8_t>& message) { return mPlugin.Link().SysExOut(message); }
void QuorvanePresetLink::ExpectOwnModeChange(int32_t bits) { mPlugin.Link().ExpectOwnModeChange(bits); }
bool QuorvanePresetLink::HasReadSession() const { return mPlugin.Link().HasReadSession(); }
bool QuorvanePresetLink::StartHardwareRead(int channel, const std::filesystem::path& folder) {
  return mPlugin.Link().StartHardwareRead(channel, folder);
}
bool QuorvanePresetLink::CancelHardwareRead() { return mPlugin.Link().CancelHardwareRead(); }
bool QuorvanePresetLink::HasPendingDumpRequest() const { return mPlugin.Link().HasPendingDumpRequest(); }
bool QuorvanePresetLink::RequestVoiceBankImport(const std::filesystem::path& destination, int32_t channel) {
  return mPlugin.Link().RequestVoiceBankImport(destination, channel);
}
bool QuorvanePresetLink::HasPerformanceSendJob() const { return mPlugin.Link().HasPerformanceSendJob(); }
// The job is passed by value, so the caller has given it up even when the result is false.
bool QuorvanePresetLink::BeginPerformanceSend(std::unique_ptr<PerformanceSendJob> job) {
  return mPlugin.Link().BeginPerformanceSend(std::move(job));
}
bool QuorvanePresetLink::HasTransfer() const { return mPlugin.Link().HasTransfer(); }
// Takes over ownership of the transfer, for example one made by MakeMemoryDumpTransfer below.
void QuorvanePresetLink::StartTransfer(std::unique_ptr<HardwareTransfer> transfer) {
  mPlugin.Link().StartTransfer(std::move(transfer));
}
// Makes the transfer and returns it to the caller; handing it to StartTransfer is a separate step.
// The messages and the reply are taken by value and moved on, which avoids a second copy of what
// may be large dumps.
std::unique_ptr<HardwareTransfer> QuorvanePresetLink::MakeMemoryDumpTransfer(
    const std::string& operation, int32_t channel, std::vector<std::vector<uint8_t>> messages, json reply) const {
  return mPlugin.Link().MakeMemoryDumpTransfer(operation, channel, std::move(messages), std::move(reply));
}

VoiceParams QuorvanePresetPatch::GetVoiceParams() const { return mPlugin.Patch().GetVoiceParams(); }
// The values to set go in through the first argument, while applied is handed on for the patch
// state to fill. The other calls here that take AppliedValues pass it through in the same way.
int32_t QuorvanePresetPatch::SetVoiceParams(const VoiceParams& values, AppliedValues& applied) {
  return mPlugin.Patch().SetVoiceParams(values, applied);
}
void QuorvanePresetPatch::ApplyVoiceDocument(const json& document, AppliedValues& applied) {
  mPlugin.Patch().ApplyVoiceDocument(document, applied);
}
void QuorvanePresetPatch::SwapParkedEffects(bool performanceMode, AppliedValues* applied) {
  mPlugin.Patch().SwapParkedEffects(performanceMode, applied);
}
void QuorvanePresetPatch::RequestAllVoicesOff() { mPlugin.Patch().RequestAllVoicesOff(); }
json QuorvanePresetPatch::DefaultEffectsToJson() const { return mPlugin.Patch().DefaultEffectsToJson(); }
double QuorvanePresetPatch::PatchVolumeDefaultDb() const { return mPlugin.Patch().PatchVolumeDefaultDb(); }
json QuorvanePresetPatch::MakeVoiceDocument(const std::string& name) const {
  return mPlugin.Patch().MakeVoiceDocument(name);
}
json QuorvanePresetPatch::MakeVoiceDocumentFromValues(const VoiceParams& values, const std::string& name) const {
  return mPlugin.Patch().MakeVoiceDocumentFromValues(values, name);
}
void QuorvanePresetPatch::SetCurrentVoiceName(const std::string& name) { mPlugin.Patch().SetCurrentVoiceName(name); }
void QuorvanePresetPatch::SetCurrentVoicePath(const std::string& path) { mPlugin.Patch().SetCurrentVoicePath(path); }
void QuorvanePresetPatch::CaptureSnapshot() { mPlugin.Patch().CaptureSnapshot(); }
std::string QuorvanePresetPatch::RestoreSnapshot(AppliedValues& applied, bool& isPerformance) {
  return mPlugin.Patch().RestoreSnapshot(applied, isPerformance);
}
void QuorvanePresetPatch::DiscardSnapshot() { mPlugin.Patch().DiscardSnapshot(); }

// ---- The instance's own: a Performance read from its document ---------------------

void Quorvane::LoadPerformanceDocument(const PerformanceRecord& record, const json& document,
                                       const std::string& sourceName, AppliedValues& values) {
  QRVN_CHECK_UI();
  // Comes before the effects are applied, because installing first starts the 0.04 second output
  // fade. The false marks the Performance as unedited, since it has just been read from its
  // document.
  InstallPerformance(record, sourceName, false);
  {
    // Held only to read the path and generation for the log line. InstallPerformance has returned
    // by now, and the effects below are applied without the mutex.
    std::lock_guard<StateMutex> lock(mStateMutex);
    Logger::Instance().Log("Performance: loaded '%s' generation=%llu", mPerformance.Path().c_str(),
                           static_cast<unsigned long long>(mPerformance.Generation()));
  }
  // The default effect values are handed in as the base for reading the document's effects object,
  // so the result does not depend on the effects in use before the load.
  const EffectValues effects =
      EffectValuesFromJson(JsonObjectMember(document, "effects"), mPatch.GetDefaultEffectValues());
  // Effects and patch volume go in with one call, and values collects what was applied for the
  // caller.
  mPatch.ApplyPerformanceEffects(effects, mPatch.ReadPatchVolumeDb(document), &values);
}

}  // namespace qrvn
