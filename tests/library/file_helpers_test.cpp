/*
 * Checks the library's file helpers against real files in a temporary home: reading and merging
 * JSON, the plain writers, and the preset and slot writers that also look at the files they
 * replace. The writers report a failure as false with an error text, and a file already in place
 * survives a write that fails. Failures are provoked with folders in a file's place, a limit on
 * file size or an injected write fault. Many results are compared byte for byte through a local
 * reader.
 */
#include "library/file_helpers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <fstream>
#include <sstream>

#include "common/temp_home.h"
#include "common/write_fault.h"
#include "library/path_text.h"
#include "platform/clock.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads raw bytes without the helpers under test. A missing file also reads as an empty string, so
// an empty result alone does not prove that the file exists.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LibraryFileHelpers : public ::testing::Test {
 protected:
  qrvn::testing::TempHome home;
  fs::path Write(const std::string& name, const std::string& text) {
    const fs::path p = home.root / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

TEST_F(LibraryFileHelpers, ReadJsonFile) {
  json v;
  // Success must leave err alone; it is written on failure only, so the old text has to be still
  // there.
  std::string err = "kept";
  ASSERT_TRUE(ReadJsonFile(Write("a.json", "[1, 2]"), v, err));
  EXPECT_EQ(v, json({1, 2}));
  EXPECT_EQ(err, "kept");

  const fs::path trailing = Write("b.json", "{\"a\": 1} word");
  EXPECT_FALSE(ReadJsonFile(trailing, v, err));
  EXPECT_EQ(err, "Failed to parse JSON: " + PathToUtf8(trailing));
  EXPECT_FALSE(ReadJsonFile(Write("c.json", "{\"a\": 1,}"), v, err));  // no trailing commas
  EXPECT_FALSE(ReadJsonFile(Write("d.json", "// c\n{}"), v, err));      // no comments
  // A byte that cannot occur in UTF-8 fails the parse even inside a string.
  EXPECT_FALSE(ReadJsonFile(Write("e.json", "{\"a\": \"\xff\"}"), v, err));

  const fs::path missing = home.root / "missing.json";
  EXPECT_FALSE(ReadJsonFile(missing, v, err));
  EXPECT_EQ(err, "Failed to open file: " + PathToUtf8(missing));

  EXPECT_FALSE(ReadJsonObjectFile(Write("f.json", "[]")).has_value());
  EXPECT_EQ(ReadJsonObjectFile(Write("g.json", "{\"k\": true}")), json({{"k", true}}));
}

TEST_F(LibraryFileHelpers, ReadFileBytesAndText) {
  // Starts with one byte so that the empty file proves the vector is cleared and not just left
  // alone.
  std::vector<uint8_t> bytes = {9};
  std::string err;
  ASSERT_TRUE(ReadFileBytes(Write("empty.bin", ""), bytes, err));
  EXPECT_TRUE(bytes.empty());
  ASSERT_TRUE(ReadFileBytes(Write("x.bin", std::string("\0\1\2", 3)), bytes, err));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_FALSE(ReadFileBytes(home.root / "none.bin", bytes, err));
  EXPECT_EQ(err.rfind("Failed to open file: ", 0), 0u);
  std::string text;
  EXPECT_TRUE(ReadFileText(home.root / "x.bin", text));
  EXPECT_EQ(text.size(), 3u);
  EXPECT_FALSE(ReadFileText(home.root / "none.bin", text));

  // A folder where a file is expected fails without throwing.
  fs::create_directories(home.root / "dir.json");
  json v;
  // On Linux a folder can be opened for reading and only the read itself fails, so checking the
  // open is not enough here.
  EXPECT_FALSE(ReadFileBytes(home.root / "dir.json", bytes, err));
  EXPECT_FALSE(ReadJsonFile(home.root / "dir.json", v, err));
  EXPECT_FALSE(ReadFileText(home.root / "dir.json", text));
  EXPECT_FALSE(ReadJsonObjectFile(home.root / "dir.json").has_value());
}

TEST_F(LibraryFileHelpers, JsonMembers) {
  // A member of the wrong type is treated like a missing one: the caller gets an empty object or
  // its default. A parent that is not an object gives the same answer.
  const json v = {{"obj", {{"x", 1}}}, {"str", "s"}, {"num", 3}};
  EXPECT_EQ(JsonObjectMember(v, "obj"), json({{"x", 1}}));
  EXPECT_EQ(JsonObjectMember(v, "str"), json::object());
  EXPECT_EQ(JsonObjectMember(json::array(), "obj"), json::object());
  EXPECT_EQ(JsonStringMember(v, "str", "d"), "s");
  EXPECT_EQ(JsonStringMember(v, "num", "d"), "d");
  EXPECT_EQ(JsonStringMember(json("text"), "str", "d"), "d");
}

TEST_F(LibraryFileHelpers, MergeJsonPatch) {
  const json base = json::parse(R"({"a": 1, "b": {"x": 1}})");
  const json patch = json::parse(R"({"b": {"y": 2}, "a": null, "c": 3})");
  // The merge goes one level deep. b is replaced as a whole, so its x is gone, null removes a, and
  // c is added.
  EXPECT_EQ(MergeJsonPatch(base, patch), json::parse(R"({"b": {"y": 2}, "c": 3})"));
  EXPECT_EQ(MergeJsonPatch(json::array(), patch), json::parse(R"({"b": {"y": 2}, "c": 3})"));
  EXPECT_EQ(MergeJsonPatch(base, json::array()), base);
}

TEST_F(LibraryFileHelpers, MergeSaveJsonFile) {
  qrvn::platform::ScopedFakeClock clock;
  const json patch = json::parse(R"({"lang": "de", "gone": null})");
  const json defaults = json::parse(R"({"knobMode": "jump"})");
  json merged;
  std::string err;

  const fs::path fresh = home.root / "cfg" / "Quorvane" / "preferences.json";
  // With no file yet, the patch goes onto an empty object and the defaults stay out; they are the
  // base when a file exists but cannot be read as JSON, as with broken below. The null for gone
  // has nothing to remove and is not stored.
  ASSERT_TRUE(MergeSaveJsonFile(fresh, patch, defaults, merged, err)) << err;
  EXPECT_EQ(merged, json({{"lang", "de"}}));
  EXPECT_EQ(Slurp(fresh), "{\n  \"lang\": \"de\"\n}\n");

  const fs::path broken = Write("broken.json", "not json");
  ASSERT_TRUE(MergeSaveJsonFile(broken, patch, defaults, merged, err));
  EXPECT_EQ(merged, json({{"knobMode", "jump"}, {"lang", "de"}}));

  ASSERT_TRUE(MergeSaveJsonFile(fresh, json({{"a", 1}}), defaults, merged, err));
  EXPECT_EQ(merged, json({{"a", 1}, {"lang", "de"}}));

  // A folder that cannot be made: the merged value is still handed back.
  Write("file", "x");
  // A regular file stands where the parent folder would go, so sub cannot be created. No document
  // exists at this path, hence no defaults in the merged value.
  const fs::path blocked = home.root / "file" / "sub" / "p.json";
  EXPECT_FALSE(MergeSaveJsonFile(blocked, patch, defaults, merged, err));
  EXPECT_EQ(err.rfind("Failed to create folder: " + PathToUtf8(home.root / "file" / "sub") + " (", 0), 0u) << err;
  EXPECT_EQ(merged, json({{"lang", "de"}}));
}

TEST_F(LibraryFileHelpers, MergeSaveReportsAFailedWriteAfterOneRetry) {
  // The wait before the retry advances the fake clock, not real time. Ending at exactly 520 also
  // shows that there was no second wait.
  qrvn::platform::ScopedFakeClock clock(500);
  // A folder in the file's place cannot be replaced by a file.
  const fs::path target = home.root / "p.json";
  fs::create_directories(target / "inner");
  json merged;
  std::string err;
  EXPECT_FALSE(MergeSaveJsonFile(target, json({{"x", 1}}), json({{"d", 0}}), merged, err));
  EXPECT_EQ(err, "Failed to write file: " + PathToUtf8(target) + " (Is a directory)");
  EXPECT_EQ(merged, json({{"d", 0}, {"x", 1}}));
  EXPECT_TRUE(fs::is_directory(target / "inner"));
  EXPECT_EQ(qrvn::platform::NowMs(), 520);  // one retry after 20 ms
}

TEST_F(LibraryFileHelpers, DumpJsonPrettySortsIndentsAndReplacesBadText) {
  const json v = json::parse(R"({"b": 1, "a": [true]})");
  EXPECT_EQ(DumpJsonPretty(v), "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}\n");
  // The lone byte FF becomes U+FFFD, the three bytes EF BF BD, while the valid pair C3 A9 passes
  // through. Left to its default, the JSON library throws on such a string when dumping.
  json bad = {{"name", std::string("x\xff") + "\xc3\xa9"}};
  EXPECT_EQ(DumpJsonPretty(bad), "{\n  \"name\": \"x\xef\xbf\xbd\xc3\xa9\"\n}\n");
  EXPECT_EQ(DumpJsonCompact(bad), "{\"name\":\"x\xef\xbf\xbd\xc3\xa9\"}");
}

TEST_F(LibraryFileHelpers, Writers) {
  std::string err = "kept";
  const fs::path deep = home.root / "a" / "b" / "c" / "doc.qvv";
  ASSERT_TRUE(WriteJsonFile(deep, json::parse(R"({"z": {"y": 1}, "a": 2})"), err));
  EXPECT_EQ(Slurp(deep), "{\n  \"a\": 2,\n  \"z\": {\n    \"y\": 1\n  }\n}\n");
  EXPECT_EQ(err, "kept");

  // Invalid UTF-8 in a string is replaced instead of failing the write.
  ASSERT_TRUE(WriteJsonFile(deep, json({{"n", "\xff"}}), err));
  EXPECT_EQ(Slurp(deep), "{\n  \"n\": \"\xef\xbf\xbd\"\n}\n");

  const fs::path bin = Write("x.syx", "old content");
  // Null with size zero is a valid call and truncates: the eleven bytes of old content must be
  // gone.
  ASSERT_TRUE(WriteBytesFile(bin, nullptr, 0, err));
  EXPECT_EQ(fs::file_size(bin), 0u);
  const std::vector<uint8_t> sysex = {0xF0, 0x43, 0xF7};
  ASSERT_TRUE(WriteBytesFile(bin, sysex, err));
  EXPECT_EQ(Slurp(bin), "\xF0\x43\xF7");

  // A bare file name has no parent path, so it is refused instead of being taken as relative to
  // the working directory; the message ends in that empty parent.
  EXPECT_FALSE(WriteJsonFile("nofolder.json", json::object(), err));
  EXPECT_EQ(err, "Failed to create destination folder: ");
  Write("plain", "x");
  EXPECT_FALSE(WriteJsonFile(home.root / "plain" / "x.json", json::object(), err));
  EXPECT_EQ(err, "Failed to create destination folder: " + PathToUtf8(home.root / "plain") + " (Not a directory)");
  fs::create_directories(home.root / "isdir.json");
  EXPECT_FALSE(WriteBytesFile(home.root / "isdir.json", sysex, err));
  EXPECT_EQ(err, "Failed to open file for writing: " + PathToUtf8(home.root / "isdir.json") + " (Is a directory)");
}

TEST_F(LibraryFileHelpers, WriteJsonFileExactBytes) {
  std::string err;
  const fs::path p = home.root / "doc.json";
  ASSERT_TRUE(WriteJsonFile(p, json::parse(R"({"b": 1, "a": {"c": "\u00e9"}})"), err)) << err;
  EXPECT_EQ(Slurp(p), "{\n  \"a\": {\n    \"c\": \"\xc3\xa9\"\n  },\n  \"b\": 1\n}\n");
  // A name near the file system's limit still gets its temporary file.
  const fs::path longName = home.root / (std::string(240, 'n') + ".qvv");
  ASSERT_TRUE(WriteJsonFile(longName, json::object(), err)) << err;
  fs::remove(longName);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.root), fs::directory_iterator()), 2);  // tmp/ and doc.json
}

