// The table editors' operations: presets, refusals, documents saved with
// their forced extension and loaded back, and the new generation they make.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "library/file_helpers.h"
#include "plugin/preset_action_fixture.h"
#include "presets/table_document.h"

namespace qrvn::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using TableActions = PresetActionFixture;

// Each entry breaks one rule of the request: an unknown table name ("Octave" fails on its capital
// alone), a preset outside the table's range, a key outside 0..11, or a preset that is not a
// number. The whole set shares one status text, so the dumped request in the failure message is
// what tells a failing case apart.
TEST_F(TableActions, InitRefusesWhatItCannotDo) {
  EnterPerformance();
  const json refused[] = {
      {{"table", "chord"}},
      {{"table", "Octave"}},
      {{"table", "octave"}, {"preset", 1}},
      {{"table", "octave"}, {"preset", 13}},
      {{"table", "full"}, {"key", 12}},
      {{"table", "full"}, {"key", -1}},
      {{"table", "program"}, {"preset", "5"}},
      {{"table", "octave"}, {"preset", 1e300}},   // out of range before any conversion
      {{"table", "octave"}, {"key", -1e300}},
      {{"table", "octave"}, {"preset", 1.5}},     // cut toward zero: 1
  };
  // The loop takes a copy because the array is const and the operation still has to be added to
  // each request.
  for (json request : refused) {
    request["operation"] = "initPerformanceTable";
    EXPECT_EQ(StatusOf(Act(request)), "error: Invalid table request") << request.dump();
  }
  // One check after the loop is enough: a single accepted octave request would have left this flag
  // set.
  EXPECT_FALSE(Active().tuning.octavePresent);
}

// The request itself is valid, so the missing Performance is the only thing that can refuse it.
// This is why EnterPerformance is not called here.
TEST_F(TableActions, InitWithoutAPerformance) {
  EXPECT_EQ(StatusOf(Act({{"operation", "initPerformanceTable"}, {"table", "octave"}})),
            "error: No Performance is active");
}

TEST_F(TableActions, PresetsFillTheTablesAndPublishANewGeneration) {
  EnterPerformance();
  // The generation is read before the first preset, so it can serve both as the value that must
  // change and as the stale one sent with the edit further down.
  const std::string before = Generation();
  EXPECT_EQ(StatusOf(Act({{"operation", "initPerformanceTable"}, {"table", "octave"}, {"preset", 10}})), "ok");
  PerformanceRecord r = Active();
  ASSERT_TRUE(r.tuning.octavePresent);
  // An entry is a key number times 64 plus a fraction in 64ths. Preset 10 raises each key by half
  // a semitone, so entry 0 is 60 x 64 + 32 = 3872 and entry 11 is 71 x 64 + 32 = 4576.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(r.tuning.octave[static_cast<size_t>(i)], (60 + i) * 64 + 32) << i;
  EXPECT_NE(Generation(), before);
  // An edit made against the old generation is now stale.
  EXPECT_EQ(Act({{"operation", "editPerformancePart"}, {"generation", before}, {"part", 0}, {"field", "volume"},
                 {"value", 5}})["status"],
            "rejected");

  // Preset 12 (a quarter tone a key around 48; 12.9 cuts to 12) and preset 3
  // keyed to D#: every entry stays inside C#-1 .. C7.
  EXPECT_EQ(StatusOf(Act({{"operation", "initPerformanceTable"}, {"table", "full"}, {"preset", 12.9}, {"key", 3}})),
            "ok");
  // The record is a copy, so it has to be fetched again after each request; the old one would
  // still show the tables from before.
  r = Active();
  ASSERT_TRUE(r.tuning.fullPresent);
  EXPECT_EQ(r.tuning.full[0], 48 * 64);   // 0 x 0.25 + 48
  EXPECT_EQ(r.tuning.full[127], 5104);    // (127 x 0.25 + 48) x 64
  // Preset 12 stands last because the check after the loop looks at the table it leaves. That
  // request sends no key, yet entry 127 is again 5104 as with key 3, so the key does not move this
  // entry.
  for (int preset : {3, 9, 10, 11, 12}) {
    ASSERT_EQ(StatusOf(Act({{"operation", "initPerformanceTable"}, {"table", "full"}, {"preset", preset}})), "ok");
    r = Active();
    for (int i = 0; i < 128; ++i) {
      // The limits are 13 x 64 = 832 and 108 x 64 + 63 = 6975, that is the lowest key without a
      // fraction and the highest key with the largest one.
      EXPECT_GE(r.tuning.full[static_cast<size_t>(i)], 832) << preset << " " << i;
      EXPECT_LE(r.tuning.full[static_cast<size_t>(i)], 6975) << preset << " " << i;
    }
  }
  EXPECT_EQ(r.tuning.full[127], 5104);
  ASSERT_EQ(StatusOf(Act({{"operation", "initPerformanceTable"}, {"table", "full"}, {"preset", 10}})), "ok");
  EXPECT_EQ(Active().tuning.full[0], 832);      // 0.5 x 64 = 32, clamped up to C#-1
  EXPECT_EQ(Active().tuning.full[127], 6975);   // 127.5 x 64 = 8192, clamped down to C7 + 63
  // Without a preset the table is plain equal tuning, limited by whole keys: entry 0 becomes key
  // 13 and entry 127 becomes key 108 with no fraction, 6912 and not the 6975 that preset 10
  // reaches.
  EXPECT_EQ(StatusOf(Act({{"operation", "initPerformanceTable"}, {"table", "full"}})), "ok");
  r = Active();
  EXPECT_EQ(r.tuning.full[0], 13 * 64);
  EXPECT_EQ(r.tuning.full[60], 60 * 64);
  EXPECT_EQ(r.tuning.full[127], 108 * 64);
}

