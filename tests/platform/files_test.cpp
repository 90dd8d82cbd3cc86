#include "platform/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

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

// A writer killed between creating its temporary file and renaming it leaves
// the file behind; it is removed once old enough, and nothing else is.
TEST_F(PlatformFiles, StaleTemporaryFilesOfOurOwnAreRemoved) {
  const fs::path folder = home.root / "Voices";
  fs::create_directories(folder);
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  const struct {
    const char* name;
    bool folder;
    bool aged;
    bool removed;
  } cases[] = {
      {".Lead.qvv.qrvn-tmp-123-4", false, true, true},
      {".qrvn-tags-99-1", true, true, true},
      {".Lead.qvv.qrvn-tmp-123-5", false, false, false},  // a write still running
      {"Lead.qvv", false, true, false},
      {".hidden.qvv", false, true, false},
      {"x.qrvn-tmp-1-1", false, true, false},  // not hidden: not our name
  };
  for (const auto& c : cases) {
    if (c.folder) {
      fs::create_directories(folder / c.name);
      std::ofstream(folder / c.name / "content") << "x";
    } else {
      std::ofstream(folder / c.name) << "x";
    }
    if (c.aged) fs::last_write_time(folder / c.name, old);
  }
  // A link of our name is never followed nor removed.
  std::ofstream(home.root / "target") << "keep";
  fs::create_symlink(home.root / "target", folder / ".Pad.qvv.qrvn-tmp-1-1");
  EXPECT_EQ(RemoveStaleTempFiles(folder), 2);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(folder / ".Pad.qvv.qrvn-tmp-1-1"));
  EXPECT_EQ(Slurp(home.root / "target"), "keep");
}

// A writer holds its temporary file or folder locked while it writes: such
// an entry is never taken, however old it looks (a write that a stopped
// process holds, a clock set back); let go, it is a leftover like any other.
TEST_F(PlatformFiles, ATemporaryEntryAWriterHoldsIsNeverRemoved) {
  const fs::path folder = home.root / "Voices";
  fs::create_directories(folder / ".qrvn-tags-7-7");
  std::ofstream(folder / ".qrvn-tags-7-7" / "content") << "x";
  std::ofstream(folder / ".Lead.qvv.qrvn-tmp-7-8") << "x";
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  std::vector<int> held;
  for (const char* name : {".qrvn-tags-7-7", ".Lead.qvv.qrvn-tmp-7-8"}) {
    fs::last_write_time(folder / name, old);
    const int fd = ::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    held.push_back(fd);
  }
  EXPECT_EQ(RemoveStaleTempFiles(folder), 0);
  EXPECT_TRUE(fs::exists(folder / ".qrvn-tags-7-7" / "content"));
  EXPECT_TRUE(fs::exists(folder / ".Lead.qvv.qrvn-tmp-7-8"));
  for (const int fd : held) ::close(fd);
  EXPECT_EQ(RemoveStaleTempFiles(folder), 2);
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace qrvn::platform