// Limits the size of files this process may write while it lives.
class FileSizeLimit {
 public:
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; with the signal
  // ignored, the write fails with EFBIG instead. The signal is therefore dealt with before the
  // limit drops.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    // Lowering the soft limit alone lets the destructor raise it again without special rights.
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    // The limit goes first: restoring the handler before it would let a late write end the
    // process.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_;
};

TEST_F(LibraryFileHelpers, AWriteThatFailsHalfWayLeavesTheOldFile) {
  const fs::path p = Write("keep.qvv", "{\"old\": true}\n");
  json big = json::object();
  big["text"] = std::string(4000, 'x');
  std::string err;
  {
    // The document is over 4000 bytes, so it cannot be written whole under a limit of 1000. The
    // limit holds for the whole process, so the block ends it before the files are checked.
    FileSizeLimit limit(1000);
    EXPECT_FALSE(WriteJsonFile(p, big, err));
  }
  EXPECT_EQ(err, "Failed to write file: " + PathToUtf8(p) + " (File too large)");
  EXPECT_EQ(Slurp(p), "{\"old\": true}\n");
  for (const auto& e : fs::directory_iterator(home.root))
    EXPECT_EQ(e.path().filename().string().find(".qrvn-tmp-"), std::string::npos) << e.path();
}

