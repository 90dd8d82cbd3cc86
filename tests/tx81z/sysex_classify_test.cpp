/*
 * Checks how ClassifySysEx sorts raw byte strings into message kinds and which fields it fills in.
 * Hand-written byte tables pin the limits of the short messages, while messages from the Build
 * functions show that builders and classifier agree. The bulk tests take one well-formed bulk of
 * each kind from BuiltBulks and damage a copy of it in one place at a time. Calls go through the
 * Classify wrapper, which exposes out-of-bounds reads and moves the returned data pointer back
 * into the caller's message. A last test feeds truncated and random input and checks only general
 * guarantees.
 */
#include "tx81z/sysex_classify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tx81z/sysex_messages.h"

namespace qrvn {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the message into a heap block of exactly its size, so that any read
// past the end is caught by the address sanitizer.
SysExInfo Classify(const Bytes& message) {
  const std::size_t n = message.size();
  // An empty message is passed as a null pointer with length 0, so that case is tested as well;
  // the one-byte block is then just a placeholder.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[n == 0 ? 1 : n]);
  if (n > 0) std::memcpy(exact.get(), message.data(), n);
  SysExInfo info = ClassifySysEx(n == 0 ? nullptr : exact.get(), static_cast<int32_t>(n));
  // The data pointer must not outlive the copy; report its offset instead.
  if (info.data != nullptr) {
    // The returned pointer must lie inside the copy. It is then rebased onto the caller's vector,
    // so the result can be used only as long as that vector lives and is not resized.
    EXPECT_GE(info.data, exact.get());
    EXPECT_LT(info.data, exact.get() + n);
    info.data = message.data() + (info.data - exact.get());
  }
  return info;
}

// Makes repeatable test data. The mask keeps bit 7 clear, as the strict bulk formats require, and
// the seed shifts the sequence: byte 0 is 8 for seed 1 and 15 for seed 2.
Bytes Pattern(int32_t length, int32_t seed = 0) {
  Bytes data(static_cast<std::size_t>(length));
  for (int32_t i = 0; i < length; ++i)
    data[static_cast<std::size_t>(i)] = static_cast<uint8_t>((i * 29 + seed * 7 + 1) & 0x7F);
  return data;
}

TEST(SysExClassify, ShortMessagesTable) {
  struct Case {
    Bytes bytes;
    SysExKind kind;
    // These defaults are what a rejected message must report. A row that gives a channel for an
    // Unsupported message shows that the channel is still filled in, while a message of kind None
    // reports channel 0 whatever its byte 2 holds.
    int32_t channel = 0;
    int32_t parameter = -1;
    int32_t value = 0;
    int32_t tuningKind = -1;
  };
  // Multi-byte values are joined from their parts. A tuning entry is note * 64 + fine, so 0x3C,
  // 0x05 gives 60 * 64 + 5 = 3845, and a fine byte of 0x40 is refused. A program entry is high *
  // 128 + low, so 0x01, 0x37 gives 183, and 0x38 is one too many. A VCED value is masked to seven
  // bits, so 0x85 reads as 5, whereas a PCED value with bit 7 set is refused.
  const Case cases[] = {
      {{}, SysExKind::None},
      {{0xF0, 0x43, 0x10, 0xF7}, SysExKind::None},
      {{0xF0, 0x41, 0x15, 0x10, 0x00, 0x00, 0xF7}, SysExKind::None, 0},
      {{0xF1, 0x43, 0x10, 0x12, 0x00, 0x00, 0xF7}, SysExKind::None},
      {{0xF0, 0x43, 0x10, 0x12, 0x00, 0x00, 0xF6}, SysExKind::None},
      {{0xF0, 0x43, 0x10, 0x12, 0x5D, 0x0F, 0xF7}, SysExKind::VcedParam, 0, 93, 15},
      {{0xF0, 0x43, 0x10, 0x12, 0x5E, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x1C, 0x12, 0x00, 0x85, 0xF7}, SysExKind::VcedParam, 12, 0, 5},
      {{0xF0, 0x43, 0x10, 0x12, 0x00, 0x00, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x12, 0x13, 0x44, 0x7F, 0xF7}, SysExKind::RemoteSwitch, 2, 68, 127},
      {{0xF0, 0x43, 0x10, 0x13, 0x40, 0x00, 0xF7}, SysExKind::RemoteSwitch, 0, 64, 0},
      {{0xF0, 0x43, 0x10, 0x13, 0x4B, 0x00, 0xF7}, SysExKind::RemoteSwitch, 0, 75, 0},
      {{0xF0, 0x43, 0x10, 0x13, 0x4C, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x13, 0x3F, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x12, 0x13, 0x17, 0x00, 0xF7}, SysExKind::Unsupported, 2},
      {{0xF0, 0x43, 0x13, 0x13, 0x16, 0x07, 0xF7}, SysExKind::AcedParam, 3, 22, 7},
      {{0xF0, 0x43, 0x10, 0x10, 0x6D, 0x7F, 0xF7}, SysExKind::PcedParam, 0, 109, 127},
      {{0xF0, 0x43, 0x10, 0x10, 0x6E, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x00, 0x80, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x7B, 0x00, 0x40, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x7B, 0x01, 0x10, 0xF7}, SysExKind::SystemParam, 0, 1, 16},
      {{0xF0, 0x43, 0x10, 0x10, 0x7B, 0x01, 0x11, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x7B, 0x03, 0x02, 0xF7}, SysExKind::SystemParam, 0, 3, 2},
      {{0xF0, 0x43, 0x10, 0x10, 0x7B, 0x03, 0x03, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x7B, 0x07, 0x01, 0xF7}, SysExKind::SystemParam, 0, 7, 1},
      {{0xF0, 0x43, 0x1F, 0x10, 0x7B, 0x08, 0x01, 0xF7}, SysExKind::SystemParam, 15, 8, 1},
      {{0xF0, 0x43, 0x10, 0x10, 0x7B, 0x08, 0x02, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x7B, 0x02, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x90, 0x10, 0x7B, 0x01, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x7C, 0x36, 0x7F, 0xF7}, SysExKind::EffectParam, 0, 54, 127},
      {{0xF0, 0x43, 0x10, 0x10, 0x7C, 0x37, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x7C, 0x00, 0x80, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x7F, 0x05, 0x01, 0x38, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x7F, 0x05, 0x01, 0x37, 0xF7}, SysExKind::ProgramTableEntry, 0, 5, 183},
      {{0xF0, 0x43, 0x10, 0x10, 0x7F, 0x7F, 0x00, 0x00, 0xF7}, SysExKind::ProgramTableEntry, 0, 127, 0},
      {{0xF0, 0x43, 0x10, 0x10, 0x7F, 0x80, 0x00, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x7F, 0x00, 0x02, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x90, 0x10, 0x7F, 0x00, 0x00, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x7D, 0x0C, 0x3C, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x7D, 0x0B, 0x3C, 0x05, 0xF7}, SysExKind::MicroTuningEntry, 0, 11, 3845, 0},
      {{0xF0, 0x43, 0x10, 0x10, 0x7E, 0x0C, 0x3C, 0x00, 0xF7}, SysExKind::MicroTuningEntry, 0, 12, 3840, 1},
      {{0xF0, 0x43, 0x10, 0x10, 0x7E, 0x00, 0x0C, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x7E, 0x00, 0x6D, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x7E, 0x00, 0x0D, 0x40, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x7E, 0x80, 0x3C, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x10, 0x7C, 0x00, 0x00, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x10, 0x11, 0x00, 0x00, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x20, 0x04, 0xF7}, SysExKind::Unsupported},
      {{0xF0, 0x43, 0x00, 0x05, 0x00, 0x00, 0xF7}, SysExKind::None},
      {{0xF0, 0x43, 0x30, 0x12, 0x00, 0x00, 0xF7}, SysExKind::None},
      {{0xF0, 0x43, 0x40, 0x12, 0x00, 0x00, 0xF7}, SysExKind::None},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const SysExInfo info = Classify(c.bytes);
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.channel, c.channel);
    EXPECT_EQ(info.parameter, c.parameter);
    EXPECT_EQ(info.value, c.value);
    EXPECT_EQ(info.tuningKind, c.tuningKind);
    // Short messages carry their content in parameter and value, so there is neither a data block
    // nor a checksum to report, even for accepted kinds.
    EXPECT_EQ(info.data, nullptr);
    EXPECT_FALSE(info.checksumOk);
  }
}

