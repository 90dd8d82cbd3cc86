/*
 * Checks the preferences object and the standalone MIDI port functions against real files,
 * comparing the text in memory, the bytes on disk and the log lines exactly. A typical test writes
 * a file or leaves it missing, calls Load, then Save, and looks at all three results. Log lines
 * reach the tests through a callback that appends to a vector in the fixture. The file is expected
 * indented with a final newline, while the text in memory is the same JSON in compact form.
 */
#include "editor/protocol/ui_prefs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/temp_home.h"
#include "library/library_root.h"
#include "platform/clock.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that newlines compare byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& p, const std::string& text) {
  // An ofstream does not create folders, so the parent must exist before the file is opened.
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // caller goes on to load it.
  std::ofstream(p, std::ios::binary) << text;
}

class UIPrefsTest : public ::testing::Test {
 protected:
  // LC_ALL and LC_MESSAGES rank above LANG in POSIX, so they are cleared to keep the host's locale
  // from deciding the seeded language. Tests can then vary LANG alone.
  void SetUp() override {
    home.Set("LC_ALL", std::nullopt);
    home.Set("LC_MESSAGES", std::nullopt);
    home.Set("LANG", "en_US.UTF-8");
  }
  // The callback captures the fixture, so an object holding it must not outlive the test. The
  // UIPrefs objects here are locals of the test bodies.
  EditorLogSink Sink() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
  testing::TempHome home;
  // Holds the logged lines in order. Tests that count lines clear it first; the others look at the
  // last entry.
  std::vector<std::string> lines;
};

TEST_F(UIPrefsTest, MissingFileSeedsTheLanguageFromTheLocale) {
  struct Case {
    const char* lang;
    const char* expect;
  };
  // The language part matches whatever its letter case, and values other than Japanese fall back
  // to "en". "jp_JP" does too, because "jp" is a country code and the language code is "ja".
  for (const Case& c : {Case{"ja_JP.UTF-8", "ja"}, Case{"JA", "ja"}, Case{"C", "en"}, Case{"", "en"},
                        Case{"jp_JP", "en"}}) {
    home.Set("LANG", std::string(c.lang));
    lines.clear();
    UIPrefs prefs(Sink());
    prefs.Load();
    EXPECT_EQ(prefs.Text(), std::string(R"({"lang":")") + c.expect + "\"}") << c.lang;
    EXPECT_EQ(KnobModeFromPrefs(prefs.Text()), kKnobModeScaling);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "UIPrefs: " + GetPreferencesPath().string() + " not found, seeding lang=" + c.expect +
                            " from OS locale");
    // Load seeds memory only. If it created the file, the next pass of the loop would load that
    // instead of seeding again.
    EXPECT_FALSE(fs::exists(GetPreferencesPath()));
  }
  // LC_ALL wins over LANG.
  home.Set("LANG", "C");
  home.Set("LC_ALL", "ja_JP.eucJP");
  EXPECT_EQ(GetOsUiLanguage(), "ja");
}

TEST_F(UIPrefsTest, LoadReadsTheFileCompactlyAndKeepsTextWhenBroken) {
  WriteAll(GetPreferencesPath(), "{\n  \"lang\": \"en\",\n  \"knobMode\": \"jump\"\n}\n");
  UIPrefs prefs(Sink());
  prefs.Load();
  // The keys come out sorted because nlohmann::json keeps objects in key order, so "knobMode"
  // precedes "lang" although the file has them the other way round.
  EXPECT_EQ(prefs.Text(), R"({"knobMode":"jump","lang":"en"})");
  // The count is the length of the compact text, 31, not the 41 bytes on disk.
  EXPECT_EQ(lines.back(), "UIPrefs: loaded 31 bytes from " + GetPreferencesPath().string());
  EXPECT_EQ(KnobModeFromPrefs(prefs.Text()), kKnobModeJump);

  // Valid JSON, but an array: the top level must be an object, or the earlier text stays.
  WriteAll(GetPreferencesPath(), "[1, 2]");
  prefs.Load();
  EXPECT_EQ(prefs.Text(), R"({"knobMode":"jump","lang":"en"})");
  EXPECT_EQ(lines.back(), "UIPrefs: load failed, keeping 31 bytes in memory (" + GetPreferencesPath().string() + ")");
}

