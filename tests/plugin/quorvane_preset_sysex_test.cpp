// TX81Z SysEx files and the library: imports into slot files and their
// refusals, imports running beside the UI thread, and the exports as
// Standard MIDI Files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

#include "common/allocation_counter.h"
#include "common/sysex_bank_fixture.h"
#include "common/write_fault.h"
#include "library/file_helpers.h"
#include "library/library_root.h"
#include "plugin/preset_edit_fixture.h"
#include "presets/performance_document.h"
#include "presets/sysex_import.h"
#include "presets/voice_document.h"
#include "tx81z/sysex_classify.h"
#include "tx81z/sysex_file.h"

namespace qrvn::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives the plugin's SysEx import and export through JSON preset actions and checks both the
// reply and what is on disk. A case builds a dump in memory, writes it under the home folder,
// sends a request with Act, then lists the target folder or parses the written document or MIDI
// file. Dialog answers are queued before the request that needs them. SysExImportJob builds on the
// same helpers and also reads the messages sent to the view, because those cases look at an import
// while it is still running. Some expectations follow from earlier steps in the same case, so the
// order of requests within a case matters.
class SysExFiles : public PresetEditFixture {
 protected:
  // The name matters beyond locating the file: its stem comes back in replies as the source name,
  // in dialog titles, in error texts and in subfolder names. EXPECT is used because the ASSERT
  // macros return without a value and cannot stand in a function that returns a path.
  fs::path WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = home.root / "in" / name;
    std::string error;
    EXPECT_TRUE(WriteBytesFile(path, bytes, error)) << error;
    return path;
  }
  // Callers pass paths in folders they have not created, so this counts on WriteBytesFile to
  // create the parents. A failed ASSERT leaves this helper but not the calling test, which goes on
  // to its own checks.
  static void WriteText(const fs::path& path, const std::string& text) {
    std::string error;
    ASSERT_TRUE(WriteBytesFile(path, text.data(), text.size(), error)) << error;
  }
  static std::string ReadText(const fs::path& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(ReadFileBytes(path, bytes, error)) << error;
    return std::string(bytes.begin(), bytes.end());
  }
  // A folder that does not exist gives an empty set instead of an exception, because the iterator
  // is built with an error code. An empty result therefore means either missing or empty, and
  // where that matters the callers check fs::exists too. The set is sorted, which puts slot files
  // in the order I01, I02 and so on.
  static std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
  }
  static MidiFileSong ReadSong(const fs::path& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(ReadFileBytes(path, bytes, error)) << error;
    MidiFileSong song;
    EXPECT_TRUE(ReadMidiFile(bytes.data(), bytes.size(), song, error)) << error;
    EXPECT_GE(bytes.size(), 4u);
    // Looking at the raw bytes shows the Standard MIDI File header independently of what
    // ReadMidiFile is willing to parse.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "MThd");
    return song;
  }
};

TEST_F(SysExFiles, ImportingABankTwiceLeavesThirtyTwoSlotFiles) {
  // The list names the first slots of the bank and the rest keep the fixture's numbered names. One
  // name given here therefore yields "I01 E.PIANO 1" and, at the other end, "I32 BANK 32".
  const fs::path bank = WriteFile("Bank A.syx", VmemBankBulk({"E.PIANO 1"}));
  const fs::path folder = library.voicesDir / "Imported";
  const json request = {{"operation", "importSysExFile"}, {"what", "voices"}, {"path", bank.string()},
                        {"folder", folder.string()}};
  // The second round meets the 32 files of the first. Each voice goes back to its own slot file,
  // so the folder must still hold 32 files afterwards, not 64 and no "(2)" copies.
  for (int round = 0; round < 2; ++round) {
    const json reply = Act(request);
    ASSERT_EQ(StatusOf(reply), "ok") << reply.dump();
    EXPECT_EQ(reply["voicesWritten"], 32);
    EXPECT_EQ(reply["performancesWritten"], 0);
    EXPECT_EQ(reply["sourceName"], "Bank A");
    EXPECT_EQ(reply["format"], "sysex");
    EXPECT_EQ(reply["voiceFolder"], folder.string());
    EXPECT_EQ(reply["outsideLibrary"], false);
    EXPECT_EQ(reply["files"].size(), 1u);
    // One file holding one bank goes straight into the chosen folder, so the subfolder is empty.
    // Subfolders appear when several files, or several banks of one file, would otherwise share
    // slot names.
    EXPECT_EQ(reply["files"][0]["subfolder"], "");
  }
  const auto names = Names(folder);
  EXPECT_EQ(names.size(), 32u);
  EXPECT_TRUE(names.count("I01 E.PIANO 1.qvv"));
  EXPECT_TRUE(names.count("I32 BANK 32.qvv"));
  // The library hears about it right after the reply.
  EXPECT_TRUE(dialogs.Requests().empty());
}

// The wording depends on the request: asking for voices names the voice dump kinds, asking for
// neither kind names both and counts the messages, and several files get one line each under a
// common heading.
TEST_F(SysExFiles, ImportRefusalsNameWhatTheFileHeld) {
  const fs::path pcedOnly = WriteFile("perf.syx", PcedBulk());
  // A complete message, F0 to F7, from another maker's device. It is counted as one SysEx message
  // although nothing in it can be imported, which sets it apart from the empty file below, where
  // no message is found at all.
  const fs::path foreign = WriteFile("roland.syx", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x00, 0xF7});
  const fs::path empty = WriteFile("empty.syx", {});
  const struct {
    json request;
    std::string expected;
  } cases[] = {
      {{{"what", "voices"}, {"path", pcedOnly.string()}},
       "error: No TX81Z voice dumps (VCED / ACED / VMEM) were found in the file"},
      {{{"path", foreign.string()}},
       "error: No TX81Z voice or Performance dumps were found in the file (1 SysEx messages)"},
      {{{"what", "performances"}, {"paths", {foreign.string(), empty.string()}}},
       "error: None of the 2 files held TX81Z Performance data:\nroland: No TX81Z Performance dumps (PCED / PMEM) "
       "were found in the file\nempty: No SysEx messages were found in the file (Quorvane reads .syx / .mid SysEx "
       "dumps and headerless TX81Z bank data)"},
  };
  for (const auto& c : cases) {
    // The table leaves out the operation because it is the same for each case. The copy is needed
    // because the table is const.
    json request = c.request;
    request["operation"] = "importSysExFile";
    EXPECT_EQ(StatusOf(Act(request)), c.expected) << request.dump();
  }
  // A path that is relative, missing or not a regular file is dropped: with
  // none left the user is asked.
  dialogs.Cancel();
  EXPECT_EQ(StatusOf(Act({{"operation", "importSysExFile"},
                          {"paths", {"in/perf.syx", (home.root / "none.syx").string(), home.root.string()}}})),
            "cancelled");
  ASSERT_EQ(dialogs.Requests().size(), 1u);
  EXPECT_EQ(dialogs.Requests()[0].kind, platform::DialogKind::kMultiOpen);
  EXPECT_EQ(dialogs.Requests()[0].type, platform::DialogFileType::kSysEx);
}

