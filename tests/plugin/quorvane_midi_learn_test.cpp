// MIDI learn on the UI thread and the ".qvm" MIDI map documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kit/recording_web_view.h"
#include "library/library_root.h"
#include "platform/scripted_dialogs.h"
#include "plugin/midi/midi_map_document.h"
#include "quorvane_test_support.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Binary mode keeps newline bytes as they are on disk, which the exact document comparison below
// relies on. A file that cannot be opened reads as an empty string, not as an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates missing parent folders first. The stream is a temporary, so it is flushed and closed at
// the end of the statement and the file is complete for whatever reads it next.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Holds one prepared plugin attached to a recording view, so a test can send a request and read
// what went back to the page. The plugin is declared last and therefore destroyed first, while the
// view it points to still exists.
class MidiLearn : public testing::QuorvaneFixture {
 protected:
  void SetUp() override {
    testing::QuorvaneFixture::SetUp();
    p = MakePrepared();
    p->AttachWebView(&view);
  }
  // The JSON payloads sent with the tag, then forgets every script.
  std::vector<json> Sent(int tag) {
    // The tag filters only what is returned; Clear() drops the messages of every tag. After a
    // request that sends both a state and a reply, only the first tag asked for can be read.
    std::vector<json> out;
    for (const auto& m : view.ArbitraryMessages(tag)) out.push_back(json::parse(m.Text()));
    view.Clear();
    return out;
  }
  kit::RecordingWebView view;
  platform::ScriptedDialogs dialogs;
  std::unique_ptr<Quorvane> p;
};

TEST_F(MidiLearn, RequestsDriveTheLearnState) {
  p->Midi().HandleMidiLearnRequest(R"({"op":"setActive","active":true})");
  auto s = Sent(kMsgTagMidiLearnState);
  ASSERT_EQ(s.size(), 1u);
  // Object keys are dumped in sorted order, so comparing text is stable. No target is null here,
  // while GetMidiLearnTarget() returns -1 for it.
  EXPECT_EQ(s[0].dump(), R"({"active":true,"assignments":{},"selectedParamIdx":null})");

  struct Case {
    std::string request;
    int32_t target;
  };
  // The first index past every row's parameter is a controller-map entry: no target.
  const std::string pastTheRows = std::to_string(kNumMappableParams);
  // Three index spaces share "paramIdx": rows from 0, actions from 10000 and performance fields
  // from 20000. With two actions and 32 fields, 10001 and 20031 are the last accepted, and 10002
  // and 20032 the first refused.
  const Case cases[] = {{R"({"op":"selectTarget","paramIdx":160})", 160},
                        {R"({"op":"selectTarget","paramIdx":)" + pastTheRows + "}", -1},
                        {R"({"op":"selectTarget","paramIdx":10001})", 10001},
                        {R"({"op":"selectTarget","paramIdx":10002})", -1},
                        {R"({"op":"selectTarget","paramIdx":20031})", 20031},
                        {R"({"op":"selectTarget","paramIdx":20032})", -1},
                        // Page numbers follow one rule: a whole float is that integer, a fraction is none.
                        {R"({"op":"selectTarget","paramIdx":5.0})", 5},
                        {R"({"op":"selectTarget","paramIdx":5.5})", -1},
                        {R"({"op":"selectTarget","paramIdx":"5"})", -1}};
  for (const auto& c : cases) {
    p->Midi().HandleMidiLearnRequest(c.request);
    EXPECT_EQ(p->Midi().GetMidiLearnTarget(), c.target) << c.request;
    // A refused target is answered with a state message as well. Sent() also empties the view, so
    // each round counts only its own message.
    EXPECT_EQ(Sent(kMsgTagMidiLearnState).size(), 1u) << c.request;
  }

  // "assign" with CC 120 changes nothing but still clears the target.
  p->Midi().HandleMidiLearnRequest(R"({"op":"selectTarget","paramIdx":42})");
  p->Midi().HandleMidiLearnRequest(R"({"op":"assign","paramIdx":42,"cc":120})");
  EXPECT_EQ(p->Midi().GetMidiLearnTarget(), -1);
  EXPECT_EQ(p->Midi().GetCcMapEntry(42), -1);
  // One state from selectTarget and one from assign, although the assignment itself was refused.
  EXPECT_EQ(Sent(kMsgTagMidiLearnState).size(), 2u);

  p->Midi().HandleMidiLearnRequest(R"({"op":"assign","paramIdx":42,"cc":7})");
  p->Midi().HandleMidiLearnRequest(R"({"op":"assign","paramIdx":10000,"cc":8})");
  p->Midi().HandleMidiLearnRequest(R"({"op":"assign","paramIdx":20005,"cc":9})");
  EXPECT_EQ(p->Midi().GetCcMapEntry(42), 7);
  // A row's CC is also held as the value of a plugin parameter, kParamCcMapFirst plus the row
  // index. Actions and fields are read through GetMidiMapTables() instead.
  EXPECT_EQ(p->GetParam(kParamCcMapFirst + 42)->Value(), 7.0);
  s = Sent(kMsgTagMidiLearnState);
  ASSERT_EQ(s.size(), 3u);
  // Indexes become string keys and sort as text, so "10000" and "20005" come before "42". The
  // third message is the first to hold all three assignments.
  EXPECT_EQ(s[2]["assignments"].dump(), R"({"10000":8,"20005":9,"42":7})");

  // 20005 is performance field 20005 - 20000 = 5.
  p->Midi().HandleMidiLearnRequest(R"({"op":"clearTarget","paramIdx":20005})");
  EXPECT_EQ(p->Midi().GetMidiMapTables().fields[5], -1);
  // Without an "active" member the request counts as switching learn off.
  p->Midi().HandleMidiLearnRequest(R"({"op":"setActive"})");
  EXPECT_FALSE(p->Midi().GetMidiLearnActive());
  p->Midi().HandleMidiLearnRequest(R"({"op":"clearAll"})");
  EXPECT_EQ(p->Midi().GetCcMapEntry(42), -1);
  EXPECT_EQ(p->Midi().GetMidiMapTables().actions[0], -1);
  // The requests above left state messages behind. Clearing them lets the last check show that an
  // unknown op and unparsable text send nothing at all.
  view.Clear();
  p->Midi().HandleMidiLearnRequest(R"({"op":"nothing"})");
  p->Midi().HandleMidiLearnRequest("not json");
  EXPECT_TRUE(view.scripts.empty());
}

