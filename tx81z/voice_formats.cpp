/*
 * Converts a voice between its parameter list, the unpacked VCED and ACED blocks, and the packed
 * 128-byte VMEM form, and prepares the ten-character names that go with it. Parameter descriptors
 * give the block, address and range of each stored value. VMEM conversion goes through VCED and
 * ACED in both directions, so clamping happens in one place and the VMEM code only moves bits.
 * Decoders work on local copies and write the caller's voice or bank once the input has been
 * accepted. A bank is 32 such voices plus the image they came from, guarded by its valid flag.
 */
#include "tx81z/voice_formats.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qrvn {

namespace {

// The unit stores its operator blocks in the order OP4, OP2, OP3, OP1.
constexpr int32_t OperatorBlock(int32_t op) {
  switch (op) {
    case 4: return 0;
    case 2: return 1;
    case 3: return 2;
    // OP1 lands here, and so does any number outside 1..4.
    default: return 3;
  }
}

// Four blocks of each size come before the common values, which therefore start at VCED 52, ACED
// 20 and VMEM 40.
constexpr int32_t kVcedOperatorBlockSize = 13;
constexpr int32_t kAcedOperatorBlockSize = 5;
constexpr int32_t kVmemOperatorBlockSize = 10;
constexpr uint8_t kPitchEgBytes[6] = {99, 99, 99, 50, 50, 50};

// Byte position of voice parameter index inside its block, or -1 when not stored.
int32_t StoredAddress(int32_t index, const VoiceParamDescriptor& d) {
  if (d.storage == VoiceParamStorage::None || d.address < 0) return -1;
  // Common parameters are stored once, so their address is already the position in the block.
  if (index >= kVoiceCommonParamBase) return d.address;
  // Operator parameters are listed operator by operator; dividing by the row count gives 0 for
  // OP1, hence the + 1.
  const int32_t block = OperatorBlock(index / kVoiceOperatorRowCount + 1);
  const int32_t blockSize =
      d.storage == VoiceParamStorage::Vced ? kVcedOperatorBlockSize : kAcedOperatorBlockSize;
  // Output level has offset 10 in its VCED block: for OP4 it stays 10, for OP2 it is 10 + 13 = 23,
  // for OP1 10 + 13 x 3 = 49.
  return d.address + blockSize * block;
}

}  // namespace

int32_t OperatorParamAddress(int32_t op, int32_t row) {
  if (row < 0 || row >= kVoiceOperatorRowCount) return -1;
  const VoiceParamDescriptor& d = kVoiceOperatorParams[static_cast<std::size_t>(row)];
  if (d.storage == VoiceParamStorage::None || d.address < 0) return -1;
  const int32_t blockSize =
      d.storage == VoiceParamStorage::Vced ? kVcedOperatorBlockSize : kAcedOperatorBlockSize;
  // The row is checked but op is not: a number outside 1..4 yields the address for OP1.
  return d.address + blockSize * OperatorBlock(op);
}

int32_t OperatorEnableMask(const VoiceParams& voice) {
  int32_t mask = 0;
  for (int32_t op = 1; op <= kVoiceOperatorCount; ++op) {
    // OP1 takes bit 3 and OP4 bit 0, so OP1 and OP3 alone give 8 + 2 = 0x0A.
    if (voice.Op(op, kOpOperatorEnable) != 0) mask |= 1 << (3 - (op - 1));
  }
  return mask;
}

void EncodeVcedAced(const VoiceParams& voice, const char* name, uint8_t* vcedOut, uint8_t* acedOut) {
  // Both outputs must have room for their full block; clearing them first gives positions without
  // a parameter a defined 0.
  std::memset(vcedOut, 0, kVcedSize);
  std::memset(acedOut, 0, kAcedSize);
  for (int32_t i = 0; i < kVoiceParamCount; ++i) {
    const VoiceParamDescriptor& d = VoiceParamDescriptorOf(i);
    const int32_t address = StoredAddress(i, d);
    if (address < 0) continue;
    // Clamping keeps an out-of-range value from producing a byte of 0x80 or
    // more, which would break the SysEx message it travels in.
    const int32_t value = std::clamp<int32_t>(voice[i], d.minimum, d.maximum);
    uint8_t* block = d.storage == VoiceParamStorage::Vced ? vcedOut : acedOut;
    block[address] = static_cast<uint8_t>(value & 0x7F);
  }
  for (int32_t k = 0; k < kHardwareNameLength; ++k) {
    // A given name is read for its full ten characters, with no stop at a terminator, so shorter
    // text has to be padded beforehand.
    const uint8_t c = name != nullptr ? static_cast<uint8_t>(name[k]) : uint8_t{' '};
    vcedOut[kVcedNameAddress + k] = c & 0x7F;
  }
  std::memcpy(vcedOut + kVcedPitchEgAddress, kPitchEgBytes, sizeof kPitchEgBytes);
}

