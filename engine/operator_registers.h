#pragma once

// Register writes that follow a change of one voice parameter, shared by both
// engines: the operator registers a parameter feeds and the reverb rate of all
// four operators; and the choice of the voice the scope frequency follows.

#include <cstdint>

#include "engine/opz_chip_bank.h"
#include "tx81z/voice_params.h"

namespace qrvn {

// Rewrites the chip registers fed by operator row `row` (kOp...) of operator
// 1..4 on the voices of the mask (limited to the active chips). False, nothing
// written, for the rows that act through key-on or the total levels
// (operator_enable, output_level, key_velocity_sensitivity, level_scaling,
// eg_bias_sensitivity).
bool WriteOperatorParameter(OpzChipBank& bank, uint32_t voiceMask, const VoiceParams& voice, int32_t op,
                            int32_t row);

// The EG-shift/reverb register of all four operators on the voices of the mask.
void WriteReverbRate(OpzChipBank& bank, uint32_t voiceMask, const VoiceParams& voice);

// The voice the oscilloscope follows: the most recent gated or pedal-held
// voice; without one, the remembered voice while it has played, else the most
// recent voice that has played; -1 for none.
int32_t ChooseScopeVoice(const VoiceSlot* slots, int32_t voiceCount, int32_t remembered);

// True when a sounding operator runs at ratio 0.5, so the voice sounds an
// octave below its key.
bool HasHalfRatioOperator(const VoiceParams& voice);

}  // namespace qrvn
