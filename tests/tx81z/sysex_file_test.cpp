/*
 * Checks how TX81Z SysEx data is split out of raw files and MIDI files, written back as a MIDI
 * file, and turned into voices and Performances. Small builders make the input: seeded voices and
 * Performances go through the library's encoders, and byte helpers wrap the results in chunks and
 * tracks, so the tests can compare decoded results with the same seeded values. Two MIDI readers
 * are covered with opposite rules: the SysEx extractor keeps what it can from a damaged file,
 * while ReadMidiFile refuses the file and leaves its output alone. Headerless memory images are
 * covered as the fallback when no message is found. The last test feeds cut, altered and random
 * bytes to all of these and checks only general rules, not exact results.
 */
#include "tx81z/sysex_file.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tx81z/performance_formats.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"

namespace qrvn {
namespace {

using Bytes = std::vector<uint8_t>;

HardwareName Name(const char* text) { return ToHardwareName(text, kBlankHardwareName); }

// ---------------------------------------------------------------- builders

// A voice that differs from INIT in a VCED value and an ACED value.
VoiceParams TestVoice(int32_t seed) {
  // The seed makes each voice recognisable: seed 31 gives algorithm 31 % 8 = 7, waveform 1 + 31 %
  // 7 = 4 and output level 41. The waveform is at least 1 and travels in ACED, which lets the ACED
  // tests see whether that block was applied; the algorithm travels in VCED.
  VoiceParams v = kInitVoiceParams;
  v[kVpAlgorithm] = seed % 8;
  v.Op(1, kOpWaveform) = 1 + seed % 7;
  v.Op(2, kOpOutputLevel) = 10 + seed;
  return v;
}

// Packs voices 0 to 31 into one bank of 32 units of 128 bytes, 4096 bytes in all, without any
// SysEx framing. Tests wrap it with BuildVmemBulk or pass it bare as headerless data.
Bytes VmemImage() {
  std::array<VoiceParams, kVmemVoiceCount> voices;
  std::array<HardwareName, kVmemVoiceCount> names;
  for (int32_t k = 0; k < kVmemVoiceCount; ++k) {
    voices[static_cast<std::size_t>(k)] = TestVoice(k);
    names[static_cast<std::size_t>(k)] = Name(("VOICE " + std::to_string(k)).c_str());
  }
  Bytes image(kVmemBankSize);
  EncodeVmemBank(voices.data(), names.data(), image.data());
  return image;
}

// Two parts of 4 notes ask for 8 together, which the encoders accept; the PMEM test below uses 9
// as too many. The voice number and the name both carry the seed, so a decoded entry can be
// matched to its position.
PcedData TestPerformance(int32_t seed) {
  PcedData p;
  p.parts[0].maxNotes = 4;
  p.parts[0].voiceNumber = static_cast<uint8_t>(seed);
  p.parts[1].maxNotes = 4;
  p.parts[1].receiveChannel = 1;
  p.name = Name(("PERF " + std::to_string(seed)).c_str());
  return p;
}

// entries PMEM entries, each a valid Performance.
Bytes PmemEntries(int32_t entries) {
  // Entries lie back to back at 76 bytes each, so 3 entries make 228 bytes and 32 make 2432. A
  // failed encode is reported by EXPECT_TRUE and the loop goes on, since a fatal ASSERT cannot be
  // used in a function that returns a value.
  Bytes image(static_cast<std::size_t>(kPmemEntrySize * entries));
  for (int32_t k = 0; k < entries; ++k)
    EXPECT_TRUE(EncodePmemEntry(TestPerformance(k), image.data() + kPmemEntrySize * k));
  return image;
}

// Returns a new buffer and leaves the parts as they were, so a caller may assign the result back
// to one of the inputs, as Smf does with its growing file.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// MIDI file lengths are stored high byte first: 0x1007 becomes 00 00 10 07. Each cast keeps the
// low eight bits of the shifted value.
Bytes BigEndian32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// Copies exactly four characters of id, leaving out the string's terminator, then the length of
// data alone, then data. No padding is added for odd lengths, because MIDI file chunks have none.
Bytes Chunk(const char* id, const Bytes& data) {
  return Cat({Bytes(id, id + 4), BigEndian32(static_cast<uint32_t>(data.size())), data});
}

// Writes a format 1 header with 0x01E0 = 480 ticks per quarter note. The track count is placed in
// the low byte only, so the helper is good for up to 255 tracks.
Bytes Smf(std::initializer_list<Bytes> tracks) {
  Bytes file = Chunk("MThd", {0x00, 0x01, 0x00, static_cast<uint8_t>(tracks.size()), 0x01, 0xE0});
  for (const Bytes& t : tracks) file = Cat({file, Chunk("MTrk", t)});
  return file;
}

// The leading 0x00 is the delta time of the event, so this can be appended directly after any
// complete event.
const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};
// Seven bytes with both frame bytes. A MIDI file stores F0, a length and then the bytes after F0,
// which is why tests write 0xF0, 0x06 and copy from begin() + 1.
const Bytes kShortMessage = {0xF0, 0x43, 0x10, 0x12, 0x05, 0x1F, 0xF7};

// ---------------------------------------------------------------- raw split

struct RawCase {
  const char* what;
  Bytes input;
  std::vector<Bytes> expected;
};

TEST(SysExFile, SplitRawSysExCases) {
  // Differs from kShortMessage in two data bytes, so the results show which of two messages
  // survived.
  const Bytes m2 = {0xF0, 0x43, 0x10, 0x12, 0x06, 0x20, 0xF7};
  const std::vector<RawCase> cases = {
      {"two messages between zero bytes",
       Cat({{0, 0}, kShortMessage, {0, 0, 0}, kShortMessage, {0}}),
       {kShortMessage, kShortMessage}},
      {"missing first F7: the second F0 restarts",
       Cat({{0xF0, 0x43, 0x10, 0x12, 0x05, 0x1F}, {0, 0}, kShortMessage}),
       {kShortMessage}},
      {"a status byte inside drops the message", Cat({{0xF0, 0x43, 0x90, 0x3C}, m2}), {m2}},
      {"message open at the end is dropped", Cat({m2, {0xF0, 0x43, 0x10}}), {m2}},
      {"stray F7 and data outside are skipped", Cat({{0xF7, 0x12, 0x80}, m2}), {m2}},
      {"F0 F7 is a message of two bytes", {0xF0, 0xF7}, {{0xF0, 0xF7}}},
      {"nothing", {}, {}},
  };
  // The cases share one rule: only an F0 followed by data bytes below 0x80 and then F7 counts. In
  // F0 43 90 3C the 0x90 ends the attempt, and 3C is then skipped as data outside a message.
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SplitRawSysEx(c.input.data(), c.input.size()), c.expected);
  }
}

