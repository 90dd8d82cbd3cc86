/*
 * Checks that reading the clipboard keeps empty text apart from no text, first on a memory board
 * installed for the test's scope, then on the default one.
 */
#include "platform/clipboard.h"

#include <gtest/gtest.h>

namespace qrvn::platform {
namespace {

TEST(Clipboard, EmptyTextIsTextNoTextIsNot) {
  MemoryClipboard board;
  ScopedClipboard scoped(board);
  // The stale value shows that a failed read clears the string too.
  std::string out = "stale";
  EXPECT_FALSE(ReadClipboardText(out));  // nothing written yet
  EXPECT_EQ(out, "");

  ASSERT_TRUE(WriteClipboardText(""));
  out = "stale";
  EXPECT_TRUE(ReadClipboardText(out));
  EXPECT_EQ(out, "");
  ASSERT_TRUE(board.Text().has_value());

  ASSERT_TRUE(WriteClipboardText("{\"kind\":\"quorvane-eg\"} é"));
  EXPECT_TRUE(ReadClipboardText(out));
  EXPECT_EQ(out, "{\"kind\":\"quorvane-eg\"} é");

  board.SetNonText();  // a picture: no text
  out = "stale";
  EXPECT_FALSE(ReadClipboardText(out));
  EXPECT_EQ(out, "");
}

TEST(Clipboard, DefaultIsAProcessClipboard) {
  ASSERT_TRUE(WriteClipboardText("held"));
  std::string out;
  EXPECT_TRUE(ReadClipboardText(out));
  EXPECT_EQ(out, "held");
}

}  // namespace
}  // namespace qrvn::platform