TEST_F(SysExFiles, TwoFilesGetASubfolderEachAndPerformancesTheirOwnFolder) {
  // One file with both kinds of data: 32 voices followed by a single Performance. The request
  // below has no "what", so both kinds are imported, the voices into "folder" and the Performances
  // into "performanceFolder".
  std::vector<uint8_t> both = VmemBankBulk();
  const auto pced = PcedBulk();
  both.insert(both.end(), pced.begin(), pced.end());
  const fs::path a = WriteFile("Set.syx", both);
  // Same stem as the first file but another container, so both would claim the subfolder "Set".
  // The second one in the list has to give way and becomes "Set (2)".
  const fs::path b = WriteFile("Set.mid", BuildSysExMidiFile({VmemBankBulk({"OTHER"})}));
  const fs::path voices = library.voicesDir / "Two";
  const fs::path perfs = library.performancesDir / "Two";
  const json reply = Act({{"operation", "importSysExFile"},
                          {"paths", {a.string(), b.string()}},
                          {"folder", voices.string()},
                          {"performanceFolder", perfs.string()}});
  ASSERT_EQ(StatusOf(reply), "ok") << reply.dump();
  // 32 voices from each file. Both banks use the slots I01 to I32, and without the subfolders the
  // second would take the places of the first.
  EXPECT_EQ(reply["voicesWritten"], 64);
  EXPECT_EQ(reply["performancesWritten"], 1);
  EXPECT_EQ(reply["unresolvedVoices"], 1);
  EXPECT_EQ(reply["files"][0]["subfolder"], "Set");
  EXPECT_EQ(reply["files"][1]["subfolder"], "Set (2)");
  EXPECT_EQ(Names(voices / "Set").size(), 32u);
  EXPECT_TRUE(Names(voices / "Set (2)").count("I01 OTHER.qvv"));
  // The file holds one Performance: it goes straight into the chosen folder.
  EXPECT_EQ(Names(perfs), (std::set<std::string>{"PF00 IMPORT PF.qvp"}));
}

// A Performance edit-buffer dump: it has no memory slot.
std::vector<uint8_t> NamedPcedBulk(const std::string& name) {
  // The name is the only thing that varies between calls, so the two "A" dumps in the next test
  // hold the same data. They still count as two Performances and get a file each.
  PcedData pced;
  pced.parts[0].maxNotes = 8;
  pced.name = NameOf(name);
  std::array<uint8_t, kPcedSize> block{};
  EncodePced(pced, block.data());
  return BuildPcedBulk(0, block.data());
}

TEST_F(SysExFiles, PerformancesWithoutASlotEachGetAFileAndReplaceNothing) {
  const fs::path folder = library.performancesDir / "Singles";
  const std::string mine = "{\"mine\":true}";
  // Three files that must survive: one shares the PF00 prefix under another name, one has exactly
  // the name that dump B wants, and one belongs to another slot. PF00 is shared by all dumps
  // without a slot, so it must not be taken as a slot whose old file may be replaced.
  for (const char* name : {"PF00 EARLIER.qvp", "PF00 B.qvp", "PF03 SLOT.qvp"}) WriteText(folder / name, mine);
  // Five dumps in one file (two of one name), then two one-Performance files
  // imported together, all into the same folder.
  std::vector<uint8_t> five;
  for (const char* name : {"A", "B", "A", "C", "D"}) {
    const auto bulk = NamedPcedBulk(name);
    five.insert(five.end(), bulk.begin(), bulk.end());
  }
  const fs::path fiveFile = WriteFile("five.syx", five);
  const fs::path one = WriteFile("one.syx", NamedPcedBulk("E"));
  const fs::path other = WriteFile("other.syx", NamedPcedBulk("A"));
  json reply = Act({{"operation", "importSysExFile"}, {"path", fiveFile.string()}, {"folder", folder.string()}});
  ASSERT_EQ(StatusOf(reply), "ok") << reply.dump();
  EXPECT_EQ(reply["performancesWritten"], 5);
  // In dump order: A finds its name free, B meets the user's file and becomes "B (2)", the second
  // A meets the first and becomes "A (2)", and C and D are free. The list holds just the two that
  // changed, named without the extension.
  EXPECT_EQ(reply["files"][0]["renamed"],
            json::parse(R"j([{"name":"PF00 B","savedAs":"PF00 B (2)"},{"name":"PF00 A","savedAs":"PF00 A (2)"}])j"));
  reply = Act({{"operation", "importSysExFile"}, {"paths", {one.string(), other.string()}}, {"folder", folder.string()}});
  ASSERT_EQ(StatusOf(reply), "ok") << reply.dump();
  EXPECT_EQ(reply["performancesWritten"], 2);
  // Three files from before, five from the first import and two from the second make ten. The A of
  // the second import finds "PF00 A" and "PF00 A (2)" taken and moves on to "(3)".
  EXPECT_EQ(Names(folder), (std::set<std::string>{"PF00 EARLIER.qvp", "PF00 B.qvp", "PF03 SLOT.qvp", "PF00 A.qvp",
                                                  "PF00 B (2).qvp", "PF00 A (2).qvp", "PF00 C.qvp", "PF00 D.qvp",
                                                  "PF00 E.qvp", "PF00 A (3).qvp"}));
  for (const char* name : {"PF00 EARLIER.qvp", "PF00 B.qvp", "PF03 SLOT.qvp"}) EXPECT_EQ(ReadText(folder / name), mine);
  json doc;
  std::string error;
  ASSERT_TRUE(ReadJsonFile(folder / "PF00 A (3).qvp", doc, error)) << error;
  PerformanceRecord record;
  ASSERT_TRUE(PerformanceFromJson(doc, record));
  // The number is added to the file name alone. The Performance inside keeps its own name, padded
  // with spaces to ten characters.
  EXPECT_EQ(std::string(record.pced.name.data(), 10), "A         ");
}

