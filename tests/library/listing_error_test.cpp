// A folder whose listing fails part-way (a disk or network error): the layout
// migration leaves that folder whole and logs it, the rest of the run and the
// factory sync go on; the scan keeps what it found before the error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "library/factory_presets.h"
#include "library/file_helpers.h"
#include "library/path_text.h"
#include "library/preset_layout.h"
#include "library/preset_scan.h"
#include "library_test_support.h"
#include "listing_fault.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using testing::ScopedListingFault;
using testing::Slurp;
using testing::WriteText;

class ListingError : public testing::LibraryFixture {
 protected:
  const fs::path legacy = lib.root / "Voice";
  void SetUp() override {
    for (const char* name : {"a", "b", "c", "d", "e"}) WriteText(legacy / (std::string(name) + ".qvv"), name);
    WriteText(lib.root / "z.qvv", "z");
  }
  std::string StoppedLine() const {
    return "PresetLayout: listing " + PathToUtf8String(legacy) + " stopped (" +
           ErrorCodeText(std::error_code(EIO, std::generic_category())) + ")";
  }
  int LegacyFilesLeft() const {
    int n = 0;
    for (const char* name : {"a", "b", "c", "d", "e"}) n += fs::exists(legacy / (std::string(name) + ".qvv"));
    return n;
  }
};

TEST_F(ListingError, MigrationSkipsTheFolderWithItsLogLineAndGoesOn) {
  {
    ScopedListingFault fault(legacy, 2);
    PresetLayout::Migrate(lib);
    EXPECT_EQ(fault.Failures(), 1);
  }
  EXPECT_EQ(CountLog(StoppedLine()), 1);
  // Nothing of the folder moved: not half-migrated.
  EXPECT_EQ(LegacyFilesLeft(), 5);
  EXPECT_FALSE(fs::exists(lib.voicesDir / "a.qvv"));
  // The loose voice of the root still moved.
  EXPECT_EQ(Slurp(lib.voicesDir / "z.qvv"), "z");
  EXPECT_EQ(CountLog("PresetLayout: moved 1 item(s)"), 1);

  // The next run, with the folder readable again, completes the move.
  PresetLayout::Migrate(lib);
  EXPECT_EQ(Slurp(lib.voicesDir / "c.qvv"), "c");
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(CountLog("PresetLayout: moved 5 item(s)"), 1);
}

TEST_F(ListingError, TheFactorySyncIsNotAborted) {
  const std::size_t n = kFactoryPresets.size();
  {
    ScopedListingFault fault(legacy, 1);
    FactoryPresets::Sync(lib.root);
    EXPECT_EQ(fault.Failures(), 1);
  }
  EXPECT_EQ(CountLog(StoppedLine()), 1);
  EXPECT_EQ(LegacyFilesLeft(), 5);
  EXPECT_EQ(CountLog("FactoryPresets: synced (copied=" + std::to_string(n) + " kept=0"), 1);
  for (const auto& e : kFactoryPresets) EXPECT_TRUE(fs::exists(lib.root / fs::path(std::string(e.path)))) << e.path;
}

TEST_F(ListingError, TheScanKeepsTheEntriesFoundBeforeTheError) {
  WriteText(lib.voicesDir / "B" / "x.qvv", "x");
  WriteText(lib.voicesDir / "top.qvv", "t");
  for (const char* name : {"1", "2", "3", "4"}) WriteText(lib.voicesDir / "A" / (std::string(name) + ".qvv"), name);
  const std::string before = LogText();
  std::vector<PresetScanEntry> entries;
  {
    ScopedListingFault fault(lib.voicesDir / "A", 1);
    entries = ListVoiceFiles(lib.voicesDir, true);
    EXPECT_EQ(fault.Failures(), 1);
  }
  auto count = [&](std::string_view prefix) {
    return std::count_if(entries.begin(), entries.end(),
                         [&](const PresetScanEntry& e) { return e.relativeName.starts_with(prefix); });
  };
  EXPECT_EQ(count("A/"), 1);
  EXPECT_EQ(count("B/x.qvv"), 1);
  EXPECT_EQ(count("top.qvv"), 1);
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(LogText(), before);  // the scan never logs
}

}  // namespace
}  // namespace qrvn
