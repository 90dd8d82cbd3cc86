/*
 * Turns a change of one voice parameter into writes of the chip registers that it feeds. A
 * register byte can pack several parameters, so each write rebuilds the byte from the whole voice,
 * which must already hold the new value. The scope voice choice and the half-ratio test only read
 * the state they are given.
 */
#include "engine/operator_registers.h"

#include <algorithm>

#include "engine/voice_mapping.h"

namespace qrvn {

bool WriteOperatorParameter(OpzChipBank& bank, uint32_t voiceMask, const VoiceParams& voice, int32_t op,
                            int32_t row) {
  // The loops below address chips directly, so the limit to active chips has to be applied here.
  const uint32_t mask = voiceMask & bank.ActiveVoiceMask();
  switch (row) {
    case kOpFixedFrequency:
      bank.WriteOperatorVoices(mask, op, 0x40, MakeDetuneMultipleByte(voice, op));
      bank.WriteOperatorVoices(mask, op, 0x80, MakeRateScalingAttackByte(voice, op));
      return true;
    case kOpAttackRate:
    case kOpRateScaling:
      bank.WriteOperatorVoices(mask, op, 0x80, MakeRateScalingAttackByte(voice, op));
      return true;
    case kOpFixedFrequencyRange:
    case kOpDetune:
      bank.WriteOperatorVoices(mask, op, 0x40, MakeDetuneMultipleByte(voice, op));
      return true;
    case kOpFrequency:
      bank.WriteOperatorVoices(mask, op, 0x40, MakeDetuneMultipleByte(voice, op));
      bank.WriteOperatorVoices(mask, op, 0xC0, MakeDetune2Decay2Byte(voice, op));
      return true;
    case kOpDecay2Rate:
      bank.WriteOperatorVoices(mask, op, 0xC0, MakeDetune2Decay2Byte(voice, op));
      return true;
    case kOpDecay1Rate:
    case kOpAmplitudeModEnable:
      bank.WriteOperatorVoices(mask, op, 0xA0, MakeAmDecay1Byte(voice, op));
      return true;
    case kOpDecay1Level:
    case kOpReleaseRate:
      bank.WriteOperatorVoices(mask, op, 0xE0, MakeSustainReleaseByte(voice, op));
      return true;
    case kOpEgShift:
      for (int32_t k = 0; k < kMaxVoices; ++k) {
        // Voice k maps to chip k / 8, channel k mod 8: voice 13 is chip 1, channel 5. EG shift
        // shares its byte with the reverb rate, so both are passed.
        if ((mask >> k) & 1u) bank.Chip(k >> 3).WriteEgShiftReverb(k & 7, op, voice.Op(op, kOpEgShift), voice[kVpReverbRate]);
      }
      return true;
    case kOpWaveform:
    case kOpFrequencyFine:
      for (int32_t k = 0; k < kMaxVoices; ++k) {
        if ((mask >> k) & 1u) {
          bank.Chip(k >> 3).WriteWaveformFine(k & 7, op, voice.Op(op, kOpWaveform), voice.Op(op, kOpFrequencyFine));
        }
      }
      return true;
    default:
      return false;
  }
}

void WriteReverbRate(OpzChipBank& bank, uint32_t voiceMask, const VoiceParams& voice) {
  const uint32_t mask = voiceMask & bank.ActiveVoiceMask();
  for (int32_t k = 0; k < kMaxVoices; ++k) {
    if (((mask >> k) & 1u) == 0) continue;
    for (int32_t op = 1; op <= 4; ++op) {
      bank.Chip(k >> 3).WriteEgShiftReverb(k & 7, op, voice.Op(op, kOpEgShift), voice[kVpReverbRate]);
    }
  }
}

int32_t ChooseScopeVoice(const VoiceSlot* slots, int32_t voiceCount, int32_t remembered) {
  int32_t found = -1;
  bool foundGated = false;
  for (int32_t k = 0; k < voiceCount; ++k) {
    const VoiceSlot& s = slots[k];
    if (s.started == 0 || s.age == 0) continue;
    const bool gated = s.Busy();
    // A busy voice beats a released one whatever their ages; within the same state the higher age
    // wins, and a tie keeps the lower index.
    if (found < 0 || (gated && !foundGated) || (gated == foundGated && s.age > slots[found].age)) {
      found = k;
      foundGated = gated;
    }
  }
  // With no busy voice left the choice stays put instead of jumping between released voices. The
  // range test must precede the slot reads.
  const bool keep = !foundGated && remembered >= 0 && remembered < voiceCount &&
                    slots[remembered].started != 0 && slots[remembered].age != 0;
  return keep ? remembered : found;
}

bool HasHalfRatioOperator(const VoiceParams& voice) {
  for (int32_t op = 1; op <= 4; ++op) {
    // The clamp keeps the table index within 0..63, so a stored 70 reads row 63.
    const int32_t coarse = std::clamp(voice.Op(op, kOpFrequency), 0, 63);
    if (voice.Op(op, kOpOperatorEnable) != 0 && voice.Op(op, kOpOutputLevel) != 0 &&
        voice.Op(op, kOpFixedFrequency) == 0 && kRatioTable[coarse][0] == 0 && kRatioTable[coarse][1] == 0 &&
        voice.Op(op, kOpFrequencyFine) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace qrvn
