#pragma once
// The voice values a received VCED or ACED parameter change or bulk carries,
// shared by the audio thread's application of host SysEx and the UI
// thread's.
#include <cstdint>

#include "tx81z/hardware_link.h"
#include "tx81z/sysex_classify.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"
#include "tx81z/voice_params.h"

namespace qrvn {

// Calls set(index, value) for every voice value a VCED or ACED parameter
// change or bulk carries, in the order the unit takes them. acedKept: a VCED
// bulk leaves the ACED values as they are (an ACED bulk came just before)
// instead of setting them to their INIT values. Reads nothing but the
// message, so either thread may call it.
template <typename Set>
void ForEachReceivedVoiceValue(const SysExInfo& info, bool acedKept, Set&& set) {
  switch (info.kind) {
    case SysExKind::VcedParam: {
      if (info.parameter == kVcedOperatorEnableAddress) {
        for (int32_t op = 1; op <= kVoiceOperatorCount; ++op)
          set(OperatorParamIndex(op, kOpOperatorEnable), (info.value >> (4 - op)) & 1);
        return;
      }
      const int32_t index = VoiceParamOfVcedAddress(info.parameter);
      if (index >= 0) set(index, info.value);
      return;
    }
    case SysExKind::AcedParam: {
      const int32_t index = info.parameter < kAcedSize ? VoiceParamOfAcedAddress(info.parameter) : -1;
      if (index >= 0) set(index, info.value);
      return;
    }
    case SysExKind::AcedBulk:
      for (int32_t address = 0; address < kAcedSize; ++address) {
        const int32_t index = VoiceParamOfAcedAddress(address);
        if (index >= 0) set(index, info.data[address]);
      }
      return;
    case SysExKind::VcedBulk:
      for (int32_t i = 0; i < kVoiceParamCount; ++i) {
        const VoiceParamDescriptor& d = VoiceParamDescriptorOf(i);
        const bool operatorRow = i < kVoiceCommonParamBase;
        if (operatorRow && i % kVoiceOperatorRowCount == kOpOperatorEnable) {
          // A VCED bulk carries no operator on/off: every operator plays.
          set(i, VoiceParamDefault(i));
        } else if (d.storage == VoiceParamStorage::Vced) {
          const int32_t address = operatorRow
                                      ? OperatorParamAddress(i / kVoiceOperatorRowCount + 1, i % kVoiceOperatorRowCount)
                                      : d.address;
          if (address >= 0 && address < kVcedSize) set(i, info.data[address]);
        } else if (d.storage == VoiceParamStorage::Aced && !acedKept) {
          set(i, VoiceParamDefault(i));
        }
      }
      return;
    default:
      return;
  }
}

}  // namespace qrvn
