// The hardware link's instance-free rules: pacing, PCED parameter changes as
// Performance edits, voice parameter addresses and the echo fingerprint.
#include "tx81z/hardware_link.h"

#include <algorithm>

#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

namespace {
// The default gap applies up to and including 1000 bytes; only a longer message gets the long one.
constexpr int32_t kDefaultGapMs = 80;
constexpr int32_t kLongMessageGapMs = 1000;
constexpr int64_t kLongMessageBytes = 1000;
// PCED addresses run 0..95 for the parts, 96..99 for the common settings and 100..109 for the
// name.
constexpr int32_t kPcedLastAddress = 109;

// The voice parameter whose stored address on the unit is address, in the
// given storage; -1 when none.
int32_t VoiceParamOfAddress(VoiceParamStorage storage, int32_t address) {
  // Parameters without an address on the unit carry a negative one, so a search for -1 would
  // otherwise match the first of them.
  if (address < 0) return -1;
  for (int32_t i = 0; i < kVoiceParamCount; ++i) {
    const VoiceParamDescriptor& d = VoiceParamDescriptorOf(i);
    if (d.storage != storage) continue;
    // Operator rows come first in the index, kVoiceOperatorRowCount for each operator, so the
    // quotient plus one is the 1-based operator and the remainder its row. Their address depends
    // on the operator and has to be computed; a common parameter has its own in the descriptor.
    const int32_t a = i < kVoiceCommonParamBase
                          ? OperatorParamAddress(i / kVoiceOperatorRowCount + 1, i % kVoiceOperatorRowCount)
                          : d.address;
    if (a == address) return i;
  }
  return -1;
}
}  // namespace

const char* HardwareModeName(int32_t mode) {
  if (mode == kHardwareModeSingle) return "single";
  if (mode == kHardwareModePerformance) return "performance";
  return "unknown";
}

int64_t NextSendTime(int64_t sendStart, int64_t now, int64_t byteCount, int32_t gapMs) {
  // Ten bits at 31250 baud take 0.32 ms, or 8/25 ms a byte, and adding 24 rounds up to a whole
  // millisecond. With sendStart 1000, 101 bytes give 832 / 25 = 33, so the message is out at 1033;
  // with now at 1010 and the default gap the result is 1113.
  const int64_t sent = sendStart + (byteCount * 8 + 24) / 25;
  const int64_t gap = gapMs >= 0 ? gapMs : (byteCount > kLongMessageBytes ? kLongMessageGapMs : kDefaultGapMs);
  return std::max(sent, now) + gap;
}

PcedCommand PcedParamToCommand(int32_t address, int32_t value) {
  PcedCommand c;
  // Out-of-range input returns the default command, whose valid flag is false.
  if (address < 0 || address > kPcedLastAddress || value < 0 || value > 127) return c;
  c.valid = true;
  c.edit.generation = 0;
  c.edit.value = value;
  c.edit.index = -1;
  c.edit.part = -1;
  // The ranges are tested from the top down, so each later branch can rely on the address being
  // below the previous limit. Address 103 is name character 3.
  if (address >= 100) {
    c.edit.kind = static_cast<int32_t>(PerformanceEditKind::NameChar);
    c.edit.index = address - 100;
    return c;
  }
  if (address >= 96) {
    static constexpr PerformanceEditKind kCommon[] = {PerformanceEditKind::MicroTuneTable,
                                                      PerformanceEditKind::AssignMode,
                                                      PerformanceEditKind::EffectSelect,
                                                      PerformanceEditKind::MicroTuneKey};
    c.edit.kind = static_cast<int32_t>(kCommon[address - 96]);
    return c;
  }
  static constexpr PerformanceEditKind kPart[] = {
      PerformanceEditKind::MaxNotes,    PerformanceEditKind::VoiceNumber, PerformanceEditKind::VoiceNumber,
      PerformanceEditKind::ReceiveChannel, PerformanceEditKind::LowNote, PerformanceEditKind::HighNote,
      PerformanceEditKind::Detune,      PerformanceEditKind::NoteShift,   PerformanceEditKind::Volume,
      PerformanceEditKind::Output,      PerformanceEditKind::LfoSelect,   PerformanceEditKind::MicroTune};
  // Each part has twelve consecutive addresses. Address 37 gives field 1 of part 3, the high byte
  // of that part's voice number.
  const int32_t field = address % 12;
  c.part = address / 12;
  c.edit.part = c.part;
  c.edit.kind = static_cast<int32_t>(kPart[field]);
  // Both voice-number bytes have the same edit kind and edit.value holds just the one received
  // byte, so the caller needs these flags to tell which half it has.
  c.voiceNumber = field == 1 || field == 2;
  c.voiceNumberHigh = field == 1;
  return c;
}

int32_t VoiceParamOfVcedAddress(int32_t address) { return VoiceParamOfAddress(VoiceParamStorage::Vced, address); }

int32_t VoiceParamOfAcedAddress(int32_t address) { return VoiceParamOfAddress(VoiceParamStorage::Aced, address); }

std::vector<uint8_t> BuildVoiceParamMirror(int32_t channel, int32_t index, const VoiceParams& voice) {
  if (index < 0 || index >= kVoiceParamCount) return {};
  const int32_t v = voice[index];
  if (index < kVoiceCommonParamBase) {
    const int32_t op = index / kVoiceOperatorRowCount + 1;
    const int32_t row = index % kVoiceOperatorRowCount;
    // One operator's switch travels as the mask of all operators, so this row is handled before
    // the address lookup and its own value v is not sent.
    if (row == kOpOperatorEnable) return BuildOperatorEnableChange(channel, OperatorEnableMask(voice));
    const int32_t address = OperatorParamAddress(op, row);
    if (address < 0) return {};
    return kVoiceOperatorParams[static_cast<size_t>(row)].storage == VoiceParamStorage::Vced
               ? BuildVcedParamChange(channel, address, v)
               : BuildAcedParamChange(channel, address, v);
  }
  const VoiceParamDescriptor& d = VoiceParamDescriptorOf(index);
  if (d.address < 0) return {};
  if (d.storage == VoiceParamStorage::Vced) return BuildVcedParamChange(channel, d.address, v);
  if (d.storage == VoiceParamStorage::Aced) return BuildAcedParamChange(channel, d.address, v);
  return {};
}

std::vector<std::vector<uint8_t>> BuildVoiceEditBufferMessages(int32_t channel, const VoiceParams& voice,
                                                               const HardwareName& name) {
  uint8_t vced[kVcedSize];
  uint8_t aced[kAcedSize];
  EncodeVcedAced(voice, name, vced, aced);
  std::vector<std::vector<uint8_t>> messages;
  messages.push_back(BuildAcedBulk(channel, aced));
  messages.push_back(BuildVcedBulk(channel, vced));
  // This has to follow the VCED bulk, which switches every operator on; sent earlier, the mask
  // would be lost.
  messages.push_back(BuildOperatorEnableChange(channel, OperatorEnableMask(voice)));
  return messages;
}

uint64_t SysExFingerprint(const uint8_t* bytes, int32_t size) {
  uint64_t h = 0xCBF29CE484222325ull;  // the usual FNV-1a offset basis
  for (int32_t i = 0; i < size; ++i) {
    // FNV-1a takes the byte in before multiplying, and the unsigned product wraps modulo 2^64 by
    // definition. A size of 0 returns the offset basis.
    h ^= bytes[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

}  // namespace qrvn