bool DecodeVcedAced(const uint8_t* vced, const uint8_t* aced, VoiceParams& out, int32_t* clampCount) {
  if (vced == nullptr) return false;
  // Starting from the INIT voice gives a value to whatever the blocks do not supply, including all
  // ACED parameters when aced is null.
  VoiceParams result = kInitVoiceParams;
  for (int32_t i = 0; i < kVoiceParamCount; ++i) {
    const VoiceParamDescriptor& d = VoiceParamDescriptorOf(i);
    const int32_t address = StoredAddress(i, d);
    if (address < 0) continue;  // on/off rows keep the INIT value (on)
    int32_t value = 0;
    if (d.storage == VoiceParamStorage::Vced) {
      value = vced[address];
    } else {
      if (aced == nullptr) continue;
      value = aced[address];
    }
    if (value < d.minimum || value > d.maximum) {
      value = std::clamp<int32_t>(value, d.minimum, d.maximum);
      // Adds to the caller's counter without clearing it; one parameter counts once, however far
      // it is out of range.
      if (clampCount != nullptr) ++*clampCount;
    }
    result[i] = value;
  }
  out = result;
  return true;
}

void EncodeVmemVoice(const VoiceParams& voice, const char* name, uint8_t* out) {
  uint8_t vced[kVcedSize];
  uint8_t aced[kAcedSize];
  // Going through the encoder first means that the packing below starts from clamped values.
  EncodeVcedAced(voice, name, vced, aced);
  std::memset(out, 0, kVmemVoiceSize);
  for (int32_t b = 0; b < kVoiceOperatorCount; ++b) {
    // The three formats keep their operator blocks in the same order, so block b maps to block b
    // and no operator number is needed.
    const uint8_t* v = vced + kVcedOperatorBlockSize * b;
    const uint8_t* a = aced + kAcedOperatorBlockSize * b;
    uint8_t* o = out + kVmemOperatorBlockSize * b;
    o[0] = v[0];  // attack rate
    o[1] = v[1];  // decay 1 rate
    o[2] = v[2];  // decay 2 rate
    o[3] = v[3];  // release rate
    o[4] = v[4];  // decay 1 level
    o[5] = v[5];  // level scaling
    // One bit, three bits, three bits: v[8] = 1, v[7] = 2, v[9] = 3 pack to 64 + 16 + 3 = 83.
    // DecodeVmemVoice must use the same shifts.
    o[6] = static_cast<uint8_t>(((v[8] & 1) << 6) | ((v[7] & 7) << 3) | (v[9] & 7));
    o[7] = v[10];  // output level
    o[8] = v[11];  // coarse frequency
    o[9] = static_cast<uint8_t>(((v[6] & 3) << 3) | (v[12] & 7));
    // The ACED part of the operators lies apart from their ten-byte blocks, as four pairs in bytes
    // 73..80.
    out[73 + 2 * b] = static_cast<uint8_t>(((a[4] & 3) << 4) | ((a[0] & 1) << 3) | (a[1] & 7));
    out[74 + 2 * b] = static_cast<uint8_t>(((a[3] & 7) << 4) | (a[2] & 15));
  }
  out[40] = static_cast<uint8_t>(((vced[58] & 1) << 6) | ((vced[53] & 7) << 3) | (vced[52] & 7));
  out[41] = vced[54];
  out[42] = vced[55];
  out[43] = vced[56];
  out[44] = vced[57];
  out[45] = static_cast<uint8_t>(((vced[60] & 7) << 4) | ((vced[61] & 3) << 2) | (vced[59] & 3));
  out[46] = vced[62];
  out[47] = vced[64];
  // Five on/off values share this byte, one bit each, in an order that does not follow their VCED
  // addresses.
  out[48] = static_cast<uint8_t>(((vced[70] & 1) << 4) | ((vced[63] & 1) << 3) | ((vced[68] & 1) << 2) |
                                 ((vced[69] & 1) << 1) | (vced[65] & 1));
  out[49] = vced[66];
  out[50] = vced[67];
  std::memcpy(out + 51, vced + 71, 6);   // mod wheel, breath
  std::memcpy(out + 57, vced + 77, 10);  // name
  std::memcpy(out + 67, vced + 87, 6);   // pitch EG
  // The last bytes in use are 81..83; the rest of the 128 stay 0 from the memset.
  out[81] = aced[20];
  out[82] = aced[21];
  out[83] = aced[22];
  for (int32_t k = 0; k < kVmemVoiceSize; ++k) out[k] &= 0x7F;
}

