// Switching modes, loading and saving voices and Performances.
#include <gtest/gtest.h>

#include <cerrno>

#include "common/temp_log_folder.h"
#include "common/write_fault.h"

#include "library/preset_tags.h"
#include "platform/scripted_dialogs.h"
#include "plugin/quorvane_params.h"
#include "preset_action_test_support.h"
#include "presets/builtin_performances.h"
#include "presets/performance_document.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PresetVoices : public testing::PresetActionFixture {
 protected:
  // Initialised after the base fixture is constructed and before SetUp runs, so each test sees the
  // folders of its own run.
  LibraryRoot lib = GetLibraryRoot();
  // Takes the state lock for the read and returns a copy, so callers can compare the path after
  // the lock is released.
  std::string PerformancePath() {
    std::lock_guard<StateMutex> lock(p->GetStateMutex());
    return p->Performance().Path();
  }
  // The text of the built-in Init SINGLE, used as a ready-made valid Performance file. The lookup
  // result is dereferenced directly, so the built-in has to exist.
  static std::string InitSingleDoc() {
    return std::string(FindBuiltinPerformance(kBuiltinInitSingleName)->document);
  }
};

// The paths cover climbing out directly, climbing out through a subfolder (one level down, two
// up), absolute paths in both styles, an empty path and an embedded NUL. The last needs its length
// of 7, because a string built from the literal alone would end at the NUL and become "a".
TEST_F(PresetVoices, LoadVoiceRefusesPathsOutsideTheVoicesFolder) {
  for (const std::string& path : std::vector<std::string>{"../x.qvv", "Bass/../../x.qvv", "/tmp/x.qvv", "", "C:\\x.qvv", "\\x.qvv",
                                 std::string("a\0b.qvv", 7)}) {
    // The whole reply is compared, so a refused load cannot carry values or a file reference along
    // with its error.
    EXPECT_EQ(Act1({{"operation", "loadVoice"}, {"path", path}}),
              json({{"operation", "loadVoice"}, {"status", "error"}, {"message", "Invalid patch path"}}))
        << path;
  }
  // A missing path is refused with the same text as an empty one; unlike loadPerformance, this
  // operation does not open a dialog.
  EXPECT_EQ(Act1({{"operation", "loadVoice"}}).value("message", ""), "Invalid patch path");
  EXPECT_EQ(Act1({{"operation", "loadVoice"}, {"path", "none.qvv"}})["message"],
            "Failed to open file: " + (lib.voicesDir / "none.qvv").string());
  // The content decides what a file is: a valid Performance document under a .qvv name is refused
  // with its own message.
  WriteText(lib.voicesDir / "perf.qvv", InitSingleDoc());
  EXPECT_EQ(Act1({{"operation", "loadVoice"}, {"path", "perf.qvv"}})["message"], "Not a Quorvane voice file (.qvv)");
}

TEST_F(PresetVoices, LoadVoiceAppliesTheDocumentAndNamesIt) {
  const json init = Act1({{"operation", "loadVoice"}, {"path", "builtin:init"}});
  EXPECT_EQ(init["status"], "ok");
  EXPECT_EQ(init["fileRef"], json({{"isBuiltin", true}, {"name", "Init"}, {"path", "builtin:init"}}));
  EXPECT_TRUE(init["values"].is_object());

  // No "patch": Patch Volume goes back to its default, unless FX Chain Lock holds it.
  WriteText(lib.voicesDir / "Keys" / "Bell.qvv",
            R"({"format":"com.quorvane.voice","kind":"voice","name":"Bell 1","voice":{"voice.algorithm":4}})");
  // The default is asked from the parameter, so the test stays right if that default is changed.
  const double defaultDb = p->GetParam(kParamPatchVolume)->GetDefault();
  // The volume is moved 6 dB off its default, because a reset of a value already at the default
  // could not be seen.
  testing::SetReal(*p, kParamPatchVolume, defaultDb - 6);
  // The raw string holds JSON text, so its double backslash becomes a single one in the path. A
  // backslash separates folders here as a slash does, and the reply hands the path back as it was
  // sent.
  const json bell = Act1(json::parse(R"({"operation":"loadVoice","path":"Keys\\Bell.qvv"})"));
  EXPECT_EQ(bell["fileRef"], json({{"name", "Bell"}, {"path", "Keys\\Bell.qvv"}}));
  // Two names are in play: the reply shows the file's stem "Bell", while the current voice takes
  // "Bell 1" from the document.
  EXPECT_EQ(p->Patch().CurrentVoiceName(), "Bell 1");
  EXPECT_EQ(testing::Real(*p, kParamPatchVolume), defaultDb);
  // The values are keyed by parameter index as text. The reset volume has to be among them, or the
  // page would go on showing the old one.
  EXPECT_TRUE(bell["values"].contains(std::to_string(kParamPatchVolume)));

  testing::SetReal(*p, kParamFxChainLock, 1);
  // The volume is set off its default again because the load above had put it back. With the lock
  // on it has to stay there, and the reply must not report a change that did not happen.
  testing::SetReal(*p, kParamPatchVolume, defaultDb - 6);
  const json locked = Act1({{"operation", "loadVoice"}, {"path", "Keys/Bell.qvv"}});
  EXPECT_EQ(testing::Real(*p, kParamPatchVolume), defaultDb - 6);
  EXPECT_FALSE(locked["values"].contains(std::to_string(kParamPatchVolume)));
}

