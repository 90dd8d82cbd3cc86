// The state chunk the host saves and restores, and its JSON extension: the
// parameters kept by name, the MIDI-controller assignments that are not
// parameters, the selection, system setup, Program Change table, received
// banks, the active or dormant Performance and the parked effect values; the
// page's bank-state text and the link ports a restored chunk names.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "kit/param.h"
#include "library/factory_renames.h"
#include "library/file_helpers.h"
#include "library/library_root.h"
#include "presets/performance_document.h"
#include "presets/voice_document.h"
#include "tx81z/bank_image_json.h"
#include "platform/logger.h"
#include "plugin/midi/midi_map_document.h"
#include "plugin/link/hardware_link.h"
#include "plugin/midi/midi_control.h"
#include "plugin/patch/patch_state.h"
#include "plugin/performance/performance_side.h"
#include "plugin/state/saved_state.h"
#include "plugin/state/state_chunk.h"
#include "platform/json_text.h"

namespace qrvn {

namespace {

constexpr const char* kActionKeys[2] = {"presetPrev", "presetNext"};

// An integer member (signed or unsigned) within lo..hi, else -1.
int32_t IntOrNone(const nlohmann::json& obj, const std::string& key, int64_t lo, int64_t hi) {
  if (!obj.is_object()) return -1;
  const auto it = obj.find(key);
  if (it == obj.end()) return -1;
  if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    return (lo <= 0 && u <= static_cast<uint64_t>(hi)) ? static_cast<int32_t>(u) : -1;
  }
  if (!it->is_number_integer()) return -1;
  const int64_t v = it->get<int64_t>();
  return (v >= lo && v <= hi) ? static_cast<int32_t>(v) : -1;
}

}  // namespace

// ---- Saving ----------------------------------------------------------------------

bool SavedState::Serialize(kit::IByteChunk& chunk) {
  QRVN_CHECK_UI();
  {
    // The Performance the audio thread really plays becomes the saved one.
    std::lock_guard<StateMutex> lock(mMutex);
    mPerformance.SyncAudioSelection();
  }
  for (int32_t i = 0; i < kChunkParamCount; ++i) {
    const double v = mHost.StateParam(ChunkValueParam(i))->Value();
    if (chunk.Put(&v) <= 0) return false;
  }
  std::string bank = GetBankStateJson();
  bank.resize(std::strlen(bank.c_str()));  // up to its first zero byte
  // The link's port pair joins here: the names of the open ports.
  // The names of the link ports that are open now (empty when closed).
  const std::string midiIn = mHost.Link().OpenInName();
  const std::string midiOut = mHost.Link().OpenOutName();
  const std::string ext = BuildChunkExt();
  if (chunk.PutStr(bank) <= 0 || chunk.PutStr(midiIn) <= 0 || chunk.PutStr(midiOut) <= 0 || chunk.PutStr(ext) <= 0)
    return false;
  Logger::Instance().Log("SerializeState: total=%d bytes, bank=%zu, midiIn='%s', midiOut='%s', ext=%d", chunk.Size(),
                         bank.size(), midiIn.c_str(), midiOut.c_str(), static_cast<int>(ext.size()));
  return true;
}

