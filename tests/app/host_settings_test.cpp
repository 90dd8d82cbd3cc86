/*
 * Checks how the settings are written as INI text and read back, mostly through a real file in a
 * temporary home folder. LoadAndRewriteSettings reads the file, if there is one, and writes the
 * result back complete; ReadSettingsFile and WriteSettingsFile do one half each, and
 * FindProfileValue and SettingsFileText work on the text alone. There are two sets of defaults: a
 * fresh HostSettings stands when there is no file, while a key missing from an existing file can
 * take a different value.
 */
#include "app/host_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/midi_devices.h"
#include "common/temp_home.h"
#include "library/file_helpers.h"

namespace qrvn::app {
namespace {

// The whole file as text; empty when it cannot be opened.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// An output stream does not create folders, so they are made first. The unnamed stream closes at
// the end of its statement, so the text is complete for the next read.
void WriteAll(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(HostSettings, FirstRunCreatesTheFolderAndWritesEveryKey) {
  qrvn::testing::TempHome home;
  // Asked for only after TempHome is in place, as the path lies inside that home folder.
  const auto path = DefaultSettingsPath();
  EXPECT_EQ(path, home.root / ".local/share/Quorvane/settings.ini");
  HostSettings s;
  LoadAndRewriteSettings(path, s);
  EXPECT_EQ(ReadAll(path),
            "[audio]\ndriver=0\nindev=Default Device\noutdev=Default Device\nin1=1\nin2=2\nout1=1\nout2=2\n"
            "buffer=512\nsr=44100\n[midi]\nindev=off\noutdev=off\ninchan=0\noutchan=0\n");
  EXPECT_EQ(s, HostSettings{});
}

TEST(HostSettings, MissingKeysTakeTheFileDefaultsNotTheInitialValues) {
  qrvn::testing::TempHome home;
  const auto path = DefaultSettingsPath();
  WriteAll(path, "[audio]\nbuffer=256\n");
  HostSettings s;
  LoadAndRewriteSettings(path, s);
  // The initial value is "Default Device", as the first-run file shows; a file without the key
  // gives this name instead.
  EXPECT_EQ(s.audioOutputDevice, "Built-in Output");
  EXPECT_EQ(s.audioInputDevice, "Built-in Input");
  EXPECT_EQ(s.midiInput, "no input");
  EXPECT_EQ(s.midiOutput, "no output");
  EXPECT_EQ(s.bufferSize, 256u);
  EXPECT_EQ(s.sampleRate, 44100u);
  // Written back complete.
  HostSettings again;
  ASSERT_TRUE(ReadSettingsFile(path, again));
  EXPECT_EQ(again, s);
}

TEST(HostSettings, ALongMidiInputListKeepsTheWholeNamesThatFit) {
  qrvn::testing::TempHome home;
  const auto path = DefaultSettingsPath();
  HostSettings s;
  // Eight ports with multi-byte names: far beyond 99 bytes, and a cut there
  // would fall inside a character.
  std::vector<std::string> names;
  s.midiInput.clear();
  for (int i = 0; i < 8; ++i) names.push_back("Ünïcødé MIDI ポート " + std::to_string(i));
  for (size_t i = 0; i < names.size(); ++i) s.midiInput += (i ? "\t" : "") + names[i];
  ASSERT_GT(s.midiInput.size(), 200u);
  ASSERT_TRUE(WriteSettingsFile(path, s));
  HostSettings read;
  ASSERT_TRUE(ReadSettingsFile(path, read));
  // 30 bytes a name: three whole names and their two tabs fit in 99 bytes.
  EXPECT_EQ(read.midiInput, names[0] + "\t" + names[1] + "\t" + names[2]);
}

// A file naming 1000 inputs (each would be opened and closed at start) gives
// a short list, and is not written back as it was.
TEST(HostSettings, TextValuesAreLimitedAndTheInputListCapped) {
  qrvn::testing::TempHome home;
  const auto path = DefaultSettingsPath();
  std::string many;
  // One-digit names test the count apart from the length: 99 bytes would hold 50 of them with
  // their tabs.
  for (int i = 0; i < 1000; ++i) many += (i ? "\t" : "") + std::to_string(i % 10);
  const std::string longName(300, 'x');
  // 98 letters and a two-byte character make 100 bytes, so a plain cut at 99 would keep half of
  // it; the value ends before it instead.
  WriteAll(path, "[audio]\nindev=" + longName + "\noutdev=" + std::string(98, 'a') + "\xC3\xA9" + "zz\n[midi]\nindev=" +
                     many + "\noutdev=" + longName + "\n");
  HostSettings s;
  LoadAndRewriteSettings(path, s);
  EXPECT_EQ(s.audioInputDevice, std::string(99, 'x'));
  EXPECT_EQ(s.audioOutputDevice, std::string(98, 'a'));  // not half of the two-byte character
  EXPECT_EQ(s.midiOutput, std::string(99, 'x'));
  EXPECT_EQ(SplitPortList(s.midiInput).size(), kMaxMidiInputs);
  EXPECT_LE(s.midiInput.size(), kMaxSettingTextBytes);
  const std::string text = ReadAll(path);
  // Four text values of at most 99 bytes come to 396, which leaves about 200 for keys and numbers;
  // the file read had well over 2000.
  EXPECT_LT(text.size(), 600u);
  for (const char* key : {"indev", "outdev"})
    for (const char* section : {"audio", "midi"}) {
      std::string value;
      ASSERT_TRUE(FindProfileValue(text, section, key, value));
      EXPECT_LE(value.size(), kMaxSettingTextBytes) << section << "/" << key;
    }
  // Values written by the program itself are limited too.
  HostSettings big;
  big.audioOutputDevice = longName;
  big.midiInput = many;
  std::string value;
  ASSERT_TRUE(FindProfileValue(SettingsFileText(big), "audio", "outdev", value));
  EXPECT_EQ(value, std::string(99, 'x'));
  ASSERT_TRUE(FindProfileValue(SettingsFileText(big), "midi", "indev", value));
  EXPECT_EQ(SplitPortList(value).size(), kMaxMidiInputs);
}

TEST(HostSettings, NamesWithBlanksAtTheEndsOrQuotesReadBackAsWritten) {
  qrvn::testing::TempHome home;
  const auto path = DefaultSettingsPath();
  // The reader drops blanks at the ends and a surrounding pair of quotes, so the writer has to
  // protect such names for them to come back unchanged.
  for (const std::string name : {" Synth", "Synth ", " both ", "\"Quoted\"", "'single'", "a \"b\" c", "\"", "",
                                 "\tTabbed", "plain name"}) {
    HostSettings s;
    s.audioOutputDevice = name;
    s.midiOutput = name;
    s.midiInput = name.find('\t') == std::string::npos ? name : "off";  // a tab separates inputs there
    ASSERT_TRUE(WriteSettingsFile(path, s));
    HostSettings read;
    ASSERT_TRUE(ReadSettingsFile(path, read));
    EXPECT_EQ(read.audioOutputDevice, name);
    EXPECT_EQ(read.midiOutput, name);
    EXPECT_EQ(read.midiInput, s.midiInput);
  }
}

TEST(HostSettings, AFileTooLargeForSettingsIsNotRead) {
  qrvn::testing::TempHome home;
  const auto path = DefaultSettingsPath();
  WriteAll(path, "[audio]\nbuffer=256\n");
  // The start of the file is still valid, so buffer=256 would show in the settings if the size did
  // not stop the read; they must stay untouched.
  std::filesystem::resize_file(path, qrvn::kMaxSettingsFileBytes + 1);  // sparse: costs nothing to make
  HostSettings s;
  EXPECT_FALSE(ReadSettingsFile(path, s));
  EXPECT_EQ(s, HostSettings{});
}

TEST(HostSettings, PrivateProfileRules) {
  const std::string text =
      "; comment\n[AUDIO]\n  OutDev =  \"Quoted Name\"  \nsr=48000\nsr=96000\n[midi]\nindev=\ninchan=x\n";
  struct Case {
    const char* section;
    const char* key;
    bool found;
    const char* value;
  } cases[] = {
      {"audio", "outdev", true, "Quoted Name"},  // names without case, blanks and quotes dropped
      {"audio", "sr", true, "48000"},            // the first occurrence wins
      {"midi", "indev", true, ""},               // an empty value is an empty name
      {"midi", "outdev", false, ""},
      {"video", "sr", false, ""},
  };
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(FindProfileValue(text, c.section, c.key, value), c.found) << c.section << "/" << c.key;
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.section << "/" << c.key;
    }
  }
  qrvn::testing::TempHome home;
  const auto path = home.root / "s.ini";
  WriteAll(path, text);
  HostSettings s;
  ASSERT_TRUE(ReadSettingsFile(path, s));
  // Present but empty, so the empty name is kept; a missing key would give "no input".
  EXPECT_EQ(s.midiInput, "");
  EXPECT_EQ(s.midiInputChannel, 0u);  // not a number: the default
}

TEST(HostSettings, ANameWithALineBreakCannotAddKeys) {
  HostSettings s;
  // Written as it stands, the name would open a [midi] section ahead of the real one, and since
  // the first occurrence wins, indev=x would be read in place of "off".
  s.audioOutputDevice = "evil\n[midi]\nindev=x";
  const std::string text = SettingsFileText(s);
  std::string value;
  ASSERT_TRUE(FindProfileValue(text, "midi", "indev", value));
  EXPECT_EQ(value, "off");
}

TEST(HostSettings, EqualityHelpersCompareTheirOwnFields) {
  HostSettings a, b;
  b.midiInput = "x";
  EXPECT_TRUE(AudioSettingsEqual(a, b));
  EXPECT_FALSE(MidiSettingsEqual(a, b));
  // Clears the MIDI difference, so the checks below see the audio change alone.
  b = a;
  b.audioOutputRight = 4;
  EXPECT_FALSE(AudioSettingsEqual(a, b));
  EXPECT_TRUE(MidiSettingsEqual(a, b));
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace qrvn::app
