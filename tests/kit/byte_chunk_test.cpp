/*
 * Writes values and strings into a chunk and reads them back, checking the exact bytes too. Puts
 * answer the chunk's new size and gets the position after what they read, so reads chain. A write
 * that does not fit answers 0, a read that cannot be met -1.
 */
#include "kit/byte_chunk.h"

#include <gtest/gtest.h>

namespace qrvn::kit {
namespace {

TEST(KitByteChunk, ValuesAndStringsAreLittleEndianAndLengthPrefixed) {
  IByteChunk c;
  const int32_t i = 0x01020304;
  const double d = 1.0;
  EXPECT_EQ(c.Put(&i), 4);
  EXPECT_EQ(c.Put(&d), 12);
  EXPECT_EQ(c.PutStr("ab"), 18);
  const std::vector<uint8_t> expected = {0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 2, 0, 0, 0, 'a', 'b'};
  EXPECT_EQ(c.Bytes(), expected);

  int32_t i2 = 0;
  double d2 = 0;
  std::string s;
  int pos = c.Get(&i2, 0);
  pos = c.Get(&d2, pos);
  pos = c.GetStr(s, pos);
  EXPECT_EQ(i2, i);
  EXPECT_EQ(d2, d);
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(pos, 18);
  EXPECT_EQ(c.Get(&i2, pos), -1);  // nothing left
  EXPECT_EQ(c.Get(&d2, 11), -1);   // straddles the end
  EXPECT_EQ(c.Get(&d2, -1), -1);
}

// Strings: a stated length is followed even when its bytes are missing, so
// the next block reads as missing.
TEST(KitByteChunk, StringReadRules) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int expectedPos;
    std::string expectedText;
  };
  // The position after a read is 4 plus the stated length: 100 gives 104 with just two bytes
  // there. The last case states -16, which would end at -12, so it reads as -1.
  const Case cases[] = {
      {"count cut short", {5, 0, 0}, -1, ""},
      {"empty string", {0, 0, 0, 0}, 4, ""},
      {"whole string", {3, 0, 0, 0, 'x', 'y', 'z'}, 7, "xyz"},
      {"bytes run past the end", {100, 0, 0, 0, 'x', 'y'}, 104, ""},
      {"negative length past the start", {0xF0, 0xFF, 0xFF, 0xFF}, -1, ""},
  };
  for (const auto& tc : cases) {
    IByteChunk c;
    c.Assign(tc.bytes.data(), static_cast<int>(tc.bytes.size()));
    std::string text = "old";
    EXPECT_EQ(c.GetStr(text, 0), tc.expectedPos) << tc.what;
    if (tc.expectedPos >= 0) {
      EXPECT_EQ(text, tc.expectedText) << tc.what;
    }
  }
}

TEST(KitByteChunk, AChunkThatCannotGrowReportsZero) {
  IByteChunk c;
  c.SetMaxSize(10);
  const double d = 2.0;
  EXPECT_EQ(c.Put(&d), 8);
  // 8 + 8 passes the limit of 10, as does 8 + 4 + 3 for the string; neither leaves a partial write
  // behind.
  EXPECT_EQ(c.Put(&d), 0);
  EXPECT_EQ(c.PutStr("abc"), 0);
  EXPECT_EQ(c.Size(), 8);
}

}  // namespace
}  // namespace qrvn::kit
