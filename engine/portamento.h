#pragma once

// One control tick of portamento: the pitch moves toward its target by a step
// that grows with the distance and shrinks with the portamento time. Shared by
// both engines; pure arithmetic.

#include <cstdint>

namespace qrvn {

// Portamento step per control tick (256ths of a semitone) by portamento time 0..99.
extern const uint8_t kPortamentoTable[100];

// The pitch (semitones) after one tick of gliding from current to target with
// portamento time 0..99 (limited); time 0 lands on the target.
double PortamentoGlide(double current, double target, int32_t time);

}  // namespace qrvn