TEST(SysExClassify, BuiltParameterChangesClassifyAsTheirKinds) {
  struct Case {
    Bytes message;
    SysExKind kind;
    int32_t parameter, value;
  };
  // Some builders are shorthands for a general kind: operator enable is VCED parameter 93, and
  // memory protect is system parameter 8. A remote switch that is on is sent as 127. Channel 7 is
  // used throughout, so a dropped channel would not pass as the default 0.
  const Case cases[] = {
      {BuildVcedParamChange(7, 42, 99), SysExKind::VcedParam, 42, 99},
      {BuildOperatorEnableChange(7, 0x0A), SysExKind::VcedParam, 93, 10},
      {BuildAcedParamChange(7, 0, 1), SysExKind::AcedParam, 0, 1},
      {BuildRemoteSwitch(7, 68, true), SysExKind::RemoteSwitch, 68, 127},
      {BuildPcedParamChange(7, 100, 65), SysExKind::PcedParam, 100, 65},
      {BuildSystemParamChange(7, 3, 1), SysExKind::SystemParam, 3, 1},
      {BuildMemoryProtectChange(7, 0), SysExKind::SystemParam, 8, 0},
      {BuildEffectParamChange(7, 4, 1), SysExKind::EffectParam, 4, 1},
      {BuildMicroTuningEntry(7, 1, 60, 3841), SysExKind::MicroTuningEntry, 60, 3841},
      {BuildProgramChangeTableEntry(7, 127, 160), SysExKind::ProgramTableEntry, 127, 160},
  };
  for (const Case& c : cases) {
    const SysExInfo info = Classify(c.message);
    EXPECT_EQ(info.kind, c.kind) << c.parameter;
    EXPECT_EQ(info.channel, 7);
    EXPECT_EQ(info.parameter, c.parameter);
    EXPECT_EQ(info.value, c.value);
  }
  // Requests are recognised as belonging to this protocol but have no kind of their own, so they
  // come back as Unsupported and not None.
  for (const Bytes& request : {BuildAcedRequest(0), BuildEffectRequest(0), BuildMicroTuningRequest(0, true),
                               BuildPmemRequest(0), BuildProgramChangeTableRequest(0), BuildVmemRequest(0),
                               BuildUniversalRequest(0, kHeaderSystemSetup)})
    EXPECT_EQ(Classify(request).kind, SysExKind::Unsupported);
}