TEST_F(PresetVoices, ModeSwitches) {
  // Single mode already: nothing to change.
  EXPECT_EQ(Act1({{"operation", "selectSingle"}}), json({{"operation", "selectSingle"}, {"status", "ok"},
                                                          {"values", json::object()}}));
  // The parked Init SINGLE comes back.
  EXPECT_EQ(Act1({{"operation", "selectPerformance"}})["status"], "ok");
  EXPECT_TRUE(p->IsPerformanceActive());
  EXPECT_EQ(PerformancePath(), "- Initialize/Init SINGLE.qvp");
  // A switch to the mode that is already active succeeds with no values, since nothing was
  // changed.
  EXPECT_EQ(Act1({{"operation", "selectPerformance"}})["values"], json::object());

  // A voice load parks the Performance; selecting Performance mode brings it back.
  WriteText(lib.performancesDir / "Mine.qvp", InitSingleDoc());
  // The order matters: the Performance has to be active when the voice is loaded, since the voice
  // load is what parks it for selectPerformance to bring back.
  Act({{"operation", "loadPerformance"}, {"path", "Mine.qvp"}});
  Act({{"operation", "loadVoice"}, {"path", "builtin:init"}});
  EXPECT_FALSE(p->IsPerformanceActive());
  Act({{"operation", "selectPerformance"}});
  EXPECT_TRUE(p->IsPerformanceActive());
  // A Performance from the library keeps its full path on disk, while the built-in above is known
  // by a relative path under "- Initialize".
  EXPECT_EQ(PerformancePath(), (lib.performancesDir / "Mine.qvp").string());
}

TEST_F(PresetVoices, LoadPerformanceSources) {
  // The short alias is accepted in the request, but the reply names the built-in by its listed
  // path, the same one selectPerformance leaves.
  const json builtin = Act1({{"operation", "loadPerformance"}, {"path", "builtin:init"}});
  EXPECT_EQ(builtin["fileRef"],
            json({{"isBuiltin", true}, {"name", "Init SINGLE"}, {"path", "- Initialize/Init SINGLE.qvp"}}));
  EXPECT_EQ(Act1({{"operation", "loadPerformance"}, {"path", "../x.qvp"}})["message"], "Invalid performance path");
  // The text parses as JSON but does not describe a whole Performance, so the refusal comes from
  // checking the content and not from the parser.
  WriteText(lib.performancesDir / "Broken.qvp", R"({"format":1,"data":[1,2]})");
  EXPECT_EQ(Act1({{"operation", "loadPerformance"}, {"path", "Broken.qvp"}})["message"],
            "Invalid or incomplete Performance state");

  // No path: the Open dialog; a file the user picks outside the library loads.
  platform::ScriptedDialogs dialogs;
  const fs::path picked = home.root / "Downloads" / "Found.qvp";
  WriteText(picked, InitSingleDoc());
  dialogs.Choose(picked);
  const json opened = Act1({{"operation", "loadPerformance"}});
  ASSERT_EQ(dialogs.Requests().size(), 1u);
  EXPECT_EQ(dialogs.Requests()[0].type, platform::DialogFileType::kPerformance);
  EXPECT_EQ(dialogs.Requests()[0].initialFolder, lib.performancesDir);
  EXPECT_EQ(opened["status"], "ok");
  // A file outside the library is marked as external and given by its full path, as no path
  // relative to the Performance folder would describe it.
  EXPECT_EQ(opened["fileRef"], json({{"isExternal", true}, {"name", "Found"}, {"path", picked.string()}}));
  // The one scripted choice is used up by now, so this second dialog counts as dismissed.
  EXPECT_EQ(Act1({{"operation", "loadPerformance"}}), json({{"operation", "loadPerformance"}, {"status", "cancelled"}}));
}