TEST_F(SysExFiles, AVoiceNamedLikeAFileThereGetsAFreeNameAndIsReported) {
  const fs::path folder = library.voicesDir / "Mine";
  const std::string mine = R"({"format":"com.quorvane.voice","kind":"voice","voice":{}})";
  WriteText(folder / "LEAD.qvv", mine);
  std::array<uint8_t, kVcedSize> vced{};
  std::array<uint8_t, kAcedSize> aced{};
  // Both blocks are encoded, but only the VCED goes into the file. The comparison with the same
  // voice further down therefore also needs its ACED values to be the ones an import fills in when
  // no ACED comes along.
  EncodeVcedAced(BankVoices()[3], NameOf("LEAD"), vced.data(), aced.data());
  const fs::path file = WriteFile("lead.syx", BuildVcedBulk(0, vced.data()));
  // The same file is imported twice. The first time only "LEAD" is taken, giving "(2)"; the second
  // time both are, giving "(3)". A single voice has no slot, so unlike a bank voice it does not
  // replace the file of its previous import.
  for (const char* savedAs : {"LEAD (2)", "LEAD (3)"}) {
    const json reply = Act({{"operation", "importSysExFile"}, {"path", file.string()}, {"folder", folder.string()}});
    ASSERT_EQ(StatusOf(reply), "ok") << reply.dump();
    EXPECT_EQ(reply["voicesWritten"], 1);
    EXPECT_EQ(reply["files"][0]["renamed"], json::array({{{"name", "LEAD"}, {"savedAs", savedAs}}}));
  }
  EXPECT_TRUE(ReadText(folder / "LEAD.qvv") == mine);
  EXPECT_EQ(Names(folder), (std::set<std::string>{"LEAD.qvv", "LEAD (2).qvv", "LEAD (3).qvv"}));
  json doc;
  std::string error;
  ASSERT_TRUE(ReadJsonFile(folder / "LEAD (2).qvv", doc, error)) << error;
  EXPECT_EQ(VoiceValuesFromJson(doc["voice"]), BankVoices()[3]);
  // A name that is free is not reported.
  const json fresh = Act({{"operation", "importSysExFile"}, {"path", file.string()},
                          {"folder", (library.voicesDir / "Fresh").string()}});
  EXPECT_FALSE(fresh["files"][0].contains("renamed")) << fresh.dump();
}

TEST_F(SysExFiles, ABankOfTwoVoicesComesBackAsTwoFiles) {
  // Exported as a bank, the empty slots carry the Init voice; imported again
  // they are left out and counted, so the round trip gives back what went out.
  std::string error;
  VoiceParams odd = kInitVoiceParams;
  // One value away from the Init voice is enough for this voice not to be treated as an empty slot
  // when the bank is read back.
  odd[76] = 6;
  ASSERT_TRUE(WriteJsonFile(library.voicesDir / "Saw Lead.qvv",
                            plugin->Patch().MakeVoiceDocumentFromValues(odd, "Saw Lead"), error));
  ASSERT_TRUE(WriteJsonFile(library.voicesDir / "Pad.qvv",
                            plugin->Patch().MakeVoiceDocumentFromValues(BankVoices()[9], "Pad"), error));
  const fs::path bank = library.root / "two.mid";
  // The slot entries are paths relative to the voices folder. The null leaves slot 2 empty and the
  // list stops after three entries, so 30 of the 32 slots go out as the Init voice.
  ASSERT_EQ(StatusOf(Act({{"operation", "exportVoiceBankFile"},
                          {"slots", {"Saw Lead.qvv", nullptr, "Pad.qvv"}},
                          {"path", bank.string()}})),
            "ok");
  // A bank from the unit whose empty slots hold its own INIT VOICE reads alike.
  std::vector<uint8_t> unitBank = VmemBankBulk();
  {
    // 31 slots get the Init values under the name "INIT VOICE" and index 4, which is slot I05,
    // gets a real voice. Slots exported by the plugin are named "Init" instead, so the two banks
    // together show that either name is recognised as empty.
    std::array<VoiceParams, kVmemVoiceCount> voices{};
    std::array<HardwareName, kVmemVoiceCount> names{};
    for (auto& n : names) n = NameOf("INIT VOICE");
    voices.fill(kInitVoiceParams);
    voices[4] = BankVoices()[4];
    names[4] = NameOf("Brass");
    std::array<uint8_t, kVmemBankSize> image{};
    EncodeVmemBank(voices.data(), names.data(), image.data());
    unitBank = BuildVmemBulk(0, image.data());
  }
  const fs::path unit = WriteFile("unit.syx", unitBank);
  const struct {
    fs::path file;
    std::set<std::string> names;
    int emptySlots;
  } cases[] = {{bank, {"I01 Saw Lead.qvv", "I03 Pad.qvv"}, 30}, {unit, {"I05 Brass.qvv"}, 31}};
  for (const auto& c : cases) {
    const fs::path folder = library.voicesDir / ("Back " + c.file.stem().string());
    const json reply = Act({{"operation", "importSysExFile"}, {"path", c.file.string()}, {"folder", folder.string()}});
    ASSERT_EQ(reply["status"], "ok") << reply.dump();
    EXPECT_EQ(reply["voicesWritten"], c.names.size());
    // The Init copies are equal to each other but are reported as left out, not as duplicates.
    // Written and left-out voices add up to the bank: 2 + 30 and 1 + 31.
    EXPECT_EQ(reply["duplicateVoices"], 0);
    EXPECT_EQ(reply["initVoicesLeftOut"], c.emptySlots);
    EXPECT_EQ(reply["files"][0]["voicesWritten"], c.names.size());
    EXPECT_EQ(Names(folder), c.names);
  }
  json doc;
  ASSERT_TRUE(ReadJsonFile(library.voicesDir / "Back two" / "I01 Saw Lead.qvv", doc, error)) << error;
  EXPECT_EQ(VoiceValuesFromJson(doc["voice"]), odd);
}