// A CC is captured while a block runs but takes effect only in ApplyLearnCaptures(). Two captures
// are collected here before a single call, which must apply both and send one state.
TEST_F(MidiLearn, CapturesApplyOnceForTheWholeDrain) {
  p->Midi().HandleMidiLearnRequest(R"({"op":"setActive","active":true})");
  p->Midi().HandleMidiLearnRequest(R"({"op":"selectTarget","paramIdx":42})");
  std::vector<double> out;
  // The second argument is the controller number: CC 7 goes to row 42, the target selected at that
  // moment.
  const kit::IMidiMsg first[] = {testing::Cc(0, 7, 1)};
  testing::RunBlock(*p, 64, out, first);
  p->Midi().HandleMidiLearnRequest(R"({"op":"selectTarget","paramIdx":20003})");
  const kit::IMidiMsg second[] = {testing::Cc(0, 11, 1)};
  testing::RunBlock(*p, 64, out, second);
  // Drops the states sent by the requests, so the count below covers ApplyLearnCaptures() alone.
  view.Clear();
  EXPECT_TRUE(p->Midi().ApplyLearnCaptures());
  // The parameter runs from -1 (none) to 127, a span of 128, so CC 7 lies at (7 + 1) / 128.
  EXPECT_DOUBLE_EQ(p->GetParam(kParamCcMapFirst + 42)->GetNormalized(), 8.0 / 128.0);
  EXPECT_EQ(p->Midi().GetCcMapEntry(42), 7);
  EXPECT_EQ(p->Midi().GetMidiMapTables().fields[3], 11);
  EXPECT_EQ(p->Midi().GetMidiLearnTarget(), -1);
  // Applying a capture clears the target but leaves learn mode on, ready for the next selection.
  EXPECT_TRUE(p->Midi().GetMidiLearnActive());
  EXPECT_EQ(Sent(kMsgTagMidiLearnState).size(), 1u);
  // Nothing is left to apply, and the return value says so.
  EXPECT_FALSE(p->Midi().ApplyLearnCaptures());
}

