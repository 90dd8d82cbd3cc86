/*
 * Checks how the home, configuration, data and documents folders follow from the environment and
 * from user-dirs.dirs. Each test gets its own TempHome, changes a variable or writes the file, and
 * then asks again, so the answers must reflect the state at the time of the call.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_home.h"

namespace qrvn::platform {
namespace {

namespace fs = std::filesystem;

class PlatformFolders : public ::testing::Test {
 protected:
  qrvn::testing::TempHome home;
  // Writes where ConfigFolder() points under the fixture's initial variables. Opening the stream
  // truncates the file, so each case replaces the one before.
  void WriteUserDirs(const std::string& text) {
    fs::create_directories(home.root / ".config");
    std::ofstream(home.root / ".config" / "user-dirs.dirs") << text;
  }
};

TEST_F(PlatformFolders, XdgVariablesWin) {
  EXPECT_EQ(HomeFolder(), home.root);
  EXPECT_EQ(ConfigFolder(), home.root / ".config");
  EXPECT_EQ(LocalDataFolder(), home.root / ".local" / "share");
  home.Set("XDG_CONFIG_HOME", (home.root / "cfg").string());
  EXPECT_EQ(ConfigFolder(), home.root / "cfg");
}

TEST_F(PlatformFolders, MissingOrRelativeVariablesFallBackToHome) {
  home.Set("XDG_CONFIG_HOME", std::nullopt);
  // A relative path counts as if the variable were unset.
  home.Set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(ConfigFolder(), home.root / ".config");
  EXPECT_EQ(LocalDataFolder(), home.root / ".local" / "share");
}

TEST_F(PlatformFolders, DocumentsFromUserDirs) {
  // Only a quoted value that is absolute or starts with $HOME/ is accepted, with \" unescaped;
  // everything else falls back to Documents in the home folder.
  const struct {
    const char* file;
    fs::path expected;
  } cases[] = {
      {"", home.root / "Documents"},
      {"# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home.root / "Dokumente"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", fs::path("/srv/docs")},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home.root / "Documents"},  // HOME itself: disabled
      {"XDG_DOCUMENTS_DIR=\"relative\"\n", home.root / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", home.root / "My \"Docs\""},
      {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", home.root / "Documents"},
  };
  for (const auto& c : cases) {
    WriteUserDirs(c.file);
    EXPECT_EQ(DocumentsFolder(), c.expected) << c.file;
  }
}

}  // namespace
}  // namespace qrvn::platform