// List edits change one entry of what the file holds now, whatever this
// object read before; malformed edits and other keys change nothing.
TEST_F(UIPrefsTest, ListEditsChangeOneEntryOfTheFilesList) {
  WriteAll(GetPreferencesPath(), R"({"favoriteVoices":["a"],"recentVoices":["r1","r2","r3"]})");
  UIPrefs prefs(Sink());
  // The object now remembers only "a". Were Save to edit this copy instead of the file, the first
  // case would lose "b" and give ["a","c"].
  prefs.Load();
  // Another editor saves meanwhile.
  WriteAll(GetPreferencesPath(), R"({"favoriteVoices":["a","b"],"recentVoices":["r1","r2","r3"]})");
  // The cases share one file and run in order, so each expects the lists the previous one left.
  // Adding "a" again moves it to the end: a,b,c becomes b,c,a. Putting "r3" in front with limit 2
  // turns r1,r2,r3 into r3,r1,r2 and then cuts it to r3,r1. The last payload holds an edit of a
  // key that is not a list, one without an operation and one that is not an object.
  const struct {
    const char* payload;
    bool applied;
    const char* favourites;
    const char* recents;
  } cases[] = {
      {R"({"listEdits":[{"key":"favoriteVoices","add":"c"}]})", true, R"(["a","b","c"])", R"(["r1","r2","r3"])"},
      {R"({"listEdits":[{"key":"favoriteVoices","add":"a"}]})", true, R"(["b","c","a"])", R"(["r1","r2","r3"])"},
      {R"({"listEdits":[{"key":"favoriteVoices","remove":"b"}]})", true, R"(["c","a"])", R"(["r1","r2","r3"])"},
      {R"({"listEdits":[{"key":"recentVoices","front":"r3","limit":2}]})", true, R"(["c","a"])", R"(["r3","r1"])"},
      {R"({"listEdits":[{"key":"lang","add":"x"},{"key":"favoriteVoices"},7]})", false, R"(["c","a"])", R"(["r3","r1"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(prefs.Save(c.payload), c.applied);
    const nlohmann::json file = nlohmann::json::parse(ReadAll(GetPreferencesPath()));
    EXPECT_EQ(file["favoriteVoices"], nlohmann::json::parse(c.favourites));
    EXPECT_EQ(file["recentVoices"], nlohmann::json::parse(c.recents));
    // The edits are instructions to Save and must not end up stored as a preference.
    EXPECT_FALSE(file.contains("listEdits"));
    EXPECT_EQ(prefs.Text(), file.dump());
  }
  // A change by another program is read again; none, and nothing is read.
  EXPECT_FALSE(prefs.ReloadIfChanged());
  WriteAll(GetPreferencesPath(), R"({"favoriteVoices":["z"]})");
  EXPECT_TRUE(prefs.ReloadIfChanged());
  EXPECT_EQ(prefs.Text(), R"({"favoriteVoices":["z"]})");
}

TEST_F(UIPrefsTest, SaveMergesTopLevelKeysIntoTheFile) {
  WriteAll(GetPreferencesPath(), R"({"lang":"en","knobMode":"jump","scope":{"mode":"wave","cycles":2}})");
  UIPrefs prefs(Sink());
  prefs.Load();
  // The merge is one level deep: "scope" is replaced whole, so its "cycles" goes, while "lang",
  // absent from the payload, stays.
  prefs.Save(R"({"knobMode":"pickup","scope":{"mode":"env"}})");
  EXPECT_EQ(ReadAll(GetPreferencesPath()),
            "{\n  \"knobMode\": \"pickup\",\n  \"lang\": \"en\",\n  \"scope\": {\n    \"mode\": \"env\"\n  }\n}\n");
  EXPECT_EQ(prefs.Text(), R"({"knobMode":"pickup","lang":"en","scope":{"mode":"env"}})");
  EXPECT_EQ(KnobModeFromPrefs(prefs.Text()), kKnobModePickup);
  // Two keys counts those in the payload, not the three in the file; 56 is the length of the
  // compact text.
  EXPECT_EQ(lines.back(), "UIPrefs: saved 2 key(s), 56 bytes to " + GetPreferencesPath().string());

  // A null value removes the key, after which the mode falls back to scaling.
  prefs.Save(R"({"knobMode":null})");
  EXPECT_EQ(ReadAll(GetPreferencesPath()), "{\n  \"lang\": \"en\",\n  \"scope\": {\n    \"mode\": \"env\"\n  }\n}\n");
  EXPECT_EQ(KnobModeFromPrefs(prefs.Text()), kKnobModeScaling);
}

TEST_F(UIPrefsTest, FirstSaveWithoutAFileKeepsTheSeededLanguage) {
  home.Set("LANG", "ja_JP.UTF-8");
  UIPrefs prefs(Sink());
  prefs.Load();
  // The seeded "lang" exists only in memory until this save, which must write it along with the
  // payload.
  prefs.Save(R"({"knobMode":"pickup"})");
  EXPECT_EQ(ReadAll(GetPreferencesPath()), "{\n  \"knobMode\": \"pickup\",\n  \"lang\": \"ja\"\n}\n");
  EXPECT_EQ(prefs.Text(), R"({"knobMode":"pickup","lang":"ja"})");
}

TEST_F(UIPrefsTest, MalformedPayloadChangesNothing) {
  UIPrefs prefs(Sink());
  prefs.Load();
  const std::string before = prefs.Text();
  // All but "not json" are valid JSON, so parsing alone is not enough: the payload must be an
  // object.
  for (const std::string payload : {"[1,2,3]", "not json", "7", "\"text\""}) {
    prefs.Save(payload);
    EXPECT_EQ(lines.back(), "UIPrefs: ignoring malformed payload (" + std::to_string(payload.size()) + " bytes)");
    EXPECT_EQ(prefs.Text(), before);
  }
  EXPECT_FALSE(fs::exists(GetPreferencesPath()));
}

TEST_F(UIPrefsTest, FailedWriteStillUpdatesMemory) {
  // A regular file where the application folder should be.
  WriteAll(GetAppFolder().parent_path() / "x", "");
  fs::rename(GetAppFolder().parent_path() / "x", GetAppFolder());
  platform::ScopedFakeClock clock;  // the writer's retry waits on it
  UIPrefs prefs(Sink());
  // No Load came first, so the text holds the payload alone, without a seeded language.
  prefs.Save(R"({"knobMode":"jump"})");
  EXPECT_EQ(prefs.Text(), R"({"knobMode":"jump"})");
  ASSERT_FALSE(lines.empty());
  // rfind with position 0 tests for a prefix only, leaving the rest of the message open.
  EXPECT_EQ(lines.back().rfind("UIPrefs: save failed (", 0), 0u) << lines.back();
}

TEST(KnobMode, FromPreferenceText) {
  // Names match by exact case and only as strings, so the number 0 is not read as jump. Unknown,
  // missing or unparsable input gives 2, scaling.
  const std::pair<const char*, int32_t> cases[] = {
      {R"({"knobMode":"jump"})", 0},    {R"({"knobMode":"pickup"})", 1}, {R"({"knobMode":"scaling"})", 2},
      {R"({"knobMode":"Jump"})", 2},    {R"({"knobMode":0})", 2},        {R"({})", 2},
      {"", 2},                          {"broken", 2},                   {R"(["jump"])", 2},
  };
  for (const auto& [text, mode] : cases) EXPECT_EQ(KnobModeFromPrefs(text), mode) << text;
}

TEST_F(UIPrefsTest, StandaloneLinkPortRestoreCases) {
  const fs::path path = GetStandaloneMidiPath();
  StandaloneLinkPorts ports;
  LoadStandaloneMidi(path, ports, Sink());  // no file: nothing, not even a line
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(ports.restorePending);

  // A value that is not a string counts as empty without spoiling the other one, and a single name
  // is enough to make a restore pending.
  WriteAll(path, R"({"in": 5, "out": "TX81Z Out"})");
  LoadStandaloneMidi(path, ports, Sink());
  EXPECT_TRUE(ports.restorePending);
  EXPECT_EQ(ports.pendingRestoreIn, "");
  EXPECT_EQ(ports.pendingRestoreOut, "TX81Z Out");
  EXPECT_EQ(ports.savedOut, "TX81Z Out");
  EXPECT_EQ(lines.back(), "StandaloneMidi: restore pending in='' out='TX81Z Out'");

  StandaloneLinkPorts empty;
  lines.clear();
  WriteAll(path, R"({"in": "", "out": ""})");
  LoadStandaloneMidi(path, empty, Sink());
  EXPECT_FALSE(empty.restorePending);
  EXPECT_TRUE(lines.empty());

  WriteAll(path, "{broken");
  LoadStandaloneMidi(path, empty, Sink());
  EXPECT_EQ(lines.back(), "StandaloneMidi: load failed/invalid (Failed to parse JSON: " + path.string() + ")");
  WriteAll(path, "[]");
  LoadStandaloneMidi(path, empty, Sink());
  // "[]" parses, so there is no reader error to quote and the parentheses stay empty.
  EXPECT_EQ(lines.back(), "StandaloneMidi: load failed/invalid ()");
  EXPECT_FALSE(empty.restorePending);

  // The pending output is still "TX81Z Out" here, so the result shows that the saved names are
  // written, not the pending ones.
  ports.savedIn = "Port A";
  ports.savedOut = "Port B";
  SaveStandaloneMidi(path, ports, Sink());
  EXPECT_EQ(ReadAll(path), "{\n  \"in\": \"Port A\",\n  \"out\": \"Port B\"\n}\n");
}

}  // namespace
}  // namespace qrvn
