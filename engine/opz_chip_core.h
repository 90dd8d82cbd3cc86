// OpzChipCore: one YM2414 (OPZ) FM chip, 8 channels x 4 operators, producing
// one stereo sample per generated sample at the chip rate (kOpzChipRate).
//
// Public API used by the chip wrapper (OpzChip):
//   - register access through the address latch (WriteAddress/WriteData) or
//     directly by index for the internal registers 0x100..0x18F (Write);
//   - KeyOnOff(channel, mask) is the only way to key operators;
//   - Generate(output, count) renders count samples as interleaved int32
//     pairs (left, right), each already DAC-rounded to the 16-bit range;
//   - SetLfoPhase() overrides the position of chip LFO 1 or 2;
//   - SetCapture()/CapturedOutput() expose the per-channel outputs of the
//     last generated sample (for per-channel panning outside the chip);
//     GenerateCaptured() gives them for every sample of a run.
//
// A chip is used by one thread at a time; nothing here locks or allocates
// after construction.
#pragma once

#include <cstdint>

#include "engine/opz_engine.h"
#include "engine/opz_tables.h"

namespace qrvn {

class OpzChipCore {
public:
  // The host interface must outlive the core; the engine stores itself into
  // host's engine reference. The address latch starts at 0.
  explicit OpzChipCore(opz::HostInterface& host);

  OpzChipCore(const OpzChipCore&) = delete;
  OpzChipCore& operator=(const OpzChipCore&) = delete;

  // Stores the 8-bit register address latch.
  void WriteAddress(uint8_t address) { mAddress = address; }

  // Writes data to the latched address (with the register redirections:
  // 0x17/0x19 bit 7 -> PM depth, 0x38+c bit 7 -> LFO 2 sensitivities, 0x40+o
  // bit 7 -> waveform/fine, 0xC0+o bit 5 -> EG shift/reverb). Address 0x1B
  // also hands data >> 6 to the host's external output; then the host's busy
  // callback receives 32 x clock prescale.
  void WriteData(uint8_t data);

  // Register write at a full index 0..0x18F with no latch and no callbacks
  // (internal registers 0x100.. are stored as given). Larger indices are
  // ignored.
  void Write(uint16_t index, uint8_t data) { mEngine.WriteRegister(index, data); }

  // Renders count samples into output[0 .. 2*count-1] as (left, right)
  // int32 pairs on the 16-bit scale (-32768..32767, DAC-rounded).
  void Generate(int32_t* output, uint32_t count) { mEngine.Generate(output, count); }

  // Generate, with capture on, also giving every sample's per-channel
  // outputs as CapturedOutput would after that sample: channel c of sample
  // i at channels[c * count + i] (8 x count values).
  void GenerateCaptured(int32_t* output, int32_t* channels, uint32_t count) {
    mEngine.GenerateCaptured(output, channels, count);
  }

  // Up to count samples of a chip with nothing audible left to compute,
  // advanced without output (they would all be 0); returns how many, 0
  // while anything sounds or is about to change.
  uint32_t SkipSilence(uint32_t count) { return mEngine.SkipSilence(count); }

  // Keys channel 0..7 (others ignored): mask bit k keys operator O(k+1)
  // (O1 = slot 0 ... O4 = slot 3; the voice's OP1 is O4). A non-zero mask
  // also restarts LFO 1/2 when their key sync bits (0x1B bits 4/5) are set.
  // A zero mask releases the channel before the next sample.
  void KeyOnOff(uint32_t channel, uint32_t mask) { mEngine.KeyOnOff(channel, mask); }

  // Power-on state: registers 0 except 0x30..0x37 = 0x01, LFOs, noise and
  // overrides cleared, capture off, every operator silent in release. The
  // address latch is kept.
  void Reset() { mEngine.Reset(); }
  bool AtRest() const { return mEngine.AtRest(); }
  void ReAnchorClocks() { mEngine.ReAnchorClocks(); }

  // LFO phase override: lfo 0 = LFO 1, 1 = LFO 2 (others ignored). While
  // enabled the LFO's AM and PM come from the given table positions 0..255
  // instead of the running counter.
  void SetLfoPhase(uint32_t lfo, bool enabled, uint8_t amPhase, uint8_t pmPhase);

  // Raw 32-bit counter of LFO 0/1 (position = bits 22..29).
  uint32_t LfoCounter(uint32_t lfo) const;

  // Per-channel capture: when on, every channel's rounded output (the value
  // before the left/right switches, -32768..32767) is stored for each sample
  // and channels are computed even with both output switches off.
  void SetCapture(bool on);
  int32_t CapturedOutput(uint32_t channel) const;  // 0 for channel > 7

  uint8_t Address() const { return mAddress; }
  opz::Engine& GetEngine() { return mEngine; }
  const opz::Engine& GetEngine() const { return mEngine; }

private:
  uint8_t mAddress = 0;
  opz::Engine mEngine;
};

}  // namespace qrvn
