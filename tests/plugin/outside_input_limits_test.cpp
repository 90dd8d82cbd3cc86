// Every reader of outside input refuses JSON nested too deeply and files too
// large for their kind, each with its usual error, and nothing crashes: a
// text nested 100,000 levels deep would overflow the stack once the value is
// copied or written, and a 2 GB (sparse) file in the library would be read
// whole into memory.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "editor/protocol/msg_tags.h"
#include "editor/protocol/ui_prefs.h"
#include "library/factory_presets.h"
#include "library/file_helpers.h"
#include "library/preset_summary_cache.h"
#include "platform/json_text.h"
#include "plugin/preset_edit_fixture.h"
#include "plugin/state/state_chunk.h"
#include "presets/performance_document.h"
#include "presets/table_document.h"
#include "presets/voice_document.h"

namespace qrvn::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr size_t kDeep = 100000;

// A JSON array nested kDeep levels.
std::string DeepArray() { return std::string(kDeep, '[') + std::string(kDeep, ']'); }

// A valid document of the program's own with a deeply nested member added,
// so that only the nesting is wrong.
std::string WithDeepMember(const std::string& document, const char* key = "meta") {
  json doc = json::parse(document);
  doc.erase(key);
  std::string text = doc.dump();
  text.pop_back();  // the closing brace
  return text + ",\"" + key + "\":" + DeepArray() + "}";
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A sparse file of the given size: costs nothing to make, but a reader that
// does not check the size first reads it all.
void WriteSparse(const fs::path& path, uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "{";
  fs::resize_file(path, size);
}

std::string LogText() {
  std::ifstream in(Logger::Instance().GetPath());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(JsonText, DepthIsCountedOutsideStringsOnly) {
  const std::string ok64 = std::string(64, '[') + std::string(64, ']');
  const std::string deep65 = std::string(65, '{') ;
  EXPECT_FALSE(ParseJsonText(ok64).is_discarded());
  EXPECT_TRUE(ParseJsonText("[" + ok64 + "]").is_discarded());
  EXPECT_FALSE(JsonDepthWithin(deep65));
  // Brackets inside strings, after escaped quotes and backslashes, do not count.
  const std::string quoted = "[\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\\\\\"]";
  EXPECT_FALSE(ParseJsonText(quoted).is_discarded());
  EXPECT_TRUE(ParseJsonText(DeepArray()).is_discarded());
  EXPECT_TRUE(ParseJsonText("{\"a\":" + DeepArray() + "}").is_discarded());
  EXPECT_TRUE(ParseJsonText("[1] 2").is_discarded());  // still strict
}

using OutsideInputLimits = PresetEditFixture;

// Files: each reader, its trigger and what it answers for a deep and for a
// too large file.
TEST_F(OutsideInputLimits, EveryFileReaderRefusesDeepAndHugeFiles) {
  const std::string voice = kInitVoiceDocument;
  PerformanceRecord record;
  ASSERT_TRUE(PerformanceFromJson(json::parse(FindBuiltinPerformance(kBuiltinInitSingleName)->document), record));
  json performanceJson;
  ASSERT_TRUE(PerformanceToJson(record, performanceJson));
  const std::string performance = performanceJson.dump();
  record.tuning.octavePresent = true;
  json tableJson;
  ASSERT_TRUE(WriteTableFile(record, kTableKindOctave, "Deep", tableJson));
  const std::string table = tableJson.dump();

  struct Case {
    const char* name;
    fs::path file;
    std::string deepText;
    uint64_t hugeSize;
    // Runs the reader and gives what it answered (reply, log or result).
    std::function<std::string()> run;
    std::string deepAnswer;  // what a deep file answers (contained in the answer)
    std::string hugeAnswer;  // what a huge file answers
  };
  const fs::path appFolder = GetAppFolder();
  const fs::path qvv = library.voicesDir / "Deep.qvv";
  const fs::path qvp = library.performancesDir / "Deep.qvp";
  const fs::path qvt = library.tuningsDir / "Deep.qvocttune";
  const fs::path qvm = home.root / "Deep.qvm";
  const fs::path syx = home.root / "Huge.syx";
  const auto path = [](const fs::path& p) { return p.string(); };
  // A refresh answers with the library snapshot, which lists the file.
  const auto Refresh = [&] {
    view.Clear();
    plugin->HandlePresetAction(R"({"operation":"refreshLibrary"})");
    const auto sent = view.ArbitraryMessages(kMsgTagPresetLibrary);
    if (sent.empty()) return std::string("no snapshot");
    return std::string(sent.back().Text().find("Deep") != std::string::npos ? "listed Deep" : "listed");
  };
  const auto logAfter = [](const std::function<void()>& step) {
    const size_t before = LogText().size();
    step();
    return LogText().substr(before);
  };
  const uint64_t overDocument = kMaxDocumentFileBytes + 1;
  const uint64_t overSettings = kMaxSettingsFileBytes + 1;
  const std::vector<Case> cases = {
      {"loadVoice", qvv, WithDeepMember(voice), uint64_t{2} << 30,
       [&] { return StatusOf(Act({{"operation", "loadVoice"}, {"path", "Deep.qvv"}})); },
       "error: Failed to parse JSON: " + path(qvv), "error: File too large: " + path(qvv)},
      {"loadPartVoice", qvv, WithDeepMember(voice), overDocument,
       [&] { return StatusOf(Act({{"operation", "loadPartVoice"}, {"part", 0}, {"path", "Deep.qvv"}})); },
       "error: Failed to parse JSON: " + path(qvv), "error: File too large: " + path(qvv)},
      {"setTags", qvv, WithDeepMember(voice), overDocument,
       [&] { return StatusOf(Act({{"operation", "setTags"}, {"path", "Deep.qvv"}, {"tags", {"x"}}})); },
       "error: Not a Quorvane voice or performance file", "error: Failed to read file: " + path(qvv)},
      {"refreshLibrary with a voice", qvv, WithDeepMember(voice), uint64_t{2} << 30,
       [&] { return Refresh(); }, "listed Deep", "listed Deep"},
      {"loadPerformance", qvp, WithDeepMember(performance), overDocument,
       [&] { return StatusOf(Act({{"operation", "loadPerformance"}, {"path", "Deep.qvp"}})); },
       "error: Failed to parse JSON: " + path(qvp), "error: File too large: " + path(qvp)},
      {"loadTableFile", qvt, WithDeepMember(table, "extra"), overDocument,
       [&] {
         EnterPerformance();
         return StatusOf(Act({{"operation", "loadTableFile"}, {"table", "octave"}, {"path", path(qvt)}}));
       },
       "error: Failed to parse JSON: " + path(qvt), "error: File too large: " + path(qvt)},
      {"MIDI map load", qvm, "{\"kind\":\"midi-map\",\"format\":1,\"assignments\":" + DeepArray() + "}", overDocument,
       [&] {
         dialogs.Choose(qvm);
         view.Clear();
         plugin->Midi().HandleMidiLearnRequest(R"({"op":"load"})");
         const auto sent = view.ArbitraryMessages(kMsgTagMidiLearnActionResult);
         return sent.empty() ? std::string("no reply") : sent.back().Text();
       },
       "Failed to parse JSON: " + path(qvm), "File too large: " + path(qvm)},
      {"default MIDI map at start", appFolder / "default-midi-map.qvm",
       "{\"kind\":\"midi-map\",\"format\":1,\"assignments\":" + DeepArray() + "}", overDocument,
       [&] { return logAfter([] { MakePrepared(); }); },
       "default map load failed (Failed to parse JSON: ", "default map load failed (File too large: "},
      {"preferences.json at start", appFolder / "preferences.json", "{\"lang\":\"en\",\"x\":" + DeepArray() + "}",
       overSettings, [&] { return logAfter([] { MakePrepared(); }); }, "UIPrefs: load failed",
       "UIPrefs: load failed"},
      {"window-state.json at start", appFolder / "window-state.json",
       "{\"editorWidth\":1200,\"editorHeight\":800,\"x\":" + DeepArray() + "}", overSettings,
       [&] { return logAfter([] { MakePrepared(); }); },
       "WindowState: load failed/invalid (Failed to parse JSON: ", "WindowState: load failed/invalid (File too large: "},
      {"link-port file at start", appFolder / "standalone-midi.json",
       "{\"in\":\"a\",\"out\":\"b\",\"x\":" + DeepArray() + "}", overSettings,
       [&] { return logAfter([] { MakePrepared(); }); },
       "StandaloneMidi: load failed/invalid (Failed to parse JSON: ",
       "StandaloneMidi: load failed/invalid (File too large: "},
      {"factory-presets.json on the library's sync", FactoryPresets::StateFilePath(), "{\"x\":" + DeepArray() + "}",
       overSettings,
       [&] {
         FactoryPresets::Sync(library.root);
         const std::string status = "synced";
         std::string error;
         json state;
         // Read as no state, then written anew.
         return status + (ReadJsonFile(FactoryPresets::StateFilePath(), state, error, kMaxSettingsFileBytes) &&
                                  state.is_object()
                              ? " rewritten"
                              : " " + error);
       },
       "synced rewritten", "synced rewritten"},
      {"summary cache", home.root / "cache.json",
       "[{\"format\":\"quorvane-preset-summary-cache\",\"version\":1},[\"a\"," + DeepArray() + "]]",
       kSummaryCacheMaxBytes + 1,
       [&] {
         std::vector<SummaryCacheFileEntry> entries;
         std::string text;
         if (!ReadFileText(home.root / "cache.json", text, kSummaryCacheMaxBytes)) return std::string("not read");
         return std::string(ReadSummaryCacheText(text, entries) ? "read" : "refused");
       },
       "refused", "not read"},
      {"importSysExFile", syx, "", kMaxSysExFileBytes + 1,
       [&] { return Act({{"operation", "importSysExFile"}, {"path", path(syx)}}).dump(); }, "",
       "File too large: " + path(syx)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.deepText.empty()) {
      WriteText(c.file, c.deepText);
      const std::string answer = c.run();
      EXPECT_NE(answer.find(c.deepAnswer), std::string::npos) << "deep: " << answer.substr(0, 300);
    }
    fs::remove(c.file);
    WriteSparse(c.file, c.hugeSize);
    const std::string answer = c.run();
    EXPECT_NE(answer.find(c.hugeAnswer), std::string::npos) << "huge: " << answer.substr(0, 300);
    fs::remove(c.file);
  }
}

// Texts from the page and from the host: each refused (or read as absent) as
// malformed JSON is, the instance stays usable.
TEST_F(OutsideInputLimits, EveryMessageAndChunkReaderRefusesDeepJson) {
  const std::string deep = DeepArray();
  const std::string deepObject = "{\"x\":" + deep + "}";
  const auto send = [&](int tag, const std::string& text) {
    plugin->OnMessage(tag, -1, static_cast<int>(text.size()), text.data());
  };

  // Preset actions, setBrowserState and setTags' meta included.
  for (const std::string& text :
       {deep, "{\"operation\":\"setBrowserState\",\"state\":" + deep + "}",
        "{\"operation\":\"setTags\",\"path\":\"A.qvv\",\"meta\":" + deep + "}"}) {
    view.Clear();
    send(kMsgTagPresetAction, text);
    const auto replies = view.ArbitraryMessages(kMsgTagPresetActionResult);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Text(), R"({"message":"Failed to parse preset action JSON","operation":"unknown","status":"error"})");
  }

  // The bank state (tag 200), then RequestInit sends it and reads its patch.
  send(kMsgTagBankState, deepObject);
  EXPECT_EQ(plugin->GetCurrentVoicePath(), "");
  view.Clear();
  send(kMsgTagRequestInit, "");
  EXPECT_FALSE(view.ArbitraryMessages(kMsgTagPresetLibrary).empty());

  // Preferences, MIDI learn, ports, keys and the kit's own messages.
  const std::string prefsBefore = plugin->Page().GetUIPrefsJson();
  send(kMsgTagUIPrefs, deepObject);
  EXPECT_EQ(plugin->Page().GetUIPrefsJson(), prefsBefore);
  EXPECT_NE(LogText().find("UIPrefs: ignoring malformed payload"), std::string::npos);
  send(kMsgTagMidiLearnRequest, "{\"op\":\"setActive\",\"active\":" + deep + "}");
  send(kMsgTagMidiPortSelect, deepObject);
  send(kMsgTagForwardKeyEvent, deepObject);
  plugin->OnMessageFromWebView("{\"msg\":\"SPVFUI\",\"paramIdx\":" + deep + "}");

  // The state chunk: a bank block and an extension nested too deeply.
  kit::IByteChunk saved;
  ASSERT_TRUE(plugin->HostSaveState(saved));
  const auto chunkWith = [&](const std::string& bank, const std::string& ext) {
    std::vector<uint8_t> bytes(saved.GetData(), saved.GetData() + kChunkParamBytes);
    const auto put = [&](const std::string& s) {
      const int32_t n = static_cast<int32_t>(s.size());
      const auto* b = reinterpret_cast<const uint8_t*>(&n);
      bytes.insert(bytes.end(), b, b + 4);
      bytes.insert(bytes.end(), s.begin(), s.end());
    };
    put(bank);
    put("");
    put("");
    put(ext);
    kit::IByteChunk chunk;
    chunk.Assign(bytes.data(), static_cast<int>(bytes.size()));
    return chunk;
  };
  plugin->Midi().SetActionCc(0, 9);
  const kit::IByteChunk deepExt = chunkWith("", deepObject);
  EXPECT_EQ(plugin->HostRestoreState(deepExt), deepExt.Size());
  EXPECT_EQ(plugin->Midi().GetMidiMapTables().actions[0], -1);  // an unreadable extension is an empty one
  const kit::IByteChunk deepBank = chunkWith(deepObject, "{}");
  EXPECT_EQ(plugin->HostRestoreState(deepBank), deepBank.Size());
  EXPECT_EQ(plugin->GetCurrentVoicePath(), "");
  send(kMsgTagRequestInit, "");
  kit::IByteChunk again;
  EXPECT_TRUE(plugin->HostSaveState(again));
}

}  // namespace
}  // namespace qrvn::testing