// A null pointer with a size and a valid pointer with size 0 both give an empty list. Otherwise
// the first four bytes decide between the raw scan and the MIDI file reader.
TEST(SysExFile, SplitSysExFileChoosesTheReader) {
  EXPECT_TRUE(SplitSysExFile(nullptr, 10).empty());
  EXPECT_TRUE(SplitSysExFile(kShortMessage.data(), 0).empty());
  EXPECT_EQ(SplitSysExFile(kShortMessage.data(), kShortMessage.size()), std::vector<Bytes>{kShortMessage});
  // A file that begins with "MThd" is never scanned as raw SysEx, even when it
  // is too short to be a MIDI file.
  const Bytes fake = Cat({{'M', 'T', 'h', 'd'}, kShortMessage});
  EXPECT_TRUE(SplitSysExFile(fake.data(), fake.size()).empty());
}

TEST(SysExFile, TheWalkHandsOnEachMessageAndStopsWhenAsked) {
  const Bytes raw = Cat({kShortMessage, {0}, kShortMessage, kShortMessage});
  // The length 0x06 counts the six bytes that follow F0, including the closing F7. The walk has to
  // put F0 back in front for the result to equal kShortMessage.
  const Bytes smf = Smf({Cat({{0x00, 0xF0, 0x06}, Bytes(kShortMessage.begin() + 1, kShortMessage.end()),
                              {0x00, 0xF0, 0x06}, Bytes(kShortMessage.begin() + 1, kShortMessage.end()),
                              kEndOfTrack})});
  for (const Bytes* file : {&raw, &smf}) {
    std::vector<Bytes> seen;
    ForEachSysExMessage(file->data(), file->size(), [&](const uint8_t* m, std::size_t size) {
      seen.emplace_back(m, m + size);
      // Returning true asks for the next message. After the first message 1 < 2 holds and the walk
      // goes on; after the second it stops, so the third message of the raw file is not handed
      // over.
      return seen.size() < 2;
    });
    EXPECT_EQ(seen, (std::vector<Bytes>{kShortMessage, kShortMessage}));
  }
}

// Uses 32 + 1 + 32 = 65 voices against a limit of 40: 40 are kept and 25 counted. The limit cuts
// through the second bank, yet that message still counts as accepted and as a VMEM bank.
TEST(SysExImport, BeyondTheLimitsMembersAreCountedNotKept) {
  const Bytes image = VmemImage();
  const Bytes bank = BuildVmemBulk(0, image.data());
  std::array<uint8_t, kVcedSize> vced{};
  std::array<uint8_t, kAcedSize> aced{};
  EncodeVcedAced(TestVoice(3), Name("SINGLE"), vced.data(), aced.data());
  const Bytes single = BuildVcedBulk(0, vced.data());
  const Bytes file = Cat({bank, single, bank});
  // The first value limits voices, the second Performances; this test holds no Performances, so
  // only the 40 matters.
  const SysExImportLimits limits{40, 1};
  const SysExImportResult result = ImportSysExData(file.data(), file.size(), limits);
  ASSERT_EQ(result.voices.size(), 40u);
  EXPECT_EQ(result.voicesBeyondLimit, 25);
  EXPECT_EQ(result.accepted, 3);
  EXPECT_EQ(result.vmemBanks, 2);
  EXPECT_EQ(result.voices[31].bank, 0);
  EXPECT_EQ(result.voices[32].bank, -1);  // the edit-buffer voice
  // Index 33 is the first voice of the second bulk. The bank number counts VMEM bulks, so the
  // single voice between them, marked -1, does not use one up.
  EXPECT_EQ(result.voices[33].bank, 1);
  EXPECT_EQ(result.voices[33].slot, 0);
  // Headerless data likewise: every unit is still checked.
  const SysExImportResult raw = ImportSysExData(image.data(), image.size(), limits);
  EXPECT_EQ(raw.sourceFormat, kSysExSourceHeaderless);
  EXPECT_EQ(raw.voices.size(), 32u);
  // Two images end to end are 64 headerless units: 64 - 40 leaves 24 beyond the limit.
  const Bytes twice = Cat({image, image});
  const SysExImportResult capped = ImportSysExData(twice.data(), twice.size(), limits);
  EXPECT_EQ(capped.voices.size(), 40u);
  EXPECT_EQ(capped.voicesBeyondLimit, 24);
  // A set cancel flag ends the walk after the message at hand.
  std::atomic<bool> cancel{true};
  // The flag is set before the call, yet one message is still counted, because the flag takes
  // effect after a message has been handled and not before the first.
  EXPECT_EQ(ImportSysExData(file.data(), file.size(), {}, &cancel).messages, 1);
}

// ---------------------------------------------------------------- MIDI file read

TEST(SysExFile, MidiFileJoinsContinuationPackets) {
  // F0 43 10 | F7 12 05 | F7 1F F7, with a meta event in between.
  const Bytes track = Cat({{0x00, 0xF0, 0x02, 0x43, 0x10},
                           {0x10, 0xF7, 0x02, 0x12, 0x05},
                           {0x00, 0xFF, 0x01, 0x03, 'a', 'b', 'c'},
                           {0x10, 0xF7, 0x02, 0x1F, 0xF7},
                           kEndOfTrack});
  const Bytes file = Smf({track});
  // The three packets carry 2 data bytes each, which with the leading F0 make the 7 bytes of
  // kShortMessage. The meta event between them must not close or drop the message being collected.
  EXPECT_EQ(SplitSysExFile(file.data(), file.size()), std::vector<Bytes>{kShortMessage});
}

