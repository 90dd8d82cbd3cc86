/*
 * Checks how the install prefix is derived from the path of the running code, and which data
 * folders are searched as a result. The prefix cases are plain path strings with a given home,
 * while the folder list is read from the environment that TempHome sets up.
 */
#include "platform/install_folders.h"

#include <gtest/gtest.h>

#include "common/temp_home.h"

namespace qrvn::platform {
namespace {

namespace fs = std::filesystem;

TEST(InstallFolders, PrefixFromWhereTheCodeLies) {
  const fs::path home = "/home/ann";
  struct Case {
    const char* file;
    // Empty when the path doesn't have the layout of an install.
    std::optional<fs::path> prefix;
  };
  // A program must lie directly in bin, so /usr/bin/quorvane gives /usr; a bundle must lie in
  // lib/vst3, whose parent is the prefix, or in the given home's .vst3.
  const Case cases[] = {
      {"/usr/bin/quorvane", fs::path("/usr")},
      {"/home/ann/.local/bin/quorvane-shell", fs::path("/home/ann/.local")},
      {"/usr/lib/vst3/Quorvane.vst3/Contents/x86_64-linux/Quorvane.so", fs::path("/usr")},
      {"/opt/q/lib/vst3/Quorvane.vst3/Contents/x86_64-linux/Quorvane.so", fs::path("/opt/q")},
      // The user's VST3 folder belongs to the user's ~/.local.
      {"/home/ann/.vst3/Quorvane.vst3/Contents/x86_64-linux/Quorvane.so", fs::path("/home/ann/.local")},
      // A build folder, or a bundle anywhere else, is no install.
      {"/work/build/Quorvane.vst3/Contents/x86_64-linux/Quorvane.so", std::nullopt},
      {"/home/bob/.vst3/Quorvane.vst3/Contents/x86_64-linux/Quorvane.so", std::nullopt},
      {"/work/build/app/quorvane", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(InstallPrefixOf(c.file, home), c.prefix) << c.file;
}

TEST(InstallFolders, TheUsersDataFolderBeforeTheSystemsWithoutRepeats) {
  testing::TempHome home;
  // The relative entry is dropped, and the user's own folder, listed again here, keeps only its
  // first place.
  home.Set("XDG_DATA_DIRS", "/opt/share:relative:" + (home.root / ".local" / "share").string() + ":/usr/share");
  const auto folders = InstalledDataFolders();
  // The test program lies in a build folder: no prefix of its own.
  EXPECT_EQ(folders, (std::vector<fs::path>{home.root / ".local" / "share" / "quorvane", "/opt/share/quorvane",
                                            "/usr/share/quorvane"}));
  // Unset, the variable falls back to /usr/local/share and then /usr/share.
  home.Set("XDG_DATA_DIRS", std::nullopt);
  EXPECT_EQ(InstalledDataFolders(), (std::vector<fs::path>{home.root / ".local" / "share" / "quorvane",
                                                           "/usr/local/share/quorvane", "/usr/share/quorvane"}));
}

TEST(InstallFolders, TheRunningCodeIsThisProgram) {
  // Tied to the test executable's file name, so renaming that program means changing this string.
  EXPECT_EQ(RunningCodeFile().filename(), "test_platform");
}

}  // namespace
}  // namespace qrvn::platform