std::string SavedState::BuildChunkExt() {
  QRVN_CHECK_UI();
  nlohmann::json ext = nlohmann::json::object();
  ext["v"] = kStateExtensionVersion;
  nlohmann::json params = nlohmann::json::object();
  nlohmann::json ccMap = nlohmann::json::object();
  for (const NamedStateParam& np : kNamedStateParams) {
    params[np.key] = mHost.StateParam(np.index)->GetNormalized();
    const double cc = kit::RoundHalfAway(mHost.StateParam(kParamCcMapFirst + np.index)->Value());
    if (cc >= 0.0 && cc <= 127.0) ccMap[np.key] = static_cast<int32_t>(cc);
  }
  ext["params"] = std::move(params);
  if (!ccMap.empty()) ext["ccMap"] = std::move(ccMap);
  const MidiMapTables t = mMidi.GetMidiMapTables();
  nlohmann::json actions = nlohmann::json::object();
  for (int32_t a = 0; a < kNumActionTargets; ++a)
    if (t.actions[static_cast<size_t>(a)] >= 0) actions[kActionKeys[a]] = t.actions[static_cast<size_t>(a)];
  if (!actions.empty()) ext["ccActions"] = std::move(actions);
  nlohmann::json fields = nlohmann::json::object();
  for (int32_t f = 0; f < kNumPerfFieldTargets; ++f)
    if (t.fields[static_cast<size_t>(f)] >= 0) fields[PerformanceFieldKey(f)] = t.fields[static_cast<size_t>(f)];
  if (!fields.empty()) ext["ccPerformance"] = std::move(fields);
  {
    std::lock_guard<StateMutex> lock(mMutex);
    const SavedUnitData unit = mHost.StateUnitLocked();
    ext["selectedSingleVoiceNumber"] = unit.selectedSingleVoice;
    if (!mPerformance.Path().empty()) ext["performancePath"] = mPerformance.Path();
    ext["programReceive"] = {unit.setup.basicReceiveChannel, unit.setup.programChangeSwitch,
                             unit.setup.exclusive ? 1 : 0, unit.setup.memoryProtect ? 1 : 0};
    int32_t programs[kProgramTableSize];
    ProgramChangeTableToInts(mPerformance.ProgramTable(), programs);
    ext["programChangeTable"] = std::vector<int32_t>(programs, programs + kProgramTableSize);
    if (unit.performanceBank.valid) ext["pmemBank"] = PmemBankToJson(unit.performanceBank);
    if (unit.voiceBank.valid) ext["internalVmemBank"] = VmemBankToJson(unit.voiceBank);
    bool wrote = false;
    if (mPerformance.On())
      wrote = WritePerformanceState(mPerformance.Active(), true, ext);
    else if (mPerformance.HasDormant())
      wrote = WritePerformanceState(mPerformance.Dormant(), false, ext);
    // An edit of the Performance's effects by hand makes it unsaved as well.
    if (wrote) ext["performanceDirty"] = mPerformance.Dirty() || mPatch.PerformanceEffectsEdited();
    mPatch.WriteParkedEffects(ext);
  }
  // Invalid UTF-8 (a path cut inside a character) is replaced, never thrown.
  return DumpJsonCompact(ext);
}

// ---- Restoring -------------------------------------------------------------------

