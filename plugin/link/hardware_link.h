#pragma once
// HardwareLink: what the plug-in knows of a real TX81Z on the link's port
// pair and how it talks to it. The unit's channel, mode, Memory Protect and
// MASTER TUNE; the channel probe; mode switching by PLAY presses or Program
// Change; the quiet and echo windows; the paced output queue; deferred
// mirroring; the link's MIDI IN assembly; the one output routine for
// messages to the unit. UI thread only.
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

#include "plugin/midi_port_io.h"
#include "tx81z/hardware_link.h"
#include "tx81z/performance_formats.h"
#include "tx81z/sysex_classify.h"

namespace qrvn {

// What the link asks of the plug-in that owns it. UI thread.
class HardwareLinkHost {
 public:
  // The plug-in's own basic receive channel as a receiving unit (16: omni).
  virtual int32_t LinkOwnBasicChannel() = 0;
  // A read session holds the link: nothing else goes to the unit.
  virtual bool LinkReadRunning() const = 0;
  // A paced transfer holds the output queue and the mode switch.
  virtual bool LinkTransferRunning() const = 0;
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

  // ---- Inspection ----
  int32_t GetHardwareMode() const { return mHardwareMode; }
  int32_t GetKnownHardwareChannel() const { return mHardwareChannel; }
  int32_t GetHardwareMemoryProtect() const { return mHardwareMemoryProtect; }
  int32_t GetHardwareMasterTune() const { return mHardwareMasterTune; }
  size_t GetLinkQueueSize() const { return mLinkQueue.size(); }
  bool HasModeSwitch() const { return mModeSwitch != nullptr; }

 private:
  void StepChannelProbe();
  void StepModeSwitch();
  void StepLinkQueue();
  void StepDeferredMirror();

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
  std::vector<uint8_t> mLinkInAssembly;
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
};

}  // namespace qrvn