// Rows and actions are set in falling index order, yet the document must list rows, then actions,
// then fields, with rows and actions in rising order.
TEST_F(MidiLearn, ExportWritesTheExactDocument) {
  p->Midi().SetParamCc(160, 12);
  p->Midi().SetParamCc(0, 3);
  p->Midi().SetParamCc(5, 127);  // stored, but not an assignment
  p->Midi().SetActionCc(1, 21);
  p->Midi().SetActionCc(0, 20);
  // Each part has four fields, so index 10 is part 10 / 4 + 1 = 3 and field 10 % 4 = 2, the mute.
  p->Midi().SetPerformanceFieldCc(10, 30);  // part 3 mute
  const fs::path target = home.root / "maps" / "MyMap";
  fs::create_directories(target.parent_path());
  // The answer is queued before the request because the dialog is answered inside the call.
  dialogs.Choose(target);
  p->Midi().HandleMidiLearnRequest(R"({"op":"save"})");

  ASSERT_EQ(dialogs.Requests().size(), 1u);
  const auto& r = dialogs.Requests()[0];
  EXPECT_EQ(r.kind, platform::DialogKind::kSave);
  EXPECT_EQ(r.type, platform::DialogFileType::kMidiMap);
  EXPECT_EQ(r.fileName, "MidiMap.qvm");
  EXPECT_EQ(r.initialFolder, GetLibraryRoot().root);

  const auto replies = Sent(kMsgTagMidiLearnActionResult);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["status"], "ok");
  // The chosen name has no extension, so ".qvm" is added, and the reply names the file actually
  // written.
  EXPECT_EQ(replies[0]["filePath"], target.string() + ".qvm");
  // Compared byte for byte, including the two-space indent, the sorted keys and the final newline.
  // Row 5 with CC 127 must not appear. The text contains the plugin version, so it has to change
  // along with it.
  EXPECT_EQ(ReadText(target.string() + ".qvm"),
            R"({
  "assignments": [
    {
      "cc": 3,
      "paramIdx": 0,
      "paramName": "OP1 On/Off"
    },
    {
      "cc": 12,
      "paramIdx": 160,
      "paramName": "FX Master Bypass"
    },
    {
      "action": "presetPrev",
      "cc": 20,
      "paramName": "Preset Prev"
    },
    {
      "action": "presetNext",
      "cc": 21,
      "paramName": "Preset Next"
    },
    {
      "cc": 30,
      "paramName": "Part 3 Mute",
      "perfField": "mute",
      "perfPart": 3
    }
  ],
  "format": "com.quorvane.midi-map",
  "kind": "midi-map",
  "pluginVersion": "1.0.5",
  "version": 1
}
)");

  // Another extension stays as chosen; a dismissed dialog answers "cancel".
  dialogs.Choose(home.root / "maps" / "MyMap.txt");
  // Answers are used in the order they were queued: the first save gets MyMap.txt, the second the
  // dismissal.
  dialogs.Cancel();
  p->Midi().HandleMidiLearnRequest(R"({"op":"save"})");
  p->Midi().HandleMidiLearnRequest(R"({"op":"save"})");
  EXPECT_TRUE(fs::exists(home.root / "maps" / "MyMap.txt"));
  const auto more = Sent(kMsgTagMidiLearnActionResult);
  ASSERT_EQ(more.size(), 2u);
  EXPECT_EQ(more[1].dump(), R"({"op":"save","status":"cancel"})");
}

