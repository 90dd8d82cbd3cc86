// The preset action dispatcher: parse failures, unknown operations, the guard
// during a TX81Z read, the library folders, requests and preset steps that
// arrive while a dialog waits, and the paths a request may name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "library/library_root.h"
#include "platform/file_dialogs.h"
#include "platform/scripted_dialogs.h"
#include "platform/shell_open.h"
#include "preset_action_test_support.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PresetActions : public testing::PresetActionFixture {};

TEST_F(PresetActions, TextsThatAreNoObjectGetTheParseFailure) {
  // Broken JSON and valid JSON that is no object get the same reply; the operation reads "unknown"
  // even for the text "loadVoice", since a bare string is not taken as a name.
  for (const std::string text : {"not json", "[1, 2]", "5", "", "\"loadVoice\"", "{\"operation\": "}) {
    const auto replies = ActText(text);
    ASSERT_EQ(replies.size(), 1u) << text;
    EXPECT_EQ(replies[0], json({{"operation", "unknown"}, {"status", "error"},
                                {"message", "Failed to parse preset action JSON"}}))
        << text;
  }
}

TEST_F(PresetActions, UnknownOperationsAreNamedAndTheLibraryFoldersExistAfterwards) {
  // A missing, non-string or empty operation is reported as "unknown"; other names are echoed
  // exactly, down to the trailing space in "loadVoice ".
  const struct {
    json request;
    const char* name;
  } cases[] = {
      {json::object(), "unknown"},
      {{{"operation", 5}}, "unknown"},
      {{{"operation", ""}}, "unknown"},
      {{{"operation", "LoadVoice"}}, "LoadVoice"},  // names are case-sensitive
      {{{"operation", "loadVoice "}}, "loadVoice "},
  };
  for (const auto& c : cases) {
    const json reply = Act1(c.request);
    EXPECT_EQ(reply, json({{"operation", c.name},
                           {"status", "error"},
                           {"message", std::string("Unsupported preset action: ") + c.name}}))
        << c.request.dump();
  }
  // None of the requests above succeeded, yet the folders must exist: creating them does not
  // depend on a known operation.
  const LibraryRoot lib = GetLibraryRoot();
  for (const fs::path& folder : {lib.root, lib.voicesDir, lib.performancesDir, lib.tuningsDir}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
}

TEST_F(PresetActions, DuringATx81zReadOnlyTheBrowserOperationsRun) {
  platform::RecordingShellOpener opener;
  // Records what would be opened for as long as the test runs, so openLibraryFolder starts no file
  // manager.
  platform::ScopedShellOpener scoped(opener);
  p->Link().SetHardwareReadRunning(true);
  const json inProgress = {{"status", "error"}, {"message", "A Performance import from the TX81Z is in progress."}};
  // The guard comes before the check of the name: "noSuchOperation" gets the in-progress message,
  // not the unsupported one, and the empty name is echoed instead of becoming "unknown".
  for (const char* op : {"loadVoice", "", "setTags", "restoreSnapshot", "selectSingle", "noSuchOperation"}) {
    json expected = inProgress;
    expected["operation"] = op;
    EXPECT_EQ(Act1({{"operation", op}, {"path", "builtin:init"}}), expected) << op;
  }
  // These still run, answering nothing (or with a snapshot).
  for (const char* op : {"setNavScope", "setBrowserState", "captureSnapshot", "discardSnapshot", "openLibraryFolder"}) {
    EXPECT_TRUE(Act({{"operation", op}}).empty()) << op;
    EXPECT_TRUE(Snapshots().empty()) << op;
  }
  // Exactly one entry: of the operations above, only openLibraryFolder reaches the shell.
  EXPECT_EQ(opener.opened, std::vector<std::string>{GetLibraryRoot().root.string()});
  EXPECT_TRUE(Act({{"operation", "refreshLibrary"}}).empty());
  EXPECT_EQ(Snapshots().size(), 1u);

  // The same load that was refused above works once the flag is cleared, so the refusal leaves
  // nothing behind.
  p->Link().SetHardwareReadRunning(false);
  EXPECT_EQ(Act1({{"operation", "loadVoice"}, {"path", "builtin:init"}})["status"], "ok");
}

// A dialog back end whose nested loop lets the page and the UI timer in.
class ReenteringDialogs final : public platform::DialogBackend {
 public:
  // Registers itself as the back end for all dialogs and takes itself out again when destroyed, so
  // the object must live as long as the action under test.
  explicit ReenteringDialogs(Quorvane& plugin) : mPlugin(plugin) { platform::SetDialogBackend(this); }
  ~ReenteringDialogs() override { platform::SetDialogBackend(nullptr); }
  // Does what a nested event loop could let in: a second request, a CC that asks for a preset
  // step, and an idle tick. The empty list it returns means that the user cancelled.
  std::vector<fs::path> Show(const platform::DialogRequest&) override {
    mutexHeldDuringDialog = mutexHeldDuringDialog || mPlugin.GetStateMutex().HeldByThisThread();
    mPlugin.HandlePresetAction(R"({"operation":"selectPerformance"})");
    mPlugin.Midi().SetActionCc(1, 31);
    mPlugin.Midi().HandleMappedCc(31, 127);  // "presetNext" rises: one step
    mPlugin.OnIdle();
    performanceOnInsideDialog = mPlugin.IsPerformanceActive();
    return {};
  }
  bool mutexHeldDuringDialog = false;
  // Starts as true, so the test also fails if no dialog was shown at all.
  bool performanceOnInsideDialog = true;

 private:
  Quorvane& mPlugin;
};

TEST_F(PresetActions, RequestsAndStepsDuringADialogWaitForTheRunningAction) {
  std::vector<int32_t> steps;
  p->SetPresetStepSink([&](int32_t s) { steps.push_back(s); });
  ReenteringDialogs dialogs(*p);
  const auto replies = Act({{"operation", "loadPerformance"}});  // empty path: the Open dialog
  EXPECT_FALSE(dialogs.mutexHeldDuringDialog);
  EXPECT_FALSE(dialogs.performanceOnInsideDialog);  // the nested request had not run yet
  EXPECT_TRUE(steps.empty());
  // The order matters: the running action answers first, and only then does the request that came
  // in during its dialog run and answer.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], json({{"operation", "loadPerformance"}, {"status", "cancelled"}}));
  EXPECT_EQ(replies[1]["operation"], "selectPerformance");
  EXPECT_TRUE(p->IsPerformanceActive());
  p->OnIdle();  // the deferred step goes out at the next tick
  // One step in all: the idle tick inside the dialog must neither send it nor lose it.
  EXPECT_EQ(steps, std::vector<int32_t>{1});
}

// ---- Paths from requests ----------------------------------------------------------

// One row per operation that takes a path from the request; "{}" in a value
// is replaced by the hostile path.
struct PathOperation {
  const char* operation;
  json request;
};

// The extra fields make each request complete apart from its path. setTags and importFromHardware
// appear twice because their kind changes what the request works on.
const PathOperation kPathOperations[] = {
    {"loadVoice", {{"path", "{}"}}},
    {"loadPerformance", {{"path", "{}"}}},
    {"saveVoice", {{"path", "{}"}, {"defaultName", "x"}}},
    {"savePerformance", {{"path", "{}"}, {"defaultName", "x"}}},
    {"setTags", {{"path", "{}"}, {"tags", {"Bass"}}}},
    {"setTags", {{"kind", "performance"}, {"path", "{}"}, {"tags", {"Bass"}}}},
    {"loadTableFile", {{"table", "octave"}, {"path", "{}"}}},
    {"loadPartVoice", {{"part", 0}, {"path", "{}"}}},
    {"importSysExFile", {{"path", "{}"}}},
    {"exportVoiceBankFile", {{"path", "{}"}}},
    {"exportSysExFile", {{"what", "voice"}, {"path", "{}"}}},
    {"importFromHardware", {{"kind", "vmem"}, {"folder", "{}"}}},
    {"importFromHardware", {{"kind", "pmem"}, {"folder", "{}"}}},
};

// Works on its own copy, so the row in the table keeps its "{}" for the next path. Only top-level
// values that are exactly this text are replaced.
json WithPath(json request, const std::string& path) {
  for (auto& [key, value] : request.items()) {
    if (value == "{}") value = path;
  }
  return request;
}

// Every file below folder with its content.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  // Contents are kept as well as names, so an overwritten file is noticed like a new or deleted
  // one. The walk does not enter linked folders, and a folder that cannot be opened gives an empty
  // map.
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files[it->path().string()] = testing::PresetActionFixture::ReadText(it->path());
  }
  return files;
}