TEST_F(TableActions, ProgramPresetOnlyResetsTheProgramTable) {
  EnterPerformance();
  // Entry 4 is moved away from its plain value first; otherwise the check for entry i holding i
  // could pass without the reset having done anything.
  ASSERT_EQ(StatusOf(Act({{"operation", "editPerformanceCommon"}, {"generation", Generation()},
                          {"field", "programTable"}, {"index", 4}, {"value", 99}})),
            "ok");
  // The preset and key are valid numbers that this table has no use for. They must neither cause a
  // refusal nor change the result.
  EXPECT_EQ(StatusOf(Act({{"operation", "initPerformanceTable"}, {"table", "program"}, {"preset", 5}, {"key", 3}})),
            "ok");
  const PerformanceRecord r = Active();
  for (int i = 0; i < 128; ++i) EXPECT_EQ(r.programTable[static_cast<size_t>(i)], i);
  EXPECT_FALSE(r.tuning.octavePresent);
}

TEST_F(TableActions, SaveForcesTheExtensionAndNamesTheDocumentAfterTheFile) {
  EnterPerformance();
  // The request asks for .json in a folder this test does not create, so the save has to replace
  // the extension and make the folder as well.
  const fs::path target = library.tuningsDir / "Mine" / "Stretch.json";
  // An octave table does not exist until it is received or edited, so the same save fails here and
  // succeeds after the preset below.
  EXPECT_EQ(StatusOf(Act({{"operation", "saveTableFile"}, {"table", "octave"}, {"path", target.string()}})),
            "error: This table has not been received or edited yet");
  ASSERT_EQ(StatusOf(Act({{"operation", "initPerformanceTable"}, {"table", "octave"}, {"preset", 10}})), "ok");
  const json reply =
      Act({{"operation", "saveTableFile"}, {"table", "octave"}, {"path", target.string()}, {"name", "Ignored"}});
  ASSERT_EQ(StatusOf(reply), "ok");
  const fs::path written = library.tuningsDir / "Mine" / "Stretch.qvocttune";
  EXPECT_EQ(reply["filePath"], written.string());
  EXPECT_EQ(reply["table"], "octave");
  // The forced extension replaces the requested one, so no file may appear under the requested
  // name.
  EXPECT_FALSE(fs::exists(target));
  json doc;
  std::string error;
  ASSERT_TRUE(ReadJsonFile(written, doc, error));
  // The document takes the file's stem as its name, and the "name" sent with the request has no
  // effect.
  EXPECT_EQ(doc["name"], "Stretch");
  EXPECT_EQ(doc["kind"], "octave");
  EXPECT_EQ(doc["values"][0], 60 * 64 + 32);
  // Chord and program tables always exist while a Performance is active.
  for (const char* table : {"chord", "program"}) {
    const json r = Act({{"operation", "saveTableFile"}, {"table", table},
                        {"path", (library.tuningsDir / (std::string(table) + ".x")).string()}});
    EXPECT_EQ(StatusOf(r), "ok") << table;
    // The requested extension .x belongs to no table kind, so the one found in the reply can only
    // come from the kind itself.
    EXPECT_EQ(fs::path(r["filePath"].get<std::string>()).extension(), TableKindExtension(ParseTableKind(table)));
  }
}

