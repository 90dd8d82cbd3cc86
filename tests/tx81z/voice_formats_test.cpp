/*
 * Tests how a voice, held as one flat array of values, is converted to and from its stored forms:
 * the VCED and ACED pair, the packed 128-byte VMEM voice and the bank of 32 such voices. A
 * descriptor per value gives its limits, and encoders and decoders both hold values to them.
 * Decoders count what they had to clamp, but refuse a VMEM block that has the wrong size or a byte
 * with its top bit set, and then leave the output alone. Hardware names are ten characters padded
 * with blanks, and have their own cleaning rules.
 */
#include "tx81z/voice_formats.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace qrvn {
namespace {

VoiceParams AllMaximum() {
  VoiceParams v;
  for (int32_t i = 0; i < kVoiceParamCount; ++i) v[i] = VoiceParamDescriptorOf(i).maximum;
  return v;
}

// A voice whose values differ from field to field, so swapped fields show up.
VoiceParams Scrambled(int32_t seed) {
  VoiceParams v;
  for (int32_t i = 0; i < kVoiceParamCount; ++i) {
    const VoiceParamDescriptor& d = VoiceParamDescriptorOf(i);
    // Counting both limits in the span lets the remainder reach the minimum and the maximum but
    // never go past them. Release rate of operator 1 is index 13 with limits 1..15: for seed 0, 94
    // % 15 = 4, so it becomes 5.
    const int32_t span = d.maximum - d.minimum + 1;
    v[i] = d.minimum + (i * 7 + seed * 13 + 3) % span;
  }
  return v;
}

HardwareName Name(const char* text) { return ToHardwareName(text, kBlankHardwareName); }

TEST(VoiceParams, InitVoiceHoldsTheDefaults) {
  VoiceParams v;
  // No default is negative, so a value that InitVoiceParams fails to write stays at -7 and also
  // spoils the count of non-zero values below.
  v.values.fill(-7);
  InitVoiceParams(v);
  for (int32_t op = 1; op <= 4; ++op) {
    EXPECT_EQ(v.Op(op, kOpOperatorEnable), 1);
    EXPECT_EQ(v.Op(op, kOpFrequency), 4);
    EXPECT_EQ(v.Op(op, kOpDetune), 3);
    EXPECT_EQ(v.Op(op, kOpAttackRate), 31);
    EXPECT_EQ(v.Op(op, kOpReleaseRate), 15);
    EXPECT_EQ(v.Op(op, kOpOutputLevel), op == 1 ? 99 : 0);
  }
  EXPECT_EQ(v[kVpBreathPitchBias], 50);
  EXPECT_EQ(v[kVpPitchBendRange], 2);
  EXPECT_EQ(v[kVpTranspose], 24);
  EXPECT_EQ(v[kVpFootVolume], 99);
  int32_t nonZero = 0;
  for (int32_t x : v.values) nonZero += x != 0;
  EXPECT_EQ(nonZero, 4 * 5 + 1 + 4);  // on, coarse, detune, AR, RR per op; OP1 output; 4 common
  EXPECT_EQ(GetVoiceParam(v, 7), 99);
  // Indices outside the array read as 0 instead of failing.
  EXPECT_EQ(GetVoiceParam(v, 104), 0);
  EXPECT_EQ(GetVoiceParam(v, -1), 0);
}

TEST(VoiceParams, DescriptorTablesCoverEveryStoredByteOnce) {
  EXPECT_EQ(kVoiceOperatorParams[kOpReleaseRate].minimum, 1);
  EXPECT_EQ(kVoiceOperatorParams[kOpDetune].displayOffset, -3);
  // Every VCED byte 0..76 and every ACED byte 0..22 belongs to exactly one value.
  std::multiset<int32_t> vced, aced;
  for (int32_t op = 1; op <= 4; ++op) {
    for (int32_t row = 0; row < kVoiceOperatorRowCount; ++row) {
      const auto& d = kVoiceOperatorParams[static_cast<std::size_t>(row)];
      const int32_t a = OperatorParamAddress(op, row);
      if (d.storage == VoiceParamStorage::Vced) vced.insert(a);
      if (d.storage == VoiceParamStorage::Aced) aced.insert(a);
      if (d.storage == VoiceParamStorage::None) {
        EXPECT_EQ(a, -1);
      }
    }
  }
  for (const auto& d : kVoiceCommonParams) {
    if (d.storage == VoiceParamStorage::Vced) vced.insert(d.address);
    if (d.storage == VoiceParamStorage::Aced) aced.insert(d.address);
  }
  // Multisets keep duplicates, which a plain set would hide. The exact size together with one hit
  // for each address rules out gaps, overlaps and stray addresses. VCED has 4 x 13 operator bytes
  // and 25 common ones, which makes 77; ACED has 4 x 5 and 3, which makes 23.
  ASSERT_EQ(vced.size(), 77u);
  ASSERT_EQ(aced.size(), 23u);
  for (int32_t k = 0; k < 77; ++k) EXPECT_EQ(vced.count(k), 1u) << "VCED byte " << k;
  for (int32_t k = 0; k < 23; ++k) EXPECT_EQ(aced.count(k), 1u) << "ACED byte " << k;
}

TEST(VoiceParams, OperatorAddressesAndEnableMask) {
  struct Case { int32_t op, row, address; };
  // Operator blocks are stored in the order 4, 2, 3, 1, not by number. VCED blocks are 13 bytes
  // long, so operator 1 starts at 39 and its detune is 39 + 12 = 51. ACED blocks are 5 bytes long,
  // so its EG shift is 15 + 4 = 19. Operator 9 gets operator 1's address 49, while a bad row or
  // the on/off switch, which has no stored byte, gives -1.
  const Case cases[] = {
      {4, kOpAttackRate, 0},  {2, kOpAttackRate, 13}, {3, kOpAttackRate, 26}, {1, kOpAttackRate, 39},
      {1, kOpDetune, 51},     {4, kOpWaveform, 3},    {1, kOpEgShift, 19},    {2, kOpFixedFrequency, 5},
      {9, kOpOutputLevel, 49}, {1, kOpOperatorEnable, -1}, {1, 19, -1},        {1, -1, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(OperatorParamAddress(c.op, c.row), c.address) << c.op << "/" << c.row;

  VoiceParams v = kInitVoiceParams;
  EXPECT_EQ(OperatorEnableMask(v), 15);
  for (int32_t op = 2; op <= 4; ++op) v.Op(op, kOpOperatorEnable) = 0;
  // Operator 1 is the highest bit, not the lowest, so on its own it gives 8.
  EXPECT_EQ(OperatorEnableMask(v), 8);
  v = kInitVoiceParams;
  v.Op(1, kOpOperatorEnable) = 0;
  v.Op(3, kOpOperatorEnable) = 0;
  // Operators 2 and 4 stay on and hold bits 2 and 0 between them: 4 + 1 = 5.
  EXPECT_EQ(OperatorEnableMask(v), 0b0101);
}

TEST(VoiceFormats, InitVoiceAsVcedAndAced) {
  uint8_t vced[kVcedSize];
  uint8_t aced[kAcedSize];
  // The ACED bytes should all come out as 0, so the buffer starts with another value to reveal
  // bytes that were never written.
  std::memset(aced, 0x55, sizeof aced);
  EncodeVcedAced(kInitVoiceParams, Name(kInitVoiceName), vced, aced);
  const std::array<uint8_t, 13> carrierless = {31, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 4, 3};
  const std::array<uint8_t, 13> op1 = {31, 0, 0, 15, 0, 0, 0, 0, 0, 0, 99, 4, 3};
  for (int32_t b = 0; b < 3; ++b) {
    for (int32_t k = 0; k < 13; ++k) EXPECT_EQ(vced[13 * b + k], carrierless[k]) << "byte " << 13 * b + k;
  }
  for (int32_t k = 0; k < 13; ++k) EXPECT_EQ(vced[39 + k], op1[k]) << "byte " << 39 + k;
  // 52..76: algorithm .. breath EG bias.
  const std::array<uint8_t, 25> common = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 24, 0, 2,
                                          0, 0, 99, 0, 0, 0, 0, 0, 0, 0, 50, 0};
  for (int32_t k = 0; k < 25; ++k) EXPECT_EQ(vced[52 + k], common[k]) << "byte " << 52 + k;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(vced + 77), 10), "INIT VOICE");
  // No voice value is stored beyond byte 76, so the encoder has to supply these six bytes itself;
  // they follow the name and end the 93-byte block.
  const std::array<uint8_t, 6> pitchEg = {99, 99, 99, 50, 50, 50};
  for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(vced[87 + k], pitchEg[k]);
  for (int32_t k = 0; k < kAcedSize; ++k) EXPECT_EQ(aced[k], 0) << "ACED byte " << k;
}