TEST_F(PresetActions, PathsLeadingOutOfTheLibraryReachNothingOutsideIt) {
  platform::ScriptedDialogs dialogs;  // no answers: every dialog is dismissed
  const LibraryRoot lib = GetLibraryRoot();
  const fs::path outside = home.root / "outside";
  // A document that could be loaded, so that a load which did reach it would not fail merely
  // because of its content.
  const std::string voice = R"({"format":"com.quorvane.voice","kind":"voice","voice":{}})";
  WriteText(outside / "victim.qvv", voice);
  WriteText(outside / "victim.qvp", R"({"format":1,"data":[]})");
  // With these links a path can look as if it stays in the library and still end in the outside
  // folder.
  fs::create_directory_symlink(outside, lib.voicesDir / "link");
  fs::create_directory_symlink(outside, lib.performancesDir / "link");
  const auto before = Tree(outside);
  const auto documentsBefore = Tree(lib.root.parent_path());

  // Climbing paths with either slash, paths through the links, absolute paths and a drive letter.
  // The entry with a zero byte needs its length of 15, or the string would end after "victim".
  const std::vector<std::string> hostile = {
      "../../../outside/victim",
      "..\\..\\..\\outside\\victim",
      "link/victim",
      "link\\victim",
      (outside / "victim").string(),
      (lib.voicesDir / "link" / "victim").string(),
      (lib.performancesDir / "link" / "victim").string(),
      "C:\\outside\\victim",
      std::string("victim\0/../../x", 15),
      "Bass/../../../outside/victim",
  };
  // 13 rows, 10 paths and 2 extensions make 260 requests, each extension being tried with both
  // kinds of operation.
  for (const auto& row : kPathOperations) {
    for (const auto& base : hostile) {
      for (const char* ext : {".qvv", ".qvp"}) {
        const std::string path = base + ext;
        json request = WithPath(row.request, path);
        request["operation"] = row.operation;
        const auto replies = Act(request);
        ASSERT_FALSE(replies.empty()) << request.dump();
        // An error and a cancelled dialog are both accepted here, since some operations ask the
        // user when they do not take the path.
        EXPECT_NE(replies[0]["status"], "ok") << request.dump();
        // Compared after every request, so a failure names the one that caused it.
        EXPECT_EQ(Tree(outside), before) << request.dump();
      }
    }
  }
  // Nothing was created beside the library either.
  const auto besideLibrary = [&](std::map<std::string, std::string> files) {
    // Files inside the library may change and are left out. The added slash keeps a neighbour
    // whose name merely begins like the library's, such as "Lib2" beside "Lib", in the comparison.
    std::erase_if(files, [&](const auto& kv) { return kv.first.starts_with(lib.root.string() + "/"); });
    return files;
  };
  EXPECT_EQ(besideLibrary(Tree(lib.root.parent_path())), besideLibrary(documentsBefore));
}

