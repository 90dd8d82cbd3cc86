#pragma once
// HardwareLink: what the plug-in knows of a real TX81Z on the link's port
// pair and how it talks to it. The unit's channel, mode, Memory Protect and
// MASTER TUNE; the channel probe; mode switching by PLAY presses or Program
// Change; the quiet and echo windows; the paced output queue; deferred
// mirroring; the link's MIDI IN assembly; the one output routine for
// messages to the unit; and the exchanges that hold the link for a while:
// the read session, the Performance send, the paced transfer and the
// requested voice bank. UI thread only.
//
// The plug-in owns one and reaches it through the methods below; the link
// reaches back only through HardwareLinkHost. What to mirror (the voice, the
// active Performance, its tables) is the plug-in's; the link decides when
// and how it reaches the unit.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "plugin/link/hardware_transfer.h"
#include "plugin/link/pending_dump_request.h"
#include "plugin/link/midi_port_io.h"
#include "tx81z/hardware_link.h"
#include "tx81z/hardware_read_session.h"
#include "tx81z/performance_formats.h"
#include "tx81z/performance_record.h"
#include "tx81z/sysex_classify.h"
#include "tx81z/sysex_framer.h"
#include "tx81z/voice_formats.h"
#include "tx81z/voice_params.h"

namespace qrvn {

// The longest SysEx message the link assembles from its MIDI IN.
inline constexpr std::size_t kMaxLinkInSysExSize = 65536;

// What the link asks of the plug-in that owns it. UI thread.
class HardwareLinkHost {
 public:
  // The plug-in's own basic receive channel as a receiving unit (16: omni).
  virtual int32_t LinkOwnBasicChannel() = 0;
  // The plug-in is applying a message that came from the unit or the host:
  // what it changes is not mirrored back.
  virtual bool LinkApplyingUnitSysEx() const = 0;
  // Whether the plug-in plays a Performance (the mode the unit should be in).
  virtual bool LinkPerformanceOn() = 0;
  // The MASTER TUNE parameter, rounded (-64..63).
  virtual int32_t LinkMasterTuneSetting() = 0;
  // The plug-in's host MIDI output: the route when no link port is open.
  virtual bool LinkSendShortToHost(uint8_t status, uint8_t data1, uint8_t data2) = 0;
  virtual bool LinkSendSysExToHost(const uint8_t* bytes, int32_t size) = 0;
  // A complete SysEx message from the link's MIDI IN.
  virtual void LinkApplySysEx(const uint8_t* bytes, int32_t size) = 0;
  // The deferred mirrors fall due (DeferMirror's flags, ored).
  virtual void LinkSendDeferredMirror(int32_t flags) = 0;
  // What the page's status shows of the link has changed.
  virtual void LinkStatusChanged() = 0;
  // A port of the link may open from here on.
  virtual void LinkPortsMayOpen() = 0;
  // The answer to a preset action the page is waiting for.
  virtual void LinkReply(const nlohmann::json& reply) = 0;
  // Files were written into the library: the page's lists are sent again.
  virtual void LinkLibraryChanged() = 0;
  // The unit's current Performance, read: it becomes the active one.
  virtual void LinkInstallReadPerformance(const PerformanceRecord& record) = 0;
  // The document a Performance read from the unit's memory is stored as;
  // false when it cannot be encoded.
  virtual bool LinkPerformanceDocument(const PerformanceRecord& record, nlohmann::json& document) = 0;
  // The document a voice of the unit's bank is stored as.
  virtual nlohmann::json LinkVoiceDocument(const VoiceParams& values, const std::string& name) = 0;
  // The unit's internal voice bank as this side received it (bank.valid
  // false when none arrived yet), copied in one piece.
  virtual void LinkReceivedVoiceBank(VmemBank& bank) = 0;
  // What a Performance send lays over the unit's banks, read in one piece;
  // false when no Performance is active.
  virtual bool LinkPerformanceToSend(PerformanceSendSource& source) = 0;
  // A transfer that carried whole banks finished: this side's picture of
  // the unit's banks becomes what was sent (pmem null: that bank unchanged).
  virtual void LinkBanksSent(const uint8_t* vmem, const uint8_t* pmem) = 0;

