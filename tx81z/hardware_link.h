#pragma once
// The pieces of the hardware link that need no plug-in instance: the records
// of the mode switch and the paced output queue, the pacing rule, the
// translation of PCED parameter changes into Performance edits, the voice
// parameter <-> VCED/ACED address mapping of the mirroring and of incoming
// parameter changes, and the fingerprint that recognises echoed SysEx.
// Pure functions; the link's state itself lives in the part the plug-in
// object owns (plugin/link/hardware_link.h), on the UI thread.
#include <cstdint>
#include <string>
#include <vector>

#include "tx81z/performance_edit.h"
#include "tx81z/voice_formats.h"
#include "tx81z/voice_params.h"

namespace qrvn {

// The unit's play modes as the link knows them.
inline constexpr int32_t kHardwareModeUnknown = 0;
inline constexpr int32_t kHardwareModeSingle = 1;
inline constexpr int32_t kHardwareModePerformance = 2;

// "single", "performance" or "unknown".
const char* HardwareModeName(int32_t mode);

// A mode switch by PLAY presses in progress; messages go out once the unit
// announces the target mode.
struct ModeSwitchRequest {
  int32_t target = kHardwareModeSingle;
  std::vector<std::vector<uint8_t>> messages;
  std::string reason;
  int32_t phase = 0;  // 0 a press is due, 1 the release is due, 2 waiting for the announcement
  int64_t due = 0;
  int32_t presses = 0;
};

// One message of the paced output queue; gapMs -1 is the default gap.
struct LinkQueueEntry {
  std::vector<uint8_t> bytes;
  int32_t gapMs = -1;
};

// The earliest time the next queued message may leave: the transmission time
// at 31250 baud (10 bits a byte) after sendStart, at least now, plus the gap
// (gapMs when 0 or more, else 80 ms, or 1000 ms after more than 1000 bytes).
int64_t NextSendTime(int64_t sendStart, int64_t now, int64_t byteCount, int32_t gapMs);

// A PCED parameter change as a Performance edit.
struct PcedCommand {
  bool valid = false;
  bool voiceNumber = false;      // the address is a voice-number byte
  bool voiceNumberHigh = false;  // ... its high byte
  int32_t part = -1;             // -1 for the common addresses
  PerformanceEdit edit{};
};
PcedCommand PcedParamToCommand(int32_t address, int32_t value);

// The voice parameter index (0..103) a VCED address (0..92) stands for, or -1.
// Operator blocks of 13 bytes are OP4, OP2, OP3, OP1.
int32_t VoiceParamOfVcedAddress(int32_t address);
// The same for an ACED address (0..22): operator blocks of 5, then common bytes.
int32_t VoiceParamOfAcedAddress(int32_t address);

// The parameter change that mirrors voice parameter index (0..103) of voice
// to the unit on channel: VCED or ACED by the parameter's storage, VCED 93
// with the operator on/off mask for an operator's on/off row; empty when the
// parameter has no address on the unit.
std::vector<uint8_t> BuildVoiceParamMirror(int32_t channel, int32_t index, const VoiceParams& voice);

// The single voice for the unit's edit buffer on channel: its ACED bulk, its
// VCED bulk and the operator on/off change (a VCED bulk alone switches every
// operator on).
std::vector<std::vector<uint8_t>> BuildVoiceEditBufferMessages(int32_t channel, const VoiceParams& voice,
                                                               const HardwareName& name);

// 64-bit FNV-1a of a message, for recognising a host's echo of a link message.
uint64_t SysExFingerprint(const uint8_t* bytes, int32_t size);

}  // namespace qrvn
