/*
 * Tests the rules that turn path text into file paths and back. Incoming text is checked both as
 * text and on disk: .. steps, drive and share forms, bad UTF-8 and links that lead out of the
 * library are refused, and a refused call leaves its output untouched. Going the other way, a path
 * becomes a reference with a relative or an absolute text, and a name that is not UTF-8 gets an
 * escaped text that leads back to the same bytes.
 */
#include "library/library_paths.h"

#include <gtest/gtest.h>

#include <set>

#include <fstream>

#include "common/temp_home.h"
#include "library/library_root.h"
#include "library/path_text.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;

class LibraryPaths : public ::testing::Test {
 protected:
  qrvn::testing::TempHome home;
};

TEST_F(LibraryPaths, ResolveRelativePathRules) {
  const fs::path base = home.root / "Documents" / "Quorvane" / "Voices";
  // A .. step is refused even in Bass/../x.qvv, which would stay inside. C:x.qvv is refused as
  // well, while the colon in Pad: Warm.qvv is part of the name. The base itself is no result
  // either, so an empty text, . and ./ fail.
  const struct {
    std::string relative;
    bool accepted;
    const char* expectedRel;  // under base when accepted
  } cases[] = {
      {"Bass/x.qvv", true, "Bass/x.qvv"},
      {"Bass\\Deep Bass.qvv", true, "Bass/Deep Bass.qvv"},  // "\" from the page is a separator
      {"Pad: Warm.qvv", true, "Pad: Warm.qvv"},              // ":" is ordinary
      {"./Bass/./x.qvv", true, "Bass/x.qvv"},
      {"a/b/", true, "a/b"},
      {"", false, ""},
      {"C:\\x.qvv", false, ""},
      {"C:x.qvv", false, ""},
      {"\\\\server\\share\\x.qvv", false, ""},
      {"\\\\?\\x", false, ""},
      {"\\Bass\\x.qvv", false, ""},
      {"/etc/passwd", false, ""},
      {"../x.qvv", false, ""},
      {"Bass/../../x.qvv", false, ""},
      {"Bass/../x.qvv", false, ""},
      {"..", false, ""},
      {".", false, ""},
      {"./", false, ""},
      {std::string("a\0b.qvv", 7), false, ""},
      {"bad\xff.qvv", false, ""},
      {"\xc0\xaf.qvv", false, ""},  // overlong "/"
  };
  for (const auto& c : cases) {
    fs::path out = "untouched";
    EXPECT_EQ(ResolveLibraryRelativePath(c.relative, base, out), c.accepted) << c.relative;
    if (c.accepted) {
      EXPECT_EQ(out, base / c.expectedRel) << c.relative;
    } else {
      EXPECT_EQ(out, fs::path("untouched")) << c.relative;
    }
  }
}

TEST_F(LibraryPaths, PathInsideFolderAndFileRefs) {
  const LibraryRoot lib = GetLibraryRoot();
  fs::create_directories(lib.voicesDir / "Bass");
  std::ofstream(lib.voicesDir / "Bass" / "Deep.qvv") << "{}";

  fs::path rel;
  ASSERT_TRUE(GetPathInsideFolder(lib.voicesDir / "Bass" / "Deep.qvv", lib.voicesDir, rel));
  EXPECT_EQ(rel, fs::path("Bass/Deep.qvv"));
  // Unlike in the text rules above, .. is resolved here, and New.qvv does not have to exist.
  EXPECT_TRUE(GetPathInsideFolder(lib.voicesDir / "Bass" / ".." / "New.qvv", lib.voicesDir, rel));
  EXPECT_EQ(rel, fs::path("New.qvv"));
  EXPECT_FALSE(GetPathInsideFolder(lib.voicesDir, lib.voicesDir, rel));
  EXPECT_FALSE(GetPathInsideFolder(lib.performancesDir / "x.qvp", lib.voicesDir, rel));

  // A link inside the library that leads out of it counts as outside.
  fs::create_directories(home.root / "elsewhere");
  fs::create_directory_symlink(home.root / "elsewhere", lib.voicesDir / "link");
  EXPECT_FALSE(GetPathInsideFolder(lib.voicesDir / "link" / "x.qvv", lib.voicesDir, rel));

  // isExternal appears for the outside file only; there path holds the full path, while inside it
  // is relative to the folder. The name drops the extension.
  const auto inside = MakePresetFileRef(lib.voicesDir / "Bass" / "Deep.qvv", lib.voicesDir);
  EXPECT_EQ(inside, nlohmann::json({{"name", "Deep"}, {"path", "Bass/Deep.qvv"}}));
  const fs::path ext = home.root / "elsewhere" / "Lead.qvv";
  const auto outside = MakePresetFileRef(ext, lib.voicesDir);
  EXPECT_EQ(outside, nlohmann::json({{"isExternal", true}, {"name", "Lead"}, {"path", PathToUtf8(ext)}}));
}

