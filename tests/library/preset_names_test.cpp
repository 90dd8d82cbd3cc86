/*
 * Checks how preset paths and names become display names, file names with the right extension, and
 * voice names that are unique within one registry. The cases are plain tables and literals; no
 * test creates a file.
 */
#include "library/preset_names.h"

#include <gtest/gtest.h>

namespace qrvn {
namespace {

namespace fs = std::filesystem;

TEST(LibraryPresetNames, DisplayNames) {
  // Only the last extension is cut, a name that is nothing but an extension stays whole, and a
  // path without a file name gives "Init".
  const struct {
    fs::path path;
    const char* name;
  } cases[] = {
      {"Bass/Deep Bass.qvv", "Deep Bass"},
      {"- Initialize/Init DUAL.qvp", "Init DUAL"},
      {"a.b.qvv", "a.b"},
      {".qvv", ".qvv"},
      {"Pad: Warm.qvv", "Pad: Warm"},  // no stream suffix on Linux
      {"", "Init"},
      {"Bass/", "Init"},
      {"noext", "noext"},
  };
  for (const auto& c : cases) EXPECT_EQ(PresetDisplayName(c.path), c.name) << c.path;
}

TEST(LibraryPresetNames, EnsurePresetExtension) {
  const struct {
    fs::path in;
    bool voice;
    fs::path out;
  } cases[] = {
      {"Lead.txt", true, "Lead.qvv"}, {"Lead", true, "Lead.qvv"},   {"Lead.QVV", true, "Lead.QVV"},
      {"Lead.qvv", false, "Lead.qvp"}, {"a/b.c/Lead", false, "a/b.c/Lead.qvp"},
  };
  // Copied by value because EnsurePresetExtension changes the path in place and the table is
  // const.
  for (auto c : cases) {
    EnsurePresetExtension(c.in, c.voice);
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(LibraryPresetNames, SanitizeFileName) {
  EXPECT_EQ(SanitizeFileName("  Pad: Warm?. ", "TX81Z"), "Pad_ Warm_");
  EXPECT_EQ(SanitizeFileName(" .. ", "TX81Z"), "TX81Z");
  // Nine reserved characters and the control byte 0x01 each become one underscore, while 0x7F is
  // kept.
  EXPECT_EQ(SanitizeFileName("a\"*/:<>?\\|b\x01\x7f", "x"), "a_________b_\x7f");
  EXPECT_EQ(SanitizeFileName("Gr\xc3\xbc\xc3\x9f", "x"), "Gr\xc3\xbc\xc3\x9f");
  EXPECT_EQ(SanitizeFileName("", ""), "");
}

TEST(LibraryPresetNames, UniqueVoiceNames) {
  UniqueNameRegistry reg;
  UniqueNameVoice a{}, b{};
  a[0] = 1;
  b[0] = 2;
  bool reused = true;
  EXPECT_EQ(MakeUniqueVoiceName(reg, "Brass", &a, reused), "Brass");
  EXPECT_FALSE(reused);
  EXPECT_EQ(MakeUniqueVoiceName(reg, "Brass", &b, reused), "Brass (2)");
  EXPECT_FALSE(reused);
  // Names are compared without case, but the requested spelling is returned. Voice a already holds
  // "Brass", so its name is reused; a null voice can match nothing and takes the next number.
  EXPECT_EQ(MakeUniqueVoiceName(reg, "brass", &a, reused), "brass");
  EXPECT_TRUE(reused);
  EXPECT_EQ(MakeUniqueVoiceName(reg, "BRASS", nullptr, reused), "BRASS (3)");
  EXPECT_EQ(MakeUniqueVoiceName(reg, "Bass", nullptr, reused), "Bass");
  EXPECT_EQ(MakeUniqueVoiceName(reg, "BASS", nullptr, reused), "BASS (2)");
}

}  // namespace
}  // namespace qrvn
