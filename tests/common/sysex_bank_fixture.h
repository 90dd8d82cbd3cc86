#pragma once
// TX81Z bulks built in memory for import tests: a 32-voice bank whose voices
// differ and carry the names a test chooses, and a lone Performance.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tx81z/performance_formats.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"

namespace qrvn::testing {

// Voice k has its algorithm and feedback moved so every slot differs.
inline std::array<VoiceParams, kVmemVoiceCount> BankVoices() {
  std::array<VoiceParams, kVmemVoiceCount> voices{};
  for (int32_t k = 0; k < kVmemVoiceCount; ++k) {
    voices[static_cast<size_t>(k)] = kInitVoiceParams;
    voices[static_cast<size_t>(k)][76] = k % 8;         // algorithm
    voices[static_cast<size_t>(k)][77] = (k / 8) % 8;   // feedback
  }
  return voices;
}

inline HardwareName NameOf(const std::string& text) {
  HardwareName name = kBlankHardwareName;
  for (size_t i = 0; i < text.size() && i < name.size(); ++i) name[i] = text[i];
  return name;
}

// "BANK 01".."BANK 32" unless names says otherwise for the first slots.
inline std::vector<uint8_t> VmemBankBulk(const std::vector<std::string>& names = {}) {
  const auto voices = BankVoices();
  std::array<HardwareName, kVmemVoiceCount> hw{};
  for (int32_t k = 0; k < kVmemVoiceCount; ++k) {
    const std::string fallback = "BANK " + std::string(k < 9 ? "0" : "") + std::to_string(k + 1);
    hw[static_cast<size_t>(k)] = NameOf(static_cast<size_t>(k) < names.size() ? names[static_cast<size_t>(k)] : fallback);
  }
  std::array<uint8_t, kVmemBankSize> image{};
  EncodeVmemBank(voices.data(), hw.data(), image.data());
  return BuildVmemBulk(0, image.data());
}

// A Performance named "IMPORT PF " whose part 1 plays I02 and part 2 the
// preset voice 40, with 4 notes each.
inline std::vector<uint8_t> PcedBulk() {
  PcedData pced;
  pced.parts[0].maxNotes = 4;
  pced.parts[0].voiceNumber = 1;
  pced.parts[1].maxNotes = 4;
  pced.parts[1].voiceNumber = 40;
  pced.name = NameOf("IMPORT PF");
  std::array<uint8_t, kPcedSize> block{};
  EncodePced(pced, block.data());
  return BuildPcedBulk(0, block.data());
}

}  // namespace qrvn::testing