TEST_F(MidiLearn, ImportReplacesTheMapAndRefusesWithItsTexts) {
  const fs::path file = home.root / "in.qvm";
  // These three must not survive the load: action 0 and row 9 are absent from the file, and field
  // 31 is overwritten by CC 24.
  p->Midi().SetActionCc(0, 50);
  p->Midi().SetPerformanceFieldCc(31, 51);
  p->Midi().SetParamCc(9, 52);
  // A matching "kind" is enough, even with a foreign "format". The unknown action, part 9 and the
  // bare string are passed over without failing the load, and row 7 is dropped because its CC is
  // written as 4.0, not as an integer.
  WriteText(file, R"({"kind":"midi-map","format":7,"assignments":[
      {"paramIdx":5,"cc":127},{"paramIdx":6,"cc":4},{"paramIdx":6,"cc":14},{"paramIdx":7,"cc":4.0},
      {"action":"presetNext","cc":22},{"action":"other","cc":23},
      {"perfPart":8,"perfField":"solo","cc":24},{"perfPart":9,"perfField":"pan","cc":25},"junk"]})");
  dialogs.Choose(file);
  p->Midi().HandleMidiLearnRequest(R"({"op":"load"})");
  EXPECT_EQ(dialogs.Requests()[0].kind, platform::DialogKind::kOpen);
  EXPECT_EQ(dialogs.Requests()[0].fileName, "");
  // 127 is stored in the parameter as written, but GetCcMapEntry() reports it as no assignment.
  EXPECT_EQ(p->GetParam(kParamCcMapFirst + 5)->Value(), 127.0);
  EXPECT_EQ(p->Midi().GetCcMapEntry(5), -1);
  EXPECT_EQ(p->Midi().GetCcMapEntry(6), 14);  // later entries win
  EXPECT_EQ(p->Midi().GetCcMapEntry(7), -1);
  EXPECT_EQ(p->Midi().GetCcMapEntry(9), -1);  // replaced, not merged
  const MidiMapTables t = p->Midi().GetMidiMapTables();
  EXPECT_EQ(t.actions[0], -1);
  EXPECT_EQ(t.actions[1], 22);
  // Part 8 solo is field (8 - 1) * 4 + 3 = 31.
  EXPECT_EQ(t.fields[31], 24);
  EXPECT_EQ(Sent(kMsgTagMidiLearnState).size(), 1u);  // Sent() cleared the reply too

  struct Case {
    const char* text;  // nullptr: no file
    // nullptr where the wording is not fixed; the test then only looks for the file's path in the
    // message.
    const char* message;
  };
  const Case refusals[] = {
      {R"({"format":"com.quorvane.voice","assignments":[]})", "Not a Quorvane MIDI map file (.qvm)"},
      {R"({"format":1,"kind":["midi-map"]})", "Not a Quorvane MIDI map file (.qvm)"},
      {R"([1,2])", "Not a Quorvane MIDI map file (.qvm)"},
      {"{broken", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : refusals) {
    const fs::path bad = home.root / "bad.qvm";
    // Takes away the previous round's file, so the last case really finds none. Removing a file
    // that does not exist is no error.
    fs::remove(bad);
    if (c.text != nullptr) WriteText(bad, c.text);
    dialogs.Choose(bad);
    p->Midi().HandleMidiLearnRequest(R"({"op":"load"})");
    const auto r = Sent(kMsgTagMidiLearnActionResult);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["op"], "load");
    EXPECT_EQ(r[0]["status"], "error");
    const std::string message = r[0]["message"];
    if (c.message != nullptr) {
      EXPECT_EQ(message, c.message);
    } else {
      EXPECT_NE(message.find(bad.string()), std::string::npos) << message;
    }
    // The 22 comes from the successful load above. A refused file must leave the whole map alone,
    // so the document has to be checked before anything is cleared.
    EXPECT_EQ(p->Midi().GetMidiMapTables().actions[1], 22);  // unchanged
  }
  dialogs.Cancel();
  p->Midi().HandleMidiLearnRequest(R"({"op":"load"})");
  EXPECT_EQ(Sent(kMsgTagMidiLearnActionResult)[0].dump(), R"({"op":"load","status":"cancel"})");
}

