// The page's exchanges with a real TX81Z: the Performance send, the dump
// requests, the single voice to the unit's edit buffer, the imports of the
// unit's voices and Performances, and the cancel of a running read. These
// only check, prepare and start; the link carries the work on over later
// timer ticks and gives the final answer of the longer exchanges.
#include <filesystem>
#include <string>
#include <utility>

#include "editor/protocol/action_args.h"
#include "library/file_helpers.h"
#include "library/preset_names.h"
#include "plugin/link/hardware_transfer.h"
#include "platform/logger.h"
#include "plugin/performance/performance_handoff.h"
#include "plugin/presets/preset_actions.h"
#include "tx81z/hardware_link.h"
#include "tx81z/hardware_send_plan.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTransferBusyText = "A transfer to the TX81Z is still in progress";
constexpr const char* kRequestFailedText =
    "Sending the dump request to the MIDI OUT port failed. Check the MIDI OUT selection.";

// The dump kinds a page may ask for by name, and the request each sends.
// Kinds are compared exactly: "VMEM" is no kind.
struct DumpKind {
  const char* kind;
  std::vector<uint8_t> (*build)(int32_t channel);
  int32_t announceBits;  // what the unit's answer may be taken for: 1 Performance side, 2 single side
};

const DumpKind kDumpKinds[] = {
    {"vmem", &BuildVmemRequest, 1},
    {"pmem", &BuildPmemRequest, 1},
    {"vced", &BuildAcedRequest, 2},
    {"microTuneOctave", [](int32_t c) { return BuildMicroTuningRequest(c, false); }, 1},
    {"microTuneFull", [](int32_t c) { return BuildMicroTuningRequest(c, true); }, 1},
    {"programTable", &BuildProgramChangeTableRequest, 1},
    {"effect", &BuildEffectRequest, 1},
};

const DumpKind* FindDumpKind(const std::string& kind) {
  for (const DumpKind& k : kDumpKinds) {
    if (kind == k.kind) return &k;
  }
  return nullptr;
}

}  // namespace

bool PresetActions::HandleHardwareActions(const std::string& operation, const nlohmann::json& request) {
  if (operation == "sendPerformanceToHardware") {
    SendPerformanceToHardwareAction(operation, request);
  } else if (operation == "requestHardwareDump") {
    RequestHardwareDumpAction(operation, request);
  } else if (operation == "dumpVoiceToHardware") {
    DumpVoiceToHardwareAction(operation, request);
  } else if (operation == "importFromHardware") {
    ImportFromHardwareAction(operation, request);
  } else if (operation == "cancelHardwarePerformanceRead") {
    // No reply of its own: the session reports its end on the next timer tick.
    mLink.CancelHardwareRead();
  } else {
    return false;
  }
  return true;
}

std::array<HardwareName, kPerformancePartCount> GetPartDisplayNames(const PerformanceRecord& record) {
  std::array<HardwareName, kPerformancePartCount> names{};
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    const PartSource& source = record.sources[static_cast<size_t>(p)];
    const std::string_view path = PartSourcePath(source);
    std::string candidate;
    if (path == "builtin:init") {
      candidate = "Init";
    } else if (!path.empty()) {
      candidate = PresetDisplayName(std::filesystem::path(std::string(path)));
    } else {
      candidate = std::string(PartSourceHardwareName(source));
    }
    std::string name = SanitizeHardwareName(candidate);
    if (name.empty()) name = "INST " + std::to_string(p + 1);
    HardwareName& out = names[static_cast<size_t>(p)];
    out.fill(' ');
    for (size_t i = 0; i < name.size() && i < out.size(); ++i) out[i] = name[i];
  }
  return names;
}

void PresetActions::AddLinkPorts(ActionReply& reply) const {
  mLink.AddLinkTransport(reply);
  reply["inPort"] = mLink.OpenInName();
}

int32_t PresetActions::RequestChannel(const nlohmann::json& request) {
  return ActionArgIntInRange(request, "channel", 15) ? ActionArgInt(request, "channel", 0) : mLink.GetHardwareChannel();
}