struct BulkCase {
  const char* name;
  Bytes message;
  SysExKind kind;
  // Index of the first data byte. Universal bulks have six leading bytes and a ten-character
  // header, so their data starts at 16; VCED and VMEM bulks have no such header and start at 6.
  int32_t dataOffset;
};

std::vector<BulkCase> BuiltBulks(int32_t channel) {
  // Each bulk gets its own seed, so the contents differ between kinds. The pattern only has to
  // live until the builder returns.
  const auto universal = [channel](std::string_view header, int32_t length, int32_t seed) {
    const Bytes data = Pattern(length, seed);
    return BuildUniversalBulk(channel, header, data.data(), length);
  };
  const Bytes vced = Pattern(93, 1);
  const Bytes vmem = Pattern(4096, 2);
  return {
      {"pmem", universal(kHeaderPmem, 2432, 3), SysExKind::PmemBulk, 16},
      {"pced", universal(kHeaderPced, 110, 4), SysExKind::PcedBulk, 16},
      {"system", universal(kHeaderSystemSetup, 27, 5), SysExKind::SystemSetupBulk, 16},
      {"effect", universal(kHeaderEffect, 55, 6), SysExKind::EffectBulk, 16},
      {"octave", universal(kHeaderOctaveTuning, 24, 7), SysExKind::OctaveTuningBulk, 16},
      {"full", universal(kHeaderFullTuning, 256, 8), SysExKind::FullTuningBulk, 16},
      {"program", universal(kHeaderProgramTable, 256, 9), SysExKind::ProgramTableBulk, 16},
      {"aced", universal(kHeaderAced, 23, 10), SysExKind::AcedBulk, 16},
      {"vced", BuildVcedBulk(channel, vced.data()), SysExKind::VcedBulk, 6},
      {"vmem", BuildVmemBulk(channel, vmem.data()), SysExKind::VmemBulk, 6},
  };
}