// An F7 event has two meanings: inside an open message it continues it, outside it is an escape
// for arbitrary bytes. An escape yields a message only if its data itself starts with F0, so 43 10
// F7 on its own gives nothing.
TEST(SysExFile, MidiFileF7Packets) {
  struct Case {
    const char* what;
    Bytes events;
    std::vector<Bytes> expected;
  };
  const std::vector<Case> cases = {
      {"F7 outside a message whose data is not F0 is ignored",
       {0x00, 0xF7, 0x03, 0x43, 0x10, 0xF7}, {}},
      {"empty F7 outside a message is ignored", {0x00, 0xF7, 0x00}, {}},
      {"F7 escape carrying a whole message",
       Cat({{0x00, 0xF7, 0x07}, kShortMessage}), {kShortMessage}},
      {"a new F0 drops a partly collected message",
       Cat({{0x00, 0xF0, 0x02, 0x43, 0x10}, {0x00, 0xF0, 0x06}, Bytes(kShortMessage.begin() + 1, kShortMessage.end())}),
       {kShortMessage}},
      {"F0 with no data then F7 with the rest",
       Cat({{0x00, 0xF0, 0x00, 0x00, 0xF7, 0x06}, Bytes(kShortMessage.begin() + 1, kShortMessage.end())}),
       {kShortMessage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls the extractor directly, with the end-of-track event added here so the cases list only
    // the events of interest.
    const Bytes file = Smf({Cat({c.events, kEndOfTrack})});
    EXPECT_EQ(ExtractMidiFileSysEx(file.data(), file.size()), c.expected);
  }
}

// The channel messages are there to be skipped by their exact length. Reading two data bytes for
// C0 or D0 would swallow the next delta time and put the reader out of step, so the two SysEx
// messages would no longer be found.
TEST(SysExFile, MidiFileChannelMessagesAndRunningStatus) {
  const Bytes track = Cat({{0x00, 0x90, 0x3C, 0x40},   // note on
                           {0x10, 0x3E, 0x40},         // running status
                           {0x00, 0xC0, 0x05},         // program change, one data byte
                           {0x00, 0xD0, 0x22},         // channel pressure, one data byte
                           {0x00, 0xB0, 0x07, 0x64},
                           {0x00, 0x07, 0x20},         // running status B0
                           {0x00, 0xF0, 0x06},
                           Bytes(kShortMessage.begin() + 1, kShortMessage.end()),
                           {0x00, 0xE0, 0x00, 0x40},
                           {0x00, 0xF0, 0x06},
                           Bytes(kShortMessage.begin() + 1, kShortMessage.end()),
                           kEndOfTrack});
  const Bytes file = Smf({track});
  EXPECT_EQ(ExtractMidiFileSysEx(file.data(), file.size()), (std::vector<Bytes>{kShortMessage, kShortMessage}));
}

// The extractor cannot find the next event once one is broken, because event positions follow from
// the lengths before them. It gives up the rest of that track only; the chunk length still leads
// to the next track.
TEST(SysExFile, BrokenTrackEndsAtTheBrokenEventAndLaterTracksCount) {
  const Bytes message = Cat({{0x00, 0xF0, 0x06}, Bytes(kShortMessage.begin() + 1, kShortMessage.end())});
  const Bytes m2 = {0xF0, 0x43, 0x10, 0x12, 0x06, 0x20, 0xF7};
  // Holds m2 instead of kShortMessage, so the expected pair shows one message from the broken
  // track and one from the track after it.
  const Bytes good = Cat({{0x00, 0xF0, 0x06}, Bytes(m2.begin() + 1, m2.end()), kEndOfTrack});
  struct Case {
    const char* what;
    Bytes broken;
  };
  const std::vector<Case> cases = {
      {"delta time of five bytes", {0x81, 0x81, 0x81, 0x81, 0x01, 0xF0, 0x01, 0xF7}},
      {"data byte without running status", {0x00, 0x3C, 0x40}},
      {"SysEx length past the chunk end", {0x00, 0xF0, 0x7F, 0x43}},
      {"SysEx length of five bytes", {0x00, 0xF0, 0x81, 0x81, 0x81, 0x81, 0x01}},
      {"meta length past the chunk end", {0x00, 0xFF, 0x01, 0x20, 'x'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The message before the broken event is kept, the one after it is not,
    // and the next track is read.
    const Bytes file = Smf({Cat({message, c.broken, message, kEndOfTrack}), good});
    EXPECT_EQ(ExtractMidiFileSysEx(file.data(), file.size()), (std::vector<Bytes>{kShortMessage, m2}));
  }
  // Events cut by the chunk end, with no end-of-track event.
  const std::vector<Bytes> tails = {{0x81}, {0x00}, {0x00, 0x90, 0x3C}, {0x00, 0xFF}, {0x00, 0xF0, 0x85}};
  for (const Bytes& tail : tails) {
    const Bytes file = Smf({Cat({message, tail}), good});
    EXPECT_EQ(ExtractMidiFileSysEx(file.data(), file.size()), (std::vector<Bytes>{kShortMessage, m2}));
  }
}

TEST(SysExFile, MidiFileChunksAndHeader) {
  const Bytes track = Cat({{0x00, 0xF0, 0x06}, Bytes(kShortMessage.begin() + 1, kShortMessage.end()), kEndOfTrack});
  // Unknown chunks are skipped, a longer header is honoured.
  Bytes file = Cat({Chunk("MThd", {0x00, 0x01, 0x00, 0x01, 0x01, 0xE0, 0x55, 0x55}),
                    Chunk("XFIH", {0xF0, 0x43, 0xF7}), Chunk("MTrk", track)});
  // The XFIH chunk contains F0 43 F7, a complete message, so scanning its contents would add a
  // second result. The header's two extra bytes 55 55 must be passed over by its stated length of
  // 8.
  EXPECT_EQ(ExtractMidiFileSysEx(file.data(), file.size()), std::vector<Bytes>{kShortMessage});

  // A track whose length runs past the file end is read up to the end.
  file = Cat({Chunk("MThd", {0, 0, 0, 1, 1, 0xE0}), {'M', 'T', 'r', 'k'}, BigEndian32(0xFFFFFFF0u), track});
  EXPECT_EQ(ExtractMidiFileSysEx(file.data(), file.size()), std::vector<Bytes>{kShortMessage});

  // A header length beyond the file leaves no chunk.
  file = Cat({{'M', 'T', 'h', 'd'}, BigEndian32(0xFFFFFFFFu), Chunk("MTrk", track)});
  EXPECT_TRUE(ExtractMidiFileSysEx(file.data(), file.size()).empty());

  // 13 bytes or fewer, or no "MThd": nothing.
  file = Smf({track});
  // A complete header chunk is 14 bytes, 8 of identifier and length plus 6 of data, so 13 is the
  // longest size that cannot hold one.
  EXPECT_TRUE(ExtractMidiFileSysEx(file.data(), 13).empty());
  file[0] = 'X';
  EXPECT_TRUE(ExtractMidiFileSysEx(file.data(), file.size()).empty());
  EXPECT_TRUE(ExtractMidiFileSysEx(nullptr, 100).empty());
}

// ---------------------------------------------------------------- MIDI file write

TEST(MidiFileExport, EmptyListWritesOnlyTheEndOfTrack) {
  // The header says format 0, one track and 0x01E0 = 480 ticks per quarter note. The track length
  // 4 covers only the end-of-track event.
  const Bytes expected = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                          'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00};
  EXPECT_EQ(BuildSysExMidiFile({}), expected);
}

TEST(MidiFileExport, ThreeMessagesAQuarterNoteApart) {
  const Bytes m2 = {0xF0, 0x43, 0x10, 0x12, 0x06, 0x20, 0xF7};
  const Bytes m3 = {0xF0, 0xF7};
  // Badly framed messages are skipped and take no delta time.
  const SysExMessageList list = {kShortMessage, {0xF0, 0x43}, {}, {0x43, 0xF7}, m2, {0xF7}, m3};
  // The first event starts at time 0 and each later one has delta 83 60, which is 3 * 128 + 96 =
  // 480 ticks. Its length byte is one less than the message size because F0 is not counted, so the
  // two-byte m3 is written as F0 01 F7.
  const Bytes track = {0x00, 0xF0, 0x06, 0x43, 0x10, 0x12, 0x05, 0x1F, 0xF7,   //
                       0x83, 0x60, 0xF0, 0x06, 0x43, 0x10, 0x12, 0x06, 0x20, 0xF7,  //
                       0x83, 0x60, 0xF0, 0x01, 0xF7,                                //
                       0x00, 0xFF, 0x2F, 0x00};
  const Bytes expected = Cat({{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0}, Chunk("MTrk", track)});
  EXPECT_EQ(BuildSysExMidiFile(list), expected);
}

TEST(MidiFileExport, LongMessageLengthAndRoundTrip) {
  const Bytes image = VmemImage();
  const Bytes vmem = BuildVmemBulk(0, image.data());
  // The block is encoded in a lambda so that pced can be const. It returns a value, so the check
  // inside has to be an EXPECT and not an ASSERT.
  const Bytes pced = [] {
    std::array<uint8_t, kPcedSize> block{};
    EXPECT_TRUE(EncodePced(TestPerformance(3), block.data()));
    return BuildPcedBulk(2, block.data());
  }();
  const SysExMessageList list = {vmem, pced, kShortMessage};
  const Bytes file = BuildSysExMidiFile(list);
  // 4104-byte message: F0 then 4103 = 0x1007 as A0 07.
  ASSERT_GT(file.size(), 26u);
  // Offset 22 is the first track byte: 14 bytes of header chunk plus 8 of track identifier and
  // length. The length splits into seven-bit groups 0x20 and 0x07, and the first gets bit 7 set to
  // say another follows.
  EXPECT_EQ((Bytes{file[22], file[23], file[24], file[25]}), (Bytes{0x00, 0xF0, 0xA0, 0x07}));
  EXPECT_EQ(SplitSysExFile(file.data(), file.size()), list);
  const SysExImportResult result = ImportSysExData(file.data(), file.size());
  EXPECT_EQ(result.messages, 3);
  // The VMEM and PCED bulks are accepted; the short message adds to messages only.
  EXPECT_EQ(result.accepted, 2);
  EXPECT_EQ(result.voices.size(), 32u);
  EXPECT_EQ(result.performances.size(), 1u);
}

// ---------------------------------------------------------------- import

TEST(SysExImport, VmemBulkGivesThirtyTwoVoicesAndTheImage) {
  const Bytes image = VmemImage();
  // The zero bytes around the bulk lie outside any message and must not change the counts.
  const Bytes bulk = Cat({{0x00}, BuildVmemBulk(3, image.data()), {0x00}});
  const SysExImportResult r = ImportSysExData(bulk.data(), bulk.size());
  EXPECT_EQ(r.sourceFormat, 0);
  EXPECT_EQ(r.messages, 1);
  EXPECT_EQ(r.accepted, 1);
  EXPECT_EQ(r.rejected, 0);
  EXPECT_EQ(r.valuesClamped, 0);
  ASSERT_TRUE(r.hasVmem);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), r.vmemImage.begin()));
  ASSERT_EQ(r.voices.size(), 32u);
  for (int32_t k = 0; k < 32; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(r.voices[static_cast<std::size_t>(k)].slot, k);
    EXPECT_EQ(r.voices[static_cast<std::size_t>(k)].name, "VOICE " + std::to_string(k));
    EXPECT_EQ(r.voices[static_cast<std::size_t>(k)].voice, TestVoice(k));
  }
}

TEST(SysExImport, VmemBulkWithWrongChecksumIsRejected) {
  const Bytes image = VmemImage();
  Bytes bulk = BuildVmemBulk(0, image.data());
  // The second byte from the end is the checksum, just before F7. Flipping bit 0 leaves bit 7
  // clear, so the message is still well framed and is counted, and only the checksum test can
  // reject it. The other checksum tests do the same.
  bulk[bulk.size() - 2] ^= 0x01;
  const SysExImportResult r = ImportSysExData(bulk.data(), bulk.size());
  EXPECT_EQ(r.messages, 1);
  EXPECT_EQ(r.rejected, 1);
  EXPECT_EQ(r.accepted, 0);
  EXPECT_TRUE(r.voices.empty());
  EXPECT_FALSE(r.hasVmem);
}

TEST(SysExImport, PmemBulkGivesTwentyFourPerformances) {
  Bytes image = PmemEntries(24);
  // The 24 entries fill 24 * 76 = 1824 bytes, so 608 bytes of 0x7F are added to reach the full
  // bank size.
  image.resize(kPmemBankSize, 0x7F);  // entries 24..31 hold nothing valid and are not looked at
  const Bytes bulk = BuildPmemBulk(0, image.data());
  const SysExImportResult r = ImportSysExData(bulk.data(), bulk.size());
  EXPECT_EQ(r.accepted, 1);
  EXPECT_EQ(r.rejected, 0);
  ASSERT_EQ(r.performances.size(), 24u);
  for (int32_t k = 0; k < 24; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(r.performances[static_cast<std::size_t>(k)].slot, k);
    EXPECT_EQ(r.performances[static_cast<std::size_t>(k)].name, "PERF " + std::to_string(k));
    EXPECT_EQ(r.performances[static_cast<std::size_t>(k)].pced, TestPerformance(k));
  }
}

TEST(SysExImport, PmemBulkWithOneBadEntryYieldsNothing) {
  Bytes image = PmemEntries(32);
  // The first part of entry 3 asks for 9 notes: more than the unit has.
  uint8_t& first = image[static_cast<std::size_t>(kPmemEntrySize * 3)];
  // The note count is in the low four bits; the upper four are kept as encoded. The checksum is
  // built afterwards and is correct, so the rejection comes from the entry itself. The bulk is
  // taken whole or not at all: the valid entries 0 to 2 are not returned.
  first = static_cast<uint8_t>((first & 0xF0) | 9);
  const Bytes bulk = BuildPmemBulk(0, image.data());
  const SysExImportResult r = ImportSysExData(bulk.data(), bulk.size());
  EXPECT_EQ(r.messages, 1);
  EXPECT_EQ(r.rejected, 1);
  EXPECT_EQ(r.accepted, 0);
  EXPECT_TRUE(r.performances.empty());

  // The temporary image lives until the end of this full expression, long enough for BuildPmemBulk
  // to copy it into the returned message. Its pointer could not be kept for a later statement.
  Bytes badSum = BuildPmemBulk(0, PmemEntries(32).data());
  badSum[badSum.size() - 2] ^= 0x01;
  const SysExImportResult r2 = ImportSysExData(badSum.data(), badSum.size());
  EXPECT_EQ(r2.rejected, 1);
  EXPECT_TRUE(r2.performances.empty());
}

TEST(SysExImport, PcedBulk) {
  std::array<uint8_t, kPcedSize> block{};
  ASSERT_TRUE(EncodePced(TestPerformance(7), block.data()));
  const Bytes bulk = BuildPcedBulk(0, block.data());
  // CollectSysExImport takes messages already split, so this and the following tests choose the
  // exact order without building a file.
  SysExImportResult r = CollectSysExImport({bulk});
  EXPECT_EQ(r.accepted, 1);
  ASSERT_EQ(r.performances.size(), 1u);
  // A slot of -1 marks an entry that has no place in a bank, as with a single edit-buffer bulk.
  EXPECT_EQ(r.performances[0].slot, -1);
  EXPECT_EQ(r.performances[0].name, "PERF 7");
  EXPECT_EQ(r.performances[0].pced, TestPerformance(7));

  Bytes bad = bulk;
  bad[bad.size() - 2] ^= 0x01;
  r = CollectSysExImport({bad});
  EXPECT_EQ(r.rejected, 1);
  EXPECT_TRUE(r.performances.empty());
}

// Import holds an ACED block only until the next message. The three orders tried are ACED then
// VCED, the same with an accepted PCED between them, and a rejected ACED before the VCED.
TEST(SysExImport, AcedAppliesOnlyToTheVcedRightAfterIt) {
  const VoiceParams voice = TestVoice(5);
  std::array<uint8_t, kVcedSize> vced{};
  std::array<uint8_t, kAcedSize> aced{};
  EncodeVcedAced(voice, Name("FM BRASS"), vced.data(), aced.data());
  const Bytes acedBulk = BuildAcedBulk(0, aced.data());
  const Bytes vcedBulk = BuildVcedBulk(0, vced.data());
  std::array<uint8_t, kPcedSize> block{};
  ASSERT_TRUE(EncodePced(TestPerformance(1), block.data()));
  const Bytes pcedBulk = BuildPcedBulk(0, block.data());

  SysExImportResult r = CollectSysExImport({acedBulk, vcedBulk});
  EXPECT_EQ(r.messages, 2);
  EXPECT_EQ(r.accepted, 2);
  ASSERT_EQ(r.voices.size(), 1u);
  EXPECT_EQ(r.voices[0].slot, -1);
  EXPECT_EQ(r.voices[0].name, "FM BRASS");
  EXPECT_EQ(r.voices[0].voice, voice);

  r = CollectSysExImport({acedBulk, pcedBulk, vcedBulk});
  EXPECT_EQ(r.messages, 3);
  EXPECT_EQ(r.accepted, 3);
  ASSERT_EQ(r.voices.size(), 1u);
  // The voice falls back to the INIT waveform instead of 6 from TestVoice(5), while algorithm 5
  // still arrives through VCED. The same message bytes thus give a different voice depending on
  // their order.
  EXPECT_EQ(r.voices[0].voice.Op(1, kOpWaveform), kInitVoiceParams.Op(1, kOpWaveform));
  EXPECT_EQ(r.voices[0].voice[kVpAlgorithm], voice[kVpAlgorithm]);

  // A rejected ACED bulk gives the VCED nothing either.
  Bytes badAced = acedBulk;
  badAced[badAced.size() - 2] ^= 0x01;
  r = CollectSysExImport({badAced, vcedBulk});
  EXPECT_EQ(r.accepted, 1);
  EXPECT_EQ(r.rejected, 1);
  ASSERT_EQ(r.voices.size(), 1u);
  EXPECT_EQ(r.voices[0].voice.Op(1, kOpWaveform), kInitVoiceParams.Op(1, kOpWaveform));
}

TEST(SysExImport, VcedClampsAreCountedAndBadChecksumRejected) {
  std::array<uint8_t, kVcedSize> vced{};
  std::array<uint8_t, kAcedSize> aced{};
  EncodeVcedAced(kInitVoiceParams, Name("X"), vced.data(), aced.data());
  vced[0] = 0x7F;  // OP4 attack rate, range 0..31
  int32_t expected = 0;
  VoiceParams direct;
  // Decoding the block directly supplies the expected voice and clamp count. The check that the
  // count is above 0 keeps the test from passing on a block in which nothing was clamped.
  ASSERT_TRUE(DecodeVcedAced(vced.data(), nullptr, direct, &expected));
  ASSERT_GT(expected, 0);
  SysExImportResult r = CollectSysExImport({BuildVcedBulk(0, vced.data())});
  EXPECT_EQ(r.valuesClamped, expected);
  ASSERT_EQ(r.voices.size(), 1u);
  EXPECT_EQ(r.voices[0].voice, direct);

  Bytes bad = BuildVcedBulk(0, vced.data());
  bad[bad.size() - 2] ^= 0x01;
  r = CollectSysExImport({bad});
  EXPECT_EQ(r.rejected, 1);
  EXPECT_TRUE(r.voices.empty());
}

// Well-framed messages that are not one of the bulk kinds are neither accepted nor rejected, so
// accepted + rejected can be less than messages. The fuzz test relies on that inequality.
TEST(SysExImport, OtherMessagesAreOnlyCounted) {
  const SysExMessageList list = {kShortMessage, BuildVmemRequest(0), {0xF0, 0x41, 0x10, 0xF7}, {0xF0, 0xF7}};
  const SysExImportResult r = CollectSysExImport(list);
  EXPECT_EQ(r.messages, 4);
  EXPECT_EQ(r.accepted, 0);
  EXPECT_EQ(r.rejected, 0);
  EXPECT_TRUE(r.voices.empty());
  EXPECT_TRUE(r.performances.empty());
}

TEST(SysExImport, HeaderlessVmemImage) {
  Bytes image = VmemImage();
  // The scan finds no message because the image holds no F0, and the headerless decoders are tried
  // next. The voices have slot -1 although they sit in order, hasVmem stays false, and no message
  // is counted.
  SysExImportResult r = ImportSysExData(image.data(), image.size());
  EXPECT_EQ(r.sourceFormat, 1);
  EXPECT_EQ(r.messages, 0);
  EXPECT_EQ(r.accepted, 0);
  EXPECT_FALSE(r.hasVmem);
  ASSERT_EQ(r.voices.size(), 32u);
  for (int32_t k = 0; k < 32; ++k) {
    EXPECT_EQ(r.voices[static_cast<std::size_t>(k)].slot, -1);
    EXPECT_EQ(r.voices[static_cast<std::size_t>(k)].voice, TestVoice(k));
  }
  EXPECT_EQ(r.voices[31].name, "VOICE 31");

  // One unit with padding set: not voices, not a multiple of 76, nothing.
  image[100] = 1;
  r = ImportSysExData(image.data(), image.size());
  EXPECT_EQ(r.sourceFormat, 0);
  EXPECT_EQ(r.messages, 0);
  EXPECT_TRUE(r.voices.empty());
  EXPECT_TRUE(r.performances.empty());
}

// Each case changes one byte of an otherwise valid image, at 128 * unit + offset within the unit.
// The name occupies offsets 57 to 66, and its first and last bytes are the ones tried. One bad
// unit refuses the whole image.
TEST(SysExImport, HeaderlessVmemRefusals) {
  const Bytes image = VmemImage();
  struct Case {
    const char* what;
    std::size_t index;
    uint8_t value;
  };
  const std::vector<Case> cases = {
      {"name byte below 32", 128 * 5 + 57, 0x1F},
      {"name byte above 126", 128 * 31 + 66, 0x7F},
      {"data byte with bit 7", 128 * 2 + 10, 0x80},
      {"padding byte of the last unit", 128 * 31 + 127, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = image;
    bad[c.index] = c.value;
    SysExImportResult out;
    // An arbitrary value that a decoder would disturb if it reset or partly filled the result
    // before finding the bad byte.
    out.messages = 7;
    EXPECT_FALSE(DecodeHeaderlessVmem(bad.data(), bad.size(), out));
    EXPECT_FALSE(DecodeHeaderlessBankData(bad.data(), bad.size(), out));
    EXPECT_EQ(out.messages, 7);  // untouched
  }
  SysExImportResult out;
  EXPECT_FALSE(DecodeHeaderlessVmem(image.data(), 0, out));
  // 200 is more than one unit but not a multiple of 128, so it is refused instead of being read as
  // one unit with a tail left over.
  EXPECT_FALSE(DecodeHeaderlessVmem(image.data(), 200, out));
  EXPECT_FALSE(DecodeHeaderlessVmem(nullptr, 128, out));
  // A single unit is a bank of one voice.
  EXPECT_TRUE(DecodeHeaderlessVmem(image.data(), 128, out));
  EXPECT_EQ(out.voices.size(), 1u);
}

TEST(SysExImport, HeaderlessPmemEntries) {
  // 3 * 76 = 228 bytes is not a multiple of 128, so the size alone rules out voices here.
  const Bytes three = PmemEntries(3);
  SysExImportResult r = ImportSysExData(three.data(), three.size());
  EXPECT_EQ(r.sourceFormat, 1);
  ASSERT_EQ(r.performances.size(), 3u);
  EXPECT_EQ(r.performances[2].slot, -1);
  EXPECT_EQ(r.performances[2].name, "PERF 2");
  EXPECT_EQ(r.performances[2].pced, TestPerformance(2));

  // A whole 2432-byte PMEM image is also 19 units of 128 bytes: voices are
  // tried first and refused, the Performances are taken.
  const Bytes all = PmemEntries(32);
  r = ImportSysExData(all.data(), all.size());
  EXPECT_EQ(r.sourceFormat, 1);
  EXPECT_TRUE(r.voices.empty());
  EXPECT_EQ(r.performances.size(), 32u);

  Bytes bad = three;
  // This is the first name byte of entry 1, so the entry before it is valid and the refusal has to
  // discard it as well.
  bad[kPmemEntrySize + kPmemNameOffset] = 0x10;
  SysExImportResult out;
  out.rejected = 5;
  EXPECT_FALSE(DecodeHeaderlessPmem(bad.data(), bad.size(), out));
  EXPECT_EQ(out.rejected, 5);
  r = ImportSysExData(bad.data(), bad.size());
  EXPECT_EQ(r.sourceFormat, 0);
  EXPECT_TRUE(r.performances.empty());
}

TEST(SysExImport, FileWithMessagesIsNeverReadAsHeaderless) {
  // A raw file with a message in it is taken as SysEx even when nothing in it
  // is usable.
  Bytes image = VmemImage();
  image.insert(image.end(), kShortMessage.begin(), kShortMessage.end());
  // Pads the data to 4224 bytes, which is 33 units of 128, so the size alone would still allow a
  // headerless bank. The single message is what settles the format.
  image.resize(image.size() + 128 - kShortMessage.size(), 0);
  const SysExImportResult r = ImportSysExData(image.data(), image.size());
  EXPECT_EQ(r.sourceFormat, 0);
  EXPECT_EQ(r.messages, 1);
  EXPECT_TRUE(r.voices.empty());
}

TEST(SysExImport, EmptyInput) {
  const SysExImportResult r = ImportSysExData(nullptr, 0);
  EXPECT_EQ(r.messages, 0);
  EXPECT_EQ(r.accepted, 0);
  EXPECT_EQ(r.rejected, 0);
  EXPECT_EQ(r.valuesClamped, 0);
  EXPECT_EQ(r.sourceFormat, 0);
}

// ---------------------------------------------------------------- MIDI file reader

TEST(MidiFileReader, EventsOfEveryTrackWithTheirTimes) {
  // Track 1: tempo 1 s per quarter at tick 480 (120 BPM before it); track 2:
  // notes on channels 1 and 2, a running-status note off and a SysEx.
  const Bytes track1 = Cat({{0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}, kEndOfTrack});
  // The delta 87 40 is 7 * 128 + 64 = 960 ticks. The next event, 00 40 00, has no status byte and
  // takes over 0x80, giving a note off for note 64 at the same tick.
  const Bytes track2 = Cat({{0x00, 0x90, 60, 100, 0x00, 0x91, 64, 90, 0x87, 0x40, 0x80, 60, 0},
                            {0x00, 64, 0},  // running status
                            {0x00, 0xF0, 0x06}, Bytes(kShortMessage.begin() + 1, kShortMessage.end()), kEndOfTrack});
  const Bytes file = Smf({track1, track2});
  MidiFileSong song;
  std::string error;
  ASSERT_TRUE(ReadMidiFile(file.data(), file.size(), song, error)) << error;
  ASSERT_EQ(song.events.size(), 6u);
  EXPECT_EQ(song.events[0].bytes, (std::array<uint8_t, 3>{0x90, 60, 100}));
  EXPECT_EQ(song.events[1].bytes, (std::array<uint8_t, 3>{0x91, 64, 90}));
  // Events of both tracks are merged by time, so the tempo change of track 1 falls between the
  // notes at tick 0 and the note off at tick 960. End-of-track events are not listed.
  EXPECT_EQ(song.events[2].kind, MidiFileEventKind::Tempo);
  EXPECT_EQ(song.events[2].tempo, 1000000u);
  EXPECT_DOUBLE_EQ(song.events[2].seconds, 0.5);
  // Tick 960: 0.5 s at 120 BPM, then 480 ticks at 1 s per quarter.
  EXPECT_EQ(song.events[3].tick, 960u);
  EXPECT_DOUBLE_EQ(song.events[3].seconds, 1.5);
  EXPECT_EQ(song.events[3].bytes, (std::array<uint8_t, 3>{0x80, 60, 0}));
  // The stored bytes carry the full status 0x80, so a user of the events need not follow running
  // status.
  EXPECT_EQ(song.events[4].bytes, (std::array<uint8_t, 3>{0x80, 64, 0}));
  EXPECT_EQ(song.events[5].kind, MidiFileEventKind::SysEx);
  EXPECT_EQ(song.events[5].sysex, kShortMessage);
  EXPECT_DOUBLE_EQ(song.lengthSeconds, 1.5);
}

// The strict reader takes the opposite line to ExtractMidiFileSysEx: a track length past the file
// end, a missing end-of-track event or one malformed event refuses the whole file. Each refusal
// must give a one-line reason.
TEST(MidiFileReader, TruncatedAndMalformedFilesAreRefused) {
  const Bytes good = Smf({Cat({{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0}, kEndOfTrack})});
  struct Case {
    const char* what;
    Bytes file;
  };
  const Bytes header = Chunk("MThd", {0x00, 0x00, 0x00, 0x01, 0x01, 0xE0});
  const std::vector<Case> cases = {
      {"cut inside the header", Bytes(good.begin(), good.begin() + 10)},
      {"cut inside the track", Bytes(good.begin(), good.end() - 5)},
      {"cut after the header", Bytes(good.begin(), good.begin() + 14)},
      {"no end-of-track event", Smf({{0x00, 0x90, 60, 100}})},
      {"data byte without a status", Smf({Cat({{0x00, 60, 100}, kEndOfTrack})})},
      {"event running past its track", Smf({{0x00, 0x90, 60}})},
      {"status byte inside a message", Smf({Cat({{0x00, 0x90, 0x90, 100}, kEndOfTrack})})},
      {"system message", Smf({Cat({{0x00, 0xF2, 0x01, 0x02}, kEndOfTrack})})},
      {"SysEx left open", Smf({Cat({{0x00, 0xF0, 0x02, 0x43, 0x10}, kEndOfTrack})})},
      {"tempo of the wrong size", Smf({Cat({{0x00, 0xFF, 0x51, 0x02, 0x01, 0x02}, kEndOfTrack})})},
      {"five-byte delta time", Smf({Cat({{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100}, kEndOfTrack})})},
      {"format 2", Cat({Chunk("MThd", {0x00, 0x02, 0x00, 0x01, 0x01, 0xE0}), Chunk("MTrk", kEndOfTrack)})},
      {"division 0", Cat({Chunk("MThd", {0x00, 0x00, 0x00, 0x01, 0x00, 0x00}), Chunk("MTrk", kEndOfTrack)})},
      {"no tracks", Chunk("MThd", {0x00, 0x00, 0x00, 0x00, 0x01, 0xE0})},
      {"track length past the end", Cat({header, Bytes{'M', 'T', 'r', 'k', 0x7F, 0xFF, 0xFF, 0xFF}, kEndOfTrack})},
      {"not a MIDI file", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    MidiFileSong song;
    // A failed read must leave the caller's song as it was; this value shows whether it was
    // cleared or partly filled.
    song.lengthSeconds = 7.0;
    std::string error;
    EXPECT_FALSE(ReadMidiFile(c.file.data(), c.file.size(), song, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
    EXPECT_EQ(song.lengthSeconds, 7.0) << c.what;
  }
  MidiFileSong song;
  std::string error;
  // The uncut file is accepted, which shows that the refusals of its shortened copies come from
  // the cuts.
  EXPECT_TRUE(ReadMidiFile(good.data(), good.size(), song, error)) << error;
}

TEST(MidiFileReader, SmpteTimeAndUnknownChunks) {
  // 25 frames of 40 ticks: 1000 ticks per second.
  const Bytes file = Cat({Chunk("MThd", {0x00, 0x00, 0x00, 0x01, 0xE7, 0x28}), Chunk("XYZW", {1, 2, 3}),
                          Chunk("MTrk", Cat({{0x87, 0x68, 0x90, 60, 100}, kEndOfTrack}))});
  // 0xE7 read as a signed byte is -25, the frame rate, and 0x28 is 40 ticks per frame. The delta
  // 87 68 is 7 * 128 + 104 = 1000 ticks, hence exactly one second; tempo plays no part in this
  // kind of timing.
  MidiFileSong song;
  std::string error;
  ASSERT_TRUE(ReadMidiFile(file.data(), file.size(), song, error)) << error;
  ASSERT_EQ(song.events.size(), 1u);
  EXPECT_DOUBLE_EQ(song.events[0].seconds, 1.0);
}

// ---------------------------------------------------------------- fuzz

void CheckWellFramed(const SysExMessageList& list) {
  for (const Bytes& m : list) {
    // The size check is fatal because front() and back() must not be called on an empty vector. It
    // leaves only this helper, so the calling test goes on with its next input.
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m.front(), 0xF0);
    EXPECT_EQ(m.back(), 0xF7);
  }
}

// The strict reader never reads past its input; a refusal always has a reason.
// A truncated MIDI file is never accepted.
void CheckMidiFileReader(const Bytes& bytes, bool truncated) {
  MidiFileSong song;
  std::string error;
  const bool ok = ReadMidiFile(bytes.data(), bytes.size(), song, error);
  // Ties the two outputs together in both directions: success must leave the error empty, and
  // failure must fill it.
  EXPECT_NE(ok, !error.empty());
  if (truncated) {
    EXPECT_FALSE(ok) << bytes.size();
  }
  for (const MidiFileEvent& e : song.events) {
    if (e.kind == MidiFileEventKind::SysEx) {
      EXPECT_EQ(e.sysex.back(), 0xF7);
    }
  }
}

TEST(SysExFile, FuzzTruncatedAndMutatedInputs) {
  const Bytes image = VmemImage();
  std::array<uint8_t, kVcedSize> vced{};
  std::array<uint8_t, kAcedSize> aced{};
  EncodeVcedAced(TestVoice(2), Name("F"), vced.data(), aced.data());
  const SysExMessageList list = {BuildAcedBulk(0, aced.data()), BuildVcedBulk(0, vced.data()),
                                 BuildVmemBulk(0, image.data()), BuildPmemBulk(0, PmemEntries(32).data()),
                                 kShortMessage};
  const Bytes smf = BuildSysExMidiFile(list);
  Bytes raw;
  for (const Bytes& m : list) raw.insert(raw.end(), m.begin(), m.end());
  // One seed for each route through the import: MIDI file, raw SysEx, headerless voices and
  // headerless Performances. The MIDI file has to stay first, as the truncation check picks it out
  // by its address.
  const std::vector<Bytes> seeds = {smf, raw, image, PmemEntries(4)};

  // A fixed seed makes each run produce the same inputs, so a failure can be repeated. Adding or
  // removing a draw changes all inputs that come after it.
  std::mt19937 rng(1234);
  for (const Bytes& seed : seeds) {
    // Every truncation of the seed (stepping through the large ones).
    const std::size_t step = seed.size() > 600 ? 7 : 1;
    for (std::size_t n = 0; n <= seed.size(); n += step) {
      Bytes cut(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(n));
      CheckWellFramed(SplitSysExFile(cut.data(), cut.size()));
      // Only shortened copies of the MIDI file must be refused, and n < seed.size() leaves out the
      // uncut one. The loop variable is a reference to the element, which is what makes the
      // address comparison work.
      CheckMidiFileReader(cut, &seed == &seeds[0] && n < seed.size());
      const SysExImportResult r = ImportSysExData(cut.data(), cut.size());
      EXPECT_LE(r.accepted + r.rejected, r.messages);
    }
    // Random mutations, including huge length fields.
    for (int32_t round = 0; round < 300; ++round) {
      Bytes m = seed;
      const int32_t edits = 1 + static_cast<int32_t>(rng() % 8);
      for (int32_t e = 0; e < edits; ++e) {
        const std::size_t at = rng() % m.size();
        // A quarter of the edits write 0xFF, which sets every bit and so readily makes lengths
        // very large; the rest write a random byte.
        m[at] = (rng() % 4 == 0) ? 0xFF : static_cast<uint8_t>(rng());
      }
      // Shortening comes after the edits, because the index draw takes a remainder by m.size() and
      // needs it above zero. The new size may be anything from 0 to the full size.
      if (rng() % 3 == 0) m.resize(rng() % (m.size() + 1));
      CheckWellFramed(SplitSysExFile(m.data(), m.size()));
      // Passes false because an altered file may still be a valid one, so either answer is allowed
      // as long as the error text agrees with it.
      CheckMidiFileReader(m, false);
      const SysExImportResult r = ImportSysExData(m.data(), m.size());
      EXPECT_LE(r.accepted + r.rejected, r.messages);
    }
  }
  // Pure noise, with and without a MIDI file header.
  for (int32_t round = 0; round < 500; ++round) {
    Bytes noise(rng() % 300);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    // Half of the rounds get the four identifying letters so that the noise reaches the MIDI file
    // reader; without them it would nearly always go to the raw scan. The size test keeps the copy
    // within short buffers.
    if (round % 2 == 0 && noise.size() >= 4) std::copy_n("MThd", 4, noise.begin());
    CheckWellFramed(SplitSysExFile(noise.data(), noise.size()));
    CheckMidiFileReader(noise, false);
    (void)ImportSysExData(noise.data(), noise.size());
    (void)BuildSysExMidiFile({noise});
  }
}

}  // namespace
}  // namespace qrvn