TEST_F(PresetVoices, SavePerformanceNamesItAfterTheFileAndKeepsInitializeReadOnly) {
  platform::ScriptedDialogs dialogs;
  Act({{"operation", "loadPerformance"}, {"path", "builtin:init"}});
  const char* readOnly = "Initialize is read-only. Save in another folder.";
  // The read-only folder is tried by relative path, by full path and by a choice in the dialog,
  // because each reaches the check by a different way in.
  EXPECT_EQ(Act1({{"operation", "savePerformance"}, {"path", "- Initialize/Init DUAL.qvp"}})["message"], readOnly);
  EXPECT_EQ(Act1({{"operation", "savePerformance"},
                  {"path", (lib.performancesDir / "- Initialize" / "Mine.qvp").string()}})["message"],
            readOnly);
  dialogs.Choose(lib.performancesDir / "- Initialize" / "Picked.qvp");
  EXPECT_EQ(Act1({{"operation", "savePerformance"}})["message"], readOnly);
  // The refusals must come before any folder is made; a save that created the parent first would
  // leave an empty "- Initialize" behind.
  EXPECT_FALSE(fs::exists(lib.performancesDir / "- Initialize"));

  // The reply is the first message. The .txt extension gives way to .qvp, and the reply's path is
  // relative to the Performance folder.
  const json saved = Act({{"operation", "savePerformance"}, {"path", (lib.performancesDir / "Warm Pad.txt").string()}})[0];
  EXPECT_EQ(saved["status"], "ok");
  EXPECT_EQ(saved["fileRef"], json({{"name", "Warm Pad"}, {"path", "Warm Pad.qvp"}}));
  EXPECT_EQ(Snapshots().size(), 1u);
  PerformanceRecord r;
  ASSERT_TRUE(PerformanceFromJson(json::parse(ReadText(lib.performancesDir / "Warm Pad.qvp")), r));
  // The name field is 10 characters wide, so the 8 of "Warm Pad" are followed by two blanks.
  EXPECT_EQ(std::string(r.pced.name.data(), 10), "Warm Pad  ");
  EXPECT_EQ(PerformancePath(), (lib.performancesDir / "Warm Pad.qvp").string());
  const json doc = json::parse(ReadText(lib.performancesDir / "Warm Pad.qvp"));
  // Effects and patch settings are stored beside the Performance record, so they are looked up in
  // the raw document.
  EXPECT_TRUE(doc["effects"].is_object());
  EXPECT_TRUE(doc["patch"].contains("volumeDb"));
}

TEST_F(PresetVoices, SavedPerformanceIsCleanAndNamedWithItsBlanks) {
  // Save As under a new name renames the Performance; that rename is part of
  // the save and must not leave it dirty. Blanks stay, the name is cut at 10.
  const struct {
    const char* file;
    // The expected names are full 10-character fields: "EP Layer Bright" is cut after its B, the
    // outer blanks of "  Soft  Keys " go while the two inner ones stay, and "Brass" is filled with
    // five blanks. The second "Brass" saves over the same file with no rename left to do.
    const char* name;
  } cases[] = {{"EP Layer Bright", "EP Layer B"}, {"  Soft  Keys ", "Soft  Keys"}, {"Brass", "Brass     "},
               {"Brass", "Brass     "}};
  Act({{"operation", "loadPerformance"}, {"path", "builtin:init"}});
  // The cases run on one Performance without reloading it, so each save starts from the name the
  // one before gave it.
  for (const auto& c : cases) {
    const fs::path target = lib.performancesDir / (std::string(c.file) + ".qvp");
    ASSERT_EQ(Act({{"operation", "savePerformance"}, {"path", target.string()}})[0]["status"], "ok") << c.file;
    PerformanceRecord r;
    ASSERT_TRUE(PerformanceFromJson(json::parse(ReadText(target)), r));
    EXPECT_EQ(std::string(r.pced.name.data(), 10), c.name);
    p->OnIdle();  // the audio side has not run: the rename's edits are still pending
    // Both checks read shared state, so the lock is held over the two of them and until the turn
    // ends.
    std::lock_guard<StateMutex> lock(p->GetStateMutex());
    EXPECT_FALSE(p->Performance().Dirty()) << c.file;
    EXPECT_EQ(std::string(p->Performance().Active().pced.name.data(), 10), c.name);
  }
}

TEST_F(PresetVoices, SaveVoiceReplacesAFileAndKeepsItsTags) {
  const fs::path target = lib.voicesDir / "Lead.qvv";
  // The file to be replaced holds a tag but no name, so the tag afterwards can only come from the
  // old file and the name only from the save.
  WriteText(target, R"({"format":"com.quorvane.voice","kind":"voice","voice":{},"meta":{"tags":["Mine"]}})");
  const json reply = Act({{"operation", "saveVoice"}, {"path", target.string()}})[0];
  EXPECT_EQ(reply, json({{"operation", "saveVoice"}, {"status", "ok"}, {"fileRef", {{"name", "Lead"}, {"path", "Lead.qvv"}}}}));
  const json doc = json::parse(ReadText(target));
  EXPECT_EQ(doc["meta"]["tags"], json({"Mine"}));
  EXPECT_EQ(doc["name"], "Lead");
  EXPECT_TRUE(IsVoiceDocument(doc));
  // The current voice is remembered by its path relative to the voices folder, although the
  // request gave the full path.
  EXPECT_EQ(p->GetCurrentVoicePath(), "Lead.qvv");
  // No path and a dismissed dialog: nothing written.
  EXPECT_EQ(Act1({{"operation", "saveVoice"}, {"defaultName", "X"}}), json({{"operation", "saveVoice"}, {"status", "cancelled"}}));
}

