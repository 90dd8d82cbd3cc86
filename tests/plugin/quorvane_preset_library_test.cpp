// The library snapshot, the status object, the browser's operations, the
// restore point and solo, and stepping through presets from mapped controllers.
#include <gtest/gtest.h>

#include <algorithm>

#include "library/factory_presets.h"
#include "plugin/quorvane_params.h"
#include "preset_action_test_support.h"
#include "presets/builtin_performances.h"
#include "presets/performance_document.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The smallest voice file the tests use: an empty voice and no meta, so it carries no tags. One
// test also compares a file with this exact text to show that nothing was written.
constexpr const char* kVoiceDoc = R"({"format":"com.quorvane.voice","kind":"voice","voice":{}})";

PerformanceRecord InitSingleRecord() {
  PerformanceRecord r;
  const auto entry = FindBuiltinPerformance(kBuiltinInitSingleName);
  // The && keeps entry from being dereferenced when the name is not found. The check is an EXPECT
  // because the function returns a value, so a failure still hands a record back to the caller.
  EXPECT_TRUE(entry && PerformanceFromJson(json::parse(entry->document), r));
  return r;
}

std::string PerformanceDoc(const PerformanceRecord& r) {
  json doc;
  EXPECT_TRUE(PerformanceToJson(r, doc));
  return doc.dump();
}

std::vector<std::string> Paths(const json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item["path"]);
  return out;
}

class PresetLibrary : public testing::PresetActionFixture {
 protected:
  // Initialised after the base class is constructed but before SetUp() runs, so the library root
  // must already be in place when the fixture object is created. A root changed later would not
  // show here.
  LibraryRoot lib = GetLibraryRoot();
  json Status() {
    json object = json::object();
    p->BuildPerformanceStateJson(object);
    return object;
  }
  // A refresh gets no reply; the library arrives as a snapshot message instead, and there must be
  // exactly one. If none came, null JSON is returned instead of reading an empty list.
  json Snapshot() {
    EXPECT_TRUE(Act({{"operation", "refreshLibrary"}}).empty());
    const auto snapshots = Snapshots();
    EXPECT_EQ(snapshots.size(), 1u);
    return snapshots.empty() ? json() : snapshots[0];
  }
};

// ---- Snapshot ----

TEST_F(PresetLibrary, SnapshotListsFilesInByteOrderThenTheBuiltins) {
  // By byte value B (0x42) comes before a (0x61) and b (0x62), and a file in a subfolder sorts by
  // its whole path, which gives B.qvv, a/z.qvv, b2.qvv.
  for (const char* rel : {"b2.qvv", "a/z.qvv", "B.qvv"}) WriteText(lib.voicesDir / rel, kVoiceDoc);
  WriteText(lib.performancesDir / "- Initialize" / "Init DUAL.qvp", "{}");  // never listed from disk
  const json snap = Snapshot();
  EXPECT_EQ(snap["presetRoot"], lib.root.string());
  const auto voices = Paths(snap["voices"]);
  std::vector<std::string> mine;
  // The snapshot may list factory voices as well, so the three files are picked out; copy_if keeps
  // their order.
  std::copy_if(voices.begin(), voices.end(), std::back_inserter(mine),
               [](const std::string& v) { return v == "b2.qvv" || v == "a/z.qvv" || v == "B.qvv"; });
  EXPECT_EQ(mine, (std::vector<std::string>{"B.qvv", "a/z.qvv", "b2.qvv"}));
  EXPECT_EQ(snap["voices"].back(), json({{"isBuiltin", true}, {"name", "Init"}, {"path", "builtin:init"}}));
  const json& perfs = snap["performances"];
  // This has to stop the test on failure: end() - 5 below would point before the start of a
  // shorter list.
  ASSERT_GE(perfs.size(), 5u);
  const std::vector<std::string> perfPaths = Paths(perfs);
  const std::vector<std::string> builtins(perfPaths.end() - 5, perfPaths.end());
  EXPECT_EQ(builtins, (std::vector<std::string>{"- Initialize/Init DUAL.qvp", "- Initialize/Init MONO8.qvp",
                                                 "- Initialize/Init POLY4.qvp", "- Initialize/Init SINGLE.qvp",
                                                 "- Initialize/Init SPLIT.qvp"}));
  for (const auto& item : perfs) {
    if (!item.contains("isBuiltin")) {
      EXPECT_FALSE(std::string(item["path"]).starts_with("- Initialize/"));
    }
  }
  EXPECT_FALSE(snap.contains("accessError"));
  // A factory document at its factory path is marked; moved elsewhere it is not.
  const FactoryPresetIndex& factory = GetFactoryPresetIndex();
  for (const auto& item : snap["voices"]) {
    EXPECT_EQ(item.value("isFactory", false), factory.voices.count(item["path"]) == 1) << item;
  }
  ASSERT_FALSE(factory.voices.empty());
  const std::string factoryPath = *factory.voices.begin();
  // What is written here is the bare test voice, and it is still expected to be marked, so the
  // path decides and not the content. The same file name under Moved gets no mark.
  WriteText(lib.voicesDir / factoryPath, kVoiceDoc);
  WriteText(lib.voicesDir / "Moved" / fs::path(factoryPath).filename(), kVoiceDoc);
  const json again = Snapshot();
  for (const auto& item : again["voices"]) {
    if (item["path"] == factoryPath) {
      EXPECT_EQ(item["isFactory"], true);
    }
    if (item["path"] == "Moved/" + fs::path(factoryPath).filename().string()) {
      EXPECT_FALSE(item.contains("isFactory"));
    }
  }
  // The plug-in keeps the lists for stepping, and the text it sent.
  EXPECT_EQ(p->Presets().VoiceEntries().size(), again["voices"].size());
  EXPECT_EQ(p->Presets().PerformanceEntries().back().path, "- Initialize/Init SPLIT.qvp");
  EXPECT_EQ(json::parse(p->Presets().LibrarySnapshotJson()), again);
}

