/*
 * Checks the helpers that turn numbers and calls into script text and bytes into Base64 and back.
 * Numbers must come out with six decimals and a '.', both under a changed C++ global locale and
 * under a changed C locale, because the two are separate settings. Those locale tests alter the
 * whole process, so each puts the former setting back before it ends.
 */
#include "kit/script_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>

namespace qrvn::kit {
namespace {

TEST(KitScriptText, FixedSixDecimalsAsPrintfDoesInTheCLocale) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0.5, "0.500000"},  {0.0, "0.000000"},   {1.0, "1.000000"},         {-60.0, "-60.000000"},
      {0.1234567, "0.123457"}, {0.12, "0.120000"}, {1e-9, "0.000000"}, {123456.5, "123456.500000"},
  };
  for (const auto& c : cases) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", c.v);
    // Compared twice: with fixed text, and with snprintf, which follows LC_NUMERIC and so matches
    // only while that locale's decimal point is '.'.
    EXPECT_EQ(FormatFixed6(c.v), c.text);
    EXPECT_EQ(FormatFixed6(c.v), std::string(buf));
  }
  EXPECT_EQ(FormatScriptCall("SPVFD", 3, 0.5), "SPVFD(3, 0.500000)");
  EXPECT_EQ(FormatScriptCall("SCVFD", 0, -60), "SCVFD(0, -60.000000)");
  // NaN has the spelling JavaScript uses; printf would give "nan".
  EXPECT_EQ(FormatFixed6(NAN), "NaN");
}

struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

// The page reads numbers with '.', whatever the user's locale says.
TEST(KitScriptText, NumbersIgnoreTheProcessLocale) {
  // The new locale takes ownership of the facet, so nothing here deletes it.
  const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  EXPECT_EQ(FormatScriptCall("SPVFD", 12, 0.25), "SPVFD(12, 0.250000)");
  std::locale::global(saved);
}

TEST(KitScriptText, NumbersIgnoreACommaDecimalCLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned.
  const std::string keep = previous ? previous : "C";
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
  bool switched = false;
  for (const char* n : names) {
    if (std::setlocale(LC_NUMERIC, n) != nullptr) {
      switched = true;
      break;
    }
  }
  if (switched) {
    EXPECT_EQ(FormatScriptCall("SCVFD", 5, 0.12), "SCVFD(5, 0.120000)");
  }
  std::setlocale(LC_NUMERIC, keep.c_str());
  // GTEST_SKIP returns from the test, so the locale is restored first.
  if (!switched) GTEST_SKIP() << "no comma-decimal C locale installed";
}

TEST(KitScriptText, Base64RfcVectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    const std::string plain = c.plain;
    EXPECT_EQ(Base64Encode(plain.data(), plain.size()), c.encoded);
    const auto decoded = Base64Decode(c.encoded);
    ASSERT_TRUE(decoded.has_value()) << c.encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
  // These bytes split into the six-bit values 62, 63, 60 and 0, which reach '+' and '/' and put a
  // zero byte in the input.
  const uint8_t bytes[] = {0xFB, 0xFF, 0x00};
  EXPECT_EQ(Base64Encode(bytes, 3), "+/8A");
}

TEST(KitScriptText, MalformedBase64IsRefused) {
  // Covers a short group, too much padding, data after padding, a character outside the alphabet
  // and padding at the front.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!", "Zg=a", "=Zg="}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace qrvn::kit