TEST_F(LibraryFileHelpers, WritePresetDocumentKeepsTheTagsOfTheFileItReplaces) {
  const fs::path p = Write("v.qvv", R"({"format": "com.quorvane.voice", "kind": "voice", "meta": {"tags": ["Keyboard"]}})");
  const json fresh = {{"format", "com.quorvane.voice"}, {"kind", "voice"}, {"name", "New"}};
  std::string err;
  ASSERT_TRUE(WritePresetDocument(p, fresh, err));
  // fresh has no meta, so the tags come from the file about to be replaced.
  EXPECT_EQ(ReadJsonObjectFile(p)->at("meta"), json::parse(R"({"tags": ["Keyboard"]})"));
  // A document with its own (empty) list keeps it.
  json own = fresh;
  own["meta"] = {{"tags", json::array()}};
  ASSERT_TRUE(WritePresetDocument(p, own, err));
  EXPECT_EQ(ReadJsonObjectFile(p)->at("meta"), json::parse(R"({"tags": []})"));
}

TEST_F(LibraryFileHelpers, WriteSlotDocumentReplacesOnlyTheSameSlotAndExtension) {
  const fs::path folder = home.root / "Imported";
  fs::create_directories(folder);
  const auto put = [&](const std::string& name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary) << text;
  };
  // The trailing space in the slot text keeps I050 out of slot I05, and both slot and extension
  // are compared with case, so i05 and .QVV stay. Only I05 Old.qvv goes.
  put("I05 Bass.qvv", R"({"format": "com.quorvane.voice", "kind": "voice", "meta": {"tags": ["Bass"]}})");
  put("I05 Old.qvv", "{}");
  put("I05 Old.qvp", "{}");
  put("I050 Next.qvv", "{}");
  put("i05 Lower.qvv", "{}");
  put("I05 Case.QVV", "{}");
  const json doc = {{"format", "com.quorvane.voice"}, {"kind", "voice"}, {"name", "Bass"}};
  std::string err;
  ASSERT_TRUE(WriteSlotDocument(folder, "I05 ", "I05 Bass", ".qvv", doc, err)) << err;

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Folder order is not defined. In byte order a space sorts before 0, which puts I05 Old before
  // I050 Next, and lower case comes last.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"I05 Bass.qvv", "I05 Case.QVV", "I05 Old.qvp", "I050 Next.qvv",
                                             "i05 Lower.qvv"}));
  EXPECT_EQ(ReadJsonObjectFile(folder / "I05 Bass.qvv")->at("meta")["tags"], json({"Bass"}));

  // The slot's old files stay when the new one cannot be written.
  put("I06 Old.qvv", "{}");
  // A folder under the new file's name makes the write fail, which shows that old files are
  // removed after a successful write, not before.
  fs::create_directories(folder / "I06 New.qvv");
  EXPECT_FALSE(WriteSlotDocument(folder, "I06 ", "I06 New", ".qvv", doc, err));
  EXPECT_TRUE(fs::exists(folder / "I06 Old.qvv"));
  // A name never leaves its folder.
  EXPECT_FALSE(WriteSlotDocument(folder, "I07 ", "I07 ../../x", ".qvv", doc, err));
  EXPECT_FALSE(fs::exists(home.root / "x.qvv"));
  // A folder that cannot be listed comes back as an error code.
  EXPECT_TRUE(static_cast<bool>(RemoveOtherSlotFiles(home.root / "missing", "I01 ", "", ".qvv")));
  EXPECT_FALSE(static_cast<bool>(RemoveOtherSlotFiles(folder, "I01 ", "", ".qvv")));
}

