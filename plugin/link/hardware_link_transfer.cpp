// The Performance send and the paced transfer to the TX81Z: the send waits
// for the unit's own banks, lays the Performance over them, and the transfer
// sends the result one message per due UI tick before answering the page.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "editor/protocol/action_reply.h"
#include "platform/clock.h"
#include "plugin/link/hardware_link.h"
#include "platform/logger.h"
#include "tx81z/hardware_link.h"
#include "tx81z/hardware_send_plan.h"
#include "tx81z/sysex_classify.h"
#include "tx81z/sysex_messages.h"

namespace qrvn {

namespace {
constexpr const char* kSendOperation = "sendPerformanceToHardware";
}  // namespace

// Opens phase 0: the unit's VMEM is asked for and the job parked until OnUnitBankStored hands its
// arrival to ContinuePerformanceSend or the deadline passes. False means a job is already waiting,
// none was given or the request did not leave; no reply goes to the page from here in those cases.
bool HardwareLink::BeginPerformanceSend(std::unique_ptr<PerformanceSendJob> job) {
  if (mPerformanceSendJob || !job) return false;
  // A request that never left would only end in the bank timeout's misleading text.
  if (!SysExOut(BuildVmemRequest(job->channel))) return false;
  job->phase = 0;
  // The wait is counted from after the request went out, so the time spent sending it does not
  // shorten it.
  job->deadline = platform::NowMs() + kBankRequestTimeoutMs;
  ExpectOwnModeChange(1);
  mPerformanceSendJob = std::move(job);
  return true;
}

// Called for each bank the unit delivers. A VMEM in phase 0 leads to the PMEM request if the
// Performance is also stored, otherwise straight to the send; a PMEM in phase 1 leads to the send.
// Any other combination leaves the job and its deadline as they are.
void HardwareLink::ContinuePerformanceSend(SysExKind kind) {
  if (!mPerformanceSendJob) return;
  PerformanceSendJob& job = *mPerformanceSendJob;
  if (job.phase == 0 && kind == SysExKind::VmemBulk && job.storePmem) {
    if (!SysExOut(BuildPmemRequest(job.channel))) {
      // This destroys what job refers to, so nothing below may touch job and the function returns
      // after the reply.
      mPerformanceSendJob.reset();
      mHost.LinkReply(MakeActionReply(
          kSendOperation, "error", "Sending the dump request to the MIDI OUT port failed. Check the MIDI OUT selection."));
      return;
    }
    ExpectOwnModeChange(1);
    job.phase = 1;
    // The second bank gets a full wait of its own, so a storing send can wait close to 12 seconds
    // in all.
    job.deadline = platform::NowMs() + kBankRequestTimeoutMs;
    Logger::Instance().Log("Performance: send to TX81Z -> I bank received; reading the unit's performance memory");
    return;
  }
  // Phase 0 gets here only when nothing is to be stored, as the branch above returned otherwise. A
  // further VMEM during phase 1 matches neither test.
  const bool vmemDone = job.phase == 0 && kind == SysExKind::VmemBulk;
  const bool pmemDone = job.phase == 1 && kind == SysExKind::PmemBulk;
  if (!vmemDone && !pmemDone) return;
  // The job leaves the member before the send, so the link no longer counts as waiting for banks
  // however the send ends.
  const std::unique_ptr<PerformanceSendJob> taken = std::move(mPerformanceSendJob);
  SendPerformanceToHardware(*taken);
}

void HardwareLink::CheckPerformanceSendTimeout() {
  if (!mPerformanceSendJob || platform::NowMs() < mPerformanceSendJob->deadline) return;
  // Read before the reset, because the phase lives in the job and picks the text for the log and
  // the page.
  const bool pmem = mPerformanceSendJob->phase == 1;
  mPerformanceSendJob.reset();
  Logger::Instance().Log("Performance: send to TX81Z aborted (the unit's %s did not arrive)",
                         pmem ? "performance memory" : "I bank");
  mHost.LinkReply(MakeActionReply(
      kSendOperation, "error",
      std::string("The TX81Z did not send its ") + (pmem ? "performance memory" : "internal voice bank") +
          ", so nothing was written. Check the MIDI IN / OUT selection and that Exclusive is on in the unit's SYS "
          "setup."));
}

// Lays the Performance over the unit's banks, builds the message series with its reply and starts
// it. Each early exit answers with an error before a message has gone out.
void HardwareLink::SendPerformanceToHardware(const PerformanceSendJob& job) {
  // Large (two bank images): kept off the stack.
  const auto source = std::make_unique<PerformanceSendSource>();
  const bool active = mHost.LinkPerformanceToSend(*source);
  const PerformanceRecord& record = source->record;
  const bool hasVmem = source->hasVmem;
  const bool hasPmem = source->hasPmem;
  std::array<uint8_t, kVmemBankSize>& vmem = source->vmem;
  std::array<uint8_t, kPmemBankSize>& pmem = source->pmem;
  const auto fail = [&](const std::string& message) {
    mHost.LinkReply(MakeActionReply(kSendOperation, "error", message));
  };
  if (!active) return fail("No Performance is active");
  // The PMEM image is needed only when the Performance is stored; a send to the edit buffer alone
  // does without it.
  if (!hasVmem || (job.storePmem && !hasPmem)) {
    return fail(std::string("The TX81Z ") + (!hasVmem ? "internal voice bank" : "performance memory") +
                " could not be stored on this side, so nothing was written.");
  }
  HardwareSendOptions options;
  options.startSlot = job.startSlot;
  options.storeToMemory = job.storePmem;
  options.memorySlot = job.pmemSlot;
  HardwareSendPlan plan;
  std::string error;
  if (!EncodePerformanceForHardware(record, source->names, options, vmem.data(), plan, error)) {
    return fail(error);
  }
  if (job.storePmem) {
    // Only this memory's entry is replaced; the rest of the image goes back as it was held. Slots
    // count from 0, so slot 2 starts at 2 * kPmemEntrySize.
    std::copy(plan.pmemEntry.begin(), plan.pmemEntry.end(),
              pmem.begin() + static_cast<std::ptrdiff_t>(job.pmemSlot) * kPmemEntrySize);
  }
  if (mTransfer) return fail("A transfer to the TX81Z is still in progress");

  auto transfer = MakeHardwareTransfer();
  const int32_t c = job.channel;
  const bool memoryProtectOff = GetHardwareMemoryProtect() != 0;
  // Has to lead the series, as the bulks behind it write to the unit's memory.
  if (memoryProtectOff) transfer->messages.push_back(BuildMemoryProtectChange(c, 0));
  // The voices go ahead of the Performance that refers to their slots. With protection switched
  // off and storing the series has four messages, with neither it has two.
  transfer->messages.push_back(BuildVmemBulk(c, plan.bankImage.data()));
  transfer->messages.push_back(BuildPcedBulk(c, plan.pcedBlock.data()));
  if (job.storePmem) transfer->messages.push_back(BuildPmemBulk(c, pmem.data()));
  transfer->operation = kSendOperation;
  // The images travel with the transfer because this side takes them over only after the last
  // message is out.
  transfer->vmemImage = plan.bankImage;
  transfer->hasVmem = true;
  transfer->hasPmem = job.storePmem;
  transfer->pmemImage = pmem;
  nlohmann::json parts = nlohmann::json::array();
  for (int32_t i = 0; i < kPerformancePartCount; ++i) {
    const HardwareSendPart& p = plan.parts[static_cast<size_t>(i)];
    // Unused parts are skipped, so "part" and not the array position identifies an entry: with
    // parts 0 and 2 in use, the second entry carries part 2.
    if (!p.used) continue;
    parts.push_back({{"part", i},
                     {"slot", p.voiceSlot},
                     {"sharedSlot", p.sharesVoice},
                     {"name", HardwareNameToString(p.hardwareName)},
                     {"lfoOwn", p.ownLfo},
                     {"lfoSent", p.lfoSelect},
                     {"lfoApproximated", p.lfoLimited},
                     {"pan", p.pan},
                     {"output", p.outputAssign},
                     {"panRounded", p.panChanged},
                     {"receiveChannelSent", p.receiveChannel},
                     {"receiveChannelChanged", p.channelChanged},
                     {"maxNotes", p.maxNotes},
                     {"maxNotesSent", p.hardwareMaxNotes},
                     {"maxNotesReduced", p.maxNotesChanged}});
  }
  ActionReply reply = MakeActionReply(kSendOperation, "ok", "");
  AddLinkTransport(reply);
  reply["channel"] = c;
  reply["startSlot"] = job.startSlot;
  reply["slotsUsed"] = plan.slotsUsed;
  // The reply counts slots from 0 and uses -1 for not stored, while the log line counts from 1 and
  // shows PF 0 for that.
  reply["pmemSlot"] = job.storePmem ? job.pmemSlot : -1;
  reply["memoryProtectOff"] = memoryProtectOff;
  reply["parts"] = std::move(parts);
  transfer->reply = std::move(reply);
  Logger::Instance().Log("Performance: sending to TX81Z via %s (ch %d, I%02d.. x%d, PF %d, %d messages%s)",
                         LinkOutOpen() ? "port" : "host", c + 1, job.startSlot + 1, plan.slotsUsed,
                         job.storePmem ? job.pmemSlot + 1 : 0, static_cast<int>(transfer->messages.size()),
                         memoryProtectOff ? ", memory protect off first" : "");
  StartTransfer(std::move(transfer));
}

void HardwareLink::AddLinkTransport(nlohmann::json& reply) const {
  const bool port = LinkOutOpen();
  reply["transport"] = port ? "port" : "host";
  reply["portName"] = OpenOutName();
}

// Only builds the series; the caller passes it to StartTransfer. The caller's reply gains the
// transport fields and is kept until the end.
std::unique_ptr<HardwareTransfer> HardwareLink::MakeMemoryDumpTransfer(const std::string& operation, int32_t channel,
                                                                   std::vector<std::vector<uint8_t>> messages,
                                                                   nlohmann::json reply) const {
  // Through the host we cannot know what the unit last heard about its
  // protection, so it is switched off again.
  const bool memoryProtectOff = GetHardwareMemoryProtect() != 0 || !LinkOutOpen();
  auto transfer = MakeHardwareTransfer();
  transfer->operation = operation;
  // The default is true; left so, the zero-filled vmemImage would be reported as the unit's new
  // bank at the end.
  transfer->hasVmem = false;
  if (memoryProtectOff) transfer->messages.push_back(BuildMemoryProtectChange(channel, 0));
  for (auto& m : messages) transfer->messages.push_back(std::move(m));
  AddLinkTransport(reply);
  reply["memoryProtectOff"] = memoryProtectOff;
  transfer->reply = std::move(reply);
  return transfer;
}

// Takes over the link's queue and sends the first message at once unless a read session exists.
// mTransfer must be empty, since a running transfer would be replaced without an answer.
void HardwareLink::StartTransfer(std::unique_ptr<HardwareTransfer> transfer) {
  ClosePcedEchoWindow();
  // What the link still meant to send goes first, without its own gaps.
  std::vector<std::vector<uint8_t>> prefix = TakeQueuedMessages();
  // With two queued messages and three of its own, the series has five, prefixCount is 2 and the
  // final reply reports 3.
  transfer->prefixCount = static_cast<int32_t>(prefix.size());
  transfer->messages.insert(transfer->messages.begin(), std::make_move_iterator(prefix.begin()),
                            std::make_move_iterator(prefix.end()));
  mTransfer = std::move(transfer);
  StepTransfer();
}

// Sends at most one message per call. The call that finds none left finishes the transfer, so the
// reply waits for the last message's gap too.
void HardwareLink::StepTransfer() {
  if (HasReadSession() || !mTransfer || platform::NowMs() < mTransfer->nextSend) return;
  HardwareTransfer& t = *mTransfer;
  const int64_t t0 = platform::NowMs();
  const auto count = static_cast<int64_t>(t.messages.size());
  Logger& log = Logger::Instance();
  if (t.sent < count) {
    const std::vector<uint8_t>& m = t.messages[static_cast<size_t>(t.sent)];
    if (!SysExOut(m)) {
      // Nothing after a failed message is sent, and the unit's picture on
      // this side stays as it was: the unit holds only part of the series.
      const std::string text = "Sending to the MIDI OUT port failed after " + std::to_string(t.sent) + " of " +
                               std::to_string(count) + " messages. Check the MIDI OUT selection.";
      log.Log("Performance: TX81Z transfer aborted (%s)", text.c_str());
      // Copied out because the reset below destroys the transfer that t refers to.
      const std::string operation = t.operation;
      mTransfer.reset();
      ClosePcedEchoWindow();
      mHost.LinkReply(MakeActionReply(operation, "error", text));
      return;
    }
    // The prefix holds the link's own edit-buffer sends, echoed like ours.
    if (t.sent < t.prefixCount || t.operation == kSendOperation) OpenPcedEchoWindow(m);
    ++t.sent;
    // The times before and after sending both go in, along with the message's size, so the gap can
    // allow for a slow send.
    t.nextSend = NextSendTime(t0, platform::NowMs(), static_cast<int64_t>(m.size()), -1);
    return;
  }
  // Reached only when the whole series went out. A null PMEM pointer tells the host that no
  // performance memory was sent.
  if (t.hasVmem) mHost.LinkBanksSent(t.vmemImage.data(), t.hasPmem ? t.pmemImage.data() : nullptr);
  const int64_t own = count - t.prefixCount;
  ActionReply reply = std::move(t.reply);
  // A transfer that was given no reply object still gets a plain "ok".
  if (!reply.is_object()) reply = MakeActionReply(t.operation, "ok", "");
  reply["sysexMessages"] = own;
  const bool snapshot = t.hasVmem;
  // The transfer is gone before the reply goes out, so a new one is not refused on its account;
  // what is still needed was copied or moved out above.
  mTransfer.reset();
  log.Log("SysEx: TX81Z transfer complete (%d messages)", static_cast<int>(own));
  mHost.LinkReply(reply);
  if (snapshot) mHost.LinkLibraryChanged();
}

}  // namespace qrvn
