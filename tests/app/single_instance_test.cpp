#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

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

}  // namespace
}  // namespace qrvn::app
