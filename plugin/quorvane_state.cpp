// The state chunk the host saves and restores, and its JSON extension as far
// as the instance's state exists today: the parameters kept by name and the
// MIDI-controller assignments that are not parameters.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "kit/param.h"
#include "library/file_helpers.h"
#include "plugin/logger.h"
#include "plugin/midi_map_document.h"
#include "plugin/quorvane.h"
#include "plugin/state_chunk.h"

namespace qrvn {

namespace {

// Saves and restores the host's state as a fixed run of parameter values followed by four strings:
// the bank JSON, two MIDI port names and a JSON extension. The extension keeps a few parameters by
// name, together with controller assignments. Restoring accepts chunks that end early and stops at
// the first absent string. Once the values are complete, each path still ends in ApplyChunkExt, so
// settings the chunk lacks return to their defaults instead of lingering from the previous state.
struct NamedParam {
  int32_t index;
  const char* name;
};
// These names are keys in saved states. Renaming one makes existing states lose that setting and
// fall back to the default.
constexpr NamedParam kChunkExtNamedParams[] = {
    {kParamAnalogOut, "output.stage"}, {kParamPolyphony, "polyphony"}, {kParamFxMasterBypass, "fx.masterBypass"}};
// Indexed by action target for both saving and restoring, so the order has to match the target
// numbers.
constexpr const char* kActionKeys[2] = {"presetPrev", "presetNext"};

// An integer member (signed or unsigned) within lo..hi, else -1.
int32_t IntOrNone(const nlohmann::json& obj, const std::string& key, int64_t lo, int64_t hi) {
  if (!obj.is_object()) return -1;
  const auto it = obj.find(key);
  if (it == obj.end()) return -1;
  // Unsigned values are handled first because the library also counts them as integers, and a very
  // large one would not survive being read as int64_t.
  if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    return (lo <= 0 && u <= static_cast<uint64_t>(hi)) ? static_cast<int32_t>(u) : -1;
  }
  // Floating-point numbers and strings are refused, not converted: for the range 0..127, 64 gives
  // 64, while 128, 64.0 and "64" all give -1.
  if (!it->is_number_integer()) return -1;
  const int64_t v = it->get<int64_t>();
  return (v >= lo && v <= hi) ? static_cast<int32_t>(v) : -1;
}

}  // namespace

// ---- Saving ----------------------------------------------------------------------

bool Quorvane::SerializeState(kit::IByteChunk& chunk) {
  // The audio selection sync under mStateMutex joins here with the active Performance.
  for (int32_t i = 0; i < kChunkParamCount; ++i) {
    // UnserializeState walks the same ChunkValueParam order, so that order is part of the saved
    // format.
    const double v = GetParam(ChunkValueParam(i))->Value();
    if (chunk.Put(&v) <= 0) return false;
  }
  std::string bank = GetBankStateJson();
  bank.resize(std::strlen(bank.c_str()));  // up to its first zero byte
  // The link's port pair joins here: the names of the open ports.
  const std::string midiIn;
  const std::string midiOut;
  const std::string ext = BuildChunkExt();
  // The strings carry no labels and are told apart by position alone, so this order must stay as
  // the reader expects it.
  if (chunk.PutStr(bank) <= 0 || chunk.PutStr(midiIn) <= 0 || chunk.PutStr(midiOut) <= 0 || chunk.PutStr(ext) <= 0)
    return false;
  Logger::Instance().Log("SerializeState: total=%d bytes, bank=%zu, midiIn='%s', midiOut='%s', ext=%d", chunk.Size(),
                         bank.size(), midiIn.c_str(), midiOut.c_str(), static_cast<int>(ext.size()));
  return true;
}

