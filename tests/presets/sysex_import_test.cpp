/*
 * Checks the path from raw SysEx bytes to document files in a folder. ItemOf runs the importer and
 * keeps its result in an item; the writers under test turn that item into .qvv voice files or .qvp
 * Performance files and report through the item's counts, the tally and the error text. The
 * writing tests share a fixture with a temporary home and judge the outcome by the file names left
 * and by reading documents back. Voices from a bank replace an older file of the same slot, while
 * dumps without a slot take a free name and replace nothing.
 */
#include "presets/sysex_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/sysex_bank_fixture.h"
#include "common/temp_home.h"
#include "library/file_helpers.h"
#include "presets/performance_document.h"
#include "presets/voice_document.h"
#include "tx81z/performance_formats.h"
#include "tx81z/sysex_messages.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Lists the direct entries of the folder, subfolders included, as a set, so comparisons don't
// depend on the order the directory is walked in. The folder must exist, or the iterator throws.
std::set<std::string> FileNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Uses EXPECT because a fatal ASSERT returns without a value and won't compile in a function that
// returns a string. After a failed read the caller goes on with whatever bytes came back.
std::string ReadText(const fs::path& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(ReadFileBytes(path, bytes, error)) << error;
  return std::string(bytes.begin(), bytes.end());
}

// Takes the content of one file; several messages joined end to end make one item. The item's
// written counts start afresh, so make a new one for each import.
SysExImportItem ItemOf(const std::vector<uint8_t>& bytes) {
  SysExImportItem item;
  item.result = ImportSysExData(bytes.data(), bytes.size());
  return item;
}

TEST(SysExImportNames, NumberedFileNames) {
  // The index counts from zero and the name from one, so index 31 gives "I32 ". Numbers are padded
  // to two digits but not cut to them: index 99 gives "I100 ". The trailing space is part of the
  // result, ready for the document's name to follow.
  const struct {
    const char* prefix;
    int32_t index;
    const char* expected;
  } cases[] = {{"I", 0, "I01 "}, {"I", 31, "I32 "}, {"PF", 0, "PF01 "}, {"PF", 23, "PF24 "}, {"I", 99, "I100 "}};
  for (const auto& c : cases) EXPECT_EQ(NumberedFileName(c.prefix, c.index), c.expected);
}

TEST(SysExImportNames, ErrorTextsByWhatTheFileHeld) {
  SysExImportResult headerless;
  headerless.sourceFormat = kSysExSourceHeaderless;
  SysExImportResult empty;
  SysExImportResult rejected;
  rejected.messages = 2;
  rejected.rejected = 1;
  SysExImportResult foreign;
  foreign.messages = 3;
  // The text depends on both the result and what was asked for, so the one headerless result gives
  // two opposite messages. A checksum failure wins over "not found": one rejected message out of
  // two is enough. An empty `what` gives the general text with the message count, here 3.
  const struct {
    const SysExImportResult* result;
    const char* what;
    std::string expected;
  } cases[] = {
      {&headerless, "voices", "The file holds headerless TX81Z Performance data, not voices"},
      {&headerless, "performances", "The file holds headerless TX81Z voice data, not Performances"},
      {&empty, "voices",
       "No SysEx messages were found in the file (Quorvane reads .syx / .mid SysEx dumps and headerless TX81Z bank "
       "data)"},
      {&rejected, "both", "The TX81Z data in the file failed its checksum"},
      {&foreign, "voices", "No TX81Z voice dumps (VCED / ACED / VMEM) were found in the file"},
      {&foreign, "performances", "No TX81Z Performance dumps (PCED / PMEM) were found in the file"},
      {&foreign, "", "No TX81Z voice or Performance dumps were found in the file (3 SysEx messages)"},
  };
  for (const auto& c : cases) EXPECT_EQ(SysExImportError(c.what, *c.result), c.expected) << c.what;
}

// `home` must stay declared above `folder`, whose initialiser reads home.root, because members are
// initialised in declaration order. The folder is only named here, not created, so a test that
// doesn't create it also covers writing into a folder that isn't there yet.
class SysExImportWrite : public ::testing::Test {
 protected:
  qrvn::testing::TempHome home;
  fs::path folder = home.root / "Voices" / "Bank";
  ImportDocumentDefaults defaults;
  VmemBank received;  // never received: not valid
  SysExImportTally tally;
  std::string error;
};

