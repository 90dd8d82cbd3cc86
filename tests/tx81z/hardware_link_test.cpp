// The hardware link's instance-free rules: pacing, PCED parameter changes as
// Performance edits, the voice parameter addresses of mirroring and incoming
// changes, and the mirrored bytes of single voice edits.
#include <gtest/gtest.h>

#include <vector>

#include "tx81z/hardware_link.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"

namespace qrvn {
namespace {

using Bytes = std::vector<uint8_t>;

// The expected time is the later of now and start plus the wire time, with the gap added. Wire
// time is 0.32 ms per byte, rounded up: 8 bytes take 2.56 ms, counted as 3, so a start at 1000
// gives 1003 + 80 = 1083. A gap of -1 selects the default, which is 80 ms up to 1000 bytes and
// 1000 ms above that.
TEST(HardwareLinkPacing, NextSendTimeCases) {
  struct Case {
    int64_t start, now, bytes;
    int32_t gap;
    int64_t expected;
  };
  const Case cases[] = {
      {1000, 1000, 8, -1, 1083},     // 3 ms on the wire, default gap
      {1000, 1000, 101, -1, 1113},   // a VCED bulk: 33 ms on the wire
      {0, 0, 1000, -1, 400},         // 1000 bytes still take the short gap
      {0, 0, 1001, -1, 1321},        // longer ones the long gap
      {0, 0, 4104, -1, 2314},        // a whole bank: 1314 ms plus 1000
      {1000, 1000, 8, 0, 1003},      // an explicit 0 is used as 0
      {1000, 1000, 8, 150, 1153},
      {1000, 2000, 8, -1, 2080},     // a slow send counts from when it ended
  };
  for (const Case& c : cases)
    EXPECT_EQ(NextSendTime(c.start, c.now, c.bytes, c.gap), c.expected) << c.bytes << " bytes, gap " << c.gap;
}

// Addresses 0 to 95 are eight parts of twelve, so 31 is part 2, offset 7 (note shift). From 96 on
// the settings belong to no part and carry part -1; 100 to 109 are the name's characters, with
// index 0 to 9.
TEST(HardwareLinkPced, ParameterChangesBecomeEdits) {
  using K = PerformanceEditKind;
  struct Case {
    int32_t address, value;
    bool valid;
    int32_t part;
    K kind;
    int32_t index;
    bool voice, high;
  };
  const Case cases[] = {
      {0, 4, true, 0, K::MaxNotes, -1, false, false},
      {13, 1, true, 1, K::VoiceNumber, -1, true, true},
      {14, 5, true, 1, K::VoiceNumber, -1, true, false},
      {15, 3, true, 1, K::ReceiveChannel, -1, false, false},
      {33, 1, true, 2, K::Output, -1, false, false},
      {30, 7, true, 2, K::Detune, -1, false, false},
      {31, 24, true, 2, K::NoteShift, -1, false, false},
      {32, 99, true, 2, K::Volume, -1, false, false},
      {34, 2, true, 2, K::LfoSelect, -1, false, false},
      {35, 1, true, 2, K::MicroTune, -1, false, false},
      {95, 1, true, 7, K::MicroTune, -1, false, false},
      {96, 2, true, -1, K::MicroTuneTable, -1, false, false},
      {97, 1, true, -1, K::AssignMode, -1, false, false},
      {98, 3, true, -1, K::EffectSelect, -1, false, false},
      {99, 11, true, -1, K::MicroTuneKey, -1, false, false},
      {100, 'A', true, -1, K::NameChar, 0, false, false},
      {109, 'Z', true, -1, K::NameChar, 9, false, false},
      {110, 0, false, -1, K::PartVoiceParam, -1, false, false},
      {0, 128, false, -1, K::PartVoiceParam, -1, false, false},
  };
  for (const Case& c : cases) {
    const PcedCommand cmd = PcedParamToCommand(c.address, c.value);
    EXPECT_EQ(cmd.valid, c.valid) << c.address;
    // For a refused address or value only the valid flag counts; the other columns of those rows
    // are fillers.
    if (!c.valid) continue;
    EXPECT_EQ(cmd.part, c.part) << c.address;
    EXPECT_EQ(cmd.edit.part, c.part) << c.address;
    EXPECT_EQ(cmd.edit.kind, static_cast<int32_t>(c.kind)) << c.address;
    EXPECT_EQ(cmd.edit.index, c.index) << c.address;
    EXPECT_EQ(cmd.edit.value, c.value) << c.address;
    EXPECT_EQ(cmd.edit.generation, 0u);
    // A part's voice number arrives in two halves at neighbouring addresses. The edit holds the
    // value as received, so the caller needs the high flag to tell which half it got.
    EXPECT_EQ(cmd.voiceNumber, c.voice) << c.address;
    EXPECT_EQ(cmd.voiceNumberHigh, c.high) << c.address;
  }
}

TEST(HardwareLinkAddresses, EveryStoredParameterRoundTripsThroughItsAddress) {
  int32_t vced = 0, aced = 0;
  for (int32_t i = 0; i < kVoiceParamCount; ++i) {
    const VoiceParamDescriptor& d = VoiceParamDescriptorOf(i);
    // Operator parameters come first in the index, one row block per operator, so the quotient
    // plus 1 is the operator and the remainder its row. The common parameters after them use the
    // descriptor's own address.
    const int32_t address =
        i < kVoiceCommonParamBase ? OperatorParamAddress(i / kVoiceOperatorRowCount + 1, i % kVoiceOperatorRowCount)
                                  : d.address;
    if (d.storage == VoiceParamStorage::Vced) {
      EXPECT_EQ(VoiceParamOfVcedAddress(address), i);
      ++vced;
    } else if (d.storage == VoiceParamStorage::Aced) {
      EXPECT_EQ(VoiceParamOfAcedAddress(address), i);
      ++aced;
    }
  }
  // The counts keep the loop from passing without having checked anything, since parameters of
  // another storage kind are skipped.
  EXPECT_GT(vced, 60);
  EXPECT_GT(aced, 16);
  // The first VCED operator block is operator 4's, not operator 1's.
  EXPECT_EQ(VoiceParamOfVcedAddress(0) / kVoiceOperatorRowCount + 1, 4);
  // Address 39 starts the fourth block of 13, which is operator 1's.
  EXPECT_EQ(VoiceParamOfVcedAddress(39) / kVoiceOperatorRowCount + 1, 1);
  EXPECT_EQ(VoiceParamOfVcedAddress(-1), -1);
  EXPECT_EQ(VoiceParamOfAcedAddress(23), -1);
}

TEST(HardwareLinkMirror, SingleVoiceEditsAsTheUnitTakesThem) {
  VoiceParams voice = kInitVoiceParams;
  voice.Op(1, kOpOutputLevel) = 80;
  voice.Op(2, kOpWaveform) = 5;
  voice.Op(3, kOpOperatorEnable) = 0;
  struct Case {
    int32_t index;
    Bytes expected;
  };
  // The third byte is 0x10 plus the channel, here 2, and the fourth picks VCED (0x12) or ACED
  // (0x13). Output level of operator 1 is 39 + 10 = 49, or 0x31. The enable switches share one
  // address, so the message needs all four operators' states: with only OP3 off the mask is binary
  // 1101, or 0x0D.
  const Case cases[] = {
      {OperatorParamIndex(1, kOpOutputLevel), {0xF0, 0x43, 0x12, 0x12, 0x31, 80, 0xF7}},
      {OperatorParamIndex(2, kOpWaveform), {0xF0, 0x43, 0x12, 0x13, 0x08, 5, 0xF7}},
      // OP3 off: OP1 bit 3, OP2 bit 2, OP3 bit 1, OP4 bit 0.
      {OperatorParamIndex(3, kOpOperatorEnable), {0xF0, 0x43, 0x12, 0x12, 0x5D, 0x0D, 0xF7}},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildVoiceParamMirror(2, c.index, voice), c.expected) << c.index;
  // An index one past the last parameter yields an empty message, not a malformed one.
  EXPECT_TRUE(BuildVoiceParamMirror(2, kVoiceParamCount, voice).empty());
}

// The fingerprint must depend on both content and length: one changed data byte, or the same bytes
// cut from 7 to 6, has to give another value.
TEST(HardwareLinkEcho, FingerprintTellsMessagesApart) {
  const Bytes a = {0xF0, 0x43, 0x10, 0x12, 0x31, 80, 0xF7};
  Bytes b = a;
  b[5] = 81;
  EXPECT_EQ(SysExFingerprint(a.data(), 7), SysExFingerprint(a.data(), 7));
  EXPECT_NE(SysExFingerprint(a.data(), 7), SysExFingerprint(b.data(), 7));
  EXPECT_NE(SysExFingerprint(a.data(), 7), SysExFingerprint(a.data(), 6));
}

}  // namespace
}  // namespace qrvn