 protected:
  ~HardwareLinkHost() = default;
};

class HardwareLink {
 public:
  // The mirrors DeferMirror collects until the edits have settled.
  enum DeferredMirror : int32_t {
    kDeferOctave = 1,
    kDeferFull = 2,
    kDeferProgram = 4,
    kDeferMasterTune = 8,
    kDeferPced = 16,
  };

  explicit HardwareLink(HardwareLinkHost& host) : mHost(host) {}
  HardwareLink(const HardwareLink&) = delete;
  HardwareLink& operator=(const HardwareLink&) = delete;

  // ---- Ports ----
  // The link's port pair, made on first use so an instance that never links
  // opens no MIDI client.
  MidiPortIo& LinkPorts();
  bool HasPorts() const { return mMidiPorts != nullptr; }
  bool LinkInOpen() const;
  bool LinkOutOpen() const;
  // The open port's name, "" when it is closed.
  std::string OpenInName() const;
  std::string OpenOutName() const;
  // The ports the user chose (or a restored state named) last.
  const std::string& GetSelectedLinkInPort() const { return mSelectedLinkInPort; }
  const std::string& GetSelectedLinkOutPort() const { return mSelectedLinkOutPort; }
  void SetSelectedLinkPort(bool in, const std::string& name) {
    (in ? mSelectedLinkInPort : mSelectedLinkOutPort) = name;
  }
  // After a port was opened or closed: the unit is unknown again.
  void ResetLinkForPortChange();

  // ---- The unit: channel, probe, modes ----
  // The unit's channel when known, else the plug-in's own basic channel (0 for omni).
  int32_t GetHardwareChannel();
  void ExpectOwnModeChange(int32_t bits);
  void StartChannelProbe();
  // A system setup bulk from the link (or from the host within the quiet
  // window) while a probe waits is its answer.
  bool ExpectsProbeAnswer(bool fromLink) const;
  void TakeProbeAnswer(const uint8_t* data);
  void SendMasterTune(const char* reason, bool forced);
  // True when the message was the unit announcing a mode and is used up.
  bool OnModeAnnouncement(SysExKind kind);
  void SendInMode(int32_t mode, std::vector<std::vector<uint8_t>> messages, const std::string& reason);
  void SwitchModeByProgramChange(int32_t mode, const std::string& reason);
  // What a finished read session leaves: the unit's mode as the session saw it.
  void EndRead(int32_t mode, int64_t announceHoldUntil);
  // Something of the link is under way (probe, mode switch, queue, deferred
  // mirror) or the unit's mode is unknown: a read session must wait.
  bool Unsettled() const;
  // Something the UI timer's steps are driving: a mode switch, the paced
  // queue, a deferred mirror, a probe, a read session, a transfer, a
  // Performance send or a dump request. Nothing here: the timer may slow.
  bool WorkUnderWay() const;

  // ---- Output ----
  // The one output routine for messages to the unit: the link's MIDI OUT,
  // else the host's MIDI output. True when it went out.
  bool SysExOut(const std::vector<uint8_t>& message);
  void QueueLinkMessage(std::vector<uint8_t> bytes, int32_t gapMs);
  void QueueLinkMessages(std::vector<std::vector<uint8_t>> messages);
  // What the mode switch and the queue still meant to send, handed to a
  // transfer that starts now (the mode switch itself goes on).
  std::vector<std::vector<uint8_t>> TakeQueuedMessages();
  void DeferMirror(int32_t flags);