TEST_F(SysExImportWrite, BankTwiceLeavesThirtyTwoSlotFilesWithTheBanksNames) {
  fs::create_directories(folder);
  // An older file of slot 1 under another name, a Performance slot file and a
  // voice whose name only continues the digits: only the first goes.
  std::string ignored;
  ASSERT_TRUE(WriteJsonFile(folder / "I01 Old Name.qvv", json::parse(kInitVoiceDocument), ignored));
  ASSERT_TRUE(WriteJsonFile(folder / "I01 Other.qvp", json::object(), ignored));
  ASSERT_TRUE(WriteJsonFile(folder / "I011.qvv", json::object(), ignored));
  // The second round imports the same bank over its own files: each slot must replace its file,
  // not add a "(2)" copy. The item is made anew each round, so the count is 32 both times, not 64.
  for (int round = 0; round < 2; ++round) {
    SysExImportItem item = ItemOf(qrvn::testing::VmemBankBulk({"Deep Bass"}));
    ASSERT_TRUE(WriteImportedVoices(item, folder, defaults, tally, error)) << error;
    EXPECT_EQ(item.voicesWritten, 32);
  }
  const auto names = FileNames(folder);
  // 32 slot files plus the two that must survive, "I01 Other.qvp" and "I011.qvv".
  EXPECT_EQ(names.size(), 34u);
  EXPECT_TRUE(names.count("I01 Deep Bass.qvv"));
  EXPECT_TRUE(names.count("I32 BANK 32.qvv"));
  EXPECT_FALSE(names.count("I01 Old Name.qvv"));
  EXPECT_TRUE(names.count("I01 Other.qvp"));
  EXPECT_TRUE(names.count("I011.qvv"));
  json doc;
  ASSERT_TRUE(ReadJsonFile(folder / "I05 BANK 05.qvv", doc, error));
  EXPECT_TRUE(IsVoiceDocument(doc));
  EXPECT_EQ(doc["name"], "BANK 05");
  // File numbers count from one and BankVoices() from zero, so I05 is compared with element 4.
  EXPECT_EQ(VoiceValuesFromJson(doc["voice"]), qrvn::testing::BankVoices()[4]);
}

TEST_F(SysExImportWrite, VoiceNamesFromTheFileBecomeFileSafe) {
  // Each slash or backslash becomes an underscore, so "../../etc" ends as ".._.._etc" and can't
  // climb out of the folder. A name of only dots or only spaces falls back to "Voice"; two of
  // these don't clash because the slot number differs.
  SysExImportItem item = ItemOf(qrvn::testing::VmemBankBulk({"../../etc", "a/b\\c", "..", "  "}));
  ASSERT_TRUE(WriteImportedVoices(item, folder, defaults, tally, error)) << error;
  const auto names = FileNames(folder);
  EXPECT_TRUE(names.count("I01 .._.._etc.qvv"));
  EXPECT_TRUE(names.count("I02 a_b_c.qvv"));
  EXPECT_TRUE(names.count("I03 Voice.qvv"));
  EXPECT_TRUE(names.count("I04 Voice.qvv"));
  // Nothing was written beside or above the chosen folder.
  EXPECT_EQ(FileNames(folder.parent_path()), std::set<std::string>{"Bank"});
}

TEST_F(SysExImportWrite, EditBufferVoicesGetUniqueNamesAndDuplicatesAreCounted) {
  // The same VCED twice, then one with the same name and other values.
  const auto voices = qrvn::testing::BankVoices();
  std::vector<uint8_t> bytes;
  for (int k : {3, 3, 4}) {
    std::array<uint8_t, kVcedSize> vced{};
    std::array<uint8_t, kAcedSize> aced{};
    // The encoder fills both buffers, but only the VCED goes into the bytes, so these voices come
    // without their ACED part.
    EncodeVcedAced(voices[static_cast<size_t>(k)], qrvn::testing::NameOf("LEAD"), vced.data(), aced.data());
    const auto bulk = BuildVcedBulk(0, vced.data());
    bytes.insert(bytes.end(), bulk.begin(), bulk.end());
  }
  SysExImportItem item = ItemOf(bytes);
  // The importer keeps the repeated voice; it is the writer that drops it and counts it in the
  // tally.
  ASSERT_EQ(item.result.voices.size(), 3u);
  ASSERT_TRUE(WriteImportedVoices(item, folder, defaults, tally, error)) << error;
  EXPECT_EQ(item.voicesWritten, 2);
  EXPECT_EQ(tally.duplicateVoices, 1);
  // No slot number comes with these voices, so the names have no "I01" style prefix and a clash is
  // settled by "(2)".
  EXPECT_EQ(FileNames(folder), (std::set<std::string>{"LEAD.qvv", "LEAD (2).qvv"}));
}