TEST_F(PresetLibrary, ARootThatIsAFileIsReportedAndNothingIsCopied) {
  fs::remove_all(lib.root);
  WriteText(lib.root, "not a folder");
  const json snap = Snapshot();
  EXPECT_EQ(snap["accessError"], true);
  EXPECT_FALSE(std::string(snap["accessErrorDetail"]).empty());
  // The built-in presets do not come from disk, so they stay listed when the root cannot be read:
  // one voice and the five Performances.
  EXPECT_EQ(snap["voices"], json::array({{{"isBuiltin", true}, {"name", "Init"}, {"path", "builtin:init"}}}));
  EXPECT_EQ(snap["performances"].size(), 5u);
  EXPECT_FALSE(fs::exists(FactoryPresets::StateFilePath()));
  EXPECT_EQ(ReadText(lib.root), "not a folder");
}

TEST_F(PresetLibrary, TagsOnceSwitchedOnStayOn) {
  WriteText(lib.voicesDir / "Mine" / "Warm.qvv",
            R"({"format":"com.quorvane.voice","kind":"voice","voice":{},"meta":{"tags":["Warm"]}})");
  WriteText(lib.voicesDir / "Mine" / "Bare.qvv", kVoiceDoc);
  const auto item = [](const json& snap, const std::string& path) {
    for (const auto& i : snap["voices"])
      if (i["path"] == path) return i;
    return json();
  };
  EXPECT_FALSE(item(Snapshot(), "Mine/Warm.qvv").contains("tags"));
  view.Clear();
  // Switches tags on for this plug-in instance. Snapshot() sends no includeTags of its own, so the
  // refresh at the end shows whether the setting lasted.
  p->HandlePresetAction(R"({"operation":"refreshLibrary","includeTags":true})");
  EXPECT_EQ(item(Snapshots()[0], "Mine/Warm.qvv")["tags"], json({"Warm"}));
  EXPECT_FALSE(item(Snapshots()[0], "Mine/Bare.qvv").contains("tags"));
  p->HandlePresetAction(R"({"operation":"refreshLibrary","includeTags":false})");
  EXPECT_EQ(item(Snapshot(), "Mine/Warm.qvv")["tags"], json({"Warm"}));
}

TEST_F(PresetLibrary, ALargeSnapshotReachesThePageWhole) {
  // Far beyond the 262,144 characters a single script may hold in the kit's own sender.
  const std::string longName(120, 'v');
  // Each path has at least 129 characters: "Big/", the 120 of the name, a digit and ".qvv". The
  // 2500 paths alone therefore come to more than 322,500, over the limit for one script.
  for (int i = 0; i < 2500; ++i) WriteText(lib.voicesDir / "Big" / (longName + std::to_string(i) + ".qvv"), "{}");
  const json snap = Snapshot();
  ASSERT_TRUE(snap.is_object());
  EXPECT_GT(p->Presets().LibrarySnapshotJson().size(), 262144u * 2);
  EXPECT_GE(snap["voices"].size(), 2501u);
}