int SavedState::Unserialize(const kit::IByteChunk& chunk, int startPos) {
  QRVN_CHECK_UI();
  Logger& log = Logger::Instance();
  const StateChunkContent c = ReadStateChunk(chunk.GetData(), chunk.Size(), startPos);
  // A chunk cut inside its values is refused before any of them is applied:
  // the host is told the load failed, so the instance must stay as it was.
  if (c.valueCount < kChunkParamCount) {
    log.Log("UnserializeState: chunk=%d bytes, v1 params rejected (%d)", chunk.Size(), -1);
    return -1;
  }
  // A value that is not finite or lies outside its parameter's range means
  // the bytes are not a state (random data, another file): refused whole,
  // before anything changes.
  for (int32_t i = 0; i < c.valueCount; ++i) {
    const kit::IParam* p = mHost.StateParam(ChunkValueParam(i));
    const double v = c.values[static_cast<size_t>(i)];
    const double slack = 1e-9 * std::max(1.0, p->GetRange());
    if (!std::isfinite(v) || v < p->GetMin() - slack || v > p->GetMax() + slack) {
      log.Log("UnserializeState: chunk=%d bytes, v1 params rejected (value %d out of range)", chunk.Size(),
              static_cast<int>(i));
      return -1;
    }
  }
  // A state written from the extension's version 3 on is restored with the
  // values it holds, so what a host set between two steps (a volume, an
  // effect knob) sounds, reads and saves again as it did. The older ones
  // were read rounded to each parameter's step and are read so still: a
  // project saved with them opens as it did.
  const nlohmann::json ext = ParseChunkExt(c.extension ? &*c.extension : nullptr);
  const bool asSaved = IntOrNone(ext, "v", 0, INT32_MAX) >= kStateExtensionValuesAsSaved;
  for (int32_t i = 0; i < c.valueCount; ++i) {
    kit::IParam* p = mHost.StateParam(ChunkValueParam(i));
    const double v = c.values[static_cast<size_t>(i)];
    p->Set(asSaved ? v : p->RoundToStep(v));
  }
  mHost.StateValuesRestored();
  const int64_t afterValues = static_cast<int64_t>(startPos) + kChunkParamBytes;
  log.Log("UnserializeState: chunk=%d bytes, v1 params end at %lld", chunk.Size(), static_cast<long long>(afterValues));
  mMidi.RebuildCcMapCache(false);
  mHost.StateEditorSizeReset();

  // The chunk's version was derived before anything was read, and its
  // reader gave the blocks that version holds; what an older version did not
  // have takes its empty value.
  const int bankSize = c.bankState ? static_cast<int>(c.bankState->size()) : 0;
  switch (c.version) {
    case kStateValues:
      log.Log("UnserializeState: legacy chunk without bank state");
      break;
    case kStateBankState:
      log.Log("UnserializeState: bank=%d bytes, no MIDI port / ext block (legacy)", bankSize);
      break;
    case kStateLinkIn:
      log.Log("UnserializeState: bank=%d bytes, midiIn='%s', no MIDI out / ext block (legacy)", bankSize,
              c.midiIn->c_str());
      break;
    case kStateLinkOut:
      log.Log("UnserializeState: bank=%d bytes, midiIn='%s', midiOut='%s', no ext block (legacy)", bankSize,
              c.midiIn->c_str(), c.midiOut->c_str());
      break;
    default:
      log.Log("UnserializeState: bank=%d bytes, midiIn='%s', midiOut='%s', ext=%d bytes", bankSize, c.midiIn->c_str(),
              c.midiOut->c_str(), static_cast<int>(c.extension->size()));
      break;
  }
  // A chunk without port names names no ports: the previous state's stay closed.
  SetBankStateJson(c.bankState.value_or(std::string()));
  mPendingPortRestore = PendingPortRestore{};
  if (c.midiIn) {
    mPendingPortRestore.in = *c.midiIn;
    mPendingPortRestore.pending = true;
    mPendingPortRestore.out = c.midiOut.value_or(std::string());
  }
  ApplyParsedChunkExt(ext, c.extension.has_value());
  return static_cast<int>(c.end);
}

nlohmann::json SavedState::ParseChunkExt(const std::string* text) {
  nlohmann::json ext = nlohmann::json::object();
  if (text != nullptr) {
    nlohmann::json parsed = ParseJsonText(*text);
    if (parsed.is_object()) ext = std::move(parsed);
    // The extension's version, read first. Every version up to this build's
    // is read by the one reader below (versions 2 and 3 hold the same keys,
    // and one without "v" reads as 2; only how the binary values are read
    // differs, see kStateExtensionValuesAsSaved); a later one is read for the
    // members this build knows.
    const int32_t v = IntOrNone(ext, "v", 0, INT32_MAX);
    if (v > kStateExtensionVersion)
      Logger::Instance().Log("ChunkExt: version %d is newer than this build's %d: the members this build does not know are left out",
                             static_cast<int>(v), static_cast<int>(kStateExtensionVersion));
  }
  return ext;
}

void SavedState::ApplyChunkExt(const std::string* text) {
  QRVN_CHECK_UI();
  ApplyParsedChunkExt(ParseChunkExt(text), text != nullptr);
}