std::string Quorvane::BuildChunkExt() const {
  nlohmann::json ext = nlohmann::json::object();
  ext["v"] = 2;
  nlohmann::json params = nlohmann::json::object();
  nlohmann::json ccMap = nlohmann::json::object();
  for (const auto& np : kChunkExtNamedParams) {
    params[np.name] = GetParam(np.index)->GetNormalized();
    // The controller number for a parameter is itself a parameter, found at kParamCcMapFirst plus
    // the index. An unassigned one holds -1, fails the range test and is left out.
    const double cc = kit::RoundHalfAway(GetParam(kParamCcMapFirst + np.index)->Value());
    if (cc >= 0.0 && cc <= 127.0) ccMap[np.name] = static_cast<int32_t>(cc);
  }
  ext["params"] = std::move(params);
  if (!ccMap.empty()) ext["ccMap"] = std::move(ccMap);
  const MidiMapTables t = GetMidiMapTables();
  nlohmann::json actions = nlohmann::json::object();
  // Negative entries mean unassigned and are not written; on restore, the absent key makes
  // IntOrNone return -1 again.
  for (int32_t a = 0; a < kNumActionTargets; ++a)
    if (t.actions[static_cast<size_t>(a)] >= 0) actions[kActionKeys[a]] = t.actions[static_cast<size_t>(a)];
  if (!actions.empty()) ext["ccActions"] = std::move(actions);
  nlohmann::json fields = nlohmann::json::object();
  for (int32_t f = 0; f < kNumPerfFieldTargets; ++f)
    if (t.fields[static_cast<size_t>(f)] >= 0) fields[PerformanceFieldKey(f)] = t.fields[static_cast<size_t>(f)];
  if (!fields.empty()) ext["ccPerformance"] = std::move(fields);
  // The selected single voice, system setup, Program Change table, banks,
  // Performance state and parked effects join here with their owners.
  // Invalid UTF-8 (a path cut inside a character) is replaced, never thrown.
  return DumpJsonCompact(ext);
}

// ---- Restoring -------------------------------------------------------------------

int Quorvane::UnserializeState(const kit::IByteChunk& chunk, int startPos) {
  Logger& log = Logger::Instance();
  const StateChunkContent c = ReadStateChunk(chunk.GetData(), chunk.Size(), startPos);
  // Whatever values could be read are applied before the count is judged, so a short chunk still
  // changes those parameters although the call then returns -1.
  for (int32_t i = 0; i < c.valueCount; ++i) {
    kit::IParam* p = GetParam(ChunkValueParam(i));
    p->Set(p->RoundToStep(c.values[static_cast<size_t>(i)]));
  }
  RefreshParamValueCache();
  // Naming the base class bypasses virtual dispatch, so no override of OnParamChange runs for each
  // parameter; the flag set next requests one full resend instead.
  for (int i = 0; i < kNumParams; ++i) kit::PluginBase::OnParamChange(i, kit::EParamSource::kPreset);
  mResendAllParams.store(true);
  if (c.valueCount < kChunkParamCount) {
    log.Log("UnserializeState: chunk=%d bytes, v1 params rejected (%d)", chunk.Size(), -1);
    return -1;
  }
  const int64_t afterValues = static_cast<int64_t>(startPos) + kChunkParamBytes;
  log.Log("UnserializeState: chunk=%d bytes, v1 params end at %lld", chunk.Size(), static_cast<long long>(afterValues));
  RebuildCcMapCache(false);
  SetEditorSize(1420, 900);

  // On success the host receives the position where reading ended, which depends on how many of
  // the optional strings were found.
  const auto result = [&c] { return static_cast<int>(c.end); };
  if (!c.bankState) {
    log.Log("UnserializeState: legacy chunk without bank state");
    SetBankStateJson("");
    ApplyChunkExt(nullptr);
    return result();
  }
  SetBankStateJson(*c.bankState);
  const int bankSize = static_cast<int>(c.bankState->size());
  if (!c.midiIn) {
    log.Log("UnserializeState: bank=%d bytes, no MIDI port / ext block (legacy)", bankSize);
    // Drops a port restore still waiting from an earlier chunk, since this one names no ports.
    mPendingPortRestore = PendingPortRestore{};
    ApplyChunkExt(nullptr);
    return result();
  }
  mPendingPortRestore.in = *c.midiIn;
  mPendingPortRestore.pending = true;
  if (!c.midiOut) {
    // Only the input name is known here, so an output name left by an earlier restore must not be
    // paired with it.
    mPendingPortRestore.out.clear();
    log.Log("UnserializeState: bank=%d bytes, midiIn='%s', no MIDI out / ext block (legacy)", bankSize,
            c.midiIn->c_str());
    ApplyChunkExt(nullptr);
    return result();
  }
  mPendingPortRestore.out = *c.midiOut;
  if (!c.extension) {
    log.Log("UnserializeState: bank=%d bytes, midiIn='%s', midiOut='%s', no ext block (legacy)", bankSize,
            c.midiIn->c_str(), c.midiOut->c_str());
    ApplyChunkExt(nullptr);
    return result();
  }
  log.Log("UnserializeState: bank=%d bytes, midiIn='%s', midiOut='%s', ext=%d bytes", bankSize, c.midiIn->c_str(),
          c.midiOut->c_str(), static_cast<int>(c.extension->size()));
  ApplyChunkExt(&*c.extension);
  return result();
}