// ---- Status object ----

TEST_F(PresetLibrary, AFreshInstanceReportsTheParkedInitPerformance) {
  const json s = Status();
  EXPECT_EQ(s["performanceActive"], false);
  EXPECT_EQ(s["performanceDormant"], true);
  EXPECT_EQ(s["performanceDormantName"], "Init SINGLE");
  // A parked Performance is not active, but its path is still reported, and its name under
  // performanceDormantName instead of performanceName.
  EXPECT_EQ(s["performancePath"], "- Initialize/Init SINGLE.qvp");
  EXPECT_TRUE(s["performanceGeneration"].is_string());
  EXPECT_EQ(s["polyphony"], 16);
  EXPECT_EQ(s["performanceOverCapacity"], false);
  EXPECT_EQ(s["performanceDirty"], false);
  EXPECT_EQ(s["hardwareVmemReceived"], false);
  EXPECT_EQ(s["hardwarePmemReceived"], false);
  // The value 16 lies outside the channels 0 to 15. It is what an instance reports before it knows
  // of a unit, together with the mode "unknown" and null for the tuning.
  EXPECT_EQ(s["hardwareBasicChannel"], 16);
  EXPECT_EQ(s["hardwareOutPort"], "");
  EXPECT_EQ(s["hardwareInPort"], "");
  EXPECT_EQ(s["hardwareMode"], "unknown");
  EXPECT_TRUE(s["hardwareMasterTune"].is_null());
  // These members belong to an active Performance. While it is parked they are left out, not sent
  // empty.
  for (const char* key : {"performanceParts", "performanceCommon", "performanceName", "performanceSolo"}) {
    EXPECT_FALSE(s.contains(key)) << key;
  }
  // The UI timer sends the same members alone when something changed.
  p->SelectSingle(nullptr);
  view.Clear();
  p->OnIdle();
  ASSERT_EQ(Snapshots().size(), 1u);
  EXPECT_FALSE(Snapshots()[0].contains("voices"));
  EXPECT_EQ(Snapshots()[0]["performanceDormant"], true);
}

TEST_F(PresetLibrary, StatusOfAnActivePerformance) {
  PerformanceRecord r = InitSingleRecord();
  // Together the three parts ask for 8 + 8 + 1 notes. A Performance that is too large can still be
  // loaded and is flagged; saving it is what gets refused.
  r.pced.parts[0].maxNotes = 8;
  r.pced.parts[1].maxNotes = 8;
  r.pced.parts[2].maxNotes = 1;
  WriteText(lib.performancesDir / "Keys" / "E Piano.qvp", PerformanceDoc(r));
  EXPECT_EQ(Act1({{"operation", "loadPerformance"}, {"path", "Keys/E Piano.qvp"}})["status"], "ok");
  json s = Status();
  EXPECT_EQ(s["performanceActive"], true);
  EXPECT_EQ(s["performancePath"], "Keys/E Piano.qvp");
  // The name comes from the file name without its extension, although the record itself was built
  // from Init SINGLE.
  EXPECT_EQ(s["performanceName"], "E Piano");
  EXPECT_EQ(s["performanceOverCapacity"], true);  // 17 notes, 16 voices
  EXPECT_EQ(s["performanceSolo"], -1);
  ASSERT_EQ(s["performanceParts"].size(), 8u);
  const json& part = s["performanceParts"][0];
  EXPECT_EQ(part["maxNotes"], 8);
  EXPECT_EQ(part["values"].size(), 104u);
  EXPECT_EQ(part["sourcePath"], "builtin:init");
  EXPECT_EQ(part["sourceName"], "Init");
  EXPECT_EQ(part["selectableVoices"], json::array());
  EXPECT_EQ(s["performanceCommon"]["effectData"].size(), 55u);
  EXPECT_EQ(s["performanceCommon"]["programTable"].size(), 128u);
  const json& editable = s["performanceEditableParameters"];
  // A part has 104 values, numbered 0 to 103, and four of them are excluded, which leaves 100. The
  // last one, 103, is still editable.
  EXPECT_EQ(editable.size(), 100u);
  for (const int excluded : {94, 97, 98, 102}) {
    EXPECT_EQ(std::count(editable.begin(), editable.end(), excluded), 0) << excluded;
  }
  EXPECT_EQ(editable.back(), 103);

  // Saving it is refused while it does not fit, and accepted once it does.
  EXPECT_EQ(Act1({{"operation", "savePerformance"}, {"path", (lib.performancesDir / "Over.qvp").string()}})["message"],
            "The Performance assigns more voices than the Polyphony setting allows");
  EXPECT_FALSE(fs::exists(lib.performancesDir / "Over.qvp"));
  // The parameter holds a choice and not a count: 2 selects 24 voices, which is enough for the 17
  // notes. The flag follows without loading the Performance again.
  testing::SetReal(*p, kParamPolyphony, 2);  // 24 voices
  EXPECT_EQ(Status()["performanceOverCapacity"], false);
}