  // ---- Echoes ----
  // A PCED bulk that went to the unit's edit buffer opens the echo window:
  // the unit sends its edit buffer back, and that copy of our own data is
  // not an edit made on the unit. Other messages change nothing.
  void OpenPcedEchoWindow(const std::vector<uint8_t>& sent);
  void ClosePcedEchoWindow() { mLastTransferPcedUntil = 0; }
  // True (and the window closed) when pced, from the link, is the echo of the last one sent.
  bool TakePcedEcho(const PcedData& pced);
  // True when a host SysEx is what the unit itself sent moments ago.
  bool IsEchoOfLinkInput(const uint8_t* bytes, int32_t size, int64_t now) const;
  // A TX81Z message from the host's MIDI IN goes on to the unit, unless the
  // unit may be answering our own requests.
  void ForwardHostSysEx(const uint8_t* bytes, int32_t size);

  // ---- The UI timer's steps ----
  // The mode switch's presses, the paced queue, the deferred mirrors.
  void StepOutput();
  // The channel probe's next request; an unanswered probe is given up once
  // the quiet window has passed.
  void StepProbe();
  // The poll of the link's MIDI IN: SysEx assembled from its chunks.
  void SysExIn();

  // ---- The read session (hardware_link_read.cpp) ----
  // While a read session exists (or a test stands one in) the rest of the
  // link and most preset actions wait, and the link's MIDI IN belongs to it.
  bool HasReadSession() const { return mReadSession != nullptr || mHardwareReadRunning; }
  // Tests that only need the link to count as busy stand in for a read with this.
  void SetHardwareReadRunning(bool running) { mHardwareReadRunning = running; }
  // Answers the page itself: an empty folder reads the unit's current
  // Performance with its voices and makes it the active one; a folder reads
  // every Performance memory into "PF" slot files there. Channels outside
  // 0..15 mean the unit's own. True when the session started.
  bool StartHardwareRead(int channel, const std::filesystem::path& folder);
  // The UI timer's step: paces the session and ends it once it has finished.
  void StepHardwareRead();
  // Ends a read that has not begun restoring the unit (the restoration still
  // follows when the unit was changed); false when there was none to cancel.
  bool CancelHardwareRead();
  // A complete SysEx message while a read holds the link: the session's when
  // it came from the link. False (nothing taken) when no read holds it.
  bool TakeReadSysEx(const uint8_t* bytes, int32_t size, bool fromLink);
  HardwareReadSession* GetReadSession() { return mReadSession.get(); }

  // ---- The Performance send and the paced transfer (hardware_link_transfer.cpp) ----
  // Asks the unit for its VMEM and installs the job; false (nothing
  // installed) while a job already waits or when the request could not be sent.
  bool BeginPerformanceSend(std::unique_ptr<PerformanceSendJob> job);
  bool HasPerformanceSendJob() const { return mPerformanceSendJob != nullptr; }
  // The UI timer's give-up step of a send whose bank did not arrive.
  void CheckPerformanceSendTimeout();
  bool HasTransfer() const { return mTransfer != nullptr; }
  void StartTransfer(std::unique_ptr<HardwareTransfer> transfer);
  // The UI timer's step: one message per due tick, then the page's answer.
  void StepTransfer();
  // The reply members naming where the link's messages go: the link's own
  // MIDI OUT port, else the plug-in's host output.
  void AddLinkTransport(nlohmann::json& reply) const;
  // A transfer of messages written into the unit's memory (a table, a file's
  // dumps) that leaves this side's picture of its banks alone; Memory Protect
  // goes off first unless it is known to be off and our own port carries the
  // series. The reply gets "transport", "portName" and "memoryProtectOff".
  std::unique_ptr<HardwareTransfer> MakeMemoryDumpTransfer(const std::string& operation, int32_t channel,
                                                           std::vector<std::vector<uint8_t>> messages,
                                                           nlohmann::json reply) const;

  // ---- The requested voice bank (hardware_link_dump_request.cpp) ----
  // The VMEM request goes out on channel (outside 0..15: the unit's) and one
  // request waits; false (nothing waits) while one already waits or when the
  // request could not be sent. The destination is the library's folder or a
  // dialog's choice.
  bool RequestVoiceBankImport(const std::filesystem::path& destination, int32_t channel = -1);
  bool HasPendingDumpRequest() const { return mPendingDumpRequest != nullptr; }
  // The UI timer's give-up step of a waiting request.
  void CheckDumpRequestTimeout();

