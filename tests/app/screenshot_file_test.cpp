/*
 * Checks the steps from raw pixels to a screenshot on disk: converting to RGBA, encoding as PNG,
 * naming the file and writing it. The tests do not depend on each other, and the one that writes
 * files works inside a TempHome folder. It holds two writers apart: WriteNewFile must refuse a
 * path that exists, WriteFileReplacing must overwrite it.
 */
#include "app/screenshot_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "common/temp_home.h"

namespace qrvn::app {
namespace {

TEST(ScreenshotFile, PixelsBecomeOpaqueRgba) {
  // 2 x 1 pixels with a padded row; the x byte is anything.
  const uint8_t bgrx[12] = {10, 20, 30, 0, 40, 50, 60, 7, 99, 99, 99, 99};
  // The stride of 12 is 8 bytes of pixels and 4 of padding, so no 99 may appear in the result.
  EXPECT_EQ(BgrxToOpaqueRgba(bgrx, 2, 1, 12), (std::vector<uint8_t>{30, 20, 10, 255, 60, 50, 40, 255}));
}

TEST(ScreenshotFile, PngSignatureAndSize) {
  const std::vector<uint8_t> rgba(1420 * 900 * 4, 128);
  const auto png = EncodePng(rgba, 1420, 900);
  // Signature 8, chunk length 4, chunk type 4, width 4 and height 4 make the 24 bytes indexed
  // below.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
            (std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
  // IHDR width and height, big-endian.
  EXPECT_EQ((png[16] << 24) | (png[17] << 16) | (png[18] << 8) | png[19], 1420);
  EXPECT_EQ((png[20] << 24) | (png[21] << 16) | (png[22] << 8) | png[23], 900);
  EXPECT_TRUE(EncodePng(rgba, 0, 900).empty());
}

TEST(ScreenshotFile, MenuScreenshotsNeverWriteThroughWhatIsThere) {
  qrvn::testing::TempHome home;
  const std::string target = (home.root / "victim").string();
  std::ofstream(target) << "keep";
  const std::string link = (home.root / "shot.png").string();
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(WriteNewFile(link, {1, 2, 3}));
  EXPECT_FALSE(WriteNewFile(target, {1, 2, 3}));
  std::ifstream in(target);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
  const std::string fresh = (home.root / "fresh.png").string();
  EXPECT_TRUE(WriteNewFile(fresh, {1, 2, 3}));
  EXPECT_EQ(std::filesystem::file_size(fresh), 3u);
  EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The command line's path is replaced.
  EXPECT_TRUE(WriteFileReplacing(fresh, {9}));
  EXPECT_EQ(std::filesystem::file_size(fresh), 1u);
}

TEST(ScreenshotFile, MenuPathName) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 become 202612 in the name.
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 14;
  t.tm_hour = 1;
  t.tm_min = 2;
  t.tm_sec = 3;
  EXPECT_EQ(MenuScreenshotPath("/run/user/1000/", t), "/run/user/1000/Quorvane_screenshot_20261214_010203.png");
}

}  // namespace
}  // namespace qrvn::app
