#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "common/temp_home.h"

namespace qrvn::app {
namespace {

TEST(SingleInstance, TheSecondStartActivatesTheFirst) {
  qrvn::testing::TempHome home;
  const std::string folder = home.root.string();
  SingleInstance first;
  ASSERT_TRUE(first.Acquire(folder));
  ASSERT_GE(first.ListenFd(), 0);
  EXPECT_FALSE(first.TakeActivateRequests());  // nobody asked yet

  SingleInstance second;
  EXPECT_FALSE(second.Acquire(folder));
  EXPECT_TRUE(second.HeldElsewhere());
  EXPECT_TRUE(SingleInstance::SendActivate(folder));
  EXPECT_TRUE(first.TakeActivateRequests());
}

TEST(SingleInstance, OtherBytesAreNoRequest) {
  qrvn::testing::TempHome home;
  const std::string folder = home.root.string();
  SingleInstance first;
  ASSERT_TRUE(first.Acquire(folder));
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = folder + "/quorvane.sock";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(s, "quit\n", 5, 0), 5);
  ::close(s);
  EXPECT_FALSE(first.TakeActivateRequests());
}

TEST(SingleInstance, TheLockIsFreeAgainWhenTheFirstEnds) {
  qrvn::testing::TempHome home;
  const std::string folder = home.root.string();
  {
    SingleInstance first;
    ASSERT_TRUE(first.Acquire(folder));
  }
  SingleInstance next;
  EXPECT_TRUE(next.Acquire(folder));
  EXPECT_GE(next.ListenFd(), 0);  // a socket left behind is replaced
}

// Another local user can make the temporary folder's quorvane-<uid> before
// us and hold a lock in it. Such a folder (or one of ours that others may
// enter) is never used: the program takes a private folder of its own and
// starts.
TEST(SingleInstance, AFolderOthersCanEnterIsNeverUsed) {
  qrvn::testing::TempHome home;
  home.Set("XDG_RUNTIME_DIR", std::nullopt);
  home.Set("TEMP", std::nullopt);
  home.Set("TMP", std::nullopt);
  const std::string shared = home.root.string() + "/tmp/quorvane-" + std::to_string(::geteuid());
  const struct {
    const char* what;
    bool otherOwner;
    mode_t mode;
  } cases[] = {{"another user's", true, 0777}, {"ours but open to all", false, 0777}, {"another user's, closed", true, 0700}};
  for (const auto& c : cases) {
    std::filesystem::remove_all(shared);
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    // The other user's lock, held while we start.
    const std::string lockPath = shared + "/quorvane.lock";
    const int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ::fchmod(held, 0666);
    if (c.otherOwner && (::chown(shared.c_str(), 65534, 65534) != 0 || ::chown(lockPath.c_str(), 65534, 65534) != 0)) {
      // Only root can give a folder away; the case of our own open folder still runs.
      ::close(held);
      std::printf("skipped \"%s\": cannot give a folder to another user here (not root)\n", c.what);
      continue;
    }
    ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);

    const std::string folder = SingleInstance::RuntimeFolder();
    EXPECT_NE(folder, shared + "/") << c.what;
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << c.what << ": " << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_uid, ::geteuid()) << c.what;
    EXPECT_EQ(st.st_mode & 077, 0u) << c.what;
    SingleInstance first;
    EXPECT_TRUE(first.Acquire(folder)) << c.what;
    EXPECT_FALSE(first.HeldElsewhere()) << c.what;
    ::close(held);
  }
}

}  // namespace
}  // namespace qrvn::app