TEST(VoiceFormats, InitVoiceAsVmem) {
  uint8_t vmem[kVmemVoiceSize];
  std::memset(vmem, 0x55, sizeof vmem);
  EncodeVmemVoice(kInitVoiceParams, Name(kInitVoiceName), vmem);
  std::array<uint8_t, kVmemVoiceSize> expected{};
  for (int32_t b = 0; b < 4; ++b) {
    // VMEM packs several small values into shared bytes, so an operator takes 10 bytes here
    // instead of 13 and its output level moves from offset 10 to 7. Operator 1 is still the last
    // block, b == 3.
    const uint8_t block[10] = {31, 0, 0, 15, 0, 0, 0, static_cast<uint8_t>(b == 3 ? 99 : 0), 4, 3};
    std::memcpy(expected.data() + 10 * b, block, 10);
  }
  expected[46] = 24;  // transpose
  expected[47] = 2;   // pitch bend range
  expected[50] = 99;  // foot volume
  expected[55] = 50;  // breath pitch bias
  std::memcpy(expected.data() + 57, "INIT VOICE", 10);
  const uint8_t pitchEg[6] = {99, 99, 99, 50, 50, 50};
  std::memcpy(expected.data() + 67, pitchEg, 6);
  for (int32_t k = 0; k < kVmemVoiceSize; ++k) EXPECT_EQ(vmem[k], expected[k]) << "byte " << k;
}

