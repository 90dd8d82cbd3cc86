#pragma once
// How a Performance is laid out for a real TX81Z before it is sent: every
// distinct part voice takes an I-bank slot (parts with identical voices share
// one), the PCED points at those slots, max notes are scaled to the unit's 8
// voices, and the program's own LFOs, pans and single-channel mode are mapped
// onto what the unit can do. Pure functions; the caller holds whatever lock
// guards the record it passes.

#include <array>
#include <cstdint>
#include <string>

#include "tx81z/performance_formats.h"
#include "tx81z/performance_record.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

struct HardwareSendOptions {
  int32_t startSlot = 0;         // first I-bank slot, 0..31
  bool storeToMemory = false;    // also write the Performance to a PF memory
  int32_t memorySlot = 0;        // 0..23 (PF01..PF24), looked at only when storing
};

// One part as it is sent, and what had to change for the unit.
struct HardwareSendPart {
  bool used = false;             // max notes above 0 in the record
  int32_t voiceSlot = -1;        // I-bank slot of the part's voice
  bool sharesVoice = false;      // slot taken from an earlier part with the same voice bytes
  HardwareName hardwareName = kBlankHardwareName;
  bool ownLfo = false;
  uint8_t lfoSelect = 3;         // sent to the unit
  bool lfoLimited = false;       // own LFO, but no instrument LFO left for it
  int32_t pan = 0;               // as the unit will reproduce it
  int32_t outputAssign = 0;
  bool panChanged = false;
  int32_t receiveChannel = 16;   // sent to the unit
  bool channelChanged = false;
  int32_t maxNotes = 0;
  int32_t hardwareMaxNotes = 0;
  bool maxNotesChanged = false;
};

struct HardwareSendPlan {
  int32_t startSlot = 0;
  bool storeToMemory = true;
  int32_t memorySlot = 0;
  std::array<HardwareSendPart, kPerformancePartCount> parts{};
  int32_t slotsUsed = 0;
  bool hasBankImage = false;     // the image starts from the unit's own I bank
  PcedData pced{};
  std::array<uint8_t, kVmemBankSize> bankImage{};
  std::array<uint8_t, kPcedSize> pcedBlock{};
  std::array<uint8_t, kPmemEntrySize> pmemEntry{};
};

// Lays the record out for the unit. names are the 8 names the part voices get
// in the bank; bankImage is the unit's current I bank (slots outside the used
// range keep their voices) or null (32 INIT voices). False with error set, out
// untouched, on: "Invalid I bank start slot", "Invalid performance memory
// slot", "The Performance is not in a valid state", "Not enough I bank slots
// from I.. for the distinct part voices", "No part has voices assigned (Max
// Notes are all 0)", "The Performance could not be encoded for the hardware".
bool EncodePerformanceForHardware(const PerformanceRecord& record,
                                  const std::array<HardwareName, kPerformancePartCount>& names,
                                  const HardwareSendOptions& options, const uint8_t* bankImage,
                                  HardwareSendPlan& out, std::string& error);

}  // namespace qrvn