  // A bank from the unit has been stored on this side (VmemBulk or
  // PmemBulk): the requested voices are written, a Performance send goes on.
  void OnUnitBankStored(SysExKind kind);

  // ---- Inspection ----
  int32_t GetHardwareMode() const { return mHardwareMode; }
  int32_t GetKnownHardwareChannel() const { return mHardwareChannel; }
  int32_t GetHardwareMemoryProtect() const { return mHardwareMemoryProtect; }
  int32_t GetHardwareMasterTune() const { return mHardwareMasterTune; }
  size_t GetLinkQueueSize() const { return mLinkQueue.size(); }
  bool HasModeSwitch() const { return mModeSwitch != nullptr; }
  // The UI timer's steps have work: a port is open (its input and the
  // unit's replies arrive at any time), or output, a deferred mirror, a
  // probe or an exchange with the unit waits.
  bool NeedsTicks() const;

 private:
  void StepChannelProbe();
  void StepModeSwitch();
  void StepLinkQueue();
  void StepDeferredMirror();
  bool SendForReadSession(const std::vector<uint8_t>& bytes);
  void ContinuePerformanceSend(SysExKind kind);
  void SendPerformanceToHardware(const PerformanceSendJob& job);
  // The awaited bank has arrived: its 32 voices become slot files.
  void WriteImportedVoices();

  HardwareLinkHost& mHost;
  std::unique_ptr<MidiPortIo> mMidiPorts;
  int32_t mHardwareChannel = -1;
  int32_t mHardwareMode = kHardwareModeUnknown;
  int32_t mHardwareMemoryProtect = -1;
  int32_t mHardwareMasterTune = -100;
  bool mLinkOpenPending = false;
  int32_t mProbeChannel = -1;
  int32_t mProbeCount = 0;
  int64_t mProbeNextSend = 0;
  bool mProbeReplyPending = false;
  int64_t mQuietUntil = 0;
  int32_t mOwnAnnounceBits = 0;
  int64_t mOwnAnnounceUntil = 0;
  int64_t mAnnounceHoldUntil = 0;
  int64_t mSysChangeUntil = 0;
  std::unique_ptr<ModeSwitchRequest> mModeSwitch;
  bool mNoMidiInNoticeLogged = false;
  std::deque<LinkQueueEntry> mLinkQueue;
  int64_t mLinkQueueNextSend = 0;
  int32_t mDeferredMirror = 0;
  int64_t mDeferredMirrorDue = 0;
  std::array<uint8_t, kPcedSize> mLastTransferPced{};
  int64_t mLastTransferPcedUntil = 0;
  // Ports and SysEx paths.
  std::string mSelectedLinkInPort;
  std::string mSelectedLinkOutPort;
  std::vector<uint8_t> mLinkInMessage;
  SysExFramer mLinkInFramer{kMaxLinkInSysExSize};
  int64_t mLinkInAssemblyStart = 0;
  struct LinkInChunk {
    int32_t length = 0;
    uint8_t first = 0;
    uint8_t last = 0;
  };
  std::vector<LinkInChunk> mLinkInChunks;
  uint64_t mLastLinkInHash = 0;
  int32_t mLastLinkInSize = 0;
  int64_t mLastLinkInTime = 0;
  bool mHostForwardLogged = false;
  int32_t mSysExOutLogCount = 0;
  // The exchanges that hold the link.
  bool mHardwareReadRunning = false;
  std::unique_ptr<HardwareReadSession> mReadSession;
  std::filesystem::path mReadDestination;
  std::unique_ptr<PendingDumpRequest> mPendingDumpRequest;
  std::unique_ptr<PerformanceSendJob> mPerformanceSendJob;
  std::unique_ptr<HardwareTransfer> mTransfer;
};

}  // namespace qrvn