TEST_F(TableActions, SaveWithoutAUsablePathAsksTheUser) {
  EnterPerformance();
  // Outside the library the request's path is not taken: the dialog decides.
  const fs::path outside = home.root / "elsewhere.qvchord";
  dialogs.Cancel();
  EXPECT_EQ(StatusOf(Act({{"operation", "saveTableFile"}, {"table", "chord"}, {"path", outside.string()}})),
            "cancelled");
  EXPECT_FALSE(fs::exists(outside));
  // Exactly one dialog was opened, which shows that the outside path led to a question and not to
  // a direct refusal.
  ASSERT_EQ(dialogs.Requests().size(), 1u);
  EXPECT_EQ(dialogs.Requests()[0].kind, platform::DialogKind::kSave);
  EXPECT_EQ(dialogs.Requests()[0].type, platform::DialogFileType::kChordTable);
  // The suggested name comes from the table kind and not from the "elsewhere" in the refused path.
  EXPECT_EQ(dialogs.Requests()[0].fileName, "Chord.qvchord");
  EXPECT_EQ(dialogs.Requests()[0].initialFolder, library.tuningsDir);

  // The choice has no extension, so this also shows that a path from the dialog gets the forced
  // extension just like one from a request.
  dialogs.Choose(library.tuningsDir / "Picked");
  const json reply = Act({{"operation", "saveTableFile"}, {"table", "program"}});
  EXPECT_EQ(StatusOf(reply), "ok");
  EXPECT_TRUE(fs::exists(library.tuningsDir / "Picked.qvpctable"));
  EXPECT_EQ(dialogs.Requests()[1].fileName, "Program Change.qvpctable");
}

TEST_F(TableActions, LoadBringsATableBackAndNamesTheWrongEditor) {
  EnterPerformance();
  ASSERT_EQ(StatusOf(Act({{"operation", "initPerformanceTable"}, {"table", "octave"}, {"preset", 10}})), "ok");
  const fs::path file = library.tuningsDir / "Half.qvocttune";
  ASSERT_EQ(StatusOf(Act({{"operation", "saveTableFile"}, {"table", "octave"}, {"path", file.string()}})), "ok");
  // The plain table overwrites the half-semitone one after the save, so the 3872 expected after
  // loading can only have come from the file. The generation is read after this step for the same
  // reason.
  ASSERT_EQ(StatusOf(Act({{"operation", "initPerformanceTable"}, {"table", "octave"}})), "ok");
  const std::string before = Generation();

  const json reply = Act({{"operation", "loadTableFile"}, {"table", "octave"}, {"path", file.string()}});
  ASSERT_EQ(StatusOf(reply), "ok");
  EXPECT_EQ(reply["name"], "Half");
  EXPECT_EQ(reply["filePath"], file.string());
  EXPECT_EQ(Active().tuning.octave[0], 60 * 64 + 32);
  EXPECT_NE(Generation(), before);

  // The kind is taken from the document, and the message names the editor the file belongs to. The
  // octave file stays unloaded although its path is valid.
  EXPECT_EQ(StatusOf(Act({{"operation", "loadTableFile"}, {"table", "chord"}, {"path", file.string()}})),
            "error: This file holds a Octave tuning table; open it from the Octave tuning editor");
  EXPECT_EQ(StatusOf(Act({{"operation", "loadTableFile"}, {"table", "nonsense"}, {"path", file.string()}})),
            "error: Invalid table request");
  // No path: the Open dialog, here dismissed.
  EXPECT_EQ(StatusOf(Act({{"operation", "loadTableFile"}, {"table", "full"}})), "cancelled");
  EXPECT_EQ(dialogs.Requests().back().type, platform::DialogFileType::kFullTuning);
  EXPECT_EQ(dialogs.Requests().back().kind, platform::DialogKind::kOpen);
}

TEST_F(TableActions, LoadReadsOnlyRegularFiles) {
  EnterPerformance();
  // A FIFO would block the UI thread on open.
  const fs::path fifo = home.root / "table.qvocttune";
  // The test must stop if the FIFO was not made, since opening a missing file could fail too and
  // hide what is tested. Mode 0600 lets the owner read it, so permissions are not the reason for
  // the refusal.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(StatusOf(Act({{"operation", "loadTableFile"}, {"table", "octave"}, {"path", fifo.string()}})),
            "error: Failed to open file: " + fifo.string());
}

}  // namespace
}  // namespace qrvn::testing