TEST(SysExClassify, BulksClassifyWithDataAndChecksum) {
  for (BulkCase& c : BuiltBulks(9)) {
    SCOPED_TRACE(c.name);
    SysExInfo info = Classify(c.message);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.channel, 9);
    EXPECT_EQ(info.parameter, -1);
    // This comparison works because Classify has already moved the pointer from its temporary copy
    // into c.message.
    EXPECT_EQ(info.data, c.message.data() + c.dataOffset);
    EXPECT_TRUE(info.checksumOk);

    // A wrong checksum keeps the kind; the receiver decides.
    Bytes bad = c.message;
    // The checksum is the byte before the final 0xF7. Adding 1 modulo 128 always changes it and
    // keeps bit 7 clear, so nothing but the checksum is wrong.
    bad[bad.size() - 2] = static_cast<uint8_t>((bad[bad.size() - 2] + 1) & 0x7F);
    info = Classify(bad);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_FALSE(info.checksumOk);

    // A changed data byte fails the checksum.
    Bytes changed = c.message;
    // Flipping the lowest bit moves the sum by one, which a seven-bit checksum always notices, and
    // it leaves bit 7 clear.
    changed[static_cast<std::size_t>(c.dataOffset)] ^= 0x01;
    EXPECT_FALSE(Classify(changed).checksumOk);

    // One byte more or less is not this bulk.
    Bytes longer = c.message;
    // The extra byte goes in before the final 0xF7, so the message still ends properly and only
    // its length is wrong. The shorter form below loses the byte just before 0xF7 for the same
    // reason.
    longer.insert(longer.end() - 1, 0x00);
    EXPECT_EQ(Classify(longer).kind, SysExKind::Unsupported);
    Bytes shorter = c.message;
    shorter.erase(shorter.end() - 2);
    EXPECT_EQ(Classify(shorter).kind, SysExKind::Unsupported);

    // A wrong count byte.
    Bytes count = c.message;
    // Byte 5 is the low count byte. The real length is unchanged, so this shows that the count is
    // compared as well as the size.
    count[5] ^= 0x01;
    EXPECT_EQ(Classify(count).kind, SysExKind::Unsupported);
  }
}

TEST(SysExClassify, BitSevenDataAndChannelByteAreCheckedWhereTheFormatSaysSo) {
  for (BulkCase& c : BuiltBulks(0)) {
    SCOPED_TRACE(c.name);
    Bytes high = c.message;
    // The middle byte falls in the data of each bulk: the shortest, ACED, has 16 + 23 + 2 = 41
    // bytes, so index 20 is hit, past the header that ends at 15.
    high[high.size() / 2] |= 0x80;
    // The VCED and ACED bulks are taken on size and count alone; their voice
    // decoder clamps what it finds.
    const bool loose = c.kind == SysExKind::AcedBulk || c.kind == SysExKind::VcedBulk;
    EXPECT_EQ(Classify(high).kind, loose ? c.kind : SysExKind::Unsupported);

    Bytes highChecksum = c.message;
    highChecksum[highChecksum.size() - 2] |= 0x80;
    EXPECT_EQ(Classify(highChecksum).kind, loose ? c.kind : SysExKind::Unsupported);

    // Byte 2 with bit 7 set keeps the bulk group but is refused by the strict rows.
    Bytes status = c.message;
    status[2] = 0x80;
    EXPECT_EQ(Classify(status).kind, loose ? c.kind : SysExKind::Unsupported);

    // The parameter-change group and the request group never carry a bulk.
    status[2] = 0x10;
    // Even the two loose kinds are refused here, because the group in byte 2 is decided before the
    // bulk formats are considered.
    EXPECT_EQ(Classify(status).kind, SysExKind::Unsupported);
    status[2] = 0x20;
    EXPECT_EQ(Classify(status).kind, SysExKind::Unsupported);
  }
}

TEST(SysExClassify, UniversalBulkHeadersAndSizes) {
  const Bytes data = Pattern(23);
  // An unknown header, and a known one whose size belongs to another row.
  EXPECT_EQ(Classify(BuildUniversalBulk(0, "LM  8976XX", data.data(), 23)).kind, SysExKind::Unsupported);
  // The builder writes a count that matches the data it is given, so the message is consistent in
  // itself and fails only because 23 bytes do not fit this header.
  EXPECT_EQ(Classify(BuildUniversalBulk(0, kHeaderPced, data.data(), 23)).kind, SysExKind::Unsupported);
  EXPECT_EQ(Classify(BuildUniversalBulk(0, kHeaderAced, data.data(), 22)).kind, SysExKind::Unsupported);
  // Size 17 or less cannot hold a header.
  EXPECT_EQ(Classify({0xF0, 0x43, 0x00, 0x7E, 0x00, 0x0A, 'L', 'M', ' ', ' ', '8', '9', '7', '6', 'A', 'E', 0xF7})
                .kind,
            SysExKind::Unsupported);
  // With no data the message has 18 bytes, just enough for a complete header, checksum and end
  // byte, so it gets past the minimum size and must fail on the size of its row.
  EXPECT_EQ(Classify(BuildUniversalBulk(0, kHeaderAced, nullptr, 0)).kind, SysExKind::Unsupported);
  // Header bytes are compared exactly: lower case is another header.
  EXPECT_EQ(Classify(BuildUniversalBulk(0, "lm  8976AE", data.data(), 23)).kind, SysExKind::Unsupported);

  // The full tuning and program table bulks share size and count bytes and
  // differ only in their header.
  const Bytes block = Pattern(256);
  EXPECT_EQ(Classify(BuildUniversalBulk(0, kHeaderFullTuning, block.data(), 256)).kind, SysExKind::FullTuningBulk);
  EXPECT_EQ(Classify(BuildUniversalBulk(0, kHeaderProgramTable, block.data(), 256)).kind,
            SysExKind::ProgramTableBulk);

  // A VCED bulk with the wrong byte count, and a VMEM bulk with one.
  Bytes vced = BuildVcedBulk(0, Pattern(93).data());
  // 0x5C announces 92 bytes where a VCED bulk has 93.
  vced[5] = 0x5C;
  EXPECT_EQ(Classify(vced).kind, SysExKind::Unsupported);
  Bytes vmem = BuildVmemBulk(0, Pattern(4096).data());
  // Byte 4 is the high count byte in units of 128, so 0x10 stands for 2048 bytes instead of 4096.
  vmem[4] = 0x10;
  EXPECT_EQ(Classify(vmem).kind, SysExKind::Unsupported);
}