TEST_F(SysExFiles, ABankDumpImportedAndExportedComesBackByteForByte) {
  // Every value legal: the same bulk comes back. A release rate of 0 lies
  // below the range and is read as 1, so that byte (and the checksum) differ.
  const std::array<uint8_t, kVmemBankSize> image = VariedVmemBankImage();
  std::array<uint8_t, kVmemBankSize> zeroRelease = image;
  // A packed voice takes 128 bytes and an operator 10, so the index is 5 * 128 + 2 * 10 + 3 = 663.
  zeroRelease[128 * 5 + 10 * 2 + 3] = 0;  // slot 6, operator 3
  std::array<uint8_t, kVmemBankSize> clampedBack = zeroRelease;
  // The expected image differs from the imported one in this byte alone. BuildVmemBulk works out
  // the checksum from the image it is given, so the expected bulk gets the checksum of the
  // corrected data.
  clampedBack[128 * 5 + 10 * 2 + 3] = 1;
  const struct {
    const char* name;
    std::array<uint8_t, kVmemBankSize> dump;
    std::array<uint8_t, kVmemBankSize> back;
  } cases[] = {{"legal", image, image}, {"zero release", zeroRelease, clampedBack}};
  for (const auto& c : cases) {
    const fs::path file = WriteFile(std::string(c.name) + ".syx", BuildVmemBulk(0, c.dump.data()));
    const fs::path folder = library.voicesDir / c.name;
    const json imported = Act({{"operation", "importSysExFile"}, {"path", file.string()}, {"folder", folder.string()}});
    ASSERT_EQ(StatusOf(imported), "ok") << imported.dump();
    // Stops here if a voice is missing, because the slot list below is built from the files found:
    // a gap would move the later voices up by one and show as a confusing byte difference. The
    // varied image must therefore hold no voice that an import leaves out.
    ASSERT_EQ(imported["voicesWritten"], 32) << c.name;
    json slots = json::array();
    for (const std::string& name : Names(folder)) slots.push_back(std::string(c.name) + "/" + name);  // I01..I32
    const fs::path exported = library.root / (std::string(c.name) + ".mid");
    ASSERT_EQ(StatusOf(Act({{"operation", "exportVoiceBankFile"}, {"slots", slots}, {"path", exported.string()}})),
              "ok");
    const MidiFileSong song = ReadSong(exported);
    ASSERT_EQ(song.events.size(), 1u);
    const std::vector<uint8_t>& got = song.events[0].sysex;
    const std::vector<uint8_t> expected = BuildVmemBulk(0, c.back.data());
    // This has to come before std::mismatch, which takes just the start of the second range and
    // would read past its end if the export were longer.
    ASSERT_EQ(got.size(), expected.size()) << c.name;
    const auto diff = std::mismatch(got.begin(), got.end(), expected.begin());
    // The streamed text is evaluated only when the check fails, and then both iterators point at a
    // real byte. On success they stand at the end and must not be dereferenced.
    EXPECT_TRUE(diff.first == got.end()) << c.name << ": byte " << (diff.first - got.begin()) << " is "
                                         << int(*diff.first) << ", the dump has " << int(*diff.second);
  }
}

// A bank import onto slot files that are links: one leading inside the
// library is written through, one leading out of it is refused, and no link
// is replaced or removed. A full disk is answered with its cause.
TEST_F(SysExFiles, ImportsWriteThroughLinksAndNameTheCauseOfAFailedWrite) {
  const fs::path bank = WriteFile("Bank.syx", VmemBankBulk({"E.PIANO 1", "Brass"}));
  const fs::path folder = library.voicesDir / "Linked";
  fs::create_directories(folder);
  const fs::path inside = library.voicesDir / "Mine" / "Piano.qvv";
  const fs::path outside = library.root.parent_path() / "Elsewhere" / "Brass.qvv";
  const struct {
    const char* what;
    const char* link;
    fs::path target;
    std::string error;  // empty: the import goes on
  } cases[] = {
      {"inside", "I01 E.PIANO 1.qvv", inside, ""},
      {"old slot name", "I01 Older.qvv", inside, ""},
      {"outside", "I02 Brass.qvv", outside,
       "Failed to open file for writing: " + (folder / "I02 Brass.qvv").string() +
           " (a link that does not lead to a file inside the library)"},
  };
  // The second case is a link under slot 1's prefix but another name. An ordinary file there would
  // be replaced as the slot's old content, whereas the link stays, its target keeps its text, and
  // the new voice is written under its own name beside it.
  for (const auto& c : cases) {
    // The first two cases share a target and the first one writes a voice into it, so the text is
    // put back before each import.
    WriteText(c.target, "old");
    fs::remove(folder / c.link);  // the slot file an earlier case wrote
    fs::create_symlink(c.target, folder / c.link);
    const json reply = Act({{"operation", "importSysExFile"}, {"path", bank.string()}, {"folder", folder.string()}});
    // One refused slot turns the whole reply into an error, even though the other slots of the
    // bank could be written.
    EXPECT_EQ(reply["status"], c.error.empty() ? "ok" : "error") << c.what << ": " << reply.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(reply.value("message", ""), c.error) << c.what;
    }
    EXPECT_TRUE(fs::is_symlink(folder / c.link)) << c.what;
    // Only in the first case does the link have the very name the import writes, so only there
    // does the target receive the voice. In the other two cases the target must still read "old".
    const bool throughLink = std::string(c.link) == "I01 E.PIANO 1.qvv";
    if (throughLink) {
      const json doc = json::parse(ReadText(c.target), nullptr, false);
      EXPECT_EQ(doc.value("name", ""), "E.PIANO 1") << c.what;
    } else {
      EXPECT_EQ(ReadText(c.target), "old") << c.what;
    }
    // Removes the link itself, not what it points to, so that the next case does not write through
    // it.
    fs::remove(folder / c.link);
  }

  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    // For the life of this object, writes in the folder fail with ENOSPC. Slot 1 is the first one
    // written, so the message names its file. It says "write" where the link case says "open",
    // followed by the system's own text for the error.
    ScopedWriteFault full(folder, ENOSPC);
    const json reply = Act({{"operation", "importSysExFile"}, {"path", bank.string()}, {"folder", folder.string()}});
    EXPECT_EQ(reply["status"], "error");
    EXPECT_EQ(reply.value("message", ""),
              "Failed to write file: " + (folder / "I01 E.PIANO 1.qvv").string() + " (No space left on device)");
  }
}