void PresetActions::SendPerformanceToHardwareAction(const std::string& operation, const nlohmann::json& request) {
  const int32_t startSlot = ActionArgInt(request, "startSlot", 0);
  const bool storePmem = ActionArgBool(request, "storePmem", true);
  const int32_t pmemSlot = ActionArgInt(request, "pmemSlot", 0);
  const int32_t channel = RequestChannel(request);

  const PerformanceSideCopy side = mHost.ReadPerformanceSide(false);
  const PerformanceRecord& record = side.record;
  if (!side.active) {
    SendActionError(operation, "No Performance is active");
    return;
  }
  if (mLink.HasTransfer() || mLink.HasPerformanceSendJob()) {
    SendActionError(operation, kTransferBusyText);
    return;
  }
  // Checked now against an empty bank so a layout that cannot work is
  // refused before the unit is asked; it is laid out again over the unit's
  // own bank once that has arrived.
  HardwareSendOptions options;
  options.startSlot = startSlot;
  options.storeToMemory = storePmem;
  options.memorySlot = pmemSlot;
  HardwareSendPlan plan;
  std::string error;
  if (!EncodePerformanceForHardware(record, GetPartDisplayNames(record), options, nullptr, plan, error)) {
    SendActionError(operation, error);
    return;
  }
  auto job = MakePerformanceSendJob();
  job->startSlot = startSlot;
  job->storePmem = storePmem;
  job->pmemSlot = pmemSlot;
  job->channel = channel;
  // Asks the unit for its I bank, expects its answer and keeps the job.
  if (!mLink.BeginPerformanceSend(std::move(job))) {
    SendActionError(operation, kRequestFailedText);
    return;
  }
  Logger::Instance().Log(
      "Performance: send to TX81Z (ch %d, I%02d.. x%d, PF %d) -> reading the unit's I bank first%s", channel + 1,
      startSlot + 1, plan.slotsUsed, storePmem ? pmemSlot + 1 : 0, storePmem ? ", then its performance memory" : "");
}

void PresetActions::RequestHardwareDumpAction(const std::string& operation, const nlohmann::json& request) {
  const std::string kind = JsonStringMember(request, "kind", "");
  const int32_t channel = RequestChannel(request);
  if (kind == "pced") {
    // The read session answers itself, now and when it ends.
    mLink.StartHardwareRead(channel, {});
    return;
  }
  const DumpKind* dump = FindDumpKind(kind);
  if (dump == nullptr) {
    SendActionError(operation, "Unknown dump kind");
    return;
  }
  if (!mLink.SysExOut(dump->build(channel))) {
    SendActionError(operation, kRequestFailedText);
    return;
  }
  mLink.ExpectOwnModeChange(dump->announceBits);
  ActionReply reply = MakeActionOk(operation);
  reply["kind"] = kind;
  AddLinkPorts(reply);
  mHost.SendPresetActionResult(reply);
}

void PresetActions::DumpVoiceToHardwareAction(const std::string& operation, const nlohmann::json& request) {
  if (mLink.HasTransfer()) {
    SendActionError(operation, kTransferBusyText);
    return;
  }
  const int32_t channel = RequestChannel(request);
  const VoiceParams voice = mHost.Patch().GetVoiceParams();
  // The single voice takes the name it is sent under.
  const std::string voiceName = JsonStringMember(request, "name", "Init");
  mHost.Patch().SetCurrentVoiceName(voiceName);
  const HardwareName name = ToHardwareName(voiceName, kBlankHardwareName);

  auto transfer = MakeHardwareTransfer();
  transfer->messages = BuildVoiceEditBufferMessages(channel, voice, name);
  transfer->operation = operation;
  transfer->hasVmem = false;  // the unit's banks are untouched, so the library needs no refresh
  ActionReply reply = MakeActionOk(operation);
  mLink.AddLinkTransport(reply);
  reply["channel"] = channel;
  transfer->reply = std::move(reply);
  Logger::Instance().Log("SysEx: dumping the Single voice to the TX81Z edit buffer (ch %d)", channel + 1);
  mLink.StartTransfer(std::move(transfer));
}

void PresetActions::ImportFromHardwareAction(const std::string& operation, const nlohmann::json& request) {
  const std::string kind = JsonStringMember(request, "kind", "");
  const bool voices = kind == "vmem";
  if (!voices && kind != "pmem") {
    SendActionError(operation, "Unknown import kind");
    return;
  }
  if (mLink.HasPendingDumpRequest()) {
    SendActionError(operation, "An import from the TX81Z is still waiting");
    return;
  }
  const LibraryRoot& library = ActionLibrary();
  fs::path folder;
  const std::string chosen =
      ChooseImportFolder(request, "folder",
                         voices ? "Choose the folder for the TX81Z voices I01-I32"
                                : "Choose the folder for the TX81Z Performances PF01-PF24",
                         voices ? library.voicesDir : library.performancesDir, folder);
  if (chosen == "cancelled") {
    SendActionCancelled(operation);
    return;
  }
  if (!chosen.empty()) {
    SendActionError(operation, "The chosen folder could not be created");
    return;
  }
  const int32_t channel = RequestChannel(request);
  if (!voices) {
    mLink.StartHardwareRead(channel, folder);
    return;
  }
  if (!mLink.RequestVoiceBankImport(folder, channel)) {
    SendActionError(operation, kRequestFailedText);
    return;
  }
  mLink.ExpectOwnModeChange(1);
  ActionReply reply = MakeActionOk(operation);
  reply["kind"] = kind;
  AddLinkPorts(reply);
  mHost.SendPresetActionResult(reply);
}

}  // namespace qrvn