// A full disk: every writer names the cause, and the old file stays.
TEST_F(LibraryFileHelpers, EveryFailedWriteNamesItsCause) {
  const fs::path folder = home.root / "Full";
  fs::create_directories(folder);
  const json doc = {{"format", "com.quorvane.voice"}, {"kind", "voice"}, {"name", "Bass"}};
  // Each writer has to give the same error text and leave the old bytes alone. The lambdas refer
  // to folder and doc, so both must outlive the table.
  const struct {
    const char* what;
    fs::path target;
    std::function<bool(std::string&)> write;
  } cases[] = {
      {"bytes", folder / "a.mid", [&](std::string& e) { return WriteBytesFile(folder / "a.mid", "xyz", 3, e); }},
      {"json", folder / "b.json", [&](std::string& e) { return WriteJsonFile(folder / "b.json", doc, e); }},
      {"preset", folder / "c.qvv", [&](std::string& e) { return WritePresetDocument(folder / "c.qvv", doc, e); }},
      {"slot", folder / "I01 Bass.qvv",
       [&](std::string& e) { return WriteSlotDocument(folder, "I01 ", "I01 Bass", ".qvv", doc, e); }},
  };
  for (const auto& c : cases) {
    std::ofstream(c.target, std::ios::binary) << "old";
    std::string err;
    {
      qrvn::testing::ScopedWriteFault full(folder, ENOSPC);
      EXPECT_FALSE(c.write(err)) << c.what;
      // Shows that the injected fault was really hit and the writer did not fail earlier for
      // another reason.
      EXPECT_GT(full.Failures(), 0) << c.what;
    }
    EXPECT_EQ(err, "Failed to write file: " + PathToUtf8(c.target) + " (No space left on device)") << c.what;
    EXPECT_EQ(Slurp(c.target), "old") << c.what;
  }
}