TEST_F(LibraryPaths, LinksLeadingOutOfTheBaseAreRefused) {
  const LibraryRoot lib = GetLibraryRoot();
  fs::create_directories(home.root / "elsewhere");
  std::ofstream(home.root / "elsewhere" / "x.qvv") << "{}";
  fs::create_directory_symlink(home.root / "elsewhere", lib.voicesDir / "out");
  fs::create_directories(lib.voicesDir / "Real");
  fs::create_directory_symlink(lib.voicesDir / "Real", lib.voicesDir / "in");
  fs::path out = "untouched";
  EXPECT_FALSE(ResolveLibraryRelativePath("out/x.qvv", lib.voicesDir, out));
  // new.qvv does not exist, so it is the folder above it that has to be checked for leading out.
  EXPECT_FALSE(ResolveLibraryRelativePath("out/new.qvv", lib.voicesDir, out));
  EXPECT_EQ(out, fs::path("untouched"));
  // A link that stays inside is followed like a folder.
  EXPECT_TRUE(ResolveLibraryRelativePath("in/x.qvv", lib.voicesDir, out));
  // The result keeps the link's own name and is not replaced by the resolved Real.
  EXPECT_EQ(out, lib.voicesDir / "in" / "x.qvv");
}

TEST_F(LibraryPaths, AbsoluteTargetsAreHonouredOnlyInsideTheLibrary) {
  const LibraryRoot lib = GetLibraryRoot();
  fs::create_directories(home.root / "elsewhere");
  fs::create_directory_symlink(home.root / "elsewhere", lib.voicesDir / "out");
  // Accepted targets need not exist yet, as Imports shows. Bass/../x.qvv would stay inside but is
  // refused, and a backslash is refused here although relative text takes it as a separator.
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {(lib.voicesDir / "Bass" / "x.qvv").string(), true},
      {(lib.root / "Imports").string(), true},
      {(lib.voicesDir / "." / "x.qvv").string(), true},
      {lib.root.string(), false},                               // the root itself is no target
      {(home.root / "elsewhere" / "x.qvv").string(), false},
      {(lib.voicesDir / "out" / "x.qvv").string(), false},      // through a link leading out
      {(lib.voicesDir / ".." / ".." / "x.qvv").string(), false},
      {(lib.voicesDir / "Bass" / ".." / "x.qvv").string(), false},
      {"Bass/x.qvv", false},                                    // relative
      {"", false},
      {lib.voicesDir.string() + "\\x.qvv", false},
      {lib.voicesDir.string() + std::string("/a\0b.qvv", 8), false},
      {lib.voicesDir.string() + "/bad\xff.qvv", false},
  };
  for (const auto& c : cases) {
    fs::path out = "untouched";
    EXPECT_EQ(ResolveLibraryTargetPath(c.text, lib.root, out), c.accepted) << c.text;
    if (!c.accepted) {
      EXPECT_EQ(out, fs::path("untouched")) << c.text;
    }
  }
}

