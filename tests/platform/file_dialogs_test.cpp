/*
 * Runs the file dialogs without a window. The first test compares the filter list and the proposed
 * file name for each type number. The second calls the Show functions, first with no script and
 * then with a ScriptedDialogs object alive, which answers the calls from its queue and records
 * what each one asked for.
 */
#include "platform/file_dialogs.h"

#include <gtest/gtest.h>

#include "platform/scripted_dialogs.h"

namespace qrvn::platform {
namespace {

TEST(FileDialogs, FiltersOfEveryType) {
  struct Case {
    int type;
    const char* label;
    const char* pattern;
    // False for types 0 and 3, which must offer their own pattern alone.
    bool allFiles;
    const char* defaultName;
  };
  const Case cases[] = {
      {0, "Quorvane Performance (*.qvp)", "*.qvp", false, "Init.qvp"},
      {1, "Quorvane Voice (*.qvv)", "*.qvv", true, "Init.qvv"},
      {2, "TX81Z SysEx (*.syx;*.mid)", "*.syx;*.mid;*.midi", true, "Init.syx"},
      {3, "Standard MIDI File (*.mid)", "*.mid", false, "Init.mid"},
      {4, "Quorvane MIDI Map (*.qvm)", "*.qvm", true, "Init.qvm"},
      {5, "Octave tuning table (*.qvocttune)", "*.qvocttune", true, "Init.qvocttune"},
      {6, "Full keyboard tuning table (*.qvfulltune)", "*.qvfulltune", true, "Init.qvfulltune"},
      {7, "Chord table (*.qvchord)", "*.qvchord", true, "Init.qvchord"},
      {8, "Program Change table (*.qvpctable)", "*.qvpctable", true, "Init.qvpctable"},
  };
  for (const auto& c : cases) {
    const auto type = static_cast<DialogFileType>(c.type);
    // The comparison covers order too, so the type's own filter has to come before "All Files".
    std::vector<DialogFilter> want{{c.label, c.pattern}};
    if (c.allFiles) want.push_back({"All Files (*.*)", "*.*"});
    EXPECT_EQ(GetDialogFilters(type), want) << c.type;
    // An empty name becomes "Init" plus the extension of the first pattern: type 2 lists
    // *.syx;*.mid;*.midi and gives "Init.syx".
    EXPECT_EQ(DefaultDialogFileName(type, ""), c.defaultName) << c.type;
  }
  // 9 lies just past the table: such a type gets only the catch-all filter, and its name comes
  // back without an added extension.
  EXPECT_EQ(GetDialogFilters(static_cast<DialogFileType>(9)), (std::vector<DialogFilter>{{"All Files (*.*)", "*.*"}}));
  EXPECT_EQ(DefaultDialogFileName(static_cast<DialogFileType>(9), "x"), "x");
  // The extension is matched without regard to case; otherwise this would become "Brass.QVV.qvv".
  EXPECT_EQ(DefaultDialogFileName(DialogFileType::kVoice, "Brass.QVV"), "Brass.QVV");
  EXPECT_EQ(DefaultDialogFileName(DialogFileType::kVoice, "Brass"), "Brass.qvv");
}

TEST(FileDialogs, HeadlessCancelsAndScriptedAnswers) {
  std::filesystem::path chosen = "unchanged";
  EXPECT_FALSE(ShowFileDialog(nullptr, DialogFileType::kMidiMap, true, "/tmp", "MidiMap", chosen));
  EXPECT_EQ(chosen, "unchanged");

  // Has to be constructed after the call above, which relies on no script being there to answer
  // it.
  ScriptedDialogs script;
  script.Choose("/a/b.qvm");
  EXPECT_TRUE(ShowFileDialog(nullptr, DialogFileType::kMidiMap, false, "/tmp", "", chosen));
  EXPECT_EQ(chosen, "/a/b.qvm");
  EXPECT_EQ(script.Requests()[0].fileName, "");  // an open dialog without a name proposes none
  EXPECT_EQ(script.Requests()[0].defaultExtension, "qvm");

  // Queued out of order on purpose: the result is sorted by byte value, so 'Z' (0x5A) comes before
  // 'a' (0x61).
  script.ChooseMany({"/f/b.qvv", "/f/a.qvv", "/f/Z.qvv"});
  std::vector<std::filesystem::path> many;
  EXPECT_TRUE(ShowMultiOpenDialog(nullptr, DialogFileType::kVoice, "", many));
  EXPECT_EQ(many, (std::vector<std::filesystem::path>{"/f/Z.qvv", "/f/a.qvv", "/f/b.qvv"}));

  script.Cancel();
  EXPECT_FALSE(ShowFolderDialog(nullptr, "", "Pick", chosen));
  EXPECT_EQ(script.Requests().back().kind, DialogKind::kFolder);
  EXPECT_EQ(script.Requests().back().title, "Pick");
}

}  // namespace
}  // namespace qrvn::platform