TEST(VoiceFormats, AllMaximumVoicePacksEveryBitAndRoundTrips) {
  const VoiceParams max = AllMaximum();
  uint8_t vmem[kVmemVoiceSize];
  EncodeVmemVoice(max, Name("MAXIMUM"), vmem);
  for (int32_t b = 0; b < 4; ++b) {
    // One switch bit and two three-bit values share the byte: 64 + 7 x 8 + 7 = 127. In the same
    // way 3 x 8 + 6 = 30, and 3 x 16 + 8 + 7 = 63.
    EXPECT_EQ(vmem[10 * b + 6], 127);  // AM enable, EG bias sens, velocity sens
    EXPECT_EQ(vmem[10 * b + 9], 30);   // rate scaling 3, detune 6
    EXPECT_EQ(vmem[10 * b + 8], 63);
    EXPECT_EQ(vmem[73 + 2 * b], 63);   // EG shift 3, fixed, range 7
    EXPECT_EQ(vmem[74 + 2 * b], 127);  // waveform 7, fine 15
  }
  EXPECT_EQ(vmem[40], 127);
  EXPECT_EQ(vmem[45], 127);
  EXPECT_EQ(vmem[48], 31);
  EXPECT_EQ(vmem[47], 12);
  EXPECT_EQ(vmem[46], 48);
  EXPECT_EQ(vmem[81], 7);

  VoiceParams back = kInitVoiceParams;
  // Starts at 99 to prove that the decoder sets the counter itself and does not add to the
  // caller's value.
  int32_t clamped = 99;
  ASSERT_TRUE(DecodeVmemVoice(vmem, sizeof vmem, back, &clamped));
  EXPECT_EQ(back, max);
  EXPECT_EQ(clamped, 0);

  uint8_t vced[kVcedSize], aced[kAcedSize];
  EncodeVcedAced(max, Name("MAXIMUM"), vced, aced);
  VoiceParams back2;
  int32_t count = 0;
  ASSERT_TRUE(DecodeVcedAced(vced, aced, back2, &count));
  EXPECT_EQ(back2, max);
  EXPECT_EQ(count, 0);
}

