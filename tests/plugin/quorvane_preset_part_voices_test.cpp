// Voices moved between the parts, the library and the single-voice editor.
#include <gtest/gtest.h>

#include "library/file_helpers.h"
#include "plugin/preset_edit_fixture.h"
#include "presets/voice_document.h"

namespace qrvn::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using PartVoices = PresetEditFixture;

// Returns a copy of the init voice with two entries changed, so a comparison against it covers the
// whole array and kInitVoiceParams itself stays untouched.
VoiceParams OddVoice() {
  VoiceParams v = kInitVoiceParams;
  v[76] = 5;  // algorithm
  v[1] = 6;   // operator 1 waveform
  return v;
}

// Copies the path into its own string, so the result outlives a temporary record such as the one
// in SourceOf(Active(), 5). The index is not checked, so part must be a valid slot.
std::string SourceOf(const PerformanceRecord& r, int part) {
  return std::string(PartSourcePath(r.sources[static_cast<size_t>(part)]));
}

TEST_F(PartVoices, EveryOperationChecksThePart) {
  EnterPerformance();
  for (const char* op : {"loadPartVoice", "capturePartVoice", "savePartVoice", "editPartVoiceInSingle"}) {
    for (const json& part : {json(8), json(-1), json("2"), json(2.5), json()}) {
      // The path is one that loadPartVoice accepts, so the part is the only thing wrong with that
      // request.
      json request = {{"operation", op}, {"path", "builtin:init"}};
      // The null entry stands for a request with no part key at all, not for a part that is null.
      if (!part.is_null()) request["part"] = part;
      EXPECT_EQ(StatusOf(Act(request)), "error: Invalid part") << request.dump();
    }
  }
  // savePartVoice is among the operations tried, so an empty list shows that the part is checked
  // before a file dialog opens.
  EXPECT_TRUE(dialogs.Requests().empty());
}