// Null, malformed or non-object text all leave an empty object, so every target below is still
// written, with its default or as unassigned.
void Quorvane::ApplyChunkExt(const std::string* text) {
  nlohmann::json ext = nlohmann::json::object();
  if (text != nullptr) {
    // The false argument turns parse exceptions off; malformed text yields a discarded value,
    // which is_object then rejects.
    nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_object()) ext = std::move(parsed);
  }
  // The system setup, Program Change table, selected single voice, banks,
  // Performance state and parked effects (under mStateMutex) join here.

  const nlohmann::json fields = JsonObjectMember(ext, "ccPerformance");
  for (int32_t f = 0; f < kNumPerfFieldTargets; ++f)
    SetPerformanceFieldCc(f, IntOrNone(fields, PerformanceFieldKey(f), 0, kMaxMappableCc - 1));
  const nlohmann::json actions = JsonObjectMember(ext, "ccActions");
  for (int32_t a = 0; a < kNumActionTargets; ++a)
    SetActionCc(a, IntOrNone(actions, kActionKeys[a], 0, kMaxMappableCc - 1));

  const nlohmann::json params = JsonObjectMember(ext, "params");
  const nlohmann::json ccMap = JsonObjectMember(ext, "ccMap");
  Logger& log = Logger::Instance();
  for (const auto& np : kChunkExtNamedParams) {
    kit::IParam* p = GetParam(np.index);
    // Starts from the default, which stays if the entry is missing or not a number. A numeric
    // entry is clamped, so 1.5 becomes 1.0.
    double n = p->GetDefault(true);
    const auto it = params.find(np.name);
    if (it != params.end() && it->is_number()) n = std::clamp(it->get<double>(), 0.0, 1.0);
    p->SetNormalized(n);
    ApplyParameter(np.index);
    GetParam(kParamCcMapFirst + np.index)->Set(IntOrNone(ccMap, np.name, 0, 127));
    log.Log("ChunkExt: %s=%g (normalized %.3f, cc=%d)", np.name, p->Value(), p->GetNormalized(),
            GetParam(kParamCcMapFirst + np.index)->Int());
  }
  // The loop may have changed controller assignments, so the cache built from them is renewed once
  // it has finished.
  RebuildCcMapCache(false);
}

void Quorvane::SetBankStateJson(const std::string& text) {
  std::lock_guard<std::mutex> lock(mBankStateMutex);
  mBankStateJson = text;
}

// Returns a copy made under the lock, so the caller can go on using the text while another call
// replaces it.
std::string Quorvane::GetBankStateJson() const {
  std::lock_guard<std::mutex> lock(mBankStateMutex);
  return mBankStateJson;
}

}  // namespace qrvn
