// The hardware read session as the link runs it: started by the preset
// actions, paced by the UI timer through the link's ports, and ended with
// the read Performance handed to the plug-in or written into "PF" slot
// files. While a session exists the rest of the link waits and the link's
// MIDI IN belongs to it. UI thread only.
#include <memory>
#include <string>
#include <utility>

#include "editor/protocol/action_reply.h"
#include "library/library_root.h"
#include "library/path_text.h"
#include "platform/clock.h"
#include "plugin/link/hardware_link.h"
#include "platform/logger.h"
#include "presets/sysex_import.h"

namespace qrvn {

namespace {
constexpr int64_t kAnnounceHoldAfterReadMs = 700;
constexpr const char* kDumpOperation = "requestHardwareDump";
constexpr const char* kImportOperation = "importFromHardware";
constexpr const char* kImportCompleteOperation = "importFromHardwareComplete";
}  // namespace

bool HardwareLink::StartHardwareRead(int channel, const std::filesystem::path& folder) {
  const bool readAll = !folder.empty();
  const char* operation = readAll ? kImportOperation : kDumpOperation;
  if (!LinkInOpen() || !LinkOutOpen()) {
    mHost.LinkReply(MakeActionReply(
        operation, "error", "Select the TX81Z's direct MIDI IN and OUT ports to read Performance voices."));
    return false;
  }
  const bool busy = HasReadSession() || mPendingDumpRequest || mTransfer || mPerformanceSendJob || Unsettled();
  if (busy) {
    mHost.LinkReply(
        MakeActionReply(operation, "error", "Wait for the current TX81Z connection or transfer to finish, then try again."));
    return false;
  }
  if (channel < 0 || channel > 15) channel = GetHardwareChannel();
  mReadDestination = folder;
  mReadSession =
      std::make_unique<HardwareReadSession>(channel, readAll, GetHardwareMode() == kHardwareModePerformance);
  Logger::Instance().Log("HardwareLink: reading the TX81Z's %s with its voices (ch %d, unit in %s mode)",
                         readAll ? "Performance memories" : "current Performance", channel + 1,
                         HardwareModeName(GetHardwareMode()));
  ActionReply reply = MakeActionReply(operation, "ok", "");
  reply["kind"] = readAll ? "pmem" : "pced";
  reply["reading"] = true;
  reply["transport"] = "port";
  reply["portName"] = LinkPorts().OutName();
  reply["inPort"] = LinkPorts().InName();
  mHost.LinkReply(reply);
  StepHardwareRead();
  return true;
}

bool HardwareLink::SendForReadSession(const std::vector<uint8_t>& bytes) {
  if (!LinkInOpen() || !LinkOutOpen()) return false;
  ExpectOwnModeChange(1);
  return SysExOut(bytes);
}

bool HardwareLink::CancelHardwareRead() { return mReadSession && mReadSession->Cancel(platform::NowMs()); }

bool HardwareLink::TakeReadSysEx(const uint8_t* bytes, int32_t size, bool fromLink) {
  if (!HasReadSession()) return false;
  if (mReadSession && fromLink) mReadSession->OnSysEx(bytes, size, platform::NowMs());
  return true;
}

void HardwareLink::StepHardwareRead() {
  if (!mReadSession) return;
  const int64_t now = platform::NowMs();
  mReadSession->Pump(now, [this](const std::vector<uint8_t>& bytes) { return SendForReadSession(bytes); });
  if (!mReadSession->finished()) return;
  const std::unique_ptr<HardwareReadSession> session = std::move(mReadSession);
  const std::filesystem::path folder = std::exchange(mReadDestination, {});
  const bool readAll = session->readAll();

  // A restoration that could not be confirmed leaves the unit's mode unknown,
  // so the next operation that needs a mode switches it explicitly.
  const bool unitAsBefore = !session->restorationNeeded() || session->restored();
  EndRead(!unitAsBefore                          ? kHardwareModeUnknown
                : session->unitInPerformanceMode() ? kHardwareModePerformance
                                                     : kHardwareModeSingle,
                now + kAnnounceHoldAfterReadMs);

  std::string error = session->errorText();
  const std::vector<PerformanceRecord>& performances = session->performances();
  // Only a Performance that holds together is played.
  if (error.empty() && !readAll && (performances.empty() || !IsPerformanceRecordValid(performances.front())))
    error = kReadInvalidText;
  const char* operation = readAll ? kImportCompleteOperation : kDumpOperation;
  ActionReply reply = MakeActionReply(operation, error.empty() ? "ok" : "error", error);
  if (session->cancelled() && unitAsBefore) reply["status"] = "cancelled";
  reply["reading"] = false;
  reply["kind"] = readAll ? "pmem" : "pced";
  Logger& log = Logger::Instance();
  log.Log("HardwareLink: the TX81Z read ended (%s%s%s; unit %s)", error.empty() ? "ok" : "error",
          error.empty() ? "" : ": ", error.c_str(), unitAsBefore ? "as before" : "not confirmed");

  if (error.empty() && !readAll) {
    mHost.LinkInstallReadPerformance(performances.front());
  } else if (error.empty()) {
    int32_t written = 0;
    std::string failure;
    // A slot file that is a link is written through only into the library.
    const std::filesystem::path libraryRoot = GetLibraryRoot().root;
    for (size_t i = 0; i < performances.size() && failure.empty(); ++i) {
      nlohmann::json document;
      if (!mHost.LinkPerformanceDocument(performances[i], document)) {
        failure = kReadEncodeFailedText;
        break;
      }
      const HardwareName& name = performances[i].pced.name;
      if (WriteBankSlotPerformance(folder, static_cast<int32_t>(i), HardwareNameToString(name), std::move(document),
                                   failure, nullptr, libraryRoot)) {
        ++written;
      }
    }
    if (!failure.empty()) reply = MakeActionReply(operation, "error", failure);
    reply["kind"] = "pmem";
    reply["written"] = written;
    reply["unresolvedVoices"] = 0;
    reply["folder"] = PathToUtf8(folder);
    log.Log("HardwareLink: %d Performance file(s) written to '%s'", written, PathToUtf8(folder).c_str());
    mHost.LinkLibraryChanged();
  }
  mHost.LinkStatusChanged();
  mHost.LinkReply(reply);
}

}  // namespace qrvn