// A link in the library is the user's: a save writes into the file it leads
// to when that lies inside the library, refuses one outside (or none), and
// the link stays a link.
TEST_F(LibraryFileHelpers, SavesWriteThroughLinksInsideTheLibraryOnly) {
  const fs::path library = home.root / "Library";
  const fs::path outside = home.root / "Elsewhere";
  fs::create_directories(library / "Voices" / "Imported");
  fs::create_directories(outside);
  const json doc = {{"format", "com.quorvane.voice"}, {"kind", "voice"}, {"name", "New"}};
  const std::string old = R"({"format": "com.quorvane.voice", "kind": "voice", "meta": {"tags": ["Mine"]}})";
  const struct {
    const char* what;
    fs::path linkTarget;  // what the link leads to
    bool written;         // the save went through to it
  } cases[] = {
      {"inside", library / "Voices" / "Real.qvv", true},
      {"outside", outside / "Real.qvv", false},
      {"nowhere", library / "Voices" / "Gone.qvv", false},
  };
  for (const auto& c : cases) {
    for (const bool slot : {false, true}) {
      const std::string what = std::string(c.what) + (slot ? " slot" : " save");
      const fs::path folder = library / "Voices" / "Imported";
      const fs::path link = folder / (slot ? "I03 New.qvv" : "New.qvv");
      // Gone.qvv is never created, so its link leads nowhere.
      if (c.linkTarget.filename() != "Gone.qvv") std::ofstream(c.linkTarget, std::ios::binary) << old;
      fs::remove(link);
      fs::create_symlink(c.linkTarget, link);
      std::string err;
      // Both ways of saving get the library root as the last argument; it decides whether a link
      // may be followed.
      const bool ok = slot ? WriteSlotDocument(folder, "I03 ", "I03 New", ".qvv", doc, err, nullptr, library)
                           : WritePresetDocument(link, doc, err, library);
      EXPECT_EQ(ok, c.written) << what << ": " << err;
      EXPECT_TRUE(fs::is_symlink(link)) << what;
      EXPECT_EQ(fs::read_symlink(link), c.linkTarget) << what;
      if (c.written) {
        json expected = doc;
        expected["meta"] = {{"tags", {"Mine"}}};
        EXPECT_EQ(*ReadJsonObjectFile(c.linkTarget), expected) << what;
      } else {
        EXPECT_EQ(err, "Failed to open file for writing: " + PathToUtf8(link) +
                           " (a link that does not lead to a file inside the library)")
            << what;
        // In the nowhere case the file should not exist; had a refused save created it, its text
        // would differ from old and fail here.
        if (fs::exists(c.linkTarget)) {
          EXPECT_EQ(Slurp(c.linkTarget), old) << what;
        }
      }
      fs::remove(link);
      fs::remove(c.linkTarget);
    }
  }
  // Without a library to lead into, a link is never written through.
  fs::create_symlink(library / "Voices" / "Real.qvv", library / "L.qvv");
  std::ofstream(library / "Voices" / "Real.qvv") << old;
  std::string err;
  EXPECT_FALSE(WritePresetDocument(library / "L.qvv", doc, err));
  EXPECT_TRUE(fs::is_symlink(library / "L.qvv"));
  EXPECT_EQ(Slurp(library / "Voices" / "Real.qvv"), old);
  // An older file of the slot that is a link is not taken away with the slot.
  const fs::path folder = library / "Voices" / "Imported";
  fs::create_symlink(library / "Voices" / "Real.qvv", folder / "I04 Old.qvv");
  // The new file is a plain one and is written; the clean-up of the slot passes over the link.
  ASSERT_TRUE(WriteSlotDocument(folder, "I04 ", "I04 New", ".qvv", doc, err, nullptr, library)) << err;
  EXPECT_TRUE(fs::is_symlink(folder / "I04 Old.qvv"));
  EXPECT_EQ(Slurp(library / "Voices" / "Real.qvv"), old);
}

TEST_F(LibraryFileHelpers, ErrorCodeTexts) {
  // Both categories give the system's text without the number; an unknown code gets one fixed
  // text.
  EXPECT_EQ(ErrorCodeText(std::error_code(2, std::system_category())), "No such file or directory");
  EXPECT_EQ(ErrorCodeText(std::error_code(5, std::generic_category())), "Input/output error");
  EXPECT_EQ(ErrorCodeText(std::error_code(99999, std::system_category())), "unknown error");
}

}  // namespace
}  // namespace qrvn