TEST(VoiceFormats, EveryFieldRoundTripsThroughEachForm) {
  for (int32_t seed = 0; seed < 8; ++seed) {
    VoiceParams v = Scrambled(seed);
    for (int32_t op = 1; op <= 4; ++op) v.Op(op, kOpOperatorEnable) = 1;  // on/off is not stored
    uint8_t vmem[kVmemVoiceSize];
    EncodeVmemVoice(v, Name("SCRAMBLED"), vmem);
    VoiceParams back;
    ASSERT_TRUE(DecodeVmemVoice(vmem, sizeof vmem, back));
    EXPECT_EQ(back, v) << "seed " << seed;
    uint8_t vced[kVcedSize], aced[kAcedSize];
    EncodeVcedAced(v, Name("SCRAMBLED"), vced, aced);
    VoiceParams back2;
    ASSERT_TRUE(DecodeVcedAced(vced, aced, back2));
    EXPECT_EQ(back2, v) << "seed " << seed;
    EXPECT_EQ(HardwareNameToString(vmem + 57, 10), "SCRAMBLED");
  }
}

TEST(VoiceFormats, EncodersWriteOnlySevenBitBytes) {
  VoiceParams wild;
  // Even indices fall far below every minimum and odd ones far above every maximum, so both clamps
  // are exercised.
  for (int32_t i = 0; i < kVoiceParamCount; ++i) wild[i] = (i % 2) ? 1000 + i : -1000 - i;
  HardwareName name;
  name.fill(static_cast<char>(0xFF));
  uint8_t vced[kVcedSize], aced[kAcedSize], vmem[kVmemVoiceSize];
  EncodeVcedAced(wild, name, vced, aced);
  EncodeVmemVoice(wild, name, vmem);
  for (uint8_t b : vced) EXPECT_LT(b, 0x80);
  for (uint8_t b : aced) EXPECT_LT(b, 0x80);
  for (uint8_t b : vmem) EXPECT_LT(b, 0x80);
  // Out-of-range values land on their row's bounds, so the result decodes cleanly.
  VoiceParams back;
  int32_t count = 0;
  ASSERT_TRUE(DecodeVmemVoice(vmem, sizeof vmem, back, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(back.Op(1, kOpReleaseRate), 15);  // index 13 is odd: above the maximum
  EXPECT_EQ(back.Op(1, kOpAttackRate), 31);   // index 9
  EXPECT_EQ(back.Op(1, kOpOutputLevel), 99);  // index 7
  EXPECT_EQ(back.Op(1, kOpDecay2Rate), 0);    // index 12 is even: below the minimum
}

TEST(VoiceFormats, VcedDecodeClampsAndCounts) {
  uint8_t vced[kVcedSize], aced[kAcedSize];
  EncodeVcedAced(kInitVoiceParams, Name("X"), vced, aced);
  vced[39 + 0] = 40;  // OP1 attack rate
  vced[0 + 3] = 0;    // OP4 release rate
  vced[52] = 127;     // algorithm
  VoiceParams out;
  int32_t count = 0;
  ASSERT_TRUE(DecodeVcedAced(vced, aced, out, &count));
  // Each changed byte breaks one limit: 40 is above 31, 0 is below the release rate minimum of 1,
  // and 127 is above 7. They are clamped, not refused, because all are still seven-bit values.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(out.Op(1, kOpAttackRate), 31);
  EXPECT_EQ(out.Op(4, kOpReleaseRate), 1);
  EXPECT_EQ(out[kVpAlgorithm], 7);
}

TEST(VoiceFormats, VcedWithoutAcedKeepsInitAcedValues) {
  VoiceParams v = AllMaximum();
  uint8_t vced[kVcedSize], aced[kAcedSize];
  EncodeVcedAced(v, Name("X"), vced, aced);
  VoiceParams out;
  // A missing ACED half is allowed. The values it would have carried take their Init settings,
  // while those stored in VCED still arrive at their maximum, such as attack rate 31 and frequency
  // 63.
  ASSERT_TRUE(DecodeVcedAced(vced, nullptr, out));
  for (int32_t op = 1; op <= 4; ++op) {
    EXPECT_EQ(out.Op(op, kOpOperatorEnable), 1);
    EXPECT_EQ(out.Op(op, kOpWaveform), 0);
    EXPECT_EQ(out.Op(op, kOpFixedFrequency), 0);
    EXPECT_EQ(out.Op(op, kOpFixedFrequencyRange), 0);
    EXPECT_EQ(out.Op(op, kOpFrequencyFine), 0);
    EXPECT_EQ(out.Op(op, kOpEgShift), 0);
    EXPECT_EQ(out.Op(op, kOpAttackRate), 31);
    EXPECT_EQ(out.Op(op, kOpFrequency), 63);
  }
  EXPECT_EQ(out[kVpReverbRate], 0);
  EXPECT_EQ(out[kVpFootPitch], 0);
  EXPECT_EQ(out[kVpFootAmplitude], 0);
  EXPECT_EQ(out[kVpAlgorithm], 7);
}

TEST(VoiceFormats, VmemDecodeRefusesBadBlocksAndLeavesOutputAlone) {
  uint8_t vmem[kVmemVoiceSize];
  EncodeVmemVoice(AllMaximum(), Name("X"), vmem);
  const VoiceParams sentinel = Scrambled(5);
  VoiceParams out = sentinel;
  int32_t count = 42;
  EXPECT_FALSE(DecodeVmemVoice(vmem, 127, out, &count));
  // The counter is reset even when the block is refused, so a caller never reads an old count.
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(DecodeVmemVoice(nullptr, 128, out, nullptr));
  // The positions reach into the operators, the common values, the name and the tail of the block,
  // so the top-bit check has to cover bytes that hold no voice value too.
  for (int32_t pos : {0, 40, 57, 83, 100, 127}) {
    uint8_t bad[kVmemVoiceSize];
    std::memcpy(bad, vmem, sizeof bad);
    bad[pos] = 0x80;
    EXPECT_FALSE(DecodeVmemVoice(bad, sizeof bad, out, nullptr)) << "byte " << pos;
  }
  EXPECT_EQ(out, sentinel);
}

TEST(VoiceFormats, VmemReleaseRateZeroBecomesOneAndCounts) {
  uint8_t vmem[kVmemVoiceSize];
  EncodeVmemVoice(kInitVoiceParams, Name("X"), vmem);
  vmem[30 + 3] = 0;  // OP1 release rate
  VoiceParams out;
  int32_t count = 17;
  ASSERT_TRUE(DecodeVmemVoice(vmem, sizeof vmem, out, &count));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out.Op(1, kOpReleaseRate), 1);
}

TEST(VoiceFormats, BankRoundTripAndRefusal) {
  std::array<VoiceParams, kVmemVoiceCount> voices;
  std::array<HardwareName, kVmemVoiceCount> names;
  for (int32_t s = 0; s < kVmemVoiceCount; ++s) {
    voices[s] = Scrambled(s);
    // On/off is not stored and decodes as 1, so any other value would make the comparison of whole
    // banks fail.
    for (int32_t op = 1; op <= 4; ++op) voices[s].Op(op, kOpOperatorEnable) = 1;
    names[s] = Name(SlotLabel(s).c_str());
  }
  // The filler 0xEE has its top bit set, so a byte left unwritten by the encoder would make the
  // decode below refuse the image.
  std::vector<uint8_t> image(kVmemBankSize, 0xEE);
  EncodeVmemBank(voices.data(), names.data(), image.data());
  EXPECT_EQ(HardwareNameToString(image.data() + 128 * 31 + 57, 10), "I32");

  VmemBank bank;
  EXPECT_FALSE(bank.valid);
  // A bank that has not been decoded hands out no voices, even for a slot in range.
  EXPECT_EQ(GetVmemVoice(bank, 0), nullptr);
  int32_t sum = -1;
  ASSERT_TRUE(DecodeVmemBank(bank, image.data(), image.size(), &sum));
  EXPECT_TRUE(bank.valid);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(bank.voices, voices);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bank.image.begin()));
  ASSERT_NE(GetVmemVoice(bank, 31), nullptr);
  EXPECT_EQ(*GetVmemVoice(bank, 31), voices[31]);
  EXPECT_EQ(GetVmemVoice(bank, 32), nullptr);
  EXPECT_EQ(GetVmemVoice(bank, -1), nullptr);

  // Only voice 31 is bad: the whole bank is refused and the old one stays.
  const VmemBank before = bank;
  std::vector<uint8_t> bad(kVmemBankSize, 0);
  EncodeVmemBank(voices.data(), nullptr, bad.data());
  bad[128 * 31 + 5] = 0x81;
  // All 32 voices have to be checked before any is stored, or the first 31 would already have
  // replaced the old ones.
  EXPECT_FALSE(DecodeVmemBank(bank, bad.data(), bad.size(), nullptr));
  EXPECT_FALSE(DecodeVmemBank(bank, image.data(), 4095, nullptr));
  EXPECT_FALSE(DecodeVmemBank(bank, nullptr, 4096, nullptr));
  EXPECT_EQ(bank.voices, before.voices);
  EXPECT_EQ(bank.image, before.image);
  EXPECT_TRUE(bank.valid);

  // Clamp counts add up over the bank.
  bad[128 * 31 + 5] = 0;
  bad[128 * 2 + 3] = 0;   // release rate 0
  bad[128 * 7 + 47] = 13;  // bend range 13
  ASSERT_TRUE(DecodeVmemBank(bank, bad.data(), bad.size(), &sum));
  // Only the release rate and the bend range, whose maximum is 12, are clamped. The byte set back
  // to 0 is valid and adds nothing.
  EXPECT_EQ(sum, 2);

  InitVmemBank(bank);
  EXPECT_FALSE(bank.valid);
  EXPECT_EQ(bank.voices[17], kInitVoiceParams);
  // Image byte 200 is byte 72 of the second voice, where an encoded Init voice has 50. So the
  // image is cleared, not filled with encoded Init voices, even though the voices array does hold
  // them.
  EXPECT_EQ(bank.image[200], 0);
}

