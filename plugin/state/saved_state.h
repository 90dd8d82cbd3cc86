#pragma once
// SavedState: the state chunk a host saves and restores for an instance
// (layout in plugin/state/state_chunk.h). Writing it gathers the parameter values,
// the page's bank-state text, the names of the open link ports and the JSON
// extension; restoring it sets the values, keeps the bank-state text, leaves
// the named ports for the UI timer to open, and applies the extension: the
// parameters kept by name, the MIDI-controller assignments that are not
// parameters, the selection, system setup, Program Change table, received
// banks, the active or dormant Performance and the parked effects.
//
// Threads. Serialize, Unserialize and the extension run on the host's UI
// thread. The bank-state text has a mutex of its own: the page sets it and
// the host may save from another thread.
//
// The plug-in owns one and reaches back through SavedStateHost; the
// Performance side, the patch state and MIDI control are parts it is given.
#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "kit/byte_chunk.h"
#include "kit/param.h"
#include "kit/thread_tags.h"
#include "plugin/state_mutex.h"
#include "tx81z/performance_formats.h"
#include "tx81z/performance_record.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

class HardwareLink;
class MidiControl;
class PatchState;
class PerformanceSide;

// The receiving unit's data the extension keeps, read and written under the
// state mutex.
struct SavedUnitData {
  int32_t& selectedSingleVoice;  // 0..159, -1 none
  SystemSetup& setup;
  VmemBank& voiceBank;
  PmemBank& performanceBank;
};

// What the saved state asks of the instance. UI thread.
class SavedStateHost {
 public:
  virtual kit::IParam* StateParam(int32_t index) = 0;
  // A parameter the extension set takes effect.
  virtual void StateApplyParameter(int32_t index) = 0;
  // Every parameter value was just set from a chunk: the caches, the change
  // notifications and the page's full resend follow.
  virtual void StateValuesRestored() = 0;
  // A whole set of values was restored: the editor's size follows the host again.
  virtual void StateEditorSizeReset() = 0;
  // The caller holds the state mutex.
  virtual SavedUnitData StateUnitLocked() = 0;
  // The unit's system setup was restored; the caller holds the state mutex.
  virtual void StateSetupRestoredLocked() = 0;
  // The link, whose open ports the chunk names.
  virtual HardwareLink& Link() = 0;
  virtual void MarkStatusDirty() = 0;
  // The built-in "Init SINGLE" becomes the dormant Performance (takes the lock).
  virtual void LoadEmbeddedInitPerformance() = 0;

 protected:
  ~SavedStateHost() = default;
};

class SavedState {
 public:
  SavedState(SavedStateHost& host, StateMutex& mutex, PerformanceSide& performance, PatchState& patch,
             MidiControl& midi)
      : mHost(host), mMutex(mutex), mPerformance(performance), mPatch(patch), mMidi(midi) {}
  SavedState(const SavedState&) = delete;
  SavedState& operator=(const SavedState&) = delete;

  QRVN_UI bool Serialize(kit::IByteChunk& chunk);
  // The position after the state, or -1 when the bytes are not one.
  QRVN_UI int Unserialize(const kit::IByteChunk& chunk, int startPos);
  QRVN_UI std::string BuildChunkExt();
  // Null: an older chunk without extension (every key's default).
  QRVN_UI void ApplyChunkExt(const std::string* text);

  // The page's bank-state text, kept as it came; any thread.
  QRVN_ANY void SetBankStateJson(const std::string& text);
  QRVN_ANY std::string GetBankStateJson() const;
  // Names the file reference as the "patch" of the bank-state text, when
  // there is one and it is an object.
  QRVN_ANY void StoreBankStatePatch(const nlohmann::json& fileRef);

  // Link ports named by a restored chunk (or the standalone program's own
  // file), opened by the UI timer.
  struct PendingPortRestore {
    std::string in;
    std::string out;
    bool pending = false;
  };
  const PendingPortRestore& GetPendingPortRestore() const { return mPendingPortRestore; }
  QRVN_UI void RequestPortRestore(const std::string& in, const std::string& out);
  // The pending ports, once: false when none are pending.
  QRVN_UI bool TakePortRestore(PendingPortRestore& ports);

 private:
  // The extension's object (an empty one for no text or text that is not
  // an object); logs a version later than this build's.
  nlohmann::json ParseChunkExt(const std::string* text);
  void ApplyParsedChunkExt(const nlohmann::json& ext, bool present);
  // The keys kept under the state mutex; present: a text was given.
  void ApplyChunkExtState(const nlohmann::json& ext, bool present);
  // Locked: the system setup from "programReceive".
  void ApplyProgramReceive(const nlohmann::json& ext, SystemSetup& setup);

  SavedStateHost& mHost;
  StateMutex& mMutex;
  PerformanceSide& mPerformance;
  PatchState& mPatch;
  MidiControl& mMidi;
  mutable std::mutex mBankStateMutex;
  std::string mBankStateJson;  // never parsed but to name the patch
  PendingPortRestore mPendingPortRestore;
};

}  // namespace qrvn