bool DecodeVmemVoice(const uint8_t* bytes, std::size_t size, VoiceParams& out, int32_t* clampCount) {
  // Cleared before the input checks, so the counter reads 0 after a refusal as well.
  if (clampCount != nullptr) *clampCount = 0;
  if (bytes == nullptr || size != static_cast<std::size_t>(kVmemVoiceSize)) return false;
  for (int32_t k = 0; k < kVmemVoiceSize; ++k) {
    // A set top bit cannot occur in SysEx data, so the whole voice is refused rather than masked.
    if (bytes[k] & 0x80) return false;
  }
  // Zeroed because VMEM does not fill every VCED and ACED position.
  uint8_t vced[kVcedSize] = {};
  uint8_t aced[kAcedSize] = {};
  for (int32_t b = 0; b < kVoiceOperatorCount; ++b) {
    const uint8_t* o = bytes + kVmemOperatorBlockSize * b;
    uint8_t* v = vced + kVcedOperatorBlockSize * b;
    uint8_t* a = aced + kAcedOperatorBlockSize * b;
    v[0] = o[0];
    v[1] = o[1];
    v[2] = o[2];
    v[3] = o[3];
    v[4] = o[4];
    v[5] = o[5];
    // From here on each shift and mask undoes the one in EncodeVmemVoice; a change to one side
    // needs the same change in the other.
    v[8] = (o[6] >> 6) & 1;
    v[7] = (o[6] >> 3) & 7;
    v[9] = o[6] & 7;
    v[10] = o[7];
    v[11] = o[8];
    v[6] = (o[9] >> 3) & 3;
    v[12] = o[9] & 7;
    const uint8_t p0 = bytes[73 + 2 * b];
    const uint8_t p1 = bytes[74 + 2 * b];
    a[4] = (p0 >> 4) & 3;
    a[0] = (p0 >> 3) & 1;
    a[1] = p0 & 7;
    a[3] = (p1 >> 4) & 7;
    a[2] = p1 & 15;
  }
  vced[58] = (bytes[40] >> 6) & 1;
  vced[53] = (bytes[40] >> 3) & 7;
  vced[52] = bytes[40] & 7;
  vced[54] = bytes[41];
  vced[55] = bytes[42];
  vced[56] = bytes[43];
  vced[57] = bytes[44];
  vced[60] = (bytes[45] >> 4) & 7;
  vced[61] = (bytes[45] >> 2) & 3;
  vced[59] = bytes[45] & 3;
  vced[62] = bytes[46];
  vced[64] = bytes[47];
  vced[70] = (bytes[48] >> 4) & 1;
  vced[63] = (bytes[48] >> 3) & 1;
  vced[68] = (bytes[48] >> 2) & 1;
  vced[69] = (bytes[48] >> 1) & 1;
  vced[65] = bytes[48] & 1;
  vced[66] = bytes[49];
  vced[67] = bytes[50];
  std::memcpy(vced + 71, bytes + 51, 6);
  std::memcpy(vced + 77, bytes + 57, 10);
  std::memcpy(vced + 87, bytes + 67, 6);
  aced[20] = bytes[81];
  aced[21] = bytes[82];
  aced[22] = bytes[83];
  // A packed field can hold more than its parameter allows, so the range check is still needed
  // after unpacking.
  return DecodeVcedAced(vced, aced, out, clampCount);
}

void EncodeVmemBank(const VoiceParams* voices, const HardwareName* names, uint8_t* out) {
  for (int32_t slot = 0; slot < kVmemVoiceCount; ++slot) {
    // Without names each voice gets a blank one; voices, and names when given, must have 32
    // elements.
    EncodeVmemVoice(voices[slot], names != nullptr ? names[slot].data() : nullptr,
                    out + kVmemVoiceSize * slot);
  }
}