TEST(VoiceNames, SanitizeHardwareName) {
  struct Case { std::string in, out; };
  // Bytes outside printable ASCII, tabs included, vanish without leaving a blank, and outer blanks
  // are trimmed. Inner blanks go one at a time from the end, only until the name fits: "Wide  Pad
  // 1" has 11 characters and loses just its last blank.
  const Case cases[] = {
      {"  Bass  ", "Bass"},
      {"ABCDE  FGHI JKL", "ABCDEFGHIJ"},   // drops inner spaces from the end, then cuts
      {"Brass  Section", "BrassSection"},  // 14 -> 13 -> 12: no spaces left, cut below
      {"Wide Pad 1", "Wide Pad 1"},
      {"Wide  Pad 1", "Wide  Pad1"},
      {std::string("E.\tPi\x01" "ano\xC3\xA9", 11), "E.Piano"},
      {"\x01\x02   \x7F", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string expected = c.out;
    // The table gives some names before the final cut, so "BrassSection" is shortened to
    // "BrassSecti" here.
    if (expected.size() > 10) expected.resize(10);
    EXPECT_EQ(SanitizeHardwareName(c.in), expected) << c.in;
  }
}

TEST(VoiceNames, ToHardwareNameAndBack) {
  const HardwareName fallback = {'F', 'A', 'L', 'L', 'B', 'A', 'C', 'K', '!', '!'};
  const HardwareName bass = ToHardwareName("Bass", fallback);
  EXPECT_EQ(std::string(bass.data(), 10), "Bass      ");
  EXPECT_EQ(ToHardwareName("\x01\x02  \t", fallback), fallback);
  EXPECT_EQ(ToHardwareName("", fallback), fallback);
  // The Performance name from a file keeps its blanks and is cut after 10.
  EXPECT_EQ(std::string(CutToHardwareName("EP Layer Bright", fallback).data(), 10), "EP Layer B");
  // Outer blanks and unprintable characters go, but the double blank inside stays; dropping inner
  // blanks to save room is left to the other conversion.
  EXPECT_EQ(std::string(CutToHardwareName(" \tPad  1\x01 ", fallback).data(), 10), "Pad  1    ");
  EXPECT_EQ(CutToHardwareName(" \x7F ", fallback), fallback);
  EXPECT_EQ(HardwareNameToString(bass), "Bass");
  const uint8_t raw[10] = {' ', 'A', 0x01, 'B', 0x80, 'C', ' ', ' ', 0x7F, ' '};
  // When reading back, an unprintable byte becomes a blank so the other characters keep their
  // places. Trailing blanks are cut, leading ones stay.
  EXPECT_EQ(HardwareNameToString(raw, 10), " A B C");
  EXPECT_EQ(HardwareNameToString(raw, 0), "");
  EXPECT_EQ(HardwareNameToString(static_cast<const uint8_t*>(nullptr), 10), "");
  EXPECT_EQ(SlotLabel(0), "I01");
  EXPECT_EQ(SlotLabel(8), "I09");
  EXPECT_EQ(SlotLabel(31), "I32");
  EXPECT_EQ(ToStringView("abc"), "abc");
  EXPECT_TRUE(ToStringView(nullptr).empty());
}

}  // namespace
}  // namespace qrvn
