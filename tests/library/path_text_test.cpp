#include "library/path_text.h"

#include <gtest/gtest.h>

#include <string>

#include "library/file_helpers.h"

namespace qrvn {
namespace {

TEST(Utf8Prefix, CutsOnACharacterBoundary) {
  // "a" + U+00E9 (2 bytes) + U+20AC (3 bytes) + U+1F600 (4 bytes) = 10 bytes.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const size_t limits[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const size_t want[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
  for (size_t i = 0; i < std::size(limits); ++i) {
    const std::string_view cut = Utf8Prefix(text, limits[i]);
    EXPECT_EQ(cut.size(), want[i]) << limits[i];
    EXPECT_TRUE(IsValidUtf8(cut)) << limits[i];
  }
  // A part source path holds 223 bytes: a long path of two-byte characters
  // cut there stays valid, and writing it as JSON never throws.
  std::string path;
  while (path.size() < 300) path += "\xC3\xA9";
  const std::string_view cut = Utf8Prefix(path, 223);
  EXPECT_EQ(cut.size(), 222u);
  EXPECT_NO_THROW(DumpJsonCompact(nlohmann::json{{"path", std::string(cut)}}));
  EXPECT_NO_THROW(DumpJsonCompact(nlohmann::json{{"path", path.substr(0, 223)}}));  // even an uncut one
}

}  // namespace
}  // namespace qrvn
