// The line protocol between the VST3 view and its editor helper.
#include "editor/protocol/editor_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qrvn::vst3 {
namespace {

TEST(Vst3EditorChannel, ACommandIsOneLineWhateverItsText) {
  // The newline and the carriage return inside the text each become one space, so the only newline
  // left is the one that ends the command.
  EXPECT_EQ(EditorCommand("js", "SPVFD(1,\n0.5)\r"), "js SPVFD(1, 0.5) \n");
  // The space after the verb stays even when the text is empty.
  EXPECT_EQ(EditorCommand("loaded", ""), "loaded \n");
  std::string_view verb, text;
  ASSERT_TRUE(SplitEditorCommand("msg {\"a\": 1}", verb, text));
  EXPECT_EQ(verb, "msg");
  EXPECT_EQ(text, "{\"a\": 1}");
  ASSERT_TRUE(SplitEditorCommand("loaded", verb, text));
  EXPECT_EQ(verb, "loaded");
  EXPECT_TRUE(text.empty());
  // A command needs a verb: an empty line or a leading space is refused.
  EXPECT_FALSE(SplitEditorCommand("", verb, text));
  EXPECT_FALSE(SplitEditorCommand(" x", verb, text));
}

TEST(Vst3EditorChannel, SizesAreCheckedWhole) {
  struct Case {
    const char* text;
    bool ok;
    // A report of three numbers leaves the room at 0 by 0.
    int w = 0, h = 0, dpi = 0, roomW = 0, roomH = 0;
  };
  // Width, height and dpi are required and the room is optional, but it comes as a pair of
  // positive numbers or not at all. A dpi of 0 passes, a width of 0 does not, and a number too big
  // for 32 bits is refused.
  const Case cases[] = {
      {"1420 900 96", true, 1420, 900, 96, 0, 0},
      {"2130 1350 0", true, 2130, 1350, 0, 0, 0},
      {"2840 1800 192 2560 1406", true, 2840, 1800, 192, 2560, 1406},
      {"0 900 96", false},
      {"1420 -1 96", false},
      {"1420 900", false},
      {"1420 900 96 1", false},
      {"1420 900 96 1 0", false},
      {"1420 900 96 1 1 1", false},
      {"1420 900 x", false},
      {"1420 900 20000", false},
      {"99999999999 900 96", false},
  };
  for (const Case& c : cases) {
    EditorSizeReport r;
    EXPECT_EQ(ParseEditorSize(c.text, r), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(r.width, c.w);
      EXPECT_EQ(r.height, c.h);
      EXPECT_EQ(r.dpi, c.dpi);
      EXPECT_EQ(r.roomWidth, c.roomW);
      EXPECT_EQ(r.roomHeight, c.roomH);
    }
  }
}

TEST(Vst3EditorChannel, TheReaderJoinsPiecesAndDropsAnOverlongLineWhole) {
  EditorLineReader reader;
  std::vector<std::string> lines;
  // The pieces break inside "msg ab" and inside "size"; a line is handed out only once its newline
  // has arrived.
  reader.Feed("msg a", 5, lines);
  EXPECT_TRUE(lines.empty());
  reader.Feed("b\nloaded\nsi", 11, lines);
  reader.Feed("ze 1 2 3\n", 9, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"msg ab", "loaded", "size 1 2 3"}));

  lines.clear();
  const std::string big(kMaxEditorLine, 'x');
  reader.Feed(big.data(), big.size(), lines);
  // The two extra characters take the unfinished line past the limit. Everything up to its newline
  // is dropped, and "log after" in the same piece still comes through.
  reader.Feed("yy\nlog after\n", 13, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"log after"}));
}

}  // namespace
}  // namespace qrvn::vst3
