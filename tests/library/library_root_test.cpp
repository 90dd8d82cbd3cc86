/*
 * Checks where the application folder and the library folders are resolved when HOME lies in a
 * temporary tree, and which of them get created on disk. gtest builds a new fixture, and so a new
 * TempHome, for each test.
 */
#include "library/library_root.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_home.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;

class LibraryRootFolders : public ::testing::Test {
 protected:
  qrvn::testing::TempHome home;
};

TEST_F(LibraryRootFolders, AppFolderFollowsXdgConfigHome) {
  EXPECT_EQ(GetAppFolder(), home.root / ".config" / "Quorvane");
  home.Set("XDG_CONFIG_HOME", (home.root / "cfg").string());
  EXPECT_EQ(GetAppFolder(), home.root / "cfg" / "Quorvane");
  // With the variable cleared the path is under .config again, so GetAppFolder has to look at the
  // environment on every call; a remembered first result would fail here.
  home.Set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(GetAppFolder(), home.root / ".config" / "Quorvane");
  EXPECT_FALSE(fs::exists(GetAppFolder()));  // never created here
}

TEST_F(LibraryRootFolders, LibraryRootCreatesItsFourFolders) {
  const LibraryRoot lib = GetLibraryRoot();
  EXPECT_EQ(lib.root, home.root / "Documents" / "Quorvane");
  EXPECT_EQ(lib.voicesDir, lib.root / "Voices");
  EXPECT_EQ(lib.performancesDir, lib.root / "Performances");
  EXPECT_EQ(lib.tuningsDir, lib.root / "Tunings");
  for (const auto& d : {lib.root, lib.voicesDir, lib.performancesDir, lib.tuningsDir}) {
    EXPECT_TRUE(fs::is_directory(d)) << d;
  }
  EXPECT_NO_THROW(GetLibraryRoot());  // existing folders are no failure
}

TEST_F(LibraryRootFolders, LibraryFollowsTheDocumentsFolderAndSurvivesABlockedOne) {
  fs::create_directories(home.root / ".config");
  std::ofstream(home.root / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  EXPECT_EQ(GetLibraryRoot().root, home.root / "Dokumente" / "Quorvane");

  // Opening the stream truncates the file, so this entry replaces the one above, and the temporary
  // stream is closed before GetLibraryRoot runs.
  std::ofstream(home.root / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/blocked\"\n";
  // A regular file at this path makes it impossible to create Quorvane below it. The paths still
  // have to come back, without an exception.
  std::ofstream(home.root / "blocked") << "a file where the folder should be";
  const LibraryRoot lib = GetLibraryRoot();
  EXPECT_EQ(lib.root, home.root / "blocked" / "Quorvane");
  EXPECT_FALSE(fs::exists(lib.voicesDir));
}

}  // namespace
}  // namespace qrvn