TEST_F(PartVoices, LoadFromTheLibraryOrTheBuiltInInit) {
  EnterPerformance();
  std::string error;
  ASSERT_TRUE(WriteJsonFile(library.voicesDir / "Bass" / "Odd.qvv",
                            plugin->Patch().MakeVoiceDocumentFromValues(OddVoice(), "Odd"), error));
  // A well-formed Performance document under a voice file's extension. It opens and parses, so
  // only a check of its content can refuse it below.
  ASSERT_TRUE(WriteJsonFile(library.voicesDir / "Perf.qvv", json::parse(FindBuiltinPerformance(kBuiltinInitSingleName)->document), error));
  // Paths are relative to the voices folder. No generation is sent here, and the load is still
  // accepted.
  EXPECT_EQ(StatusOf(Act({{"operation", "loadPartVoice"}, {"part", 3}, {"path", "Bass/Odd.qvv"}})), "ok");
  PerformanceRecord r = Active();
  EXPECT_EQ(r.voices[3], OddVoice());
  EXPECT_EQ(SourceOf(r, 3), "Bass/Odd.qvv");

  // Loads over the same part, so both the voice and the source left by Odd.qvv have to be
  // replaced.
  EXPECT_EQ(StatusOf(Act({{"operation", "loadPartVoice"}, {"part", 3}, {"path", "builtin:init"},
                          {"generation", Generation()}})),
            "ok");
  r = Active();
  EXPECT_EQ(r.voices[3], kInitVoiceParams);
  EXPECT_EQ(SourceOf(r, 3), "builtin:init");

  // The first four paths are refused before any file is opened, even the absolute one that names
  // the existing Odd.qvv. The backslash row shows that "\" counts as a separator on every
  // platform, since otherwise it would be an ordinary file name and fail on opening. The last two
  // rows pass the path check and fail later, one on opening and one on content.
  const struct {
    std::string path;
    std::string expected;
  } refused[] = {
      {(library.voicesDir / "Bass" / "Odd.qvv").string(), "error: Invalid voice path"},
      {"../Voices/Bass/Odd.qvv", "error: Invalid voice path"},
      {"Bass\\..\\..\\x.qvv", "error: Invalid voice path"},
      {"", "error: Invalid voice path"},
      {"Missing.qvv", "error: Failed to open file: " + (library.voicesDir / "Missing.qvv").string()},
      {"Perf.qvv", "error: Not a Quorvane voice file (.qvv)"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(StatusOf(Act({{"operation", "loadPartVoice"}, {"part", 1}, {"path", c.path}})), c.expected) << c.path;
  }
  // Part and path are both valid, so the refusal comes from the generation: it may be left out,
  // but one that is sent has to match.
  EXPECT_EQ(StatusOf(Act({{"operation", "loadPartVoice"}, {"part", 1}, {"path", "builtin:init"}, {"generation", "999"}})),
            "error: Stale or unsupported Performance edit");
}

TEST_F(PartVoices, CaptureTakesTheSingleVoice) {
  AppliedValues applied = json::object();
  plugin->Patch().SetVoiceParams(OddVoice(), applied);
  EXPECT_EQ(StatusOf(Act({{"operation", "capturePartVoice"}, {"part", 0}})),
            "error: Stale or unsupported Performance edit");  // no Performance yet
  // Entering the Performance after the voice was set must leave the single voice alone, because
  // the capture below still has to find OddVoice.
  EnterPerformance();
  // No Lead/X.qvv is written in this test; the capture records the path as it was given.
  EXPECT_EQ(StatusOf(Act({{"operation", "capturePartVoice"}, {"part", 6}, {"sourcePath", "Lead/X.qvv"}})), "ok");
  const PerformanceRecord r = Active();
  EXPECT_EQ(r.voices[6], OddVoice());
  EXPECT_EQ(SourceOf(r, 6), "Lead/X.qvv");
  EXPECT_EQ(StatusOf(Act({{"operation", "capturePartVoice"}, {"part", 6}, {"generation", "999"}})),
            "error: Stale or unsupported Performance edit");
  // A source too long for the record is not kept.
  EXPECT_EQ(StatusOf(Act({{"operation", "capturePartVoice"}, {"part", 5}, {"sourcePath", std::string(224, 'a')}})),
            "ok");
  EXPECT_EQ(SourceOf(Active(), 5), "");
}

TEST_F(PartVoices, SaveAsksForTheFileAndTheFileBecomesThePartsSource) {
  EXPECT_EQ(StatusOf(Act({{"operation", "savePartVoice"}, {"part", 0}})), "error: No Performance is active");
  EnterPerformance();
  // Gives the part a source first, so the save below has an old name to replace.
  ASSERT_EQ(StatusOf(Act({{"operation", "capturePartVoice"}, {"part", 1}, {"sourcePath", "Old.qvv"}})), "ok");

  dialogs.Cancel();
  // The path in the request has no effect, since the dialog alone decides where the file goes.
  // Without a defaultName the dialog suggests Voice.qvv.
  EXPECT_EQ(StatusOf(Act({{"operation", "savePartVoice"}, {"part", 1}, {"path", "/tmp/ignored.qvv"}})), "cancelled");
  EXPECT_EQ(dialogs.Requests().back().fileName, "Voice.qvv");

  // Chosen without an extension; the save adds .qvv, giving Keys/Mine.qvv.
  dialogs.Choose(library.voicesDir / "Keys" / "Mine");
  // defaultName only fills in the dialog's suggestion. The name in the reply and in the document
  // comes from the chosen file, so it is Mine and not Keys.
  json reply = Act({{"operation", "savePartVoice"}, {"part", 1}, {"defaultName", "Keys"}});
  ASSERT_EQ(StatusOf(reply), "ok");
  EXPECT_EQ(dialogs.Requests().back().fileName, "Keys.qvv");
  EXPECT_EQ(dialogs.Requests().back().initialFolder, library.voicesDir);
  EXPECT_EQ(reply["fileRef"], (json{{"name", "Mine"}, {"path", "Keys/Mine.qvv"}}));
  json doc;
  std::string error;
  ASSERT_TRUE(ReadJsonFile(library.voicesDir / "Keys" / "Mine.qvv", doc, error));
  EXPECT_EQ(doc["name"], "Mine");
  EXPECT_EQ(SourceOf(Active(), 1), "Keys/Mine.qvv");

  // Outside the library: written, but the part names no file afterwards.
  const fs::path outside = home.root / "Outside" / "Ext.qvv";
  dialogs.Choose(outside);
  reply = Act({{"operation", "savePartVoice"}, {"part", 1}});
  ASSERT_EQ(StatusOf(reply), "ok");
  EXPECT_EQ(reply["fileRef"]["isExternal"], true);
  EXPECT_TRUE(fs::exists(outside));
  // The earlier source Keys/Mine.qvv has to be cleared, or the part would go on naming a file it
  // was not last saved to.
  EXPECT_EQ(SourceOf(Active(), 1), "");
}

TEST_F(PartVoices, EditInSingleLeavesThePerformanceDormant) {
  // The three ways a voice gets its name: without a source it is the part's number counted from
  // one, so part 2 gives "Inst 3"; with a library path it is the file name without folder and
  // extension; the built-in voice is "Init".
  const struct {
    int part;
    std::string name;
    json fileRef;
  } cases[] = {
      {2, "Inst 3", {{"name", "Inst 3"}, {"path", nullptr}}},
      {4, "Odd", {{"name", "Odd"}, {"path", "Bass/Odd.qvv"}}},
      {5, "Init", {{"isBuiltin", true}, {"name", "Init"}, {"path", "builtin:init"}}},
  };
  for (const auto& c : cases) {
    // Each pass ends in single mode, so the Performance has to be entered again before the parts
    // can be set up.
    EnterPerformance();
    // A part whose voice came from the unit names no file.
    ASSERT_EQ(StatusOf(Act({{"operation", "capturePartVoice"}, {"part", 2}})), "ok");
    ASSERT_EQ(StatusOf(Act({{"operation", "capturePartVoice"}, {"part", 4}, {"sourcePath", "Bass/Odd.qvv"}})), "ok");
    ASSERT_EQ(StatusOf(Act({{"operation", "loadPartVoice"}, {"part", 5}, {"path", "builtin:init"}})), "ok");
    const json reply = Act({{"operation", "editPartVoiceInSingle"}, {"part", c.part}});
    ASSERT_EQ(StatusOf(reply), "ok") << c.part;
    EXPECT_EQ(reply["fileRef"], c.fileRef) << c.part;
    EXPECT_TRUE(reply["values"].is_object());
    EXPECT_EQ(plugin->Patch().CurrentVoiceName(), c.name);
    EXPECT_FALSE(plugin->IsPerformanceActive());
    // The dormant state is read under the state mutex. The lock ends with the pass, before the
    // next EnterPerformance.
    std::lock_guard<StateMutex> lock(plugin->GetStateMutex());
    EXPECT_TRUE(plugin->Performance().HasDormant());
  }
  // The Performance left by the loop is dormant, and a dormant one does not count as active.
  EXPECT_EQ(StatusOf(Act({{"operation", "editPartVoiceInSingle"}, {"part", 0}})), "error: No Performance is active");
}

TEST_F(PartVoices, ASourcePathFromAPerformanceFileThatLeavesTheLibraryNamesNothing) {
  EnterPerformance();
  // A relative climb, an absolute path and a climb written with backslashes.
  for (const char* source : {"../../../etc/passwd", "/etc/passwd", "a\\..\\..\\b.qvv"}) {
    EnterPerformance();
    // The capture accepts these paths; they are turned down only when the part is opened in the
    // single editor.
    ASSERT_EQ(StatusOf(Act({{"operation", "capturePartVoice"}, {"part", 0}, {"sourcePath", source}})), "ok");
    const json reply = Act({{"operation", "editPartVoiceInSingle"}, {"part", 0}});
    ASSERT_EQ(StatusOf(reply), "ok") << source;
    // The result is the same as for a part with no source: the part's own name and a null path.
    EXPECT_EQ(reply["fileRef"], (json{{"name", "Inst 1"}, {"path", nullptr}})) << source;
    EXPECT_EQ(plugin->Patch().CurrentVoiceName(), "Inst 1");
  }
}

}  // namespace
}  // namespace qrvn::testing
