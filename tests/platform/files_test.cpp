#include "platform/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "common/temp_home.h"

namespace qrvn::platform {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t Entries(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

class PlatformFiles : public ::testing::Test {
 protected:
  qrvn::testing::TempHome home;
};

TEST_F(PlatformFiles, ReplaceFileAtomicallyReplacesTheWholeContentAndCleansUp) {
  const fs::path target = home.root / "prefs.json";
  std::ofstream(target) << "a much longer old content";
  std::error_code ec;
  ASSERT_TRUE(ReplaceFileAtomically(target, "new", ec)) << ec.message();
  EXPECT_FALSE(ec);
  EXPECT_EQ(Slurp(target), "new");
  ASSERT_TRUE(ReplaceFileAtomically(home.root / "fresh.json", "", ec));
  EXPECT_EQ(Slurp(home.root / "fresh.json"), "");
  // Only the two files and the fixture's folders are left: no temporary folder.
  for (const auto& e : fs::directory_iterator(home.root)) {
    EXPECT_EQ(e.path().filename().string().rfind(".qrvn-tags-", 0), std::string::npos) << e.path();
  }
}

TEST_F(PlatformFiles, ReplaceFileAtomicallyFailsWithoutTouchingTheTarget) {
  std::error_code ec;
  EXPECT_FALSE(ReplaceFileAtomically(home.root / "missing" / "x.json", "x", ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);

  // The target is a folder: the rename fails, the folder stays, nothing is left behind.
  const fs::path dir = home.root / "adir";
  fs::create_directories(dir / "inner");
  EXPECT_FALSE(ReplaceFileAtomically(dir, "x", ec));
  EXPECT_TRUE(ec);
  EXPECT_TRUE(fs::is_directory(dir / "inner"));
  EXPECT_EQ(Entries(home.root), 2u);  // the fixture's tmp and adir: no temporary folder
}

TEST_F(PlatformFiles, WriteProtectedFilesAreRefusedAndOthersKeepTheirMode) {
  // Judged by the mode bits, so a read-only file is refused also when the
  // test runs as the superuser, which the kernel would let write.
  using WriteFn = bool (*)(const fs::path&, std::error_code&);
  const struct {
    const char* name;
    WriteFn write;
  } writers[] = {
      {"atomic", [](const fs::path& t, std::error_code& ec) { return ReplaceFileAtomically(t, "new", ec); }},
      {"temp", [](const fs::path& t, std::error_code& ec) {
         TempWriteStep step = TempWriteStep::None;
         return WriteFileThroughTemp(t, "new", ec, step);
       }},
  };
  for (const auto& w : writers) {
    const fs::path target = home.root / (std::string(w.name) + ".json");
    std::ofstream(target) << "old";
    for (const auto mode : {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                            fs::perms::owner_read}) {
      fs::permissions(target, mode);
      EXPECT_TRUE(IsWriteProtected(target));
      std::error_code ec;
      EXPECT_FALSE(w.write(target, ec)) << w.name;
      EXPECT_EQ(ec, WriteProtectedError());
      EXPECT_EQ(ErrorCodeText(ec), "the file is read-only");
      EXPECT_EQ(Slurp(target), "old") << w.name;
      EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, mode) << w.name;
    }
    // A private writable file is replaced and stays private.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(IsWriteProtected(target));
    std::error_code ec;
    ASSERT_TRUE(w.write(target, ec)) << w.name << " " << ec.message();
    EXPECT_EQ(Slurp(target), "new");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_FALSE(IsWriteProtected(home.root / "missing.json"));
  EXPECT_EQ(Entries(home.root), 3u);  // tmp and the two files: nothing left behind
}

TEST_F(PlatformFiles, DevicesAndFifosAreNotReplacedByAFile) {
  // Renaming the new file over a device would put a file where the device
  // was (a save to /dev/full once replaced the machine's device node).
  const fs::path fifo = home.root / "pipe.qvv", link = home.root / "null.qvv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink("/dev/null", link);
  for (const fs::path& target : {fifo, link}) {
    std::error_code ec;
    EXPECT_FALSE(ReplaceFileAtomically(target, "new", ec)) << target;
    EXPECT_EQ(ec, NotRegularFileError());
    EXPECT_EQ(ErrorCodeText(ec), "not a regular file");
    TempWriteStep step = TempWriteStep::None;
    EXPECT_FALSE(WriteFileThroughTemp(target, "new", ec, step)) << target;
    EXPECT_EQ(ec, NotRegularFileError());
    EXPECT_EQ(step, TempWriteStep::Open);
  }
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(fs::read_symlink(link), "/dev/null");
  EXPECT_TRUE(fs::is_character_file(fs::status("/dev/null")));
  EXPECT_EQ(Entries(home.root), 3u);  // tmp, the FIFO and the link: nothing left behind
}

TEST_F(PlatformFiles, RenameNoReplaceRefusesATakenName) {
  const fs::path a = home.root / "a.txt", b = home.root / "b.txt", c = home.root / "c.txt";
  std::ofstream(a) << "A";
  std::ofstream(b) << "B";
  std::error_code ec;
  EXPECT_FALSE(RenameNoReplace(a, b, ec));
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_EQ(Slurp(b), "B");
  EXPECT_TRUE(RenameNoReplace(a, c, ec));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(Slurp(c), "A");
  EXPECT_TRUE(RenameReplace(c, b, ec));
  EXPECT_EQ(Slurp(b), "A");
}

TEST_F(PlatformFiles, FileStampsAndErrorTexts) {
  const fs::path f = home.root / "s.bin";
  std::ofstream(f) << "12345";
  FileStamp st;
  ASSERT_TRUE(GetFileStamp(f, st));
  EXPECT_TRUE(st.exists);
  EXPECT_TRUE(st.isRegularFile);
  EXPECT_EQ(st.size, 5u);
  EXPECT_GT(st.mtimeNs, 0);
  EXPECT_FALSE(GetFileStamp(home.root / "none", st));
  EXPECT_FALSE(st.exists);

  EXPECT_EQ(ErrorText(2), "No such file or directory");
  EXPECT_EQ(ErrorText(99999), "unknown error");
  EXPECT_EQ(ErrorCodeText(std::make_error_code(std::errc::file_exists)), "File exists");
}

}  // namespace
}  // namespace qrvn::platform