TEST_F(PresetActions, AbsoluteTargetsInsideTheLibraryNeedNoDialog) {
  platform::ScriptedDialogs dialogs;
  const LibraryRoot lib = GetLibraryRoot();
  const json reply = Act({{"operation", "saveVoice"}, {"path", (lib.voicesDir / "Mine" / "Bell.txt").string()}})[0];
  EXPECT_EQ(reply["status"], "ok");
  // The extension is replaced, so "Bell.txt" is saved as "Bell.qvv", and the reply gives the path
  // relative to the voices folder although the request was absolute.
  EXPECT_EQ(reply["fileRef"], json({{"name", "Bell"}, {"path", "Mine/Bell.qvv"}}));
  EXPECT_TRUE(fs::is_regular_file(lib.voicesDir / "Mine" / "Bell.qvv"));
  EXPECT_TRUE(dialogs.Requests().empty());

  // Outside the library the user is asked instead, and the chosen file is written.
  const fs::path chosen = home.root / "picked" / "Chosen.qvv";
  // The answer is queued before the request, because the dialog is shown while the action runs.
  dialogs.Choose(chosen);
  const json asked = Act({{"operation", "saveVoice"}, {"path", (home.root / "elsewhere.qvv").string()}})[0];
  ASSERT_EQ(dialogs.Requests().size(), 1u);
  EXPECT_EQ(dialogs.Requests()[0].kind, platform::DialogKind::kSave);
  EXPECT_EQ(asked["status"], "ok");
  EXPECT_EQ(asked["fileRef"]["isExternal"], true);
  EXPECT_TRUE(fs::is_regular_file(chosen));
  // The path in the request only led to the question; the file is written where the user chose,
  // not there as well.
  EXPECT_FALSE(fs::exists(home.root / "elsewhere.qvv"));
}

