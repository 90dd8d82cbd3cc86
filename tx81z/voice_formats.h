#pragma once

// The packed forms in which the TX81Z exchanges voices (93-byte VCED, 23-byte
// ACED, 128-byte VMEM voice and the 4096-byte 32-voice bank image) and the
// helpers for the unit's 10-character names. Pure functions on caller-owned
// memory; only the name helpers allocate (they build texts).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tx81z/voice_params.h"

namespace qrvn {

inline constexpr int32_t kVcedSize = 93;
inline constexpr int32_t kAcedSize = 23;
inline constexpr int32_t kVmemVoiceSize = 128;
inline constexpr int32_t kVmemVoiceCount = 32;
inline constexpr int32_t kVmemBankSize = kVmemVoiceSize * kVmemVoiceCount;  // 4096
inline constexpr int32_t kHardwareNameLength = 10;
inline constexpr int32_t kVcedNameAddress = 77;
// The name's place in a voice of a VMEM bank (32 x kVmemVoiceSize bytes).
inline constexpr int32_t kVmemVoiceNameOffset = 57;
inline constexpr int32_t kVcedPitchEgAddress = 87;

// A TX81Z voice or Performance name: 10 bytes, space padded, no terminator.
using HardwareName = std::array<char, kHardwareNameLength>;
inline constexpr HardwareName kBlankHardwareName = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// 32 voices as last received or built: the raw image and the voices decoded
// from it. When valid is false the image and the voices mean nothing.
struct VmemBank {
  std::array<uint8_t, kVmemBankSize> image{};
  std::array<VoiceParams, kVmemVoiceCount> voices = MakeInitVoices();
  bool valid = false;

 private:
  static constexpr std::array<VoiceParams, kVmemVoiceCount> MakeInitVoices() {
    std::array<VoiceParams, kVmemVoiceCount> v{};
    for (auto& voice : v) voice = kInitVoiceParams;
    return v;
  }
};

// VCED address (VCED row), ACED address (ACED row) or -1 (on/off row, or a row
// outside 0..18) of an operator row. Operator 4 is block 0, 2 block 1, 3 block 2,
// any other value block 3.
int32_t OperatorParamAddress(int32_t op, int32_t row);

// Operator on/off mask 0..15: OP1 bit 3, OP2 bit 2, OP3 bit 1, OP4 bit 0.
int32_t OperatorEnableMask(const VoiceParams& voice);

// Clears both blocks and writes every stored value at its address, the name
// (each byte masked to 7 bits) at VCED 77..86 and the fixed pitch EG bytes at
// 87..92. Values are clamped into their row's range so that every byte stays a
// valid 7-bit SysEx data byte. name may be null (ten spaces).
void EncodeVcedAced(const VoiceParams& voice, const char* name, uint8_t* vcedOut, uint8_t* acedOut);
inline void EncodeVcedAced(const VoiceParams& voice, const HardwareName& name, uint8_t* vcedOut,
                           uint8_t* acedOut) {
  EncodeVcedAced(voice, name.data(), vcedOut, acedOut);
}

// Decodes a VCED block and, when aced is not null, an ACED block. Values outside
// their row's range are clamped and counted in *clampCount (incremented, when not
// null). Rows of a missing ACED keep the INIT defaults. out is written only at the
// end; a null vced leaves it untouched and returns false.
bool DecodeVcedAced(const uint8_t* vced, const uint8_t* aced, VoiceParams& out,
                    int32_t* clampCount = nullptr);

// Packs a voice into the 128-byte VMEM form; bytes 84..127 are 0.
void EncodeVmemVoice(const VoiceParams& voice, const char* name, uint8_t* out);
inline void EncodeVmemVoice(const VoiceParams& voice, const HardwareName& name, uint8_t* out) {
  EncodeVmemVoice(voice, name.data(), out);
}

// Unpacks a 128-byte VMEM voice. Refuses (false, out untouched) missing bytes, a
// size other than 128 or any byte with bit 7 set. *clampCount is set to 0 first.
bool DecodeVmemVoice(const uint8_t* bytes, std::size_t size, VoiceParams& out,
                     int32_t* clampCount = nullptr);

// The 4096-byte bank image of 32 voices, slot 0 first. names may be null (ten
// spaces for every slot).
void EncodeVmemBank(const VoiceParams* voices, const HardwareName* names, uint8_t* out);

// Decodes a whole bank. Refuses (false, out untouched) missing bytes, a size
// other than 4096 or any voice that DecodeVmemVoice refuses. On success stores
// the image, the voices and valid = true and reports the sum of the clamp counts
// (*clampSum is set to 0 first).
bool DecodeVmemBank(VmemBank& out, const uint8_t* bytes, std::size_t size, int32_t* clampSum = nullptr);

// Image all zero, 32 INIT voices, valid false.
void InitVmemBank(VmemBank& bank);

// The voice of slot 0..31 when the bank is valid, else null.
const VoiceParams* GetVmemVoice(const VmemBank& bank, int32_t slot);

// Keeps printable ASCII, trims, drops inner spaces from the end while longer than
// 10 characters, then cuts to 10.
std::string SanitizeHardwareName(std::string_view text);

// The sanitized text left aligned in ten spaces, or the fallback when nothing is left.
HardwareName ToHardwareName(std::string_view text, const HardwareName& fallback);

// The Performance name a file name gives: printable ASCII only, trimmed, the
// inner blanks kept and cut after 10 characters ("EP Layer Bright" gives
// "EP Layer B"), padded with blanks; the fallback when nothing is left.
HardwareName CutToHardwareName(std::string_view text, const HardwareName& fallback);

// Non-printable bytes become spaces; trailing spaces are removed, leading ones stay.
std::string HardwareNameToString(const uint8_t* bytes, int32_t length);
std::string HardwareNameToString(const char* bytes, int32_t length);
inline std::string HardwareNameToString(const HardwareName& name) {
  return HardwareNameToString(name.data(), kHardwareNameLength);
}

// "I01".."I32" for slots 0..31.
std::string SlotLabel(int32_t slot);

// View of a zero-terminated text (empty for null).
std::string_view ToStringView(const char* text);

}  // namespace qrvn