TEST_F(PresetLibrary, APerformanceFromTheUnitShowsItsOwnNames) {
  PerformanceRecord r = InitSingleRecord();
  const HardwareName name = {'U', 'N', 'I', 'T', ' ', 'P', 'F', ' ', ' ', ' '};
  // Names from the unit are ten characters padded with spaces, and the status shows them with the
  // padding. The Performance is installed without a path, so its stored name is used and
  // performancePath is left out.
  r.pced.name = name;
  // With an empty source path the part shows the name stored from the unit instead of one taken
  // from a file.
  StorePartSourcePath(r.sources[0], "");
  StorePartSourceHardwareName(r.sources[0], "E.PIANO 1 ");
  p->InstallPerformance(r, "", false);
  const json s = Status();
  EXPECT_EQ(s["performanceName"], "UNIT PF   ");
  EXPECT_FALSE(s.contains("performancePath"));
  EXPECT_EQ(s["performanceParts"][0]["sourcePath"], "");
  EXPECT_EQ(s["performanceParts"][0]["sourceName"], "E.PIANO 1 ");
}

// ---- Browser operations ----

TEST_F(PresetLibrary, ScopesAndBrowserStateAnswerNothing) {
  EXPECT_TRUE(Act(json::parse(R"({"operation":"setBrowserState","state":{"open":true}})")).empty());
  EXPECT_EQ(p->Presets().BrowserState(), json({{"open", true}}));
  // An array is no valid state. It is not merely ignored: the object stored before is dropped and
  // the state becomes null.
  EXPECT_TRUE(Act(json::parse(R"({"operation":"setBrowserState","state":[1,2]})")).empty());
  EXPECT_TRUE(p->Presets().BrowserState().is_null());
  EXPECT_TRUE(Act(json::parse(R"({"operation":"setNavScope","kind":"voice","paths":["a"]})")).empty());
  EXPECT_TRUE(Snapshots().empty());
}

TEST_F(PresetLibrary, TagsAreWrittenOnlyToLibraryPresetFiles) {
  WriteText(lib.voicesDir / "Bass" / "Deep.qvv", kVoiceDoc);
  WriteText(lib.voicesDir / "Odd.qvp", kVoiceDoc);
  // Built-ins have no file to write to, and the "- Initialize" folder belongs to them. Odd.qvp has
  // the wrong extension for a voice. The last path climbs out through ".." and is refused although
  // it leads back to an existing file.
  const struct {
    const char* kind;
    const char* path;
  } refused[] = {{"voice", "builtin:init"},
                 {"voice", ""},
                 {"performance", "- Initialize/Init DUAL.qvp"},
                 {"performance", "builtin:init"},
                 {"voice", "Odd.qvp"},
                 {"voice", "../Voices/Bass/Deep.qvv"}};
  for (const auto& c : refused) {
    EXPECT_EQ(Act1({{"operation", "setTags"}, {"kind", c.kind}, {"path", c.path}, {"tags", {"x"}}}),
              json({{"operation", "setTags"},
                    {"status", "error"},
                    {"message", "This preset cannot be tagged"},
                    {"presetKind", std::string(c.kind)},
                    {"path", c.path}}))
        << c.path;
  }
  // After JSON decoding the path holds one backslash. It is read as a folder separator, while the
  // reply gives the path back as sent. Of the three tags one is left, as the repeat and the empty
  // one are dropped; a missing kind means voice.
  const json tagged = Act1(json::parse(R"({"operation":"setTags","path":"Bass\\Deep.qvv","tags":["Bass","Bass",""]})"));
  EXPECT_EQ(tagged, json({{"operation", "setTags"}, {"status", "ok"}, {"presetKind", "voice"},
                          {"path", "Bass\\Deep.qvv"}, {"tags", {"Bass"}}}));
  EXPECT_EQ(json::parse(ReadText(lib.voicesDir / "Bass" / "Deep.qvv"))["meta"]["tags"], json({"Bass"}));
  // Without a tags member the request removes the tags: the reply has null, and the key goes from
  // the file's meta.
  const json removed = Act1({{"operation", "setTags"}, {"path", "Bass/Deep.qvv"}});
  EXPECT_TRUE(removed["tags"].is_null());
  EXPECT_FALSE(json::parse(ReadText(lib.voicesDir / "Bass" / "Deep.qvv"))["meta"].contains("tags"));
  EXPECT_EQ(Act1({{"operation", "setTags"}, {"path", "Bass/Missing.qvv"}})["status"], "error");
  EXPECT_TRUE(Snapshots().empty());
}