TEST_F(MidiLearn, DefaultMapIsSavedAndAppliedToNewInstances) {
  p->Midi().SetParamCc(104, 7);
  p->Midi().SetActionCc(1, 64);
  p->Midi().SetPerformanceFieldCc(0, 10);
  p->Midi().HandleMidiLearnRequest(R"({"op":"setDefault"})");
  const fs::path path = GetAppFolder() / "default-midi-map.qvm";
  const auto r = Sent(kMsgTagMidiLearnActionResult);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["status"], "ok");
  EXPECT_EQ(r[0]["filePath"], path.string());
  const std::string log = ReadText(Logger::Instance().GetPath());
  EXPECT_NE(log.find("MidiMap: saved default map to " + path.string()), std::string::npos);

  // A new instance picks up the saved default while it is being made; it shares no map with p.
  auto q = MakePrepared();
  EXPECT_EQ(q->Midi().GetCcMapEntry(104), 7);
  EXPECT_EQ(q->Midi().GetMidiMapTables().actions[1], 64);
  EXPECT_EQ(q->Midi().GetMidiMapTables().fields[0], 10);
  // The count covers all three kinds: one row, one action and one field.
  EXPECT_NE(ReadText(Logger::Instance().GetPath())
                .find("MidiMap: applied default map (3 assignments) from " + path.string()),
            std::string::npos);

  // Valid JSON that is not a map and text that is not JSON take different paths and log different
  // lines. The first instance is dropped at once, since only its log line matters.
  WriteText(path, R"({"format":"other"})");
  MakePrepared();
  WriteText(path, "{");
  auto broken = MakePrepared();
  EXPECT_EQ(broken->Midi().GetCcMapEntry(104), -1);
  const std::string after = ReadText(Logger::Instance().GetPath());
  EXPECT_NE(after.find("MidiMap: " + path.string() + " is not a MIDI map file, ignoring"), std::string::npos);
  EXPECT_NE(after.find("MidiMap: default map load failed (Failed to parse JSON: " + path.string() + ")"),
            std::string::npos);

  // A folder where the file should go: the writer's error text comes back.
  fs::remove(path);
  // Creating a child makes the default map's path a folder with content, which a file cannot
  // replace.
  fs::create_directories(path / "x");
  p->Midi().HandleMidiLearnRequest(R"({"op":"setDefault"})");
  const auto e = Sent(kMsgTagMidiLearnActionResult);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]["status"], "error");
  EXPECT_FALSE(e[0]["message"].get<std::string>().empty());
}

TEST(MidiMapDocument, KeysAndReaders) {
  EXPECT_EQ(PerformanceFieldKey(0), "part1.pan");
  EXPECT_EQ(PerformanceFieldKey(31), "part8.solo");
  EXPECT_EQ(PerformanceFieldName(10), "Part 3 Mute");
  // Either the format or the kind is enough on its own. A member of the wrong type, or a document
  // that is not an object, gives false instead of an exception.
  EXPECT_TRUE(IsMidiMapDocument(json{{"format", "com.quorvane.midi-map"}}));
  EXPECT_TRUE(IsMidiMapDocument(json{{"kind", "midi-map"}, {"format", 3}}));
  EXPECT_FALSE(IsMidiMapDocument(json{{"kind", 1}}));
  EXPECT_FALSE(IsMidiMapDocument(json::array()));
  EXPECT_EQ(MakeMidiMapReply("save", "error", "x").dump(), R"({"message":"x","op":"save","status":"error"})");
  // 18446744073709551615 is 2^64 - 1 and would turn into -1 if narrowed to a signed integer, so
  // the range must be checked first. CC 0 is a real assignment, hence row 160 stays.
  const json doc = json::parse(R"({"assignments":[{"paramIdx":-1,"cc":3},{"paramIdx":18446744073709551615,"cc":3},
      {"paramIdx":160,"cc":0},{"action":"presetPrev","cc":-1}]})");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(ReadMidiMapParams(doc), (MidiMapPairs{{160, 0}}));
  EXPECT_TRUE(ReadMidiMapActions(doc).empty());
  EXPECT_TRUE(ReadMidiMapParams(json{{"assignments", json::object()}}).empty());
}

}  // namespace
}  // namespace qrvn