bool DecodeVmemBank(VmemBank& out, const uint8_t* bytes, std::size_t size, int32_t* clampSum) {
  if (clampSum != nullptr) *clampSum = 0;
  if (bytes == nullptr || size != static_cast<std::size_t>(kVmemBankSize)) return false;
  // Voices are collected here first, so a bad voice in slot 31 still leaves the caller's bank as
  // it was.
  std::array<VoiceParams, kVmemVoiceCount> voices;
  int32_t sum = 0;
  for (int32_t slot = 0; slot < kVmemVoiceCount; ++slot) {
    int32_t count = 0;
    if (!DecodeVmemVoice(bytes + kVmemVoiceSize * slot, kVmemVoiceSize,
                         voices[static_cast<std::size_t>(slot)], &count)) {
      return false;
    }
    sum += count;
  }
  // The image keeps the received bytes, while the voices may have been clamped, so encoding them
  // again need not give the same image.
  std::memcpy(out.image.data(), bytes, kVmemBankSize);
  out.voices = voices;
  out.valid = true;
  if (clampSum != nullptr) *clampSum = sum;
  return true;
}

void InitVmemBank(VmemBank& bank) {
  bank.image.fill(0);
  bank.voices.fill(kInitVoiceParams);
  // The voices are usable INIT values, yet GetVmemVoice returns null until a decode sets the flag.
  bank.valid = false;
}

const VoiceParams* GetVmemVoice(const VmemBank& bank, int32_t slot) {
  if (!bank.valid || slot < 0 || slot >= kVmemVoiceCount) return nullptr;
  // Points into the bank, so it follows later changes to the bank and must not outlive it.
  return &bank.voices[static_cast<std::size_t>(slot)];
}

namespace {
// The printable ASCII characters of text, without leading and trailing blanks.
std::string PrintableTrimmed(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Other characters are removed, not replaced, so the text closes up around them; a UTF-8
    // letter outside ASCII disappears with all its bytes.
    if (u >= 0x20 && u <= 0x7E) s.push_back(c);
  }
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

// s left aligned in ten blanks, cut after ten characters.
HardwareName PaddedName(const std::string& s, const HardwareName& fallback) {
  // Text with nothing printable in it ends up here too, since trimming has left it empty.
  if (s.empty()) return fallback;
  HardwareName name = kBlankHardwareName;
  std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(s.size(), name.size())),
            name.begin());
  return name;
}
}  // namespace

std::string SanitizeHardwareName(std::string_view text) {
  std::string s = PrintableTrimmed(text);
  // Blanks are given up before letters, starting from the last one and only until the text fits:
  // "My E Piano 1" (12) becomes "My E Piano1" and then "My EPiano1" (10).
  while (s.size() > static_cast<std::size_t>(kHardwareNameLength)) {
    const std::size_t space = s.rfind(' ');
    if (space == std::string::npos) break;
    s.erase(space, 1);
  }
  if (s.size() > static_cast<std::size_t>(kHardwareNameLength)) s.resize(kHardwareNameLength);
  return s;
}

HardwareName ToHardwareName(std::string_view text, const HardwareName& fallback) {
  return PaddedName(SanitizeHardwareName(text), fallback);
}

HardwareName CutToHardwareName(std::string_view text, const HardwareName& fallback) {
  // Skips the squeezing of blanks: "My E Piano 1" is simply cut to "My E Piano".
  return PaddedName(PrintableTrimmed(text), fallback);
}

std::string HardwareNameToString(const uint8_t* bytes, int32_t length) {
  std::string s;
  if (bytes == nullptr || length <= 0) return s;
  s.reserve(static_cast<std::size_t>(length));
  for (int32_t k = 0; k < length; ++k) {
    const uint8_t c = bytes[k];
    // An unprintable byte becomes a blank so that the characters after it keep their positions;
    // leading blanks stay and trailing ones are cut below.
    s.push_back(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : ' ');
  }
  const std::size_t last = s.find_last_not_of(' ');
  s.resize(last == std::string::npos ? 0 : last + 1);
  return s;
}

std::string HardwareNameToString(const char* bytes, int32_t length) {
  return HardwareNameToString(reinterpret_cast<const uint8_t*>(bytes), length);
}

std::string SlotLabel(int32_t slot) {
  char buf[24];
  // Slot 0 gives I01 and slot 31 gives I32. Widening before the + 1 avoids an overflow at the
  // largest int32_t.
  std::snprintf(buf, sizeof buf, "I%02lld", static_cast<long long>(slot) + 1);
  return buf;
}

std::string_view ToStringView(const char* text) {
  // Building a string_view from a null pointer is undefined, hence the test; the view does not own
  // the text, which must outlive it.
  return text != nullptr ? std::string_view(text) : std::string_view();
}

}  // namespace qrvn