TEST_F(PresetLibrary, TagsGoThroughALinkOnlyIntoAFileOfTheLibrary) {
  const fs::path outside = home.root / "outside" / "o.qvv";
  WriteText(lib.voicesDir / "Real" / "Deep.qvv", kVoiceDoc);
  WriteText(outside, kVoiceDoc);
  fs::create_symlink(lib.voicesDir / "Real" / "Deep.qvv", lib.voicesDir / "In.qvv");
  fs::create_symlink(outside, lib.voicesDir / "Out.qvv");
  const struct {
    const char* link;
    fs::path target;
    // Holds the expected error message; an empty text means that the tags are to be written.
    std::string status;
  } cases[] = {
      {"In.qvv", lib.voicesDir / "Real" / "Deep.qvv", ""},
      {"Out.qvv", outside, "This preset cannot be tagged"},
  };
  for (const auto& c : cases) {
    const json reply = Act1({{"operation", "setTags"}, {"path", c.link}, {"tags", {"Bass"}}});
    EXPECT_EQ(reply.value("message", ""), c.status) << c.link;
    EXPECT_EQ(reply["status"], c.status.empty() ? "ok" : "error") << c.link;
    // The user's link stays a link to its file.
    EXPECT_TRUE(fs::is_symlink(lib.voicesDir / c.link)) << c.link;
    // A write that put a new file in place of the path would turn the link into an ordinary file
    // and leave the target untagged, so the link, its destination and the target's content are all
    // checked.
    EXPECT_EQ(fs::read_symlink(lib.voicesDir / c.link), c.target) << c.link;
    const json target = json::parse(ReadText(c.target));
    if (c.status.empty()) {
      EXPECT_EQ(target["meta"]["tags"], json({"Bass"})) << c.link;
    } else {
      // Compared as text, so even a rewrite with the same content in another layout would show.
      EXPECT_EQ(ReadText(c.target), kVoiceDoc) << c.link;
    }
  }
}

TEST_F(PresetLibrary, EveryListedPresetLoadsAndTakesTags) {
  const fs::path outside = home.root / "outside";
  WriteText(outside / "v.qvv", kVoiceDoc);
  WriteText(lib.voicesDir / "Odd" / "fine.qvv", kVoiceDoc);
  // The lone byte FF is not valid UTF-8. It is listed as U+F7FF, and FE in the Performance below
  // as U+F7FE: the byte is added to U+F700, so the listed text can be turned back into the file
  // name.
  WriteText(lib.voicesDir / "Odd" / "bad\xff.qvv", kVoiceDoc);
  // Neither this file nor the linked folder below may be listed. A backslash in a path is read as
  // a separator and would lead elsewhere, and the link leaves the library.
  WriteText(lib.voicesDir / "Odd" / "a\\b.qvv", kVoiceDoc);
  fs::create_directory_symlink(outside, lib.voicesDir / "Odd" / "Out");
  WriteText(lib.performancesDir / "Odd" / "fine.qvp", PerformanceDoc(InitSingleRecord()));
  WriteText(lib.performancesDir / "Odd" / "bad\xfe.qvp", PerformanceDoc(InitSingleRecord()));
  const json snap = Snapshot();
  const auto mine = [](const json& list) {
    std::vector<std::string> out;
    for (const std::string& path : Paths(list)) {
      if (path.starts_with("Odd/")) out.push_back(path);
    }
    return out;
  };
  // Names that are not UTF-8 are listed by texts that lead back to them.
  EXPECT_EQ(mine(snap["voices"]), (std::vector<std::string>{"Odd/bad\xEF\x9F\xBF.qvv", "Odd/fine.qvv"}));
  EXPECT_EQ(mine(snap["performances"]), (std::vector<std::string>{"Odd/bad\xEF\x9F\xBE.qvp", "Odd/fine.qvp"}));
  // The paths are used exactly as the snapshot gave them, as the page would do, so a listed text
  // that does not lead back to its file fails here.
  for (const auto& [kind, list] : {std::pair{"voice", snap["voices"]}, std::pair{"performance", snap["performances"]}}) {
    for (const std::string& path : mine(list)) {
      const bool voice = std::string(kind) == "voice";
      EXPECT_EQ(Act1({{"operation", voice ? "loadVoice" : "loadPerformance"}, {"path", path}})["status"], "ok") << path;
      EXPECT_EQ(Act1({{"operation", "setTags"}, {"kind", kind}, {"path", path}, {"tags", {"x"}}})["status"], "ok")
          << path;
    }
  }
}