void SavedState::ApplyParsedChunkExt(const nlohmann::json& ext, bool present) {
  ApplyChunkExtState(ext, present);

  const nlohmann::json fields = JsonObjectMember(ext, "ccPerformance");
  for (int32_t f = 0; f < kNumPerfFieldTargets; ++f)
    mMidi.SetPerformanceFieldCc(f, IntOrNone(fields, PerformanceFieldKey(f), 0, kMaxMappableCc - 1));
  const nlohmann::json actions = JsonObjectMember(ext, "ccActions");
  for (int32_t a = 0; a < kNumActionTargets; ++a)
    mMidi.SetActionCc(a, IntOrNone(actions, kActionKeys[a], 0, kMaxMappableCc - 1));

  const nlohmann::json params = JsonObjectMember(ext, "params");
  const nlohmann::json ccMap = JsonObjectMember(ext, "ccMap");
  Logger& log = Logger::Instance();
  for (const NamedStateParam& np : kNamedStateParams) {
    kit::IParam* p = mHost.StateParam(np.index);
    double n = p->GetDefault(true);
    const auto it = params.find(np.key);
    if (it != params.end() && it->is_number()) n = std::clamp(it->get<double>(), 0.0, 1.0);
    p->SetNormalized(n);
    mHost.StateApplyParameter(np.index);
    mHost.StateParam(kParamCcMapFirst + np.index)->Set(IntOrNone(ccMap, np.key, 0, 127));
    log.Log("ChunkExt: %s=%g (normalized %.3f, cc=%d)", np.key, p->Value(), p->GetNormalized(),
            mHost.StateParam(kParamCcMapFirst + np.index)->Int());
  }
  mMidi.RebuildCcMapCache(false);
}

void SavedState::ApplyChunkExtState(const nlohmann::json& ext, bool present) {
  const LibraryRoot library = GetLibraryRoot();
  bool loadInit = false;
  int32_t result = kPerformanceStateNone;
  {
    std::lock_guard<StateMutex> lock(mMutex);
    const SavedUnitData unit = mHost.StateUnitLocked();
    ApplyProgramReceive(ext, unit.setup);
    mHost.StateSetupRestoredLocked();
    const auto table = ext.find("programChangeTable");
    if (table == ext.end()) {
      mPerformance.ProgramTable() = ProgramChangeTable{};
    } else if (table->is_array() && table->size() == static_cast<size_t>(kProgramTableSize)) {
      int32_t programs[kProgramTableSize];
      bool ok = true;
      for (int32_t i = 0; i < kProgramTableSize && ok; ++i) {
        const nlohmann::json& e = (*table)[static_cast<size_t>(i)];
        ok = e.is_number_integer() && e.get<int64_t>() >= -1 && e.get<int64_t>() <= 183;
        if (ok) programs[i] = static_cast<int32_t>(e.get<int64_t>());
      }
      if (ok) MakeProgramChangeTable(mPerformance.ProgramTable(), programs);
    }
    const int32_t voice = IntOrNone(ext, "selectedSingleVoiceNumber", -1, 159);
    unit.selectedSingleVoice = voice;  // -1 also for a value out of range
    const auto pmem = ext.find("pmemBank");
    if (pmem == ext.end())
      unit.performanceBank = PmemBank{};
    else
      PmemBankFromJson(unit.performanceBank, *pmem);
    const auto vmem = ext.find("internalVmemBank");
    if (vmem == ext.end())
      unit.voiceBank = VmemBank{};
    else
      VmemBankFromJson(unit.voiceBank, *vmem);

    mPerformance.ClearDormant();
    mPerformance.SetDirty(false);
    mPerformance.SetPath({});
    mPatch.SetPerformanceEffectsEdited(false);
    PerformanceRecord record;
    result = ReadPerformanceState(ext, record);
    if (result == kPerformanceStateActive || result == kPerformanceStateDormant)
      RenameFactoryPathsInPerformance(record, library.root);
    if (result == kPerformanceStateActive) {
      mHost.MarkStatusDirty();
      mPerformance.Activate(record);
    } else if (result != kPerformanceStateInvalid) {
      mHost.MarkStatusDirty();
      mPerformance.Deactivate();
      if (result == kPerformanceStateDormant) {
        mPerformance.SetDormant(record);
      } else {
        loadInit = true;
      }
    }
    if (result == kPerformanceStateActive || result == kPerformanceStateDormant) {
      const auto path = ext.find("performancePath");
      if (path != ext.end() && path->is_string()) mPerformance.SetPath(path->get<std::string>());
      const auto dirty = ext.find("performanceDirty");
      mPerformance.SetDirty(dirty != ext.end() && dirty->is_boolean() && dirty->get<bool>());
    }
    // A member that does not decode keeps an active Performance. Without one
    // the built-in Init becomes the dormant Performance, as for a chunk
    // without the member: "neither active nor dormant" cannot be saved, so a
    // save and restore would not give back what the instance held.
    if (result == kPerformanceStateInvalid && !mPerformance.On()) loadInit = true;
  }
  // The built-in Init Performance takes the lock itself.
  if (loadInit) mHost.LoadEmbeddedInitPerformance();
  {
    std::lock_guard<StateMutex> lock(mMutex);
    mPatch.ReadParkedEffects(ext, mPerformance.On(), result == kPerformanceStateDormant);
    const SavedUnitData unit = mHost.StateUnitLocked();
    Logger::Instance().Log("ChunkExt: %s, performance=%s generation=%llu, selectedSingleVoice=%d, programReceive ch=%d mode=%d",
                           present ? "present" : "absent (legacy)", mPerformance.On() ? "yes" : "no",
                           static_cast<unsigned long long>(mPerformance.Generation()), unit.selectedSingleVoice,
                           unit.setup.basicReceiveChannel, unit.setup.programChangeSwitch);
  }
}

