/*
 * Turns a Performance record into what a TX81Z needs to play it: a 32-voice bank image, the PCED
 * block and the PMEM entry, plus a per-part account of what had to change. The options and record
 * are checked first, then the bank image is filled, then one pass over the parts gives out bank
 * slots and settles LFO, pan and channel. The two Performance blocks are encoded last because they
 * carry the voice numbers, LFO choices and channels which that pass writes into the plan's PCED.
 */
#include "tx81z/hardware_send_plan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tx81z/performance_data_block.h"

namespace qrvn {

bool EncodePerformanceForHardware(const PerformanceRecord& record,
                                  const std::array<HardwareName, kPerformancePartCount>& names,
                                  const HardwareSendOptions& options, const uint8_t* bankImage,
                                  HardwareSendPlan& out, std::string& error) {
  if (options.startSlot < 0 || options.startSlot >= kVmemVoiceCount) {
    error = "Invalid I bank start slot";
    return false;
  }
  if (options.storeToMemory && (options.memorySlot < 0 || options.memorySlot > 23)) {
    error = "Invalid performance memory slot";
    return false;
  }
  if (!IsPerformanceRecordValid(record)) {
    error = "The Performance is not in a valid state";
    return false;
  }
  // About 5 KB: kept off the caller's stack.
  auto plan = std::make_unique<HardwareSendPlan>();
  plan->startSlot = options.startSlot;
  plan->storeToMemory = options.storeToMemory;
  plan->memorySlot = options.memorySlot;
  plan->hasBankImage = bankImage != nullptr;
  if (bankImage != nullptr) {
    std::memcpy(plan->bankImage.data(), bankImage, kVmemBankSize);
  } else {
    for (int32_t s = 0; s < kVmemVoiceCount; ++s)
      EncodeVmemVoice(kInitVoiceParams, kInitVoiceName, plan->bankImage.data() + s * kVmemVoiceSize);
  }
  std::array<uint8_t, kPartVoiceBytesSize> voiceBytes{};
  PerformancePartVoices(record, voiceBytes.data());
  PerformanceToPced(record, plan->pced);

  int32_t next = options.startSlot;
  int32_t withNotes = 0;
  for (int32_t j = 0; j < kPerformancePartCount; ++j) {
    const auto pj = static_cast<size_t>(j);
    HardwareSendPart& part = plan->parts[pj];
    // source holds what the record asks for, while sent is the PCED copy already scaled by
    // PerformanceToPced; comparing the two gives maxNotesChanged.
    const PcedPart& source = record.pced.parts[pj];
    PcedPart& sent = plan->pced.parts[pj];
    part.hardwareName = names[pj];
    part.ownLfo = record.lfoOwn[pj];
    part.lfoSelect = sent.lfoSelect;
    part.outputAssign = source.output;
    part.maxNotes = source.maxNotes;
    part.hardwareMaxNotes = sent.maxNotes;
    part.maxNotesChanged = part.maxNotes != part.hardwareMaxNotes;
    part.receiveChannel = source.receiveChannel;

    // The record's pan is kept when the part is off or the pan already lies on the side its output
    // names. Otherwise the output wins and the pan becomes that output's own position.
    const int32_t p = std::clamp<int32_t>(record.pans[pj], -kPerformancePanMax, kPerformancePanMax);
    part.pan = (part.outputAssign == kOutputOff || OutAssignFromPan(p) == part.outputAssign)
                   ? p
                   : PanFromOutAssign(part.outputAssign);
    // A part without notes takes no slot: it keeps voiceSlot -1 and its voice number, LFO and
    // channel stay in the PCED as they were.
    if (source.maxNotes == 0) continue;

    part.used = true;
    const uint8_t* bytes = voiceBytes.data() + j * kVoiceParamCount;
    // Only parameter bytes are compared, so parts whose names differ can still share a slot, which
    // then bears the first part's name.
    for (int32_t k = 0; k < j; ++k) {
      if (plan->parts[static_cast<size_t>(k)].used &&
          std::memcmp(voiceBytes.data() + k * kVoiceParamCount, bytes, kVoiceParamCount) == 0) {
        part.voiceSlot = plan->parts[static_cast<size_t>(k)].voiceSlot;
        part.sharesVoice = true;
        break;
      }
    }
    if (!part.sharesVoice) {
      // Slots do not wrap round: three distinct voices from slot 30 fill 30 and 31, and the third
      // is refused.
      if (next >= kVmemVoiceCount) {
        error = "Not enough I bank slots from " + SlotLabel(options.startSlot) + " for the distinct part voices";
        return false;
      }
      part.voiceSlot = next++;
      EncodeVmemVoice(record.voices[pj], part.hardwareName,
                      plan->bankImage.data() + part.voiceSlot * kVmemVoiceSize);
    }
    sent.voiceNumber = static_cast<uint8_t>(part.voiceSlot);
    if (part.ownLfo) {
      // withNotes counts the sounding parts before this one, own LFO or not. If the third sounding
      // part is the first with its own LFO, it still gets 3 and is marked limited.
      part.lfoSelect = withNotes == 0 ? 1 : withNotes == 1 ? 2 : 3;
      part.lfoLimited = part.lfoSelect == 3;
      sent.lfoSelect = part.lfoSelect;
    }
    ++withNotes;
    // Changed when the unit cannot reproduce the record's own pan.
    part.panChanged = part.outputAssign != kOutputOff && part.pan != p;
    if (!record.multiTimbral) {
      part.channelChanged = source.receiveChannel != 16;
      part.receiveChannel = 16;
      sent.receiveChannel = 16;
    }
  }
  plan->slotsUsed = next - options.startSlot;
  if (plan->slotsUsed == 0) {
    error = "No part has voices assigned (Max Notes are all 0)";
    return false;
  }
  if (!EncodePced(plan->pced, plan->pcedBlock.data()) || !EncodePmemEntry(plan->pced, plan->pmemEntry.data())) {
    error = "The Performance could not be encoded for the hardware";
    return false;
  }
  out = *plan;
  return true;
}

}  // namespace qrvn