TEST_F(PresetLibrary, WriteProtectedPresetFilesAreNeitherSavedOverNorTagged) {
  // The write bits are what counts: the test runs as root too, which may write anything.
  const fs::path voice = lib.voicesDir / "Locked.qvv";
  const fs::path perf = lib.performancesDir / "Locked.qvp";
  WriteText(voice, kVoiceDoc);
  WriteText(perf, PerformanceDoc(InitSingleRecord()));
  // Makes a Performance active, so that savePerformance has something to write and the file's
  // write bits are what stops it.
  Act({{"operation", "loadPerformance"}, {"path", "builtin:init"}});
  const std::string voiceText = ReadText(voice);
  const std::string perfText = ReadText(perf);
  for (const fs::path& f : {voice, perf}) fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const struct {
    json request;
    fs::path file;
  } cases[] = {
      {{{"operation", "saveVoice"}, {"path", voice.string()}}, voice},
      {{{"operation", "savePerformance"}, {"path", perf.string()}}, perf},
      {{{"operation", "setTags"}, {"path", "Locked.qvv"}, {"tags", {"Mine"}}}, voice},
      {{{"operation", "setTags"}, {"kind", "performance"}, {"path", "Locked.qvp"}}, perf},
  };
  for (const auto& c : cases) {
    const json reply = Act1(c.request);
    EXPECT_EQ(reply["status"], "error") << c.request.dump();
    EXPECT_NE(reply.value("message", "").find(c.file.string()), std::string::npos) << reply.dump();
    EXPECT_NE(reply.value("message", "").find("read-only"), std::string::npos) << reply.dump();
    EXPECT_TRUE(ReadText(c.file) == (c.file == voice ? voiceText : perfText)) << c.request.dump();
    // The plug-in must not add a write bit to get its work done, so the permissions are compared
    // after each refusal.
    EXPECT_EQ(fs::status(c.file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  // Writable again: saved as before.
  fs::permissions(voice, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(Act1({{"operation", "setTags"}, {"path", "Locked.qvv"}, {"tags", {"Mine"}}})["status"], "ok");
}

// ---- Restore point and solo ----

TEST_F(PresetLibrary, RestorePointCases) {
  EXPECT_EQ(Act1({{"operation", "restoreSnapshot"}})["message"], "No restore point");
  Act({{"operation", "captureSnapshot"}});
  Act({{"operation", "discardSnapshot"}});
  EXPECT_EQ(Act1({{"operation", "restoreSnapshot"}})["message"], "No restore point");

  // Captured in Single mode, restored in Performance mode: refused, nothing changes.
  EXPECT_TRUE(Act({{"operation", "captureSnapshot"}}).empty());
  Act({{"operation", "selectPerformance"}});
  EXPECT_EQ(Act1({{"operation", "restoreSnapshot"}})["message"], "The restore point belongs to the other mode");
  EXPECT_TRUE(p->IsPerformanceActive());

  // Captured in Performance mode: the record, path and dirty flag come back.
  WriteText(lib.performancesDir / "A.qvp", PerformanceDoc(InitSingleRecord()));
  Act({{"operation", "loadPerformance"}, {"path", "A.qvp"}});
  Act({{"operation", "captureSnapshot"}});
  Act({{"operation", "loadPerformance"}, {"path", "- Initialize/Init DUAL.qvp"}});
  const std::string generation = Status()["performanceGeneration"];
  // Restoring does not use the point up, so it works a second time. The generation differs from
  // the one read before, which is how the change of Performance shows in the status.
  for (int i = 0; i < 2; ++i) {
    const json reply = Act1({{"operation", "restoreSnapshot"}});
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_EQ(reply["presetKind"], "performance");
    EXPECT_EQ(Status()["performancePath"], "A.qvp");
    EXPECT_NE(Status()["performanceGeneration"], generation);
  }

  // With FX Chain Lock on the effects and Patch Volume stay as they are.
  testing::SetReal(*p, kParamFxChainLock, 1);
  const json locked = Act1({{"operation", "restoreSnapshot"}});
  // The reply's values are keyed by parameter index as text. The loop relies on Patch Volume and
  // the effects lying in one run of indices, and no index in that run may appear while the lock is
  // on.
  for (int i = kParamPatchVolume; i <= kParamFxFirst + 44; ++i) {
    EXPECT_FALSE(locked["values"].contains(std::to_string(i))) << i;
  }
}

TEST_F(PresetLibrary, SoloTakesAPartOrMinusOne) {
  // Parts count from 0 to 7, so 8 is just past the end, and -2 is just below the -1 that means no
  // solo. 2.0 is refused although its value is whole: the type must be an integer.
  for (const json& bad : {json(8), json(-2), json("3"), json(2.0), json(nullptr)}) {
    EXPECT_EQ(Act1({{"operation", "setPerformanceSolo"}, {"part", bad}})["message"], "Invalid part") << bad;
    EXPECT_TRUE(Snapshots().empty());
  }
  for (const int part : {3, -1}) {
    EXPECT_EQ(Act1({{"operation", "setPerformanceSolo"}, {"part", part}}),
              json({{"operation", "setPerformanceSolo"}, {"status", "ok"}}));
    EXPECT_EQ(p->Performance().SoloPart(), part);
    // An accepted solo sends the page one status message; the refused ones above send none.
    EXPECT_EQ(Snapshots().size(), 1u);
  }
}

// ---- Stepping ----

class PresetStepping : public PresetLibrary {
 protected:
  void SetUp() override {
    // Google Test calls just this override, so the base setup has to be called by hand, and first,
    // because p is used right after it.
    PresetLibrary::SetUp();
    p->Midi().SetActionCc(0, 30);  // previous
    p->Midi().SetActionCc(1, 31);  // next
  }
  // Rising edges of the two controllers, then one UI tick; the replies it caused.
  std::vector<json> Step(int next, int previous) {
    // A value of 127 followed by 0 is one press and release; without the 0 the next 127 would be
    // no new rising edge. The steps add up here and are carried out in OnIdle(), so two presses
    // give one load.
    for (int i = 0; i < next; ++i) {
      p->Midi().HandleMappedCc(31, 127);
      p->Midi().HandleMappedCc(31, 0);
    }
    for (int i = 0; i < previous; ++i) {
      p->Midi().HandleMappedCc(30, 127);
      p->Midi().HandleMappedCc(30, 0);
    }
    view.Clear();
    p->OnIdle();
    return Replies();
  }
  // A step that loads must give exactly one reply, and the path is taken from its fileRef. Without
  // a reply the result is an empty text, which matches no expected path.
  std::string Loaded(const std::vector<json>& replies) {
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? "" : std::string(replies[0]["fileRef"]["path"]);
  }
};

TEST_F(PresetStepping, VoicesStepInTheirFolderAndWrapAround) {
  // In byte order the folder reads A.qvv, a2.qvv, b.qvv. Wrapping stays within it: after b.qvv
  // comes A.qvv again, not a voice from another folder or the built-in one.
  for (const char* rel : {"Bass/b.qvv", "Bass/A.qvv", "Bass/a2.qvv"}) WriteText(lib.voicesDir / rel, kVoiceDoc);
  EXPECT_TRUE(Step(1, 0).empty());  // no voice loaded yet and no bank state: nothing
  Act({{"operation", "loadVoice"}, {"path", "Bass/A.qvv"}});
  EXPECT_EQ(Loaded(Step(1, 0)), "Bass/a2.qvv");
  EXPECT_TRUE(Step(1, 1).empty());  // +1 and -1 in one tick cancel out
  EXPECT_EQ(Loaded(Step(1, 0)), "Bass/b.qvv");
  EXPECT_EQ(Loaded(Step(1, 0)), "Bass/A.qvv");  // from the last to the first
  EXPECT_EQ(Loaded(Step(0, 1)), "Bass/b.qvv");  // and back
  // From b.qvv two steps pass A.qvv and end at a2.qvv. The single reply shows that the voice in
  // between is not loaded on the way.
  EXPECT_EQ(Loaded(Step(2, 0)), "Bass/a2.qvv");  // two steps in one tick

  // Within the browser's scope once the page has sent one.
  Act(json::parse(R"({"operation":"setNavScope","kind":"voice","paths":["Bass/a2.qvv","builtin:init"]})"));
  // The scope replaces the folder: b.qvv would come next in Bass, but the page's list holds just
  // a2.qvv and builtin:init. It wraps around as well.
  EXPECT_EQ(Loaded(Step(1, 0)), "builtin:init");
  EXPECT_EQ(Loaded(Step(1, 0)), "Bass/a2.qvv");
}

TEST_F(PresetStepping, TheBankStateNamesTheVoiceWhenNoneWasLoaded) {
  WriteText(lib.voicesDir / "x.qvv", kVoiceDoc);
  const std::string bank = R"({"patch":{"path":"x.qvv"}})";
  // Hands over the bank state as raw bytes with their length. It names a voice without a load
  // request, and that is enough to give stepping a place to start from.
  p->OnMessage(kMsgTagBankState, -1, static_cast<int>(bank.size()), bank.data());
  EXPECT_EQ(p->GetCurrentVoicePath(), "x.qvv");
  EXPECT_EQ(Loaded(Step(1, 0)), "builtin:init");
  // The load named the voice in the bank state too.
  EXPECT_EQ(json::parse(p->State().GetBankStateJson())["patch"]["path"], "builtin:init");
}

TEST_F(PresetStepping, PerformancesStepFromTheBuiltinName) {
  // The path builtin:init stands for Init SINGLE here, the fourth of the five built-ins, so the
  // next one is Init SPLIT, and after that the folder wraps to Init DUAL.
  Act({{"operation", "loadPerformance"}, {"path", "builtin:init"}});
  EXPECT_EQ(Loaded(Step(1, 0)), "- Initialize/Init SPLIT.qvp");
  EXPECT_EQ(Loaded(Step(1, 0)), "- Initialize/Init DUAL.qvp");
  EXPECT_EQ(Loaded(Step(0, 1)), "- Initialize/Init SPLIT.qvp");
  // During a TX81Z read the step is answered like any other refused request.
  p->Link().SetHardwareReadRunning(true);
  const auto refused = Step(1, 0);
  ASSERT_EQ(refused.size(), 1u);
  // The reply names loadPerformance, the operation the step would have run, although the page did
  // not ask for it.
  EXPECT_EQ(refused[0]["operation"], "loadPerformance");
  EXPECT_EQ(refused[0]["message"], "A Performance import from the TX81Z is in progress.");
}

}  // namespace
}  // namespace qrvn

namespace qrvn {
namespace {

TEST_F(PresetLibrary, TheInitialStateCarriesTheStoredSnapshotAndTheBrowserState) {
  Act(json::parse(R"({"operation":"setBrowserState","state":{"folder":"Bass"}})"));
  view.Clear();
  p->SendInitialState(true);  // nothing stored yet: a fresh scan
  EXPECT_EQ(Snapshots().size(), 1u);
  EXPECT_TRUE(Snapshots()[0].contains("voices"));
  EXPECT_EQ(Replies(), std::vector<json>{json::parse(
                           R"({"operation":"browserState","status":"ok","state":{"folder":"Bass"}})")});

  // Changes the status after the snapshot was stored, so the stored text is now out of date and
  // the two messages below can be told apart.
  Act({{"operation", "selectPerformance"}});
  view.Clear();
  p->SendInitialState(true);  // the stored text, then the current status over it
  ASSERT_EQ(Snapshots().size(), 2u);
  EXPECT_EQ(view.ArbitraryMessages(kMsgTagPresetLibrary)[0].Text(), p->Presets().LibrarySnapshotJson());
  // The stored text still says that no Performance is active, so the order matters: the current
  // status has to follow it to put this right on the page.
  EXPECT_EQ(Snapshots()[0]["performanceActive"], false);
  EXPECT_FALSE(Snapshots()[1].contains("voices"));
  EXPECT_EQ(Snapshots()[1]["performanceActive"], true);

  // With the browser state set to null there is nothing to give back, so the initial state below
  // comes without a browserState reply.
  Act(json::parse(R"({"operation":"setBrowserState","state":null})"));
  view.Clear();
  p->SendInitialState(false);
  EXPECT_EQ(Snapshots().size(), 1u);
  EXPECT_TRUE(Replies().empty());
}

}  // namespace
}  // namespace qrvn