TEST_F(PresetActions, AFifoInTheLibraryIsNotOpened) {
  const LibraryRoot lib = GetLibraryRoot();
  // The names carry the right extensions, so only the kind of file can be the ground for refusing
  // them.
  ASSERT_EQ(::mkfifo((lib.voicesDir / "pipe.qvv").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((lib.performancesDir / "pipe.qvp").c_str(), 0600), 0);
  // Opening either for reading would block this thread for good.
  EXPECT_EQ(Act1({{"operation", "loadVoice"}, {"path", "pipe.qvv"}})["message"],
            "Failed to open file: " + (lib.voicesDir / "pipe.qvv").string());
  EXPECT_EQ(Act1({{"operation", "loadPerformance"}, {"path", "pipe.qvp"}})["status"], "error");
  // Tagging must refuse the pipe as well, and not wait on it.
  EXPECT_EQ(Act1({{"operation", "setTags"}, {"path", "pipe.qvv"}, {"tags", {"x"}}})["status"], "error");
}

}  // namespace
}  // namespace qrvn

namespace qrvn {
namespace {

// A page that notes whether the state mutex was held while it was written to.
class LockCheckingView final : public kit::WebView {
 public:
  explicit LockCheckingView(Quorvane& plugin) : mPlugin(plugin) {}
  // The flag stays set once a script arrives with the mutex held, so a single bad send among many
  // is enough to fail the test.
  void EvaluateJavaScript(const std::string&, Completion) override {
    ++scripts;
    heldDuringSend = heldDuringSend || mPlugin.GetStateMutex().HeldByThisThread();
  }
  void LoadFile(const std::string&) override {}
  void LoadHTML(const std::string&) override {}
  int scripts = 0;
  bool heldDuringSend = false;

 private:
  Quorvane& mPlugin;
};

TEST_F(PresetActions, NoReplyOrLibraryMessageIsSentWithTheStateMutexHeld) {
  LockCheckingView page(*p);
  p->AttachWebView(&page);
  // The order makes the requests meaningful: a Performance is loaded before its solo and save, and
  // a snapshot is captured before it is restored.
  for (const char* request :
       {R"({"operation":"loadPerformance","path":"builtin:init"})", R"({"operation":"setPerformanceSolo","part":2})",
        R"({"operation":"captureSnapshot"})", R"({"operation":"restoreSnapshot"})",
        R"({"operation":"savePerformance","path":"Mine"})", R"({"operation":"selectSingle"})",
        R"({"operation":"loadVoice","path":"builtin:init"})", R"({"operation":"refreshLibrary"})",
        R"({"operation":"selectPerformance"})"}) {
    p->HandlePresetAction(request);
    // Messages that wait for the next tick are sent here and so are checked too.
    p->OnIdle();
  }
  // Nine requests are made, so this asks for more than one script per request on average; with no
  // scripts the check of the flag would prove nothing.
  EXPECT_GT(page.scripts, 9);
  EXPECT_FALSE(page.heldDuringSend);
}

}  // namespace
}  // namespace qrvn
