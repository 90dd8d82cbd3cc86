/*
 * Thin layer over the engine: data writes go through the latched address and then notify the host,
 * while LFO and capture calls work on the engine's registers.
 */
#include "engine/opz_chip_core.h"

namespace qrvn {

OpzChipCore::OpzChipCore(opz::HostInterface& host) : mEngine(host) {}

// The latch doesn't advance, so repeated writes hit the same register; a prescale of 2 reports 64
// busy clocks.
void OpzChipCore::WriteData(uint8_t data) {
  mEngine.WriteRegister(mAddress, data);
  opz::HostInterface& host = mEngine.Host();
  if (mAddress == 0x1B) host.ExternalWrite(static_cast<uint8_t>(data >> 6));
  host.SetBusyEnd(32u * mEngine.ClockPrescale());
}

void OpzChipCore::SetLfoPhase(uint32_t lfo, bool enabled, uint8_t amPhase, uint8_t pmPhase) {
  mEngine.SetLfoOverride(lfo, enabled, amPhase, pmPhase);
}

uint32_t OpzChipCore::LfoCounter(uint32_t lfo) const {
  return lfo > 1 ? 0 : mEngine.GetRegisters().mLfoCounter[lfo];
}

// Sets only the flag; values already captured are not cleared here.
void OpzChipCore::SetCapture(bool on) { mEngine.GetRegisters().mCapture = on ? 1 : 0; }

int32_t OpzChipCore::CapturedOutput(uint32_t channel) const {
  return channel > 7 ? 0 : mEngine.GetRegisters().mCaptured[channel];
}

}  // namespace qrvn
