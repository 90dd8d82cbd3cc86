#pragma once
// TX81Z bulks built in memory for import tests: a 32-voice bank whose voices
// differ and carry the names a test chooses, and a lone Performance.
#include <algorithm>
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

// A 32-voice bank image laid out byte by byte as the unit sends it, every
// value legal and most at an edge of its range: slot k takes, for each value,
// its minimum, its maximum, its middle or a value between, in a pattern that
// differs from slot to slot and from value to value. The names hold blanks
// (leading and inner), punctuation and all ten characters.
inline std::array<uint8_t, kVmemBankSize> VariedVmemBankImage() {
  static const char* const kNames[] = {"AC Piano.8", " Lead  2", "~!#$%&'()*", "Bass-Synth", "a", "Z z Z z Z",
                                       "Strings+", "[Bell]{1}", "Org  <3>", "E.PIANO 1", "Sub/Drop", "Pad \\ \"9\""};
  std::array<uint8_t, kVmemBankSize> image{};
  for (int k = 0; k < kVmemVoiceCount; ++k) {
    uint8_t* v = image.data() + 128 * k;
    int salt = 0;
    // Minimum, maximum, middle or between, by slot and position.
    const auto pick = [&](int lo, int hi) {
      ++salt;
      switch ((k * 7 + salt * 3) % 5) {
        case 0: return lo;
        case 1: return hi;
        case 2: return (lo + hi) / 2;
        case 3: return hi - (k + salt) % (hi - lo + 1) / 2;
        default: return lo + (k + salt) % (hi - lo + 1);
      }
    };
    for (int b = 0; b < 4; ++b) {
      uint8_t* op = v + 10 * b;
      op[0] = static_cast<uint8_t>(pick(0, 31));  // attack rate
      op[1] = static_cast<uint8_t>(pick(0, 31));  // decay 1 rate
      op[2] = static_cast<uint8_t>(pick(0, 31));  // decay 2 rate
      op[3] = static_cast<uint8_t>(pick(1, 15));  // release rate
      op[4] = static_cast<uint8_t>(pick(0, 15));  // decay 1 level
      op[5] = static_cast<uint8_t>(pick(0, 99));  // level scaling
      op[6] = static_cast<uint8_t>(pick(0, 1) << 6 | pick(0, 7) << 3 | pick(0, 7));  // AM enable, EG bias, velocity
      op[7] = static_cast<uint8_t>(pick(0, 99));  // output level
      op[8] = static_cast<uint8_t>(pick(0, 63));  // coarse frequency
      op[9] = static_cast<uint8_t>(pick(0, 3) << 3 | pick(0, 6));  // rate scaling, detune
      v[73 + 2 * b] = static_cast<uint8_t>(pick(0, 3) << 4 | pick(0, 1) << 3 | pick(0, 7));  // EG shift, fixed, range
      v[74 + 2 * b] = static_cast<uint8_t>(pick(0, 7) << 4 | pick(0, 15));  // waveform, fine
    }
    v[40] = static_cast<uint8_t>(pick(0, 1) << 6 | pick(0, 7) << 3 | pick(0, 7));  // sync, feedback, algorithm
    for (int i = 41; i <= 44; ++i) v[i] = static_cast<uint8_t>(pick(0, 99));  // LFO speed, delay, PMD, AMD
    v[45] = static_cast<uint8_t>(pick(0, 7) << 4 | pick(0, 3) << 2 | pick(0, 3));  // PMS, AMS, LFO wave
    v[46] = static_cast<uint8_t>(pick(0, 48));  // transpose
    v[47] = static_cast<uint8_t>(pick(0, 12));  // pitch bend range
    v[48] = static_cast<uint8_t>(pick(0, 31));  // chorus, poly/mono, sustain, foot switch, portamento mode
    for (int i = 49; i <= 56; ++i) v[i] = static_cast<uint8_t>(pick(0, 99));  // portamento time .. breath EG bias
    const std::string name = kNames[k % 12] + std::string(k >= 12 ? std::to_string(k) : "");
    for (int i = 0; i < kHardwareNameLength; ++i) {
      v[57 + i] = static_cast<uint8_t>(static_cast<size_t>(i) < name.size() ? name[static_cast<size_t>(i)] : ' ');
    }
    const uint8_t pitchEg[] = {99, 99, 99, 50, 50, 50};
    std::copy(std::begin(pitchEg), std::end(pitchEg), v + 67);
    v[81] = static_cast<uint8_t>(pick(0, 7));   // reverb rate
    v[82] = static_cast<uint8_t>(pick(0, 99));  // foot pitch
    v[83] = static_cast<uint8_t>(pick(0, 99));  // foot amplitude
  }
  return image;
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
