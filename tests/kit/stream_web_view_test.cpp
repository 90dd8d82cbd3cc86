/*
 * Sends two scripts to a memory stream and checks that line breaks inside a script become spaces
 * and that an empty callback is accepted.
 */
#include "kit/stream_web_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace qrvn::kit {
namespace {

TEST(StreamWebView, OneLinePerScriptAndAnsweredCompletions) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  StreamWebView view(out);
  int answered = 0;
  view.EvaluateJavaScript("SPVFD(3, 0.5)", {});
  view.EvaluateJavaScript("a\nb\rc", [&](const std::string& result) {
    EXPECT_EQ(result, "");
    ++answered;
  });
  // Closing brings text and size up to date; the buffer stays allocated until the free below.
  std::fclose(out);
  EXPECT_EQ(std::string(text, size), "SPVFD(3, 0.5)\na b c\n");
  EXPECT_EQ(answered, 1);
  std::free(text);
}

}  // namespace
}  // namespace qrvn::kit