void SavedState::ApplyProgramReceive(const nlohmann::json& ext, SystemSetup& current) {
  mMutex.CheckHeld("ApplyProgramReceive");
  const auto it = ext.find("programReceive");
  if (it == ext.end()) {
    current = SystemSetup{};
    return;
  }
  if (!it->is_array() || (it->size() != 2 && it->size() != 4)) return;
  const nlohmann::json& a = *it;
  const auto intIn = [](const nlohmann::json& v, int64_t lo, int64_t hi) {
    return v.is_number_integer() && v.get<int64_t>() >= lo && v.get<int64_t>() <= hi;
  };
  if (!intIn(a[0], 0, 16) || !intIn(a[1], 0, 2)) return;
  if (a.size() == 4 && (!a[2].is_number_integer() || !a[3].is_number_integer())) return;
  SystemSetup setup;
  SetSystemSetupParam(setup, kSysBasicReceiveChannel, static_cast<uint32_t>(a[0].get<int64_t>()));
  SetSystemSetupParam(setup, kSysProgramChangeSwitch, static_cast<uint32_t>(a[1].get<int64_t>()));
  if (a.size() == 4) {
    setup.exclusive = a[2].get<int64_t>() != 0;
    setup.memoryProtect = a[3].get<int64_t>() != 0;
  }
  current = setup;
}

void SavedState::SetBankStateJson(const std::string& text) {
  std::lock_guard<std::mutex> lock(mBankStateMutex);
  mBankStateJson = text;
}

std::string SavedState::GetBankStateJson() const {
  std::lock_guard<std::mutex> lock(mBankStateMutex);
  return mBankStateJson;
}

void SavedState::StoreBankStatePatch(const nlohmann::json& fileRef) {
  std::lock_guard<std::mutex> lock(mBankStateMutex);
  if (mBankStateJson.empty()) return;
  nlohmann::json state = ParseJsonText(mBankStateJson);
  if (state.is_discarded() || !state.is_object()) return;
  state["patch"] = fileRef;
  mBankStateJson = DumpJsonCompact(state);
}

// ---- Link ports a restored state names -------------------------------------------

void SavedState::RequestPortRestore(const std::string& in, const std::string& out) {
  QRVN_CHECK_UI();
  mPendingPortRestore.in = in;
  mPendingPortRestore.out = out;
  mPendingPortRestore.pending = true;
}

bool SavedState::TakePortRestore(PendingPortRestore& ports) {
  QRVN_CHECK_UI();
  if (!mPendingPortRestore.pending) return false;
  mPendingPortRestore.pending = false;
  ports = mPendingPortRestore;
  return true;
}

}  // namespace qrvn