TEST_F(SysExFiles, AWriteProtectedSlotFileIsNeverRemovedOrReplaced) {
  const fs::path folder = library.voicesDir / "Mine";
  const std::string precious = R"({"format":"com.quorvane.voice","kind":"voice","voice":{}})";
  WriteText(folder / "I01 My precious.qvv", precious);
  WriteText(folder / "I02 Brass.qvv", precious);
  for (const char* name : {"I01 My precious.qvv", "I02 Brass.qvv"}) {
    // Read-only for everyone, including the owner: this is how a user marks a slot file as not to
    // be touched.
    fs::permissions(folder / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  const fs::path bank = WriteFile("Bank.syx", VmemBankBulk({"E.PIANO 1", "Brass"}));
  const json reply = Act({{"operation", "importSysExFile"}, {"path", bank.string()}, {"folder", folder.string()}});
  ASSERT_EQ(reply["status"], "ok") << reply.dump();
  // Slot 1's new voice is written beside the protected file; slot 2's file
  // has the bank voice's own name, so the slot stays as it was.
  EXPECT_EQ(reply["voicesWritten"], 31);
  EXPECT_EQ(reply["keptFiles"], json({"I01 My precious.qvv", "I02 Brass.qvv"}));
  EXPECT_EQ(reply["files"][0]["kept"], json({"I01 My precious.qvv", "I02 Brass.qvv"}));
  // A kept file does not make the import fail: the status stays "ok" and the message tells the
  // user which files were left alone.
  EXPECT_NE(reply.value("message", "").find("I01 My precious.qvv"), std::string::npos) << reply.dump();
  EXPECT_EQ(ReadText(folder / "I01 My precious.qvv"), precious);
  EXPECT_EQ(ReadText(folder / "I02 Brass.qvv"), precious);
  EXPECT_TRUE(fs::exists(folder / "I01 E.PIANO 1.qvv"));
  // The 31 new files and the two protected ones. Slot 1 now has two files, the old one and "I01
  // E.PIANO 1".
  EXPECT_EQ(Names(folder).size(), 33u);
}

TEST_F(SysExFiles, OneImportWritesAtMostItsLimitAndSaysWhatItLeftOut) {
  // Many single-voice dumps, each of another name, as a hostile file holds them.
  constexpr int kDumps = kMaxImportVoices + 40;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < kDumps; ++i) {
    std::array<uint8_t, kVcedSize> vced{};
    std::array<uint8_t, kAcedSize> aced{};
    // The values repeat every 32 dumps, so V0 and V32 sound the same and differ only in name. Both
    // must still count as voices of their own, otherwise fewer than 40 would be beyond the limit.
    EncodeVcedAced(BankVoices()[static_cast<size_t>(i % kVmemVoiceCount)], NameOf("V" + std::to_string(i)),
                   vced.data(), aced.data());
    const auto bulk = BuildVcedBulk(0, vced.data());
    bytes.insert(bytes.end(), bulk.begin(), bulk.end());
  }
  const fs::path file = WriteFile("many.syx", bytes);
  const fs::path folder = library.voicesDir / "Many";
  const json reply = Act({{"operation", "importSysExFile"}, {"path", file.string()}, {"folder", folder.string()}});
  // The status field is read directly because this reply is "ok" and has a message as well, which
  // is checked in full below.
  ASSERT_EQ(reply["status"], "ok") << reply.dump();
  EXPECT_EQ(reply["voicesWritten"], kMaxImportVoices);
  EXPECT_EQ(reply["voicesLeftOut"], 40);
  EXPECT_EQ(reply["message"], "One import writes at most " + std::to_string(kMaxImportVoices) + " voices and " +
                                  std::to_string(kMaxImportPerformances) +
                                  " Performances; 40 voices and 0 Performances were left out");
  EXPECT_EQ(Names(folder).size(), static_cast<size_t>(kMaxImportVoices));
}

TEST_F(SysExFiles, ImportFoldersOutsideTheLibraryAreTheUsersChoice) {
  const fs::path bank = WriteFile("b.syx", VmemBankBulk());
  const fs::path outside = home.root / "Out";
  dialogs.Cancel();
  // A folder in the request that lies outside the library is not used as it stands. The user is
  // asked instead, and after a cancel the folder must not even have been created.
  EXPECT_EQ(StatusOf(Act({{"operation", "importSysExFile"}, {"path", bank.string()}, {"folder", outside.string()}})),
            "cancelled");
  EXPECT_FALSE(fs::exists(outside));
  ASSERT_EQ(dialogs.Requests().size(), 1u);
  EXPECT_EQ(dialogs.Requests()[0].kind, platform::DialogKind::kFolder);
  EXPECT_EQ(dialogs.Requests()[0].title, "Choose the folder for the voices from \"b\"");
  // Chosen in the dialog, the folder outside is used and reported.
  dialogs.Choose(outside);
  // No folder is given this time, so the dialog's answer is the only source of the path. The same
  // folder that was not accepted from the request is accepted from the dialog.
  const json reply = Act({{"operation", "importSysExFile"}, {"path", bank.string()}});
  ASSERT_EQ(StatusOf(reply), "ok");
  EXPECT_EQ(reply["outsideLibrary"], true);
  EXPECT_EQ(Names(outside).size(), 32u);
}

TEST_F(SysExFiles, BankExportIsAStandardMidiFileOfOneBulk) {
  std::string error;
  AppliedValues applied = json::object();
  VoiceParams odd = kInitVoiceParams;
  odd[76] = 6;
  // The file's name, its slot prefix and the voice's name differ on purpose, and the voice name
  // has a leading and a double space. That shows which of them reaches the dump and that no spaces
  // are trimmed or joined.
  ASSERT_TRUE(WriteJsonFile(library.voicesDir / "Lead" / "I08 Saw Lead.qvv",
                            plugin->Patch().MakeVoiceDocumentFromValues(odd, " Saw  Lead"), error));
  // The path asks for .syx in a folder that does not exist yet. The export creates the folder and
  // replaces the extension with .mid, since the content is a MIDI file, and the reply gives the
  // path really used.
  const fs::path target = library.root / "Exports" / "bank.syx";
  json reply = Act({{"operation", "exportVoiceBankFile"},
                    {"slots", {nullptr, "Lead/I08 Saw Lead.qvv", "builtin:init"}},
                    {"path", target.string()}});
  ASSERT_EQ(StatusOf(reply), "ok") << reply.dump();
  const fs::path written = library.root / "Exports" / "bank.mid";
  EXPECT_EQ(reply["filePath"], written.string());
  EXPECT_EQ(reply["what"], "bank");
  EXPECT_EQ(reply["sysexMessages"], 1);
  // Counts the slots filled from a voice file. The null, the built-in Init voice and the slots
  // past the end of the list do not count.
  EXPECT_EQ(reply["voices"], 1);
  EXPECT_FALSE(fs::exists(target));
  const MidiFileSong song = ReadSong(written);
  EXPECT_EQ(song.format, 0);
  EXPECT_EQ(song.division, 480);
  ASSERT_EQ(song.events.size(), 1u);
  ASSERT_EQ(song.events[0].kind, MidiFileEventKind::SysEx);
  // Reads the message with the parser itself instead of importing it, so the Init voices are not
  // left out and all 32 slots can be looked at.
  const SysExImportResult bank = CollectSysExImport({song.events[0].sysex});
  ASSERT_EQ(bank.voices.size(), 32u);
  EXPECT_EQ(bank.voices[0].name, "Init");
  // The voice's own name goes out as it is, not its file's name.
  EXPECT_EQ(bank.voices[1].name, " Saw  Lead");
  EXPECT_EQ(bank.voices[1].voice, odd);
  EXPECT_EQ(song.events[0].sysex[2], 0x00);  // channel 1

  // Without any slots the export still succeeds and writes a bank of Init voices. A path with no
  // extension gets .mid added.
  reply = Act({{"operation", "exportVoiceBankFile"}, {"path", (library.root / "init").string()}});
  EXPECT_EQ(reply["voices"], 0);
  EXPECT_TRUE(fs::exists(library.root / "init.mid"));

  // A single bad slot refuses the export, and the error starts with that slot's number: the third
  // entry gives I03, the first gives I01. A path leading up out of the voices folder is rejected
  // as invalid, not looked up.
  const struct {
    json slots;
    std::string expected;
  } refused[] = {
      {{nullptr, nullptr, "../x.qvv"}, "error: I03 Invalid voice path: ../x.qvv"},
      {{"Missing.qvv"}, "error: I01 Failed to open file: " + (library.voicesDir / "Missing.qvv").string()},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(StatusOf(Act({{"operation", "exportVoiceBankFile"}, {"slots", c.slots}, {"path", target.string()}})),
              c.expected);
  }
}

TEST_F(SysExFiles, VoiceAndPerformanceExports) {
  const fs::path voiceFile = library.root / "v.syx";
  json reply = Act({{"operation", "exportSysExFile"}, {"what", "voice"}, {"path", voiceFile.string()}});
  ASSERT_EQ(StatusOf(reply), "ok");
  EXPECT_EQ(reply["sysexMessages"], 3);
  MidiFileSong song = ReadSong(library.root / "v.mid");
  ASSERT_EQ(song.events.size(), 3u);
  // The order matters to a receiver: the ACED goes out before the VCED.
  EXPECT_EQ(ClassifySysEx(song.events[0].sysex.data(), static_cast<int32_t>(song.events[0].sysex.size())).kind,
            SysExKind::AcedBulk);
  EXPECT_EQ(ClassifySysEx(song.events[1].sysex.data(), static_cast<int32_t>(song.events[1].sysex.size())).kind,
            SysExKind::VcedBulk);

  // The dormant Init SINGLE of a fresh instance is the loaded Performance.
  reply = Act({{"operation", "exportSysExFile"}, {"what", "performance"}, {"path", (library.root / "p").string()}});
  ASSERT_EQ(StatusOf(reply), "ok") << reply.dump();
  // A Performance export carries its voices along: first a VMEM bank, then the PCED that refers to
  // it.
  EXPECT_EQ(reply["sysexMessages"], 2);
  song = ReadSong(library.root / "p.mid");
  ASSERT_EQ(song.events.size(), 2u);
  EXPECT_EQ(ClassifySysEx(song.events[0].sysex.data(), static_cast<int32_t>(song.events[0].sysex.size())).kind,
            SysExKind::VmemBulk);
  EXPECT_EQ(ClassifySysEx(song.events[1].sysex.data(), static_cast<int32_t>(song.events[1].sysex.size())).kind,
            SysExKind::PcedBulk);

  // This action does not know "bank"; whole banks have their own operation, exportVoiceBankFile.
  EXPECT_EQ(StatusOf(Act({{"operation", "exportSysExFile"}, {"what", "bank"}})), "error: Unknown export target");
  // Without a path inside the library the Save dialog proposes the name.
  dialogs.Cancel();
  // The requested path is outside the library, so it is not written to. It leads to the Save
  // dialog instead, which proposes the loaded Performance's name.
  EXPECT_EQ(StatusOf(Act({{"operation", "exportSysExFile"}, {"what", "performance"},
                          {"path", (home.root / "p.mid").string()}})),
            "cancelled");
  EXPECT_EQ(dialogs.Requests().back().fileName, "Init SINGLE.mid");
  EXPECT_EQ(dialogs.Requests().back().type, platform::DialogFileType::kMidiFile);
  EXPECT_FALSE(fs::exists(home.root / "p.mid"));
}

// SysEx file imports as they run beside the UI thread: every bank of a file
// kept, what a large file costs, the lock between imports, the progress the
// page hears and the cancel it can send.
class SysExImportJob : public SysExFiles {
 protected:
  // The PresetActionResult replies sent since the view was last cleared.
  std::vector<json> Sent(const std::string& operation) const {
    std::vector<json> out;
    for (const auto& m : view.ArbitraryMessages(kMsgTagPresetActionResult)) {
      json reply = json::parse(m.Text(), nullptr, false);
      // The operation is compared in full, so progress messages, which carry a name of their own,
      // are not mixed with the import's replies. The order of sending is kept, and the callers
      // rely on that when they use an index or back().
      if (reply.value("operation", "") == operation) out.push_back(std::move(reply));
    }
    return out;
  }
  static std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> out;
    // Plain concatenation is enough for a .syx file, because each message brings its own F0 start
    // and F7 end.
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

TEST_F(SysExImportJob, EveryBankOfAFileIsKeptInAFolderOfItsOwn) {
  const fs::path file = WriteFile("Two Banks.syx", Joined({VmemBankBulk({"FIRST"}), VmemBankBulk({"SECOND"})}));
  const fs::path folder = library.voicesDir / "Banks";
  const json reply = Act({{"operation", "importSysExFile"}, {"what", "voices"}, {"path", file.string()},
                          {"folder", folder.string()}});
  ASSERT_EQ(StatusOf(reply), "ok") << reply.dump();
  EXPECT_EQ(reply["voicesWritten"], 64);
  // Both banks use the slots I01 to I32, so in one folder the second would replace the first. Each
  // gets a folder named after the file and numbered in file order.
  EXPECT_EQ(reply["files"][0]["bankSubfolders"], json::array({"Two Banks bank 1", "Two Banks bank 2"}));
  // What the reply says is what is on disk: 64 files, each bank with its slots I01..I32.
  const auto first = Names(folder / "Two Banks bank 1");
  const auto second = Names(folder / "Two Banks bank 2");
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(second.size(), 32u);
  EXPECT_TRUE(first.count("I01 FIRST.qvv"));
  EXPECT_TRUE(second.count("I01 SECOND.qvv"));
  EXPECT_TRUE(second.count("I32 BANK 32.qvv"));
  EXPECT_EQ(Names(folder), (std::set<std::string>{"Two Banks bank 1", "Two Banks bank 2"}));

  // Two PMEM banks in one file likewise.
  std::vector<uint8_t> pmem(kPmemBankSize, 0);
  for (int32_t k = 0; k < 24; ++k) {
    PcedData pced;
    pced.parts[0].maxNotes = 8;
    pced.name = NameOf("PERF " + std::to_string(k + 1));
    // Entries lie one after another, so Performance k starts at k * kPmemEntrySize. The result is
    // checked because the encoder can refuse an entry.
    ASSERT_TRUE(EncodePmemEntry(pced, pmem.data() + kPmemEntrySize * k));
  }
  const auto pmemBulk = BuildPmemBulk(0, pmem.data());
  // The same bank twice: equal content is no reason to drop the second one, so 2 * 24 = 48
  // Performances are written.
  const fs::path perfFile = WriteFile("Two Memories.syx", Joined({pmemBulk, pmemBulk}));
  const fs::path perfs = library.performancesDir / "Memories";
  const json perfReply = Act({{"operation", "importSysExFile"}, {"what", "performances"}, {"path", perfFile.string()},
                              {"folder", perfs.string()}});
  ASSERT_EQ(StatusOf(perfReply), "ok") << perfReply.dump();
  EXPECT_EQ(perfReply["performancesWritten"], 48);
  EXPECT_EQ(Names(perfs / "Two Memories bank 1").size(), 24u);
  EXPECT_EQ(Names(perfs / "Two Memories bank 2").size(), 24u);
}

TEST_F(SysExImportJob, ALargeFileCostsNoMemoryPerMessage) {
  // 100000 three-byte messages (the smallest a file can hold), then a bank.
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 100000; ++i) bytes.insert(bytes.end(), {0xF0, 0x01, 0xF7});
  const auto bank = VmemBankBulk({"AFTER"});
  bytes.insert(bytes.end(), bank.begin(), bank.end());
  const fs::path file = WriteFile("tiny.syx", bytes);
  const fs::path folder = library.voicesDir / "Tiny";
  // Counting starts after the input is built and written, so the 100000 insertions above do not
  // blur the figure. It must stop before the checks for the same reason.
  StartCountingAllocations();
  const json reply = Act({{"operation", "importSysExFile"}, {"what", "voices"}, {"path", file.string()},
                          {"folder", folder.string()}});
  const long allocations = StopCountingAllocations();
  ASSERT_EQ(StatusOf(reply), "ok") << reply.dump();
  EXPECT_EQ(reply["voicesWritten"], 32);
  // Writing 32 documents takes some thousands; one list entry a message would take 100000 more.
  EXPECT_LT(allocations, 50000) << "allocations during the import";

  // A file of 40 banks keeps only what one import writes; the rest is counted.
  std::vector<std::vector<uint8_t>> banks(40, VmemBankBulk());
  const std::vector<uint8_t> many = Joined(banks);
  const SysExImportResult result = ImportSysExData(many.data(), many.size(), kImportReadLimits);
  EXPECT_EQ(result.voices.size(), static_cast<size_t>(kMaxImportVoices));
  // 40 banks of 32 voices are 1280, and what goes beyond the limit is counted but not stored. All
  // 40 bulks still count as accepted, because the limit applies to what is kept and not to what is
  // recognised.
  EXPECT_EQ(result.voicesBeyondLimit, 40 * 32 - kMaxImportVoices);
  EXPECT_EQ(result.vmemBanks, 40);
  EXPECT_EQ(result.accepted, 40);
  const json capped = Act({{"operation", "importSysExFile"}, {"what", "voices"},
                           {"path", WriteFile("many.syx", many).string()},
                           {"folder", (library.voicesDir / "Many").string()}});
  // The reply also has a message about the voices left out, so only the leading "ok" is compared.
  ASSERT_EQ(StatusOf(capped).substr(0, 2), "ok") << capped.dump();
  EXPECT_EQ(capped["voicesWritten"], kMaxImportVoices);
  EXPECT_EQ(capped["voicesLeftOut"], 40 * 32 - kMaxImportVoices);
  // Only the banks that were written have folders.
  EXPECT_EQ(Names(library.voicesDir / "Many").size(), static_cast<size_t>(kMaxImportVoices / 32));
}

TEST_F(SysExImportJob, AnotherUsersLockOnTheFolderDoesNotHoldTheImportUp) {
  const fs::path file = WriteFile("Bank.syx", VmemBankBulk());
  const fs::path folder = library.voicesDir / "Shared";
  fs::create_directories(folder);
  // Anyone who can read the folder can take a shared lock on it.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, so a lock taken through this descriptor
  // also conflicts with other opens in the same process. That is why the test can play the other
  // user by itself.
  ASSERT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
  const json reply = Act({{"operation", "importSysExFile"}, {"what", "voices"}, {"path", file.string()},
                          {"folder", folder.string()}});
  ::close(fd);
  ASSERT_EQ(StatusOf(reply), "ok") << reply.dump();
  EXPECT_EQ(Names(folder).size(), 32u);
  // The imports' own lock is a file only this user can open.
  struct stat st {};
  // Imports exclude each other through this file in the app folder and not through the target
  // folder. Mode 0600 keeps other users from opening it and so from locking it.
  ASSERT_EQ(::stat((GetAppFolder() / "sysex-import.lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Something at the lock's name that no import holds and none can use (a
// run with sudo leaves a file of another user) is named for what it is,
// at once, instead of blaming an import that is not running; once it is
// removed imports go through again.
TEST_F(SysExImportJob, ALeftoverLockThatCannotBeUsedSaysWhatItIsAndWhatToDo) {
  const fs::path file = WriteFile("Bank.syx", VmemBankBulk());
  const fs::path lockPath = GetAppFolder() / "sysex-import.lock";
  // No import has run yet, so the folder that the lock lives in may not exist.
  fs::create_directories(GetAppFolder());
  // The lambdas run at c.plant(), not while the table is built, because all four put something at
  // the same path. The FIFO could block a careless open, and the link leads to a name that does
  // not exist, which an open that follows links could create. Changing a file's owner needs root
  // on Linux, and root can open other users' files, so the last case has to be caught by looking
  // at the owner.
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a folder", [&] { fs::create_directories(lockPath / "inside"); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lockPath.c_str(), 0600), 0); }},
      {"a symbolic link", [&] { fs::create_symlink(home.root / "elsewhere", lockPath); }},
      {"a file of another user",
       [&] {
         std::ofstream(lockPath) << "";
         ASSERT_EQ(::chown(lockPath.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    c.plant();
    const fs::path folder = library.voicesDir / "Locked";
    const json reply = Act({{"operation", "importSysExFile"}, {"what", "voices"}, {"path", file.string()},
                            {"folder", folder.string()}});
    EXPECT_EQ(StatusOf(reply), "error: The import lock " + lockPath.string() + " is " + c.what +
                                   ", not a lock file this program can use: remove it");
    // The refused import may or may not have created the folder, but it must not have left a file
    // in it.
    EXPECT_FALSE(fs::exists(folder) && !Names(folder).empty()) << c.what;
    fs::remove_all(lockPath);
    const json again = Act({{"operation", "importSysExFile"}, {"what", "voices"}, {"path", file.string()},
                            {"folder", folder.string()}});
    EXPECT_EQ(StatusOf(again), "ok") << c.what << again.dump();
    fs::remove_all(folder);
    // The second import has left a regular lock file of its own. It has to go, or the next case
    // could not create its FIFO or link under that name.
    fs::remove_all(lockPath);
  }
}

// A bank imported into a folder takes the places of the slot files already
// there, a user's own edit of a slot under another name too: the reply
// names every file it wrote over, and nothing when the folder was new.
TEST_F(SysExImportJob, TheReplyNamesTheFilesAnImportReplaced) {
  const fs::path file = WriteFile("Bank.syx", VmemBankBulk());
  const fs::path folder = library.voicesDir / "Again";
  const json request = {{"operation", "importSysExFile"}, {"what", "voices"}, {"path", file.string()},
                        {"folder", folder.string()}};
  const json first = Act(request);
  ASSERT_EQ(StatusOf(first), "ok") << first.dump();
  EXPECT_EQ(first["replacedFiles"], json::array());
  EXPECT_FALSE(first["files"][0].contains("replaced"));
  // Makes slot 1 look like a user's edit saved under another name. The import writes "I01 BANK
  // 01.qvv" again and removes this file, so the reply must list the edit and not the name that was
  // free.
  fs::rename(folder / "I01 BANK 01.qvv", folder / "I01 My Edit.qvv");
  // Has the prefix of slot 2 but not the voice extension, so it does not count as that slot's
  // file.
  std::ofstream(folder / "I02 Notes.txt") << "not a voice";
  const json second = Act(request);
  ASSERT_EQ(StatusOf(second), "ok") << second.dump();
  std::set<std::string> replaced;
  for (const auto& name : second["replacedFiles"]) replaced.insert(name.get<std::string>());
  // The renamed file of slot 1 and the 31 files whose names had not changed.
  EXPECT_EQ(replaced.size(), 32u);
  EXPECT_TRUE(replaced.count("I01 My Edit.qvv"));
  EXPECT_FALSE(replaced.count("I01 BANK 01.qvv"));  // that name was free
  EXPECT_TRUE(replaced.count("I32 BANK 32.qvv"));
  EXPECT_FALSE(replaced.count("I02 Notes.txt"));
  EXPECT_EQ(second["files"][0]["replaced"], second["replacedFiles"]);
  EXPECT_FALSE(fs::exists(folder / "I01 My Edit.qvv"));
}

TEST_F(SysExImportJob, TheUiThreadGoesOnWhileAnImportWaitsAndCanCancelIt) {
  const fs::path file = WriteFile("Bank.syx", VmemBankBulk());
  const fs::path folder = library.voicesDir / "Waiting";
  // Another import (here: another holder of the imports' lock) is writing.
  fs::create_directories(GetAppFolder());
  const int fd = ::open((GetAppFolder() / "sysex-import.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Held until the close further down, so the import can read its file but cannot begin to write.
  // This pins it in a known phase without depending on timing.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  view.Clear();
  // Calls the plugin directly, because Act comes back with the final reply and that cannot arrive
  // while the lock is held.
  plugin->HandlePresetAction(json({{"operation", "importSysExFile"}, {"what", "voices"}, {"path", file.string()},
                                   {"folder", folder.string()}})
                                 .dump());
  // The request has returned without an answer; the page hears the progress.
  EXPECT_TRUE(plugin->Presets().SysExImportRunning());
  EXPECT_TRUE(Sent("importSysExFile").empty());
  ASSERT_FALSE(Sent("importSysExFileProgress").empty());
  EXPECT_EQ(Sent("importSysExFileProgress")[0]["phase"], "reading");
  // The reading ends and the writing waits for the lock: the UI thread ticks on.
  for (int i = 0; i < 60000 && Sent("importSysExFileProgress").back().value("phase", "") != "writing"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    plugin->Tick();
  }
  ASSERT_EQ(Sent("importSysExFileProgress").back()["phase"], "writing");
  EXPECT_EQ(Sent("importSysExFileProgress").back()["total"], 32);
  // A second import is refused while one runs.
  plugin->HandlePresetAction(json({{"operation", "importSysExFile"}, {"path", file.string()}}).dump());
  // The refusal goes out under the same operation name and so becomes entry 0. The reply of the
  // import still running will be entry 1.
  ASSERT_EQ(Sent("importSysExFile").size(), 1u);
  EXPECT_EQ(Sent("importSysExFile")[0]["status"], "error");
  plugin->HandlePresetAction(R"({"operation":"cancelSysExImport"})");
  ASSERT_EQ(Sent("cancelSysExImport").size(), 1u);
  EXPECT_EQ(Sent("cancelSysExImport")[0]["status"], "ok");
  // The lock is still held here, so the import can finish only because the cancel ends its wait.
  // Closing the descriptor first would let it go on and write. The "ok" above merely acknowledges
  // the cancel; the import sends its own "cancelled" reply when it ends.
  FinishSysExImport(*plugin);
  ::close(fd);
  ASSERT_EQ(Sent("importSysExFile").size(), 2u);
  EXPECT_EQ(Sent("importSysExFile")[1]["status"], "cancelled");
  EXPECT_EQ(Sent("importSysExFile")[1]["voicesWritten"], 0);
  EXPECT_FALSE(fs::exists(folder) && !Names(folder).empty());
  // Nothing runs any more: a cancel is refused, a new import goes through.
  plugin->HandlePresetAction(R"({"operation":"cancelSysExImport"})");
  EXPECT_EQ(Sent("cancelSysExImport").back()["status"], "error");
  // Goes through only if the cancelled import left neither its running state nor a held lock
  // behind.
  const json reply = Act({{"operation", "importSysExFile"}, {"what", "voices"}, {"path", file.string()},
                          {"folder", folder.string()}});
  EXPECT_EQ(StatusOf(reply), "ok") << reply.dump();
}

// The import's thread writes files and the log while the UI thread ticks,
// answers other preset actions and reads the progress.
TEST_F(SysExImportJob, ImportThreadSafety) {
  // Two banks and a Performance make the import's thread write to several folders in one run.
  const fs::path file = WriteFile("Set.syx", Joined({VmemBankBulk({"A"}), VmemBankBulk({"B"}), PcedBulk()}));
  for (int round = 0; round < 3; ++round) {
    view.Clear();
    plugin->HandlePresetAction(json({{"operation", "importSysExFile"},
                                     {"path", file.string()},
                                     {"folder", (library.voicesDir / ("T" + std::to_string(round))).string()},
                                     {"performanceFolder", (library.performancesDir / "T").string()}})
                                   .dump());
    // No sleep here: refreshing the library reads folders while the import writes to them, which
    // gives the two threads as much overlap as possible. The bound turns an import that hangs into
    // a failure instead of an endless loop.
    for (int i = 0; i < 120000 && plugin->Presets().SysExImportRunning(); ++i) {
      plugin->HandlePresetAction(R"({"operation":"refreshLibrary"})");
      plugin->Tick();
    }
    ASSERT_FALSE(plugin->Presets().SysExImportRunning());
    const auto replies = Sent("importSysExFile");
    // Exactly one reply per import, however many ticks and refreshes ran meanwhile. The refresh
    // answers have another operation name and are filtered out.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["voicesWritten"], 64) << replies[0].dump();
    // The Performance folder is shared by the three rounds, unlike the voice folders. A dump
    // without a slot replaces nothing, so later rounds write theirs under a free name and the
    // count stays at one.
    EXPECT_EQ(replies[0]["performancesWritten"], 1);
  }
}

}  // namespace
}  // namespace qrvn::testing