// A full disk: the reply and the log say why the save failed, and the file
// there stays as it was.
TEST_F(PresetVoices, AFailedSaveNamesItsCauseInTheReplyAndTheLog) {
  testing::TempLogFolder logs{"qrvn-save-log"};
  Act({{"operation", "loadPerformance"}, {"path", "builtin:init"}});
  const struct {
    const char* operation;
    fs::path target;
  } cases[] = {{"saveVoice", lib.voicesDir / "Full.qvv"}, {"savePerformance", lib.performancesDir / "Full.qvp"}};
  for (const auto& c : cases) {
    // The old content is a known marker: if it is still there afterwards, the failed save neither
    // emptied the file nor wrote part of it.
    WriteText(c.target, "old");
    json reply;
    {
      // The fault covers only the target's folder and ends with this block, so the log can still
      // be written and the files read back normally.
      testing::ScopedWriteFault full(c.target.parent_path(), ENOSPC);
      reply = Act1({{"operation", c.operation}, {"path", c.target.string()}});
    }
    const std::string expected = "Failed to write file: " + c.target.string() + " (No space left on device)";
    EXPECT_EQ(reply["status"], "error") << c.operation;
    EXPECT_EQ(reply.value("message", ""), expected) << c.operation;
    EXPECT_EQ(ReadText(c.target), "old") << c.operation;
    // The logger is closed before its file is read, so that the line just logged is on disk.
    Logger::Instance().Close();
    EXPECT_NE(ReadText(logs.LogPath()).find(std::string(c.operation) + " -> error: " + expected), std::string::npos)
        << c.operation;
  }
}

// Saving onto a link in the library writes into the file it leads to and
// keeps the link; a link that leads out of the library is refused.
TEST_F(PresetVoices, SavesGoThroughLinksInsideTheLibraryAndRefuseOthers) {
  // savePerformance needs an active Performance, which the built-in provides.
  Act({{"operation", "loadPerformance"}, {"path", "builtin:init"}});
  platform::ScriptedDialogs dialogs;
  const fs::path outside = lib.root.parent_path() / "Elsewhere";
  const struct {
    const char* operation;
    fs::path link;
    fs::path target;
    bool written;
  } cases[] = {
      {"saveVoice", lib.voicesDir / "Link.qvv", lib.voicesDir / "Keys" / "Real.qvv", true},
      {"savePerformance", lib.performancesDir / "Link.qvp", lib.performancesDir / "Sets" / "Real.qvp", true},
      {"saveVoice", lib.voicesDir / "Out.qvv", outside / "Real.qvv", false},
      {"savePerformance", lib.performancesDir / "Out.qvp", outside / "Real.qvp", false},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.operation) + " " + c.link.filename().string();
    // The target is written before the link is made, so the link leads to an existing file whose
    // content shows whether the save reached it.
    WriteText(c.target, "old");
    fs::create_symlink(c.target, c.link);
    // A path that leads out of the library is a question for the user, who
    // picks the link.
    if (!c.written) dialogs.Choose(c.link);
    const json reply = Act1({{"operation", c.operation}, {"path", c.link.string()}});
    EXPECT_EQ(reply["status"], c.written ? "ok" : "error") << what << ": " << reply.dump();
    // A save that replaced the entry at this path would turn the link into a regular file. It has
    // to survive both the successful and the refused saves.
    EXPECT_TRUE(fs::is_symlink(c.link)) << what;
    if (c.written) {
      // Parsing runs without exceptions, so leftover text such as "old" gives a discarded value
      // and fails the check below instead of ending the test with a throw.
      const json doc = json::parse(ReadText(c.target), nullptr, false);
      EXPECT_TRUE(IsVoiceDocument(doc) || IsPerformanceDocument(doc)) << what;
    } else {
      // The message names the link the user picked and not the place it leads to.
      EXPECT_EQ(reply.value("message", ""), "Failed to open file for writing: " + c.link.string() +
                                                " (a link that does not lead to a file inside the library)")
          << what;
      EXPECT_EQ(ReadText(c.target), "old") << what;
    }
  }
}

}  // namespace
}  // namespace qrvn