TEST_F(LibraryPaths, RegularFilesOnly) {
  const fs::path file = home.root / "f.syx";
  std::ofstream(file) << "x";
  fs::create_symlink(file, home.root / "link.syx");
  fs::create_directories(home.root / "dir.syx");
  std::vector<fs::path> list;
  // The link is left out of the list although IsExistingRegularFile follows it and says yes. The
  // relative f.syx is left out too, as are the folder and the missing file.
  for (const fs::path& p : {file, home.root / "link.syx", home.root / "dir.syx", home.root / "missing.syx",
                            fs::path("f.syx")}) {
    AppendIfRegularFile(list, p.string());
  }
  EXPECT_EQ(list, std::vector<fs::path>{file});
  EXPECT_TRUE(IsExistingRegularFile(file));
  EXPECT_TRUE(IsExistingRegularFile(home.root / "link.syx"));
  EXPECT_FALSE(IsExistingRegularFile(home.root / "dir.syx"));
}

TEST(LibraryPathsText, ParentFolderOfPath) {
  // Either separator counts, and the part before the last one is returned as written. Without a
  // separator the result is empty.
  EXPECT_EQ(ParentFolderOfPath("Bass/Deep.qvv"), "Bass");
  EXPECT_EQ(ParentFolderOfPath("a/b/c.qvv"), "a/b");
  EXPECT_EQ(ParentFolderOfPath("a\\b\\c.qvv"), "a\\b");
  EXPECT_EQ(ParentFolderOfPath("c.qvv"), "");
}

TEST(LibraryPathsText, Utf8Conversions) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"plain", true},        {"Gr\xc3\xbc\xc3\x9f", true}, {"\xe2\x82\xac", true},      {"\xf0\x9f\x8e\xb9", true},
      {"\xff", false},         {"\xc3", false},              {"\xed\xa0\x80", false},     // surrogate
      {"\xe0\x80\xaf", false},  // overlong
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
    fs::path p = "keep";
    EXPECT_EQ(Utf8ToPath(c.text, p), c.valid);
    std::string back = "keep";
    // The form with two arguments reports bad bytes by returning false; the form with one argument
    // gives valid UTF-8 for each of these names.
    EXPECT_EQ(PathToUtf8(fs::path(c.text), back), c.valid);
    EXPECT_TRUE(IsValidUtf8(PathToUtf8(fs::path(c.text))));
  }
  EXPECT_TRUE(Utf8ToPath("bad\xff").empty());
}

// A name that is not UTF-8 has a text of its own that leads back to its
// bytes (each stray byte as U+F780..U+F7FF, and those characters in a name
// written the same way), and reads as Latin-1 where people see it.
TEST(LibraryPathsText, NamesThatAreNotUtf8KeepTheirBytes) {
  // The byte E9 lies hex 69 above 80, so it becomes U+F780 + 69 = U+F7E9, written EF 9F A9. A name
  // that already holds those three bytes has each of them escaped, as U+F7EF, U+F79F and U+F7A9;
  // otherwise two names would share one text.
  const struct {
    std::string bytes;
    std::string text;
    std::string shown;
  } cases[] = {
      {"caf\xe9", "caf\xef\x9f\xa9", "caf\xc3\xa9"},
      {"caf\xe8", "caf\xef\x9f\xa8", "caf\xc3\xa8"},
      {"a\xff" "b", "a\xef\x9f\xbf" "b", "a\xc3\xbf" "b"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},                     // UTF-8 stays as it is
      {"\xef\x9f\xa9", "\xef\x9f\xaf\xef\x9e\x9f\xef\x9e\xa9", "\xef\x9f\xa9"},  // the escape itself
  };
  std::set<std::string> texts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PathToUtf8(fs::path(c.bytes)), c.text);
    EXPECT_TRUE(IsValidUtf8(PathToUtf8(fs::path(c.bytes))));
    EXPECT_EQ(Utf8ToPath(c.text).native(), c.bytes);
    EXPECT_EQ(DisplayNameText(c.bytes), c.shown);
    texts.insert(c.text);
  }
  EXPECT_EQ(texts.size(), std::size(cases));
  fs::path full;
  // The escape in the text is turned back into the raw byte E9 when the path is built. No base
  // folder is created for this.
  ASSERT_TRUE(ResolveLibraryRelativePath("Bass/caf\xef\x9f\xa9.qvv", "/lib/Voices", full));
  EXPECT_EQ(full.native(), "/lib/Voices/Bass/caf\xe9.qvv");
}

}  // namespace
}  // namespace qrvn
