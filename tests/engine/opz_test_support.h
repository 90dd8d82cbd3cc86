// Helpers shared by the OPZ chip core tests.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/opz_chip_core.h"

namespace qrvn::opz_test {

// A reset chip core with its own host interface.
struct TestChip {
  opz::HostInterface host;
  OpzChipCore core{host};

  TestChip() { core.Reset(); }

  void Reg(uint8_t address, uint8_t data) {
    core.WriteAddress(address);
    core.WriteData(data);
  }

  const opz::Operator& Op(uint32_t n) const { return core.GetEngine().GetOperator(n); }
  opz::Registers& Regs() { return core.GetEngine().GetRegisters(); }

  // Renders count samples and returns them as interleaved (left, right).
  std::vector<int32_t> Render(uint32_t count) {
    std::vector<int32_t> out(2 * count);
    core.Generate(out.data(), count);
    return out;
  }

  void Step() {
    int32_t frame[2];
    core.Generate(frame, 1);
  }

  // Operator offset of slot s on channel c.
  static uint32_t Off(uint32_t slot, uint32_t c) { return slot * 8 + c; }

  // Puts operator (slot, c) at full level with an instant attack, a held
  // sustain at level 0, the given release rate, sine waveform, multiple 1.
  void FullLevelOperator(uint32_t slot, uint32_t c, uint8_t releaseRate = 15) {
    const uint8_t o = static_cast<uint8_t>(Off(slot, c));
    Reg(0x40 + o, 0x01);                         // multiple 1, no detune
    Reg(0x60 + o, 0x00);                         // total level 0
    Reg(0x80 + o, 0x1F);                         // attack rate 31
    Reg(0xA0 + o, 0x00);                         // decay rate 0
    Reg(0xC0 + o, 0x00);                         // sustain rate 0
    Reg(0xE0 + o, releaseRate & 15);             // sustain level 0
  }

  // Makes operator (slot, c) silent (total level 127).
  void SilentOperator(uint32_t slot, uint32_t c) {
    const uint8_t o = static_cast<uint8_t>(Off(slot, c));
    Reg(0x60 + o, 0x7F);
    Reg(0x80 + o, 0x1F);
  }
};

}  // namespace qrvn::opz_test