// Random and truncated byte strings: every result is a valid kind, a data
// pointer stays inside the message, and nothing is read outside it (the
// sanitizer build checks the last part).
TEST(SysExClassify, FuzzedAndTruncatedInputNeverMisbehaves) {
  auto check = [](const Bytes& message) {
    const SysExInfo info = Classify(message);
    const int32_t kind = static_cast<int32_t>(info.kind);
    EXPECT_GE(kind, 0);
    // The kinds are numbered 0 to 19 without regard to order here, so adding a kind at the end
    // means raising this bound.
    EXPECT_LE(kind, 19);
    EXPECT_GE(info.channel, 0);
    EXPECT_LE(info.channel, 15);
    if (info.kind == SysExKind::None || info.kind == SysExKind::Unsupported) {
      EXPECT_EQ(info.data, nullptr);
      EXPECT_FALSE(info.checksumOk);
    }
  };

  // Every prefix and every suffix-trimmed-and-reterminated form of every bulk.
  for (BulkCase& c : BuiltBulks(0)) {
    for (std::size_t n = 0; n < c.message.size(); ++n) {
      check(Bytes(c.message.begin(), c.message.begin() + static_cast<std::ptrdiff_t>(n)));
      Bytes cut(c.message.begin(), c.message.begin() + static_cast<std::ptrdiff_t>(n));
      cut.push_back(0xF7);
      const SysExInfo info = Classify(cut);
      // At the last n the cut plus 0xF7 is the original message again, so only there may the kind
      // match.
      if (n + 1 != c.message.size()) {
        EXPECT_NE(info.kind, c.kind) << c.name << " cut at " << n;
      }
      check(cut);
      // Together with the loop's own increment this moves on by 98. Only the PMEM and VMEM bulks
      // exceed 500 bytes, and their first 41 cuts, which cover the header, are still tried one by
      // one.
      if (c.message.size() > 500 && n > 40) n += 97;  // keep the large bulks quick
    }
  }

  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 random(20240611u);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 300);
  const uint8_t groups[] = {0x00, 0x10, 0x20, 0x30, 0x80, 0x9F};
  const uint8_t formats[] = {0x03, 0x04, 0x7E, 0x10, 0x12, 0x13, 0x00};
  for (int32_t round = 0; round < 20000; ++round) {
    // Every fiftieth round has 4104 bytes, the full size of a VMEM bulk (6 + 4096 + 2), which the
    // random lengths up to 300 would never reach.
    Bytes m(static_cast<std::size_t>(round % 50 == 0 ? 4104 : length(random)));
    for (uint8_t& b : m) b = static_cast<uint8_t>(byte(random));
    // Most rounds look like a Yamaha message, so the deeper paths are reached.
    if (round % 4 != 0 && m.size() >= 4) {
      m[0] = 0xF0;
      m[1] = 0x43;
      // The low four bits stay random to vary the channel, except with 0x9F, where they are
      // already set and the channel is 15.
      m[2] = static_cast<uint8_t>(groups[round % std::size(groups)] | (m[2] & 0x0F));
      // Dividing by 7 makes the format change more slowly than the group, so the two lists do not
      // advance in step and many pairings occur.
      m[3] = formats[(round / 7) % std::size(formats)];
      m.back() = 0xF7;
      // The ten header characters fill bytes 6 to 15, hence the minimum of 16. In a message of
      // exactly 16 bytes they also replace the 0xF7 just written, which gives one more malformed
      // input.
      if (round % 3 == 0 && m.size() >= 16) std::memcpy(&m[6], kHeaderOctaveTuning.data(), 10);
    }
    check(m);
  }
}

}  // namespace
}  // namespace qrvn