TEST_F(SysExImportWrite, PerformanceTakesItsPartVoicesFromTheFilesBank) {
  std::vector<uint8_t> bytes = qrvn::testing::VmemBankBulk();
  const auto pced = qrvn::testing::PcedBulk();
  bytes.insert(bytes.end(), pced.begin(), pced.end());
  SysExImportItem item = ItemOf(bytes);
  const fs::path perfFolder = home.root / "Performances";
  // `received` is still not valid here, so a part's voice can only come from the bank in the same
  // file.
  ASSERT_TRUE(WriteImportedPerformances(item, perfFolder, received, defaults, tally, error)) << error;
  EXPECT_EQ(item.performancesWritten, 1);
  EXPECT_EQ(tally.unresolvedVoices, 1);  // part 2 plays a preset voice neither bank holds
  json doc;
  ASSERT_TRUE(ReadJsonFile(perfFolder / "PF00 IMPORT PF.qvp", doc, error)) << error;
  PerformanceRecord record;
  ASSERT_TRUE(PerformanceFromJson(doc, record));
  EXPECT_EQ(record.voices[0], qrvn::testing::BankVoices()[1]);
  // A part whose voice can't be found gets the init voice; the Performance is still written and
  // the gap shows only in the tally.
  EXPECT_EQ(record.voices[1], kInitVoiceParams);
  EXPECT_TRUE(doc.contains("effects"));
  EXPECT_EQ(doc["patch"]["volumeDb"], 0.0);
}

TEST_F(SysExImportWrite, PerformanceFallsBackToTheReceivedBank) {
  const auto bank = qrvn::testing::VmemBankBulk();
  // The bulk's data starts after its 6 header bytes.
  ASSERT_TRUE(DecodeVmemBank(received, bank.data() + 6, kVmemBankSize));
  // This item holds a Performance and no voices, so the first part can only be resolved from
  // `received`, which must be decoded before the write.
  SysExImportItem item = ItemOf(qrvn::testing::PcedBulk());
  ASSERT_TRUE(WriteImportedPerformances(item, home.root, received, defaults, tally, error)) << error;
  json doc;
  ASSERT_TRUE(ReadJsonFile(home.root / "PF00 IMPORT PF.qvp", doc, error));
  PerformanceRecord record;
  ASSERT_TRUE(PerformanceFromJson(doc, record));
  EXPECT_EQ(record.voices[0], qrvn::testing::BankVoices()[1]);
}

TEST_F(SysExImportWrite, HeaderlessPerformancesEachGetAFreeNameAndReplaceNothing) {
  // Bare memory entries carry no slot: none of them is a slot file.
  std::vector<uint8_t> bytes;
  for (const char* name : {"X", "X", "Y"}) {
    PcedData pced;
    pced.parts[0].maxNotes = 8;
    pced.name = qrvn::testing::NameOf(name);
    std::array<uint8_t, kPmemEntrySize> entry{};
    ASSERT_TRUE(EncodePmemEntry(pced, entry.data()));
    bytes.insert(bytes.end(), entry.begin(), entry.end());
  }
  SysExImportItem item = ItemOf(bytes);
  ASSERT_EQ(item.result.sourceFormat, kSysExSourceHeaderless);
  ASSERT_EQ(item.result.performances.size(), 3u);
  std::string ignored;
  // Two older files test two rules. "PF00 Y" already has the name the third entry wants, so that
  // entry must become "PF00 Y (2)". "PF00 Earlier" would vanish if PF00 were treated as a slot
  // number, the way I01 is for bank voices.
  ASSERT_TRUE(WriteJsonFile(folder / "PF00 Y.qvp", json::object(), ignored));
  ASSERT_TRUE(WriteJsonFile(folder / "PF00 Earlier.qvp", json::object(), ignored));
  ASSERT_TRUE(WriteImportedPerformances(item, folder, received, defaults, tally, error)) << error;
  EXPECT_EQ(item.performancesWritten, 3);
  EXPECT_EQ(FileNames(folder), (std::set<std::string>{"PF00 X.qvp", "PF00 X (2).qvp", "PF00 Y.qvp", "PF00 Y (2).qvp",
                                                      "PF00 Earlier.qvp"}));
  // The older file still has its empty object, so its content was kept as well as its name.
  EXPECT_EQ(ReadText(folder / "PF00 Y.qvp"), "{}\n");
  EXPECT_EQ(FreeDocumentName(folder, "pf00 x", ".qvp"), "pf00 x (3)");  // letters compared without case
  // A folder that doesn't exist has no names taken, so the wanted name comes back unchanged.
  EXPECT_EQ(FreeDocumentName(folder / "missing", "A", ".qvp"), "A");
}

TEST_F(SysExImportWrite, AFailedWriteStopsWithTheWritersText) {
  // A file where the folder should be.
  ASSERT_TRUE(WriteJsonFile(folder, json::object(), error));
  SysExImportItem item = ItemOf(qrvn::testing::VmemBankBulk());
  EXPECT_FALSE(WriteImportedVoices(item, folder, defaults, tally, error));
  // The error must name the path that failed, since the caller has nothing else to show the user.
  EXPECT_NE(error.find(folder.string()), std::string::npos) << error;
  EXPECT_EQ(item.voicesWritten, 0);
}

}  // namespace
}  // namespace qrvn
