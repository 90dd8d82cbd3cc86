// The voice bank asked of the TX81Z: one request waits until the bank
// arrives (its 32 voices become slot files) or six seconds pass.
#include <memory>
#include <string>
#include <vector>

#include "editor/protocol/action_reply.h"
#include "library/library_root.h"
#include "library/path_text.h"
#include "platform/clock.h"
#include "plugin/link/hardware_link.h"
#include "platform/logger.h"
#include "presets/sysex_import.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

namespace {
constexpr const char* kBankImportCompleteOperation = "importFromHardwareComplete";
}  // namespace

bool HardwareLink::RequestVoiceBankImport(const std::filesystem::path& destination, int32_t channel) {
  if (mPendingDumpRequest) return false;
  // Nothing waits for a request that never left.
  const int32_t c = channel >= 0 && channel < 16 ? channel : GetHardwareChannel();
  if (!SysExOut(BuildVmemRequest(c))) return false;
  mPendingDumpRequest = MakePendingDumpRequest();
  mPendingDumpRequest->kind = "vmem";
  mPendingDumpRequest->destination = destination;
  mPendingDumpRequest->deadline = platform::NowMs() + kDumpRequestTimeoutMs;
  return true;
}

void HardwareLink::CheckDumpRequestTimeout() {
  if (!mPendingDumpRequest || platform::NowMs() < mPendingDumpRequest->deadline) return;
  const std::string kind = mPendingDumpRequest->kind;
  mPendingDumpRequest.reset();
  Logger::Instance().Log("SysEx: import from TX81Z (%s) timed out", kind.c_str());
  ActionReply reply = MakeActionReply(kBankImportCompleteOperation, "error",
                                      "Nothing arrived from the TX81Z. Check the MIDI IN / OUT selection, the device "
                                      "number and that Exclusive is on in the unit's SYS setup.");
  reply["kind"] = kind;
  mHost.LinkReply(reply);
}

void HardwareLink::OnUnitBankStored(SysExKind kind) {
  if (kind == SysExKind::VmemBulk && mPendingDumpRequest && mPendingDumpRequest->kind == "vmem") WriteImportedVoices();
  ContinuePerformanceSend(kind);
}

void HardwareLink::WriteImportedVoices() {
  const std::string kind = "vmem";
  std::filesystem::path destination;
  if (mPendingDumpRequest) destination = mPendingDumpRequest->destination;
  mPendingDumpRequest.reset();
  const std::string folder = PathToUtf8(destination);
  int32_t count = 0;
  std::vector<std::string> kept;
  {
    // One copy for all 32 files, so no incoming bulk replaces the bank
    // halfway. Large: kept off the stack.
    const auto bank = std::make_unique<VmemBank>();
    mHost.LinkReceivedVoiceBank(*bank);
    if (bank->valid) {
      // A slot file that is a link is written through only into the library.
      const std::filesystem::path libraryRoot = GetLibraryRoot().root;
      for (int32_t slot = 0; slot < kVmemVoiceCount; ++slot) {
        const std::string name = HardwareNameToString(
            bank->image.data() + slot * kVmemVoiceSize + kVmemVoiceNameOffset, kHardwareNameLength);
        std::string error;
        // A slot that cannot be written does not stop the others; it only
        // lowers the count. A write-protected slot file is kept.
        SlotWriteReport report;
        if (WriteBankSlotVoice(destination, slot, name,
                               mHost.LinkVoiceDocument(bank->voices[static_cast<size_t>(slot)], name),
                               error, &report, libraryRoot) &&
            report.written) {
          ++count;
        }
        kept.insert(kept.end(), report.kept.begin(), report.kept.end());
      }
    }
  }
  Logger::Instance().Log("SysEx: import from TX81Z (%s) wrote %d file(s) to '%s'", kind.c_str(), count,
                         folder.c_str());
  ActionReply reply = MakeActionReply(kBankImportCompleteOperation, "ok", "");
  reply["kind"] = kind;
  reply["written"] = count;
  reply["unresolvedVoices"] = 0;
  reply["folder"] = folder;
  if (!kept.empty()) reply["keptFiles"] = kept;
  mHost.LinkReply(reply);
  mHost.LinkLibraryChanged();
}

}  // namespace qrvn
